/*
 * Writes a tool's outputs so that a regular file is replaced only once its new content is
 * complete. Output::open() resolves the name, refuses a clash with an input or another output, and
 * creates a temporary file beside the target; write() buffers, and finish() flushes, closes and
 * renames. discard(), which the destructor also calls, drops the temporary file instead. A
 * terminal, pipe or device is written directly. Each temporary path is also kept in a fixed table,
 * from which remove_unfinished() can unlink it in a signal handler.
 */
#include "tools/cli/output.h"

#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace pondus::tools {
namespace {

// The temporary files not yet put in place, where a signal handler can read them: a slot's
// path is complete before its flag is set, and the flag is cleared before the path changes.
struct Unfinished {
  volatile sig_atomic_t used = 0;
  char path[PATH_MAX] = {};
};
constexpr int SLOTS = 16;  // a tool has a handful of outputs
Unfinished unfinished[SLOTS];

void note_unfinished(const std::string& path) {
  for (Unfinished& u : unfinished) {
    if (u.used == 0 && path.size() < sizeof u.path) {
      // The size plus one takes the terminating NUL along, which unlink() in the handler relies
      // on.
      std::memcpy(u.path, path.c_str(), path.size() + 1);
      u.used = 1;
      return;
    }
  }
}

void forget_unfinished(const std::string& path) {
  for (Unfinished& u : unfinished) {
    if (u.used != 0 && path == u.path) {
      u.used = 0;
      return;
    }
  }
}

// Two names for one regular file. Devices (/dev/null, a terminal) are never "the same file":
// writing one does not destroy what is read from it.
bool same_regular_file(const struct stat& a, const struct stat& b) {
  // Device and inode together identify a file, so hard links and different spellings of a path are
  // recognized too.
  return S_ISREG(a.st_mode) && S_ISREG(b.st_mode) && a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// The input among `inputs` that `st` is, or null.
const NamedPath* input_named(const struct stat& st, const std::vector<NamedPath>& inputs) {
  for (const NamedPath& in : inputs) {
    struct stat s {};
    if (::stat(in.path.c_str(), &s) == 0 && same_regular_file(st, s)) return &in;
  }
  return nullptr;
}

std::string folder_of(const std::string& path) {
  const size_t slash = path.rfind('/');
  // "out.txt" gives ".", "/out.txt" gives "/" and "a/out.txt" gives "a".
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

std::string name_in_folder(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The file a name that does not exist would create: its last component followed through
// symbolic links (a link to a file not made yet), its folder with every link resolved.
// Empty, with errno set, when the folder does not exist or the links go round.
std::string new_file_of(std::string path) {
  for (int hops = 0; hops < 40; ++hops) {
    struct stat st {};
    // The chain ends at a name that is missing or is no link; only its folder has to exist.
    if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) {
      char* folder = ::realpath(folder_of(path).c_str(), nullptr);
      if (folder == nullptr) return "";
      std::string file =
          std::string(folder) + (std::strcmp(folder, "/") == 0 ? "" : "/") + name_in_folder(path);
      std::free(folder);
      return file;
    }
    char link[PATH_MAX];
    // readlink() adds no NUL, so one byte is kept back for it.
    const ssize_t n = ::readlink(path.c_str(), link, sizeof link - 1);
    if (n < 0) return "";
    link[n] = '\0';
    // A relative link counts from the folder it lies in: "a/l" pointing to "../b" becomes
    // "a/../b".
    path = link[0] == '/' ? std::string(link) : folder_of(path) + "/" + link;
  }
  errno = ELOOP;
  return "";
}

unsigned new_file_mode() {
  // The mask can only be read by setting it, so the second call puts it back. A mask of 022 gives
  // 0644.
  const mode_t mask = ::umask(0);
  ::umask(mask);
  return 0666U & ~static_cast<unsigned>(mask);
}

}  // namespace

void remove_unfinished() noexcept {
  for (Unfinished& u : unfinished) {
    if (u.used != 0) {
      ::unlink(u.path);
      u.used = 0;
    }
  }
}

Output::~Output() {
  discard();
}

Output::Output(Output&& other) noexcept {
  *this = std::move(other);
}

Output& Output::operator=(Output&& other) noexcept {
  if (this != &other) {
    // What this object still held goes first, or its temporary file and descriptor would be left
    // with no owner.
    discard();
    fd_ = other.fd_;
    owned_ = other.owned_;
    role_ = std::move(other.role_);
    path_ = std::move(other.path_);
    target_ = std::move(other.target_);
    temp_ = std::move(other.temp_);
    buffer_ = std::move(other.buffer_);
    error_ = std::move(other.error_);
    // Ownership has moved: without these resets the destructor of `other` would close the
    // descriptor or unlink the file now held here. The table needs no change, as the path is the
    // same.
    other.fd_ = -1;
    other.owned_ = false;
    other.temp_.clear();
  }
  return *this;
}

std::string Output::open(const std::string& role, const std::string& path,
                         const std::vector<NamedPath>& inputs,
                         const std::vector<const Output*>& others, bool file_only) {
  // Everything that can refuse happens before discard() below, so a refused open leaves the object
  // as it was. The return is "" or the message.
  if (path.empty()) return role + ": the file name is empty";
  auto refused = [&](int err) {
    return role + ": cannot write " + path + ": " + std::strerror(err);
  };
  struct stat st {};
  std::string target;
  bool exists = false;
  if (::stat(path.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return refused(EISDIR);
    exists = true;
    if (S_ISREG(st.st_mode)) {
      // The link's destination becomes the target, so the rename replaces the file and leaves a
      // symbolic link in place. For anything but a regular file the target stays empty.
      char* real = ::realpath(path.c_str(), nullptr);
      if (real == nullptr) return refused(errno);
      target = real;
      std::free(real);
      // A file the user may not write is not replaced either.
      if (::access(target.c_str(), W_OK) != 0) return refused(errno);
    }
  } else if (errno == ENOENT) {
    target = new_file_of(path);
    if (target.empty()) return refused(errno == 0 ? ENOENT : errno);
  } else {
    return refused(errno);
  }

  if (exists) {
    if (const NamedPath* in = input_named(st, inputs)) {
      return role + ": " + path + " is " + in->role + " " + in->path +
             "; refusing to overwrite what the run reads";
    }
  }
  for (const Output* o : others) {
    if (o == nullptr || !o->is_open()) continue;
    // Equal paths catch two outputs naming one file that does not exist yet; the comparisons below
    // catch an existing file under two names, or standard output redirected to it.
    bool same = !target.empty() && target == o->target_;
    struct stat s {};
    if (!same && exists && o->fd_ >= 0) {
      if (!o->target_.empty()) {
        same = ::stat(o->target_.c_str(), &s) == 0 && same_regular_file(st, s);
      } else if (o->fd_ == STDOUT_FILENO && !o->owned_) {
        same = ::fstat(STDOUT_FILENO, &s) == 0 && same_regular_file(st, s);
      }
    }
    if (same) return role + ": " + path + " is also the output of " + o->role_;
  }

  int fd = -1;
  std::string temp;
  unsigned mode = 0;
  if (target.empty()) {
    // Not a file: a terminal, a pipe, a device.
    if (file_only) return role + ": " + path + " is not a regular file";
    fd = ::open(path.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return refused(errno);
  } else {
    std::string name = name_in_folder(target);
    // The dot and the suffix add 8 characters, so the temporary name has 208 at most.
    if (name.size() > 200) name.resize(200);
    // It lies in the target's own folder because rename() cannot cross file systems.
    temp = folder_of(target) + "/." + name + ".XXXXXX";
    fd = ::mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0) return refused(errno);
    // mkostemp() creates the file for its owner alone. A replaced file passes on its mode; a new
    // one gets what the umask allows, worked out here because fchmod() ignores the umask.
    mode = exists ? (st.st_mode & 07777U) : new_file_mode();
    if (::fchmod(fd, static_cast<mode_t>(mode)) != 0) {
      // Saved first, since close() and unlink() may change errno.
      const int err = errno;
      ::close(fd);
      ::unlink(temp.c_str());
      return refused(err);
    }
    note_unfinished(temp);
  }
  discard();
  fd_ = fd;
  owned_ = true;
  role_ = role;
  path_ = path;
  target_ = target;
  temp_ = temp;
  buffer_.clear();
  error_.clear();
  return "";
}

std::string Output::standard_output(const std::vector<NamedPath>& inputs,
                                    const std::vector<const Output*>& others) {
  struct stat st {};
  // Standard output has no name to compare, but a shell may have redirected it to a file the run
  // reads or to another output.
  if (::fstat(STDOUT_FILENO, &st) == 0) {
    if (const NamedPath* in = input_named(st, inputs)) {
      return "standard output is " + in->role + " " + in->path +
             "; refusing to overwrite what the run reads";
    }
    for (const Output* o : others) {
      struct stat s {};
      if (o != nullptr && o->is_open() && !o->target_.empty() &&
          ::stat(o->target_.c_str(), &s) == 0 && same_regular_file(st, s)) {
        return "standard output is " + o->path_ + ", the output of " + o->role_;
      }
    }
  }
  discard();
  fd_ = STDOUT_FILENO;
  // Not owned, so close_fd() leaves the descriptor open.
  owned_ = false;
  role_ = "standard output";
  path_ = "standard output";
  target_.clear();
  temp_.clear();
  buffer_.clear();
  error_.clear();
  return "";
}

void Output::write(std::string_view bytes) {
  buffer_.append(bytes);
  if (buffer_.size() >= BLOCK) flush();
}

void Output::lost(int err) {
  fail(std::strerror(err));
}

void Output::fail(const std::string& why) {
  // The first failure is kept, as later ones tend to follow from it.
  if (!error_.empty()) return;
  error_ = (fd_ == STDOUT_FILENO && !owned_ ? std::string("writing standard output")
                                            : role_ + ": writing " + path_) +
           " failed: " + why;
  if (!temp_.empty()) error_ += " (" + path_ + " left as it was)";
}

bool Output::flush() {
  if (fd_ < 0) {
    buffer_.clear();
    return ok();
  }
  const char* p = buffer_.data();
  std::size_t n = buffer_.size();
  while (n > 0 && ok()) {
    // write() may take only part of the bytes; the loop goes on with the rest.
    const ssize_t w = ::write(fd_, p, n);
    if (w < 0) {
      if (errno == EINTR) continue;
      lost(errno);
      break;
    }
    p += w;
    n -= static_cast<std::size_t>(w);
  }
  // Emptied after a failure as well, so that a run that keeps writing does not pile up bytes.
  buffer_.clear();
  return ok();
}

bool Output::read_back(std::string& bytes) {
  bytes.clear();
  if (!flush()) return false;
  if (temp_.empty()) {
    fail("it is not a file that can be read back");
    return false;
  }
  char chunk[64 * 1024];
  for (off_t at = 0;;) {
    // pread() does not move the file offset, so later writes still go to the end.
    const ssize_t n = ::pread(fd_, chunk, sizeof chunk, at);
    if (n < 0) {
      if (errno == EINTR) continue;
      lost(errno);
      return false;
    }
    if (n == 0) return true;
    bytes.append(chunk, static_cast<size_t>(n));
    at += n;
  }
}

void Output::close_fd() {
  // close() can be the first to report a failed write, so its result counts too.
  if (owned_ && fd_ >= 0 && ::close(fd_) != 0 && ok()) lost(errno);
  fd_ = -1;
  owned_ = false;
}

std::string Output::finish() {
  // Flushing and closing come before the rename, so an error in either keeps the old file in
  // place.
  flush();
  close_fd();
  if (!temp_.empty()) {
    // No longer the signal handler's to remove: from here on it is renamed or unlinked here.
    forget_unfinished(temp_);
    if (ok() && ::rename(temp_.c_str(), target_.c_str()) != 0) {
      const int err = errno;
      error_ = role_ + ": cannot put " + path_ + " in place: " + std::strerror(err) + " (" + path_ +
               " left as it was)";
    }
    if (!ok()) ::unlink(temp_.c_str());
    temp_.clear();
  }
  return error_;
}

void Output::discard() {
  buffer_.clear();
  close_fd();
  if (!temp_.empty()) {
    ::unlink(temp_.c_str());
    // Forgotten only after the unlink, so a signal in between still finds the path; unlinking it
    // twice does no harm.
    forget_unfinished(temp_);
    temp_.clear();
  }
}

}  // namespace pondus::tools
