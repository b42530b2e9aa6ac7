/*
 * Opens a serial line for blocking raw reads and decides whether its path may be opened again once
 * the line has gone. The identity has to be taken while the descriptor is still open, because the
 * later refusal check has only the path and that saved record to compare. Nothing is kept here
 * between calls; a descriptor returned by a successful open belongs to the caller.
 */
#include "tools/pondus-log/port.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace pondus::log {

int open_port(const std::string& path, std::string& error, int* error_number) {
  // Non-blocking open so that a port without carrier does not hang the open itself.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) {
    // Only a failed open fills this in; the later failures leave the caller's value untouched.
    if (error_number != nullptr) *error_number = errno;
    error = path + ": " + std::strerror(errno);
    return -1;
  }
  termios tio{};
  // Fails on anything that is not a terminal, such as a regular file. The message is built before
  // the close, which could change errno.
  if (::tcgetattr(fd, &tio) != 0) {
    error = path + ": not a serial device (" + std::strerror(errno) + ")";
    ::close(fd);
    return -1;
  }
  ::cfmakeraw(&tio);
  tio.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | CSTOPB | CRTSCTS);
  tio.c_cflag |= CS8 | CREAD | CLOCAL;
  tio.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY);
  // With 1 and 0 a read waits without a time limit for the first byte, then returns what is there.
  tio.c_cc[VMIN] = 1;
  tio.c_cc[VTIME] = 0;
  if (::cfsetispeed(&tio, B9600) != 0 || ::cfsetospeed(&tio, B9600) != 0 ||
      ::tcsetattr(fd, TCSANOW, &tio) != 0) {
    error = path + ": cannot set 9600 8N1 raw (" + std::strerror(errno) + ")";
    ::close(fd);
    return -1;
  }
  // Non-blocking mode was only for the open; left on, a read with no data would fail with EAGAIN
  // instead of waiting.
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
    error = path + ": " + std::strerror(errno);
    ::close(fd);
    return -1;
  }
  return fd;
}

namespace {

// Linux gives the slave sides of its pseudo-terminals the major numbers 136 to 143.
constexpr unsigned PTY_SLAVE_MAJOR_FIRST = 136, PTY_SLAVE_MAJOR_LAST = 143;

}  // namespace

PortIdentity identify_port(const std::string& path, int fd) {
  PortIdentity id;
  struct stat device {};
  // Asks the descriptor, not the path, so the answer holds even if the path has since changed.
  // Major 137 sets pty, 188 does not; a failed fstat leaves it false.
  if (::fstat(fd, &device) == 0 && S_ISCHR(device.st_mode)) {
    const unsigned m = major(device.st_rdev);
    id.pty = m >= PTY_SLAVE_MAJOR_FIRST && m <= PTY_SLAVE_MAJOR_LAST;
  }
  struct stat link {};
  // lstat describes the link itself, where stat would follow it to the device.
  if (::lstat(path.c_str(), &link) == 0 && S_ISLNK(link.st_mode)) {
    id.via_link = true;
    id.link_dev = link.st_dev;
    id.link_ino = link.st_ino;
  }
  return id;
}

std::string reopen_refusal(const std::string& path, const PortIdentity& before) {
  if (!before.pty) return {};
  const std::string why = path +
                          " not reopened: its pseudo-terminal closed, and the number goes to "
                          "the next program that asks for one";
  struct stat link {};
  if (::lstat(path.c_str(), &link) != 0 || !S_ISLNK(link.st_mode)) {
    return why +
           " (watch a link instead: ln -sfn the simulator's pseudo-terminal to a path, "
           "and point it at the next one)";
  }
  // A path that was no link before but is one now passes, as does a link with a different device
  // or inode.
  if (before.via_link && link.st_dev == before.link_dev && link.st_ino == before.link_ino) {
    return why + " until the link is pointed at a new one (ln -sfn)";
  }
  return {};
}

}  // namespace pondus::log
