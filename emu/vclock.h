// Virtual time of the emulated device: CPU cycles, and nanoseconds at the clock frequency in force
// when each cycle ran. A frequency change re-anchors the conversion, so earlier time stays as it
// was counted.
#ifndef PONDUS_EMU_VCLOCK_H
#define PONDUS_EMU_VCLOCK_H

#include <cstdint>

namespace pondus::emu {

class VirtualClock {
 public:
  explicit VirtualClock(uint32_t hz) : hz_(hz) {}

  uint32_t hz() const { return hz_; }

  // From `cycle` on the CPU runs at `hz`.
  void set_hz(uint64_t cycle, uint32_t hz) {
    anchor_ps_ = ps(cycle);
    anchor_cycle_ = cycle;
    hz_ = hz;
  }

  // Picoseconds and nanoseconds since reset at `cycle` (cycles never go back before the anchor).
  uint64_t ps(uint64_t cycle) const {
    const unsigned __int128 d =
        static_cast<unsigned __int128>(cycle - anchor_cycle_) * 1'000'000'000'000ULL;
    return anchor_ps_ + static_cast<uint64_t>(d / hz_);
  }
  uint64_t ns(uint64_t cycle) const { return ps(cycle) / 1000; }
  // The cycle and the time the frequency in force took over.
  uint64_t anchor_cycle() const { return anchor_cycle_; }
  uint64_t anchor_ps() const { return anchor_ps_; }

  // The first cycle at or after which the time is at least `ns`.
  uint64_t cycle_at_ns(uint64_t ns) const {
    const uint64_t target_ps = ns * 1000;
    if (target_ps <= anchor_ps_) return anchor_cycle_;
    const unsigned __int128 d = static_cast<unsigned __int128>(target_ps - anchor_ps_) * hz_;
    const unsigned __int128 per = 1'000'000'000'000ULL;
    return anchor_cycle_ + static_cast<uint64_t>((d + per - 1) / per);
  }

 private:
  uint32_t hz_;
  uint64_t anchor_cycle_ = 0;
  uint64_t anchor_ps_ = 0;
};

}  // namespace pondus::emu

#endif  // PONDUS_EMU_VCLOCK_H
