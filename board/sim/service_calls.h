// The board-service calls the firmware makes, told apart as far as the stretch of firmware between
// two of them costs the device different cycles: the host board looks up what to charge for each
// stretch by the pair of calls around it (board/sim/device_costs.h), and the tool that measures
// those costs from the device image on the emulator (tools/device-costs) names the pairs with the
// same code, so that the two cannot disagree on which is which.
//
// What tells the stretches apart is only what a board sees: which service, its argument, what a
// DOUT_Read returned (the firmware branches on it), where a clock pulse stands in the read (the
// driver's loops end at bytes and at the gain pulses), which text the console is given (a number
// the firmware formatted, or one of the fixed strings the measured image sends), and whether the
// first conversion read since reset has begun (the start-up's path differs from the tare's).
#ifndef PONDUS_BOARD_SIM_SERVICE_CALLS_H
#define PONDUS_BOARD_SIM_SERVICE_CALLS_H

#include <cstdint>
#include <string_view>

namespace pondus::sim {

enum class Service : uint8_t { Main, UartStart, PdSckWrite, DoutRead, UartPut, CyDelay };

// A console text: one of the fixed strings of device_costs.h's table (its index), a number the
// firmware formatted (digits, sign, point), or anything else.
inline constexpr int8_t TEXT_NUMBER = -1;
inline constexpr int8_t TEXT_OTHER = -2;
inline constexpr uint8_t READS_ANY = 0xFF;

struct Call {
  Service service = Service::Main;
  // PdSckWrite: the level written; DoutRead: the level read (0 before it returns).
  uint8_t level = 0;
  // PdSckWrite: the clock pulse of the read it raises or ends (1 from the first rise after a
  // ready poll), 0 when it changes no level.
  uint8_t pulse = 0;
  bool data = false;  // DoutRead: taken with PD_SCK high (a data sample), not a poll
  // DoutRead: a ready poll after a text went out between two polls of the same wait (the
  // driver's notice, after which its loop stops counting polls).
  bool spoke = false;
  int8_t text = TEXT_OTHER;  // UartPut
  // Reads begun since reset, 2 for two or more: the stretch after the first read's echo is the
  // start-up's, not the tare's. In the cost table READS_ANY stands for every count.
  uint8_t reads = 0;
  bool operator==(const Call&) const = default;
};

// The service calls in order, as the board sees them; the same state on both sides of the table.
class CallTracker {
 public:
  // `texts`: the fixed strings the table knows.
  CallTracker(const std::string_view* texts, int count) : texts_(texts), count_(count) {}

  void reset() {
    sck_high_ = false;
    pulse_ = 0;
    reads_ = 0;
    last_was_ready_ = false;
    last_was_poll_ = false;
    spoke_ = false;
  }
  Call main() const { return with_reads(Call{Service::Main}); }
  Call uart_start() const { return with_reads(Call{Service::UartStart}); }
  Call cy_delay() const { return with_reads(Call{Service::CyDelay}); }
  Call pd_sck_write(uint8_t value) {
    const bool high = (value & 1U) != 0;
    Call c{Service::PdSckWrite, static_cast<uint8_t>(high ? 1 : 0)};
    if (high != sck_high_) {
      if (high) {
        if (last_was_ready_) {
          pulse_ = 0;
          if (reads_ < 2) ++reads_;
        }
        if (pulse_ < UINT8_MAX) ++pulse_;
      }
      c.pulse = pulse_;
      sck_high_ = high;
    }
    last_was_ready_ = last_was_poll_ = spoke_ = false;
    return with_reads(c);
  }
  // The call before its result; dout_result() then completes it.
  Call dout_read() const {
    Call c{Service::DoutRead};
    c.data = sck_high_;
    c.spoke = !c.data && spoke_;
    return with_reads(c);
  }
  Call dout_result(Call c, uint8_t level) {
    c.level = level;
    last_was_ready_ = !c.data && level == 0;
    last_was_poll_ = !c.data;
    if (!last_was_poll_) spoke_ = false;
    return c;
  }
  Call uart_put(std::string_view text) {
    spoke_ = last_was_poll_;
    last_was_ready_ = last_was_poll_ = false;
    Call c{Service::UartPut};
    c.text = classify(text);
    return with_reads(c);
  }
  int8_t classify(std::string_view text) const {
    for (int i = 0; i < count_; ++i) {
      if (texts_[i] == text) return static_cast<int8_t>(i);
    }
    if (text.empty()) return TEXT_OTHER;
    for (char ch : text) {
      if ((ch < '0' || ch > '9') && ch != '-' && ch != '+' && ch != '.') return TEXT_OTHER;
    }
    return TEXT_NUMBER;
  }

 private:
  Call with_reads(Call c) const {
    c.reads = reads_;
    return c;
  }

  const std::string_view* texts_;
  int count_;
  bool sck_high_ = false;
  uint8_t pulse_ = 0;
  uint8_t reads_ = 0;
  bool last_was_ready_ = false;  // the last call was a ready poll that found DOUT low
  bool last_was_poll_ = false;   // the last call was a ready poll
  bool spoke_ = false;           // a text went out between two polls of the wait under way
};

}  // namespace pondus::sim

#endif  // PONDUS_BOARD_SIM_SERVICE_CALLS_H
