#include "tools/pondus-sim/console_out.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <string.h>
#include <termios.h>
#include <unistd.h>

#include <thread>
#include <utility>

#include "tools/cli/timed_capture.h"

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

// True while no terminal has the pseudo-terminal's slave side open: the master then reports a
// hang-up.
bool nobody_attached(int master) {
  pollfd p{master, POLLOUT, 0};
  return ::poll(&p, 1, 0) == 1 && (p.revents & POLLHUP) != 0;
}

}  // namespace

FdSink::FdSink(int fd, bool realtime, bool line, std::function<void()> first_lost)
    : fd_(fd),
      realtime_(realtime),
      line_(line),
      start_(std::chrono::steady_clock::now()),
      first_lost_(std::move(first_lost)) {}

FdSink::~FdSink() {
  (void)flush();
}

void FdSink::put(char8 c, uint64_t t_ns) {
  if (realtime_) {
    std::this_thread::sleep_until(start_ + std::chrono::nanoseconds(t_ns));
    if (line_ && nobody_attached(fd_)) {
      if (lost_++ == 0 && first_lost_) first_lost_();
      return;
    }
    if (!failed_ && !write_all(fd_, &c, 1)) {
      failed_ = true;
      error_ = errno;
    }
    return;
  }
  buffer_.push_back(c);
  if (buffer_.size() >= BLOCK) (void)flush();
}

void FdSink::hold_until(uint64_t t_ns) {
  if (realtime_) std::this_thread::sleep_until(start_ + std::chrono::nanoseconds(t_ns));
}

bool FdSink::flush() {
  if (!failed_ && !buffer_.empty() && !write_all(fd_, buffer_.data(), buffer_.size())) {
    failed_ = true;
    error_ = errno;
  }
  buffer_.clear();
  return !failed_;
}

TimedCaptureSink::TimedCaptureSink(ConsoleSink& next, pondus::tools::Output& capture)
    : next_(next), capture_(capture) {
  capture_.write(pondus::tools::TIMED_CAPTURE_HEADER);
}

void TimedCaptureSink::put(char8 c, uint64_t t_ns) {
  next_.put(c, t_ns);
  capture_.write(pondus::tools::timed_capture_line(static_cast<double>(t_ns + UART_CHAR_NS) * 1e-9,
                                                   std::string_view(&c, 1)));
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
  // Set up through the slave side, which is then closed again: a terminal that attaches
  // finds the settings, and until one does the line has nobody listening.
  const int slave = ::open(slave_path_.c_str(), O_RDWR | O_NOCTTY);
  termios tio{};
  if (slave < 0 || tcgetattr(slave, &tio) != 0) {
    error_ = "cannot open " + slave_path_ + ": " + strerror(errno);
    if (slave >= 0) ::close(slave);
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
  if (tcsetattr(slave, TCSANOW, &tio) != 0) {
    error_ = "cannot set " + slave_path_ + " to 9600 8N1 raw: " + strerror(errno);
    ::close(master_);
    master_ = -1;
  }
  ::close(slave);
}

Pty::~Pty() {
  if (master_ >= 0) ::close(master_);
}

bool Pty::attached() const {
  return master_ >= 0 && !nobody_attached(master_);
}

void Pty::wait_for_terminal() const {
  // The master shows no event for a terminal that opens the other side: it is looked at
  // every 10 ms.
  while (master_ >= 0 && !attached())
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

void Pty::drain(std::chrono::milliseconds limit) const {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (attached() && std::chrono::steady_clock::now() < end) {
    // What the terminal has not read yet, seen through a descriptor of our own on its side
    // (the master's own queue is always empty: a write goes straight to the other side). Its
    // poll() first hands on bytes still on their way in, which a count of the queue (FIONREAD)
    // would miss: they too would be lost when the master closes.
    const int slave = ::open(slave_path_.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK);
    if (slave < 0) return;
    pollfd p{slave, POLLIN, 0};
    const bool unread = ::poll(&p, 1, 0) == 1 && (p.revents & POLLIN) != 0;
    ::close(slave);
    if (!unread) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

}  // namespace pondus::sim
