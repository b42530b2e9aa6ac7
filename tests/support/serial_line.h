// The console line between a board and a capture, for tests that need what a port really gives:
//
// - receive(): a UART receiver at its own bit rate reading a transmitter's 8N1 frames, as a
//   terminal set to the wrong speed, or one at 9600 baud listening to a board whose clock is
//   off. It samples the line 16 times a bit: a low sample when idle starts a frame; the start
//   bit is taken again at its middle (still high: a false start), each data bit at its middle,
//   the stop bit at its middle. A stop bit read low is a framing error, which a raw Linux port
//   gives as a NUL byte.
// - through_tty(): the bytes through a pseudo-terminal's line discipline with the given input
//   and output translations (ICRNL, INLCR, IGNCR; ONLCR, OCRNL), as a serial driver or a
//   terminal left in its cooked mode treats a board's stream.
// - in_packets(): the bytes as a USB serial adapter hands them to the host: a packet opens with
//   a byte and goes out when it holds `max_bytes` or `latency_s` after it opened (an FTDI
//   adapter's latency timer, 16 ms unless set), every byte in it arriving then.
#ifndef PONDUS_TESTS_SUPPORT_SERIAL_LINE_H
#define PONDUS_TESTS_SUPPORT_SERIAL_LINE_H

#include <termios.h>

#include <string>
#include <vector>

namespace pondus::test {

struct TimedByte {
  double s = 0;  // sent: when its stop bit ends; received: when the stop bit is sampled
  char byte = 0;
};

// What a receiver at `rx_baud` makes of the frames of `sent` (each byte at the end of its stop
// bit, at `tx_baud`).
std::vector<TimedByte> receive(const std::vector<TimedByte>& sent, double tx_baud, double rx_baud);

// `received` (each byte when it came off the line) as the host gets it: every byte at the time
// its packet goes out.
std::vector<TimedByte> in_packets(const std::vector<TimedByte>& received, double latency_s,
                                  size_t max_bytes);

// `bytes` written into a pseudo-terminal and read from its other side: first from the master
// into the slave, translated by the slave's input flags `iflag` (added to a raw set-up), then,
// when `oflag` is not 0, written back through the slave with those output flags (and OPOST) and
// read from the master. Empty with a message in `error` when the terminal cannot be set up.
std::string through_tty(const std::string& bytes, tcflag_t iflag, tcflag_t oflag,
                        std::string& error);

}  // namespace pondus::test

#endif  // PONDUS_TESTS_SUPPORT_SERIAL_LINE_H
