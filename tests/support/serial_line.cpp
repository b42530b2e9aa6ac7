/*
 * Imitates a serial connection in two separate ways. receive() samples the level that Line works
 * out from the sent bytes, and in_packets() can take its result and give the bytes the later times
 * of their packets; both only calculate with times in seconds, which must ascend. through_tty()
 * uses a real pseudo-terminal instead: it opens both ends and has pass() push the bytes through,
 * once or twice.
 */
#include "tests/support/serial_line.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace pondus::test {
namespace {

constexpr int FRAME_BITS = 10;  // start, 8 data, stop
constexpr int OVERSAMPLING = 16;

// The transmitter's line level over time, asked at times that never go back.
class Line {
 public:
  Line(const std::vector<TimedByte>& sent, double baud) : sent_(sent), bit_s_(1 / baud) {}

  // Skips the bytes already over at `t`, then counts whole bits since the start of the next one.
  // next_ never goes down, so an earlier `t` could meet the wrong frame.
  bool high(double t) {
    while (next_ < sent_.size() && sent_[next_].s <= t)
      ++next_;
    if (next_ == sent_.size()) return true;
    const double start = sent_[next_].s - FRAME_BITS * bit_s_;
    if (t < start) return true;
    const int bit = static_cast<int>(std::floor((t - start) / bit_s_));
    if (bit <= 0) return false;              // start bit
    if (bit >= FRAME_BITS - 1) return true;  // stop bit
    // Data goes out lowest bit first: 'A' (0x41) gives 1 at bit 1, 0 at bits 2 to 6, 1 at bit 7
    // and 0 at bit 8.
    return ((static_cast<unsigned char>(sent_[next_].byte) >> (bit - 1)) & 1) != 0;
  }

 private:
  const std::vector<TimedByte>& sent_;
  double bit_s_;
  size_t next_ = 0;
};

bool write_all(int fd, const char* p, size_t n) {
  while (n > 0) {
    const ssize_t w = ::write(fd, p, n);
    if (w < 0) {
      if (errno == EINTR || errno == EAGAIN) {
        pollfd pf{fd, POLLOUT, 0};
        ::poll(&pf, 1, 1000);
        continue;
      }
      return false;
    }
    p += w;
    n -= static_cast<size_t>(w);
  }
  return true;
}

// Reads from `fd` what is there, waiting up to `timeout_ms` for the first byte.
bool read_some(int fd, std::string& out, int timeout_ms) {
  pollfd pf{fd, POLLIN, 0};
  if (::poll(&pf, 1, timeout_ms) <= 0) return false;
  char buffer[4096];
  const ssize_t n = ::read(fd, buffer, sizeof buffer);
  if (n <= 0) return false;
  out.append(buffer, static_cast<size_t>(n));
  return true;
}

// Writes `bytes` and an end mark into `to` in pieces, reading `from` as it goes, until the mark
// has come through (a generous wait for each piece: the line discipline runs at once).
bool pass(int to, int from, const std::string& bytes, std::string& out) {
  // Holds no CR or LF, so newline translations leave it alone; its control bytes need the raw
  // set-up to pass.
  static const std::string MARK = "\x01\x02\x03pondus-end\x03\x02\x01";
  const std::string all = bytes + MARK;
  // Both ends belong to this thread, so unless it reads between small pieces the terminal's buffer
  // could fill and leave write_all() waiting for room.
  constexpr size_t PIECE = 256;
  for (size_t i = 0; i < all.size(); i += PIECE) {
    if (!write_all(to, all.data() + i, std::min(PIECE, all.size() - i))) return false;
    while (read_some(from, out, 0)) {
    }
  }
  while (out.size() < MARK.size() ||
         out.compare(out.size() - MARK.size(), MARK.size(), MARK) != 0) {
    if (!read_some(from, out, 10000)) return false;
  }
  out.resize(out.size() - MARK.size());
  return true;
}

}  // namespace

