// A narrow stand-in for the HX711 on the host board's wires: it serves a list of 24-bit codes,
// the first ready at `gap_ns` and each later one `gap_ns` after the previous read's 24th bit,
// shifts the bits out MSB first on rising edges and records how many rising edges each read had.
// Everything else about the chip (timing rules, power-down, settling) is the chip model's business.
#ifndef PONDUS_TESTS_BOARD_SIM_SCRIPT_WIRES_H
#define PONDUS_TESTS_BOARD_SIM_SCRIPT_WIRES_H

#include <cstdint>
#include <vector>

#include "board/sim/sim_board.h"

namespace pondus::sim::test {

class ScriptWires final : public Wires {
 public:
  explicit ScriptWires(std::vector<uint32_t> codes, uint64_t gap_ns = 0)
      : codes_(std::move(codes)), gap_ns_(gap_ns), ready_at_(gap_ns) {}

  void pd_sck(bool high, uint64_t t_ns) override {
    if (high) {
      if (!in_read_ && closed_ && ready(t_ns)) {
        in_read_ = true;
        closed_ = false;
        pulses_.push_back(0);
      }
      if (!pulses_.empty()) ++pulses_.back();
    } else {
      if (in_read_ && pulses_.back() == 24) {
        in_read_ = false;  // the remaining pulses of this read are gain pulses
        ++next_;
        ready_at_ = t_ns + gap_ns_;
      }
    }
  }

  model::Level dout(uint64_t t_ns) override {
    if (in_read_) {
      const int rises = pulses_.back();
      if (rises >= 1 && rises <= 24) {
        return ((codes_[next_] >> (24 - rises)) & 1U) != 0 ? model::Level::High : model::Level::Low;
      }
      return model::Level::High;
    }
    closed_ = true;  // a sample with no read in progress: the gain pulses are over
    if (next_ >= codes_.size()) return model::Level::Floating;
    return ready(t_ns) ? model::Level::Low : model::Level::High;
  }

  uint64_t dout_steady_until(uint64_t t_ns) override {
    return !in_read_ && t_ns < ready_at_ ? ready_at_ : t_ns + 1;
  }

  bool exhausted(uint64_t) override { return !in_read_ && next_ >= codes_.size(); }

  // Rising edges of each read so far, data and gain pulses together.
  const std::vector<int>& pulses() const { return pulses_; }

 private:
  bool ready(uint64_t t_ns) const { return next_ < codes_.size() && t_ns >= ready_at_; }

  std::vector<uint32_t> codes_;
  uint64_t gap_ns_;
  size_t next_ = 0;
  uint64_t ready_at_;
  bool in_read_ = false;
  bool closed_ = true;  // the last read's pulses are all counted; the next rising edge starts one
  std::vector<int> pulses_;
};

// Nothing on the wires at all: DOUT floats (reads high through the pull-up) for good.
class NoChip final : public Wires {
 public:
  void pd_sck(bool, uint64_t) override {}
  model::Level dout(uint64_t) override { return model::Level::Floating; }
  uint64_t dout_steady_until(uint64_t) override { return UINT64_MAX; }
  bool exhausted(uint64_t) override { return false; }
};

}  // namespace pondus::sim::test

#endif  // PONDUS_TESTS_BOARD_SIM_SCRIPT_WIRES_H
