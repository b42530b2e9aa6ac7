/*
 * Turns single SWD clocks into port calls and gives back the levels the host samples. Driven and
 * sampled clocks both pass through clock(), which moves the state and pos_; end_request() fetches
 * the ACK and read data at once, and level_at() plays them out bit by bit. Requests are heard only
 * after a line reset and then a driven low.
 */
#include "emu/swd_wire.h"

#include "emu/debug_map.h"

namespace pondus::emu {

namespace {

// Frame positions (see the header).
constexpr uint32_t REQUEST_END = 8;
constexpr uint32_t ACK_FIRST = 9;
constexpr uint32_t READ_DATA_FIRST = 12;
constexpr uint32_t READ_PARITY = 44;
constexpr uint32_t WRITE_DATA_FIRST = 13;
constexpr uint32_t WRITE_PARITY = 45;
constexpr uint32_t FRAME_END = 46;

}  // namespace

void SwdWire::drive(bool bit) {
  clock(true, bit);
}

// The level is taken before clock() advances pos_, hence the + 1: right after a request pos_ is 8,
// so the first sample gives position 9, the lowest ACK bit.
bool SwdWire::sample() {
  const bool level = state_ == State::Frame ? level_at(pos_ + 1) : true;
  clock(false, true);
  return level;
}

void SwdWire::target_reset() {
  state_ = State::LockedOut;
  reset_seen_ = false;
  ones_ = 0;
}

bool SwdWire::level_at(uint32_t p) const {
  if (p >= ACK_FIRST && p < ACK_FIRST + 3) return ((ack_ >> (p - ACK_FIRST)) & 1U) != 0;
  if (!request_.read || ack_ != dbg::SWD_ACK_OK) return true;
  if (p >= READ_DATA_FIRST && p < READ_PARITY) return ((data_ >> (p - READ_DATA_FIRST)) & 1U) != 0;
  if (p == READ_PARITY) return swd_parity(data_);
  return true;
}

void SwdWire::clock(bool driven, bool bit) {
  // A line reset ends whatever was under way.
  if (driven && bit) {
    // Testing for equality resets the port once, however long the run of ones.
    if (++ones_ == dbg::SWD_LINE_RESET_ONES) {
      state_ = State::LockedOut;
      reset_seen_ = true;
      port_.line_reset();
      return;
    }
  } else {
    ones_ = 0;
  }
  switch (state_) {
    case State::LockedOut:
      // After a line reset the first clock the host drives low is idle; before it, nothing.
      if (reset_seen_ && driven && !bit) state_ = State::Idle;
      return;
    case State::Idle:
      if (driven && bit) {
        state_ = State::Request;
        request_bits_ = 1;
        pos_ = 1;
      }
      return;
    case State::Request:
      if (!driven) {  // the host let go of the line in mid-request
        protocol_error();
        return;
      }
      request_bits_ |= static_cast<uint32_t>(bit) << pos_;
      if (++pos_ == REQUEST_END) end_request();
      return;
    case State::Frame:
      if (!request_.read && pos_ >= WRITE_DATA_FIRST && pos_ < WRITE_PARITY) {
        // A released clock reads high: the line floats.
        data_ |= static_cast<uint32_t>(!driven || bit) << (pos_ - WRITE_DATA_FIRST);
      }
      if (!request_.read && pos_ == WRITE_PARITY) {
        const bool parity = !driven || bit;
        // A refused write still uses up its data clocks but never reaches the port.
        if (ack_ == dbg::SWD_ACK_OK) port_.write(request_, data_, parity == swd_parity(data_));
        state_ = State::Idle;
        return;
      }
      if (++pos_ == FRAME_END) state_ = State::Idle;
      return;
  }
}

// Leaves ones_ alone: a line reset begun in Idle fails as a request after eight ones, yet those
// still count.
void SwdWire::protocol_error() {
  ++protocol_errors_;
  state_ = State::LockedOut;
  reset_seen_ = false;
}

void SwdWire::end_request() {
  const uint32_t b = request_bits_;
  auto at = [b](uint32_t n) { return ((b >> n) & 1U) != 0; };
  // For 0xA5, a DP read of address 0, only bit 2 of bits 1 to 4 is set, so bit 5 must be 1.
  const bool parity_ok = (at(1) ^ at(2) ^ at(3) ^ at(4)) == at(5);
  if (!at(0) || at(6) || !at(7) || !parity_ok) {
    protocol_error();
    return;
  }
  request_ = SwdRequest{at(1), at(2), (at(3) ? 4U : 0U) | (at(4) ? 8U : 0U)};
  data_ = 0;
  ack_ = port_.request(request_, &data_);
  if (!request_.read) data_ = 0;
  ++transfers_;
  state_ = State::Frame;
}

}  // namespace pondus::emu
