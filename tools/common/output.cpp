/*
 * Sends a tool's output to a file or to standard output and remembers the first failure. open()
 * and standard_output() compare the target with the run's inputs and other outputs before taking
 * it over. Bytes then gather in buffer_ until flush() writes them out. A failure is kept in
 * error_, which stops further writing and is what finish() returns, so a caller may write freely
 * and check once at the end.
 */
#include "tools/common/output.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace pondus::tools {
namespace {

// Two names for one regular file. Devices (/dev/null, a terminal) are never "the same file":
// writing one does not destroy what is read from it.
bool same_regular_file(const struct stat& a, const struct stat& b) {
  // Device and inode together identify a file, so links and different spellings of a path are seen
  // through.
  return S_ISREG(a.st_mode) && S_ISREG(b.st_mode) && a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// The input among `inputs` that `st` is, or null.
const NamedPath* input_named(const struct stat& st, const std::vector<NamedPath>& inputs) {
  for (const NamedPath& in : inputs) {
    struct stat s {};
    // An input that stat cannot find is passed over.
    if (::stat(in.path.c_str(), &s) == 0 && same_regular_file(st, s)) return &in;
  }
  return nullptr;
}

}  // namespace

// Closes without flushing: bytes still in the buffer are dropped unless finish() ran first.
Output::~Output() {
  if (owned_ && fd_ >= 0) ::close(fd_);
}

Output::Output(Output&& other) noexcept {
  *this = std::move(other);
}

Output& Output::operator=(Output&& other) noexcept {
  if (this != &other) {
    if (owned_ && fd_ >= 0) ::close(fd_);
    fd_ = other.fd_;
    owned_ = other.owned_;
    role_ = std::move(other.role_);
    path_ = std::move(other.path_);
    buffer_ = std::move(other.buffer_);
    error_ = std::move(other.error_);
    // The source gives up the descriptor, or both objects would close it.
    other.fd_ = -1;
    other.owned_ = false;
  }
  return *this;
}

std::string Output::open(const std::string& role, const std::string& path,
                         const std::vector<NamedPath>& inputs,
                         const std::vector<const Output*>& others) {
  if (path.empty()) return role + ": the file name is empty";
  // Not truncated yet: the checks below may refuse the file.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_NOCTTY | O_CLOEXEC, 0666);
  if (fd < 0) return role + ": cannot write " + path + ": " + std::strerror(errno);
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    // Saved first, because close may change errno.
    const int err = errno;
    ::close(fd);
    return role + ": cannot write " + path + ": " + std::strerror(err);
  }
  if (const NamedPath* in = input_named(st, inputs)) {
    ::close(fd);
    return role + ": " + path + " is " + in->role + " " + in->path +
           "; refusing to overwrite what the run reads";
  }
  for (const Output* o : others) {
    struct stat s {};
    if (o != nullptr && o->fd_ >= 0 && ::fstat(o->fd_, &s) == 0 && same_regular_file(st, s)) {
      ::close(fd);
      return role + ": " + path + " is also the output of " + o->role_;
    }
  }
  // Only regular files are cut, since ftruncate fails on a pipe or a terminal.
  if (S_ISREG(st.st_mode) && ::ftruncate(fd, 0) != 0) {
    const int err = errno;
    ::close(fd);
    return role + ": cannot write " + path + ": " + std::strerror(err);
  }
  // The earlier descriptor goes only after every check has passed; a refused open() leaves the
  // object as it was.
  if (owned_ && fd_ >= 0) ::close(fd_);
  fd_ = fd;
  owned_ = true;
  role_ = role;
  path_ = path;
  buffer_.clear();
  error_.clear();
  return "";
}

std::string Output::standard_output(const std::vector<NamedPath>& inputs,
                                    const std::vector<const Output*>& others) {
  struct stat st {};
  if (::fstat(STDOUT_FILENO, &st) == 0) {
    if (const NamedPath* in = input_named(st, inputs)) {
      return "standard output is " + in->role + " " + in->path +
             "; refusing to overwrite what the run reads";
    }
    for (const Output* o : others) {
      struct stat s {};
      if (o != nullptr && o->fd_ >= 0 && ::fstat(o->fd_, &s) == 0 && same_regular_file(st, s)) {
        return "standard output is " + o->path_ + ", the output of " + o->role_;
      }
    }
  }
  if (owned_ && fd_ >= 0) ::close(fd_);
  fd_ = STDOUT_FILENO;
  // Not owned, so neither finish() nor the destructor closes stdout.
  owned_ = false;
  role_ = "standard output";
  path_ = "standard output";
  buffer_.clear();
  error_.clear();
  return "";
}

void Output::write(std::string_view bytes) {
  buffer_.append(bytes);
  if (buffer_.size() >= BLOCK) flush();
}

void Output::lost(int err) {
  if (error_.empty()) {
    // Descriptor 1 alone does not prove stdout: a file opened while stdout is closed can get that
    // number, but it is owned.
    error_ = (fd_ == STDOUT_FILENO && !owned_ ? std::string("writing standard output")
                                              : role_ + ": writing " + path_) +
             " failed: " + std::strerror(err);
  }
}

bool Output::flush() {
  if (fd_ < 0) {
    buffer_.clear();
    return ok();
  }
  const char* p = buffer_.data();
  std::size_t n = buffer_.size();
  // write may take only part: if 40960 of 65536 bytes go, the loop comes round for the other
  // 24576.
  while (n > 0 && ok()) {
    const ssize_t w = ::write(fd_, p, n);
    if (w < 0) {
      // A signal came before any byte was written, so the same bytes are tried again.
      if (errno == EINTR) continue;
      lost(errno);
      break;
    }
    p += w;
    n -= static_cast<std::size_t>(w);
  }
  // Emptied after a failure too, so the buffer does not grow while the caller keeps writing.
  buffer_.clear();
  return ok();
}

std::string Output::finish() {
  flush();
  if (owned_ && fd_ >= 0) {
    // Some file systems report a failed write only at close.
    if (::close(fd_) != 0 && ok()) lost(errno);
    fd_ = -1;
    owned_ = false;
  }
  return error_;
}

}  // namespace pondus::tools
