// Hand-made PD_SCK sequences for driving the chip model directly.
#ifndef PONDUS_TESTS_MODEL_CLOCKING_H
#define PONDUS_TESTS_MODEL_CLOCKING_H

#include <cstdint>
#include <vector>

#include "model/hx711_chip.h"

namespace pondus::model::test {

// One PD_SCK pulse: high for `high_ns` with DOUT sampled `sample_ns` after the rising edge,
// then low for `low_ns`.
struct Pulse {
  uint64_t high_ns = 1000;
  uint64_t low_ns = 1000;
  uint64_t sample_ns = 500;
};

struct ReadOut {
  uint32_t code = 0;              // the 24 samples of pulses 1..24, first sample as bit 23
  Level after_25th = Level::Low;  // DOUT sampled in the 25th high phase (if there is one)
  uint64_t end_ns = 0;            // time of the last falling edge
};

inline std::vector<Pulse> pulses(int n, Pulse p = {}) {
  return std::vector<Pulse>(n, p);
}

// Clocks the pulses starting with a rising edge at `t_ns`. `Pins`: the chip itself, or the wires
// in front of it (model/wires.h).
template <typename Pins>
ReadOut clock_read(Pins& chip, uint64_t t_ns, const std::vector<Pulse>& train) {
  ReadOut out;
  uint64_t t = t_ns;
  for (size_t i = 0; i < train.size(); ++i) {
    const Pulse& p = train[i];
    chip.pd_sck(true, t);
    const Level level = chip.dout(t + p.sample_ns);
    if (i < 24) out.code = (out.code << 1) | (level == Level::High ? 1u : 0u);
    if (i == 24) out.after_25th = level;
    chip.pd_sck(false, t + p.high_ns);
    out.end_ns = t + p.high_ns;
    t += p.high_ns + p.low_ns;
  }
  return out;
}

// Polls DOUT the way a cached poller does and returns the first time it reads low (or
// UINT64_MAX if it does not before `limit_ns`).
template <typename Pins>
uint64_t wait_ready(Pins& chip, uint64_t t_ns, uint64_t limit_ns = UINT64_MAX) {
  uint64_t t = t_ns;
  while (t < limit_ns) {
    if (chip.dout(t) == Level::Low) return t;
    t = chip.dout_steady_until(t);
  }
  return UINT64_MAX;
}

}  // namespace pondus::model::test

#endif  // PONDUS_TESTS_MODEL_CLOCKING_H
