#include "tools/pondus-sim/console_out.h"

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <termios.h>
#include <unistd.h>

#include <thread>

namespace pondus::sim {
namespace {

constexpr size_t BLOCK = 64 * 1024;

bool write_all(int fd, const char* p, size_t n) {
  while (n > 0) {
    const ssize_t w = ::write(fd, p, n);
    if (w < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    p += w;
    n -= static_cast<size_t>(w);
  }
  return true;
}

}  // namespace

FdSink::FdSink(int fd, bool realtime)
    : fd_(fd), realtime_(realtime), start_(std::chrono::steady_clock::now()) {}

FdSink::~FdSink() {
  (void)flush();
}

void FdSink::put(char8 c, uint64_t t_ns) {
  if (realtime_) {
    std::this_thread::sleep_until(start_ + std::chrono::nanoseconds(t_ns));
    if (!failed_ && !write_all(fd_, &c, 1)) failed_ = true;
    return;
  }
  buffer_.push_back(c);
  if (buffer_.size() >= BLOCK) (void)flush();
}

bool FdSink::flush() {
  if (!failed_ && !buffer_.empty() && !write_all(fd_, buffer_.data(), buffer_.size())) {
    failed_ = true;
  }
  buffer_.clear();
  return !failed_;
}

Pty::Pty() {
  master_ = posix_openpt(O_RDWR | O_NOCTTY);
  if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0) {
    error_ = std::string("cannot open a pseudo-terminal: ") + strerror(errno);
    if (master_ >= 0) ::close(master_);
    master_ = -1;
    return;
  }
  const char* name = ptsname(master_);
  slave_path_ = name != nullptr ? name : "";
  slave_ = ::open(slave_path_.c_str(), O_RDWR | O_NOCTTY);
  termios tio{};
  if (slave_ < 0 || tcgetattr(slave_, &tio) != 0) {
    error_ = "cannot open " + slave_path_ + ": " + strerror(errno);
    ::close(master_);
    master_ = -1;
    return;
  }
  // Raw bytes: no echo, no line editing, no "\n" -> "\r\n" translation; 9600 baud, 8N1.
  cfmakeraw(&tio);
  tio.c_cflag &= ~static_cast<tcflag_t>(CSTOPB | PARENB | CSIZE);
  tio.c_cflag |= CS8 | CLOCAL | CREAD;
  cfsetispeed(&tio, B9600);
  cfsetospeed(&tio, B9600);
  (void)tcsetattr(slave_, TCSANOW, &tio);
}

Pty::~Pty() {
  if (slave_ >= 0) ::close(slave_);
  if (master_ >= 0) ::close(master_);
}

}  // namespace pondus::sim