std::vector<TimedByte> receive(const std::vector<TimedByte>& sent, double tx_baud, double rx_baud) {
  std::vector<TimedByte> got;
  if (sent.empty()) return got;
  Line line(sent, tx_baud);
  const double tick = 1 / (rx_baud * OVERSAMPLING);
  const double end = sent.back().s + FRAME_BITS / rx_baud;
  double t = sent.front().s - FRAME_BITS / tx_baud - tick;
  while (t < end) {
    if (line.high(t)) {
      t += tick;
      continue;
    }
    // A start bit: each bit at its middle from here.
    const double start = t;
    auto middle = [&](int bit) { return start + (bit + 0.5) / rx_baud; };
    // With a transmitter three times as fast, this is about 1.5 sent bits into the frame, the
    // lowest data bit: a 1 there makes a false start. The search goes on from here because Line
    // cannot go back.
    if (line.high(middle(0))) {
      t = middle(0);
      continue;
    }
    unsigned value = 0;
    for (int bit = 0; bit < 8; ++bit)
      value |= (line.high(middle(bit + 1)) ? 1U : 0U) << bit;
    const double stop = middle(FRAME_BITS - 1);
    const bool framed = line.high(stop);
    got.push_back({stop, framed ? static_cast<char>(value) : '\0'});
    // Just past the middle of the stop bit, not at its end, so the next start bit of a slightly
    // faster transmitter is still seen. A line still low after a framing error starts a new frame
    // at once.
    t = stop + tick;
  }
  return got;
}

// With 16 ms, a limit of 2 and bytes at 0, 1, 2 and 30 ms, the first two go out full at 1 ms, the
// third by the timer at 18 ms and the last at 46 ms.
std::vector<TimedByte> in_packets(const std::vector<TimedByte>& received, double latency_s,
                                  size_t max_bytes) {
  std::vector<TimedByte> out;
  size_t open = 0;  // the first byte of the packet under way
  for (size_t i = 0; i <= received.size(); ++i) {
    // The end test must come first: there is no received[i] at i == received.size().
    const bool closes = i == received.size() || i - open == max_bytes ||
                        received[i].s >= received[open].s + latency_s;
    if (i == open || !closes) continue;
    // Out when full (at its last byte) or when the timer ran out.
    const double at = i - open == max_bytes ? received[i - 1].s : received[open].s + latency_s;
    for (size_t k = open; k < i; ++k)
      out.push_back({at, received[k].byte});
    open = i;
  }
  return out;
}

std::string through_tty(const std::string& bytes, tcflag_t iflag, tcflag_t oflag,
                        std::string& error) {
  const int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK);
  if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0) {
    error = std::string("no pseudo-terminal: ") + std::strerror(errno);
    if (master >= 0) ::close(master);
    return {};
  }
  const char* name = ::ptsname(master);
  const int slave = name != nullptr ? ::open(name, O_RDWR | O_NOCTTY | O_NONBLOCK) : -1;
  termios tio{};
  if (slave < 0 || ::tcgetattr(slave, &tio) != 0) {
    error = std::string("cannot open the pseudo-terminal's slave: ") + std::strerror(errno);
    if (slave >= 0) ::close(slave);
    ::close(master);
    return {};
  }
  ::cfmakeraw(&tio);
  // Added after cfmakeraw(), which clears the newline translations and OPOST; the other way round
  // they would be lost.
  tio.c_iflag |= iflag;
  if (oflag != 0) tio.c_oflag |= OPOST | oflag;
  std::string in, out;
  bool ok = ::tcsetattr(slave, TCSANOW, &tio) == 0;
  if (!ok) error = std::string("cannot set the pseudo-terminal: ") + std::strerror(errno);
  ok = ok && pass(master, slave, bytes, in);
  if (ok && oflag != 0) {
    // The second trip starts from the translated bytes: with ICRNL and ONLCR a "\r" becomes "\n"
    // in `in` and "\r\n" in `out`.
    ok = pass(slave, master, in, out);
  } else {
    out = in;
  }
  if (!ok && error.empty()) error = "the pseudo-terminal did not pass the bytes through";
  ::close(slave);
  ::close(master);
  return ok ? out : std::string();
}

}  // namespace pondus::test
