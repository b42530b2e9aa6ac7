// A sequence of fixed-size values that keeps a bounded part of itself in memory, whatever its
// length: values are appended in memory until a page is full, then the page goes to a temporary
// file (made in $TMPDIR, or /tmp, and unlinked at once, so nothing is left behind however the
// process ends). Reading a value brings its page back into a small cache. What a long capture
// keeps (the records, the samples, the events of the figures) lives in these: memory holds at
// most PAGE_BYTES * (CACHED_PAGES + 1) of each.
//
// Values are copied in and out (`T` must be trivially copyable): operator[] and the iterators
// give a value, not a reference to one, and the only changes are at the end (push_back, the
// last value through set_back, pop_back). A write or read of the file that fails throws
// std::runtime_error with the reason ("no space left on device"), a full disk being as fatal to
// a capture's figures as a full memory.
#ifndef PONDUS_TOOLS_PONDUS_LOG_SPILL_H
#define PONDUS_TOOLS_PONDUS_LOG_SPILL_H

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <memory>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

namespace pondus::log {

inline constexpr std::size_t SPILL_PAGE_BYTES = 64 * 1024;
inline constexpr std::size_t SPILL_CACHED_PAGES = 4;

namespace spill_detail {

// An unlinked temporary file; -1 with errno set when none can be made.
inline int temporary_file() {
  const char* dir = std::getenv("TMPDIR");
  const std::string folder = dir != nullptr && *dir != '\0' ? dir : "/tmp";
  int fd = ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (fd >= 0) return fd;
  // A file system without O_TMPFILE: a named file, unlinked at once.
  std::string name = folder + "/pondus-log-spill-XXXXXX";
  fd = ::mkostemp(name.data(), O_CLOEXEC);
  if (fd >= 0) ::unlink(name.c_str());
  return fd;
}

[[noreturn]] inline void fail(const char* what, int err) {
  throw std::runtime_error(std::string("the temporary file of a long capture: ") + what + ": " +
                           std::strerror(err));
}

}  // namespace spill_detail

template <typename T>
class Spill {
  static_assert(std::is_trivially_copyable_v<T>);

 public:
  static constexpr std::size_t PER_PAGE = SPILL_PAGE_BYTES / sizeof(T) > 0
                                              ? SPILL_PAGE_BYTES / sizeof(T)
                                              : 1;

  Spill() = default;
  Spill(const Spill& other) { *this = other; }
  Spill& operator=(const Spill& other) {
    if (this != &other) {
      clear();
      for (std::size_t i = 0; i < other.size(); ++i)
        push_back(other[i]);
    }
    return *this;
  }
  Spill(Spill&& other) noexcept { *this = std::move(other); }
  Spill& operator=(Spill&& other) noexcept {
    if (this != &other) {
      file_ = std::move(other.file_);
      spilled_ = other.spilled_;
      tail_ = std::move(other.tail_);
      cache_ = std::move(other.cache_);
      other.spilled_ = 0;
      other.tail_.clear();
      other.cache_.clear();
    }
    return *this;
  }
  ~Spill() = default;

  std::size_t size() const { return spilled_ + tail_.size(); }
  bool empty() const { return size() == 0; }

  void push_back(const T& v) {
    tail_.push_back(v);
    if (tail_.size() == PER_PAGE) spill_tail();
  }
  void pop_back() {
    if (tail_.empty()) unspill_last_page();
    tail_.pop_back();
  }
  // Removes the values from `n` on.
  void resize_down(std::size_t n) {
    while (size() > n)
      pop_back();
  }
  void clear() {
    tail_.clear();
    spilled_ = 0;
    cache_.clear();
  }
  void set_back(const T& v) {
    if (tail_.empty()) unspill_last_page();
    tail_.back() = v;
  }

  T operator[](std::size_t i) const {
    if (i >= spilled_) return tail_[i - spilled_];
    const Page& p = page(i / PER_PAGE);
    return p.values[i % PER_PAGE];
  }
  T at(std::size_t i) const {
    if (i >= size()) throw std::out_of_range("Spill::at");
    return (*this)[i];
  }
  T front() const { return (*this)[0]; }
  T back() const { return tail_.empty() ? (*this)[size() - 1] : tail_.back(); }

