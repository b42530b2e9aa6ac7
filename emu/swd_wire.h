// The target's end of the SWD line, one clock at a time: it collects the host's request bits,
// answers with an ACK and, for a read, the data and its parity, takes the data of a write, and
// notices line resets. Whole transfers go to an SwdPort (the SW-DP); the wire knows nothing of
// the registers behind it.
//
// Frame, counted in clocks from the start bit (docs/hardware-facts.md §10.2):
//   0..7  request (host): Start=1, APnDP, RnW, A[2], A[3], even parity of those four, Stop=0,
//   Park=1 8     turnaround      9..11 ACK (target, OK=001, WAIT=010, FAULT=100, least bit first)
//   read:  12..43 data (target, least bit first), 44 parity, 45 turnaround
//   write: 12 turnaround, 13..44 data (host), 45 parity
// A WAIT or FAULT answer is still followed by its data phase, which the wire consumes and drops
// (the Bus Pirate driver always sends it). A request with a bad start, stop, park or parity bit
// is a protocol error: the target does not drive the line (it reads high, as undriven) until
// the next line reset, 50 or more clocks with the host holding SWDIO high.
//
// When the host samples the line (a released clock) it reads the level the target drives in
// the clock after it: the adapter samples at the end of its clock pulse, after the edge on
// which the target moves to its next bit. So the three samples right after the request give the
// ACK, the turnaround before it needs no clock of its own, and a read's data phase is the 32
// samples after the ACK. (Unconfirmed §10.2: the adapter's electrical alignment; this rule makes
// the adapter's command sequences add up to exactly one frame each, 46 clocks for a read and 53
// for a write with its 7 idle clocks.)
#ifndef PONDUS_EMU_SWD_WIRE_H
#define PONDUS_EMU_SWD_WIRE_H

#include <cstdint>

namespace pondus::emu {

struct SwdRequest {
  bool ap = false;    // APnDP
  bool read = false;  // RnW
  uint32_t a = 0;     // A[3:2] as a register offset: 0x0, 0x4, 0x8 or 0xC
};

// What the wire hands whole transfers to.
class SwdPort {
 public:
  virtual ~SwdPort() = default;
  // A request was decoded: the ACK to answer (dbg::SWD_ACK_*); for an OK read, the data too.
  virtual uint32_t request(const SwdRequest& r, uint32_t* read_data) = 0;
  // The data phase of a write that was answered OK; `parity_ok` false: the host's parity bit
  // did not match its data.
  virtual void write(const SwdRequest& r, uint32_t value, bool parity_ok) = 0;
  // The host held SWDIO high for at least 50 clocks.
  virtual void line_reset() = 0;
};

class SwdWire {
 public:
  explicit SwdWire(SwdPort& port) : port_(port) {}

  // One clock with the host driving `bit`.
  void drive(bool bit);
  // One clock with the line released by the host; returns the level it samples.
  bool sample();
  // The target was reset: it answers nothing until a line reset.
  void target_reset();

  // For tests and messages: frames answered, protocol errors seen.
  uint64_t transfers() const { return transfers_; }
  uint64_t protocol_errors() const { return protocol_errors_; }

 private:
  enum class State { LockedOut, Idle, Request, Frame };
  void clock(bool driven, bool bit);
  // The level the target drives at frame position `p` (true: high or undriven).
  bool level_at(uint32_t p) const;
  void end_request();
  void protocol_error();

  SwdPort& port_;
  State state_ = State::LockedOut;
  uint32_t ones_ = 0;  // consecutive clocks with the host driving high
  uint32_t pos_ = 0;   // clock number in the frame (0 = start bit)
  uint32_t request_bits_ = 0;
  SwdRequest request_;
  uint32_t ack_ = 0;
  uint32_t data_ = 0;
  bool reset_seen_ = false;  // LockedOut: a line reset has come, the next low clock is idle
  uint64_t transfers_ = 0;
  uint64_t protocol_errors_ = 0;
};

// Even parity of a 32-bit word: 1 when it has an odd number of ones.
constexpr bool swd_parity(uint32_t v) {
  v ^= v >> 16;
  v ^= v >> 8;
  v ^= v >> 4;
  v ^= v >> 2;
  v ^= v >> 1;
  return (v & 1U) != 0;
}

// The request byte as the host shifts it out, least bit first (for tests and the probe's
// messages).
constexpr uint8_t swd_request_byte(bool ap, bool read, uint32_t a) {
  const uint32_t a2 = (a >> 2) & 1U, a3 = (a >> 3) & 1U;
  const uint32_t parity = (static_cast<uint32_t>(ap) ^ static_cast<uint32_t>(read) ^ a2 ^ a3);
  return static_cast<uint8_t>(1U | static_cast<uint32_t>(ap) << 1 |
                              static_cast<uint32_t>(read) << 2 | a2 << 3 | a3 << 4 | parity << 5 |
                              0U << 6 | 1U << 7);
}

}  // namespace pondus::emu

#endif  // PONDUS_EMU_SWD_WIRE_H