  class const_iterator {
   public:
    using iterator_category = std::random_access_iterator_tag;
    using value_type = T;
    using difference_type = std::ptrdiff_t;
    using pointer = void;
    using reference = T;
    const_iterator() = default;
    const_iterator(const Spill* s, std::size_t i) : s_(s), i_(i) {}
    T operator*() const { return (*s_)[i_]; }
    const_iterator& operator++() {
      ++i_;
      return *this;
    }
    const_iterator operator++(int) {
      const_iterator old = *this;
      ++i_;
      return old;
    }
    const_iterator& operator+=(difference_type n) {
      i_ = static_cast<std::size_t>(static_cast<difference_type>(i_) + n);
      return *this;
    }
    const_iterator operator+(difference_type n) const {
      const_iterator c = *this;
      return c += n;
    }
    difference_type operator-(const const_iterator& o) const {
      return static_cast<difference_type>(i_) - static_cast<difference_type>(o.i_);
    }
    bool operator==(const const_iterator& o) const { return i_ == o.i_; }
    bool operator!=(const const_iterator& o) const { return i_ != o.i_; }
    std::size_t index() const { return i_; }

   private:
    const Spill* s_ = nullptr;
    std::size_t i_ = 0;
  };
  const_iterator begin() const { return {this, 0}; }
  const_iterator end() const { return {this, size()}; }

 private:
  struct Page {
    std::size_t number = 0;
    std::vector<T> values;
  };

  void spill_tail() {
    if (!file_) {
      const int fd = spill_detail::temporary_file();
      if (fd < 0) spill_detail::fail("cannot make it", errno);
      file_ = std::make_shared<File>(fd);
    }
    write_page(spilled_ / PER_PAGE, tail_.data());
    spilled_ += tail_.size();
    tail_.clear();
  }

  void unspill_last_page() {
    const std::size_t number = spilled_ / PER_PAGE - 1;
    std::vector<T> values = page(number).values;
    for (auto it = cache_.begin(); it != cache_.end();) {
      it = it->number == number ? cache_.erase(it) : it + 1;
    }
    spilled_ -= PER_PAGE;
    tail_ = std::move(values);
  }

  void write_page(std::size_t number, const T* values) {
    const char* p = reinterpret_cast<const char*>(values);
    std::size_t left = PER_PAGE * sizeof(T);
    off_t at = static_cast<off_t>(number * PER_PAGE * sizeof(T));
    while (left > 0) {
      const ssize_t n = ::pwrite(file_->fd, p, left, at);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) spill_detail::fail("writing it failed", n < 0 ? errno : ENOSPC);
      p += n;
      at += n;
      left -= static_cast<std::size_t>(n);
    }
  }

  const Page& page(std::size_t number) const {
    for (std::size_t k = 0; k < cache_.size(); ++k) {
      if (cache_[k].number == number) {
        // Most recently used first.
        if (k != 0)
          std::rotate(cache_.begin(), cache_.begin() + static_cast<std::ptrdiff_t>(k),
                      cache_.begin() + static_cast<std::ptrdiff_t>(k) + 1);
        return cache_.front();
      }
    }
    Page p;
    p.number = number;
    p.values.resize(PER_PAGE);
    char* to = reinterpret_cast<char*>(p.values.data());
    std::size_t left = PER_PAGE * sizeof(T);
    off_t at = static_cast<off_t>(number * PER_PAGE * sizeof(T));
    while (left > 0) {
      const ssize_t n = ::pread(file_->fd, to, left, at);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) spill_detail::fail("reading it back failed", n < 0 ? errno : EIO);
      to += n;
      at += n;
      left -= static_cast<std::size_t>(n);
    }
    if (cache_.size() == SPILL_CACHED_PAGES) cache_.pop_back();
    cache_.insert(cache_.begin(), std::move(p));
    return cache_.front();
  }

  struct File {
    explicit File(int f) : fd(f) {}
    ~File() { ::close(fd); }
    File(const File&) = delete;
    File& operator=(const File&) = delete;
    int fd;
  };

  std::shared_ptr<File> file_;  // a moved-from Spill keeps none
  std::size_t spilled_ = 0;     // values in the file: whole pages
  std::vector<T> tail_;         // the values after them
  mutable std::vector<Page> cache_;
};

}  // namespace pondus::log

#endif  // PONDUS_TOOLS_PONDUS_LOG_SPILL_H
