// The Cortex-M0 SysTick timer (SYST_CSR, SYST_RVR, SYST_CVR), clocked by the CPU clock: a 24-bit
// down counter that steps once per CPU cycle while enabled, loads SYST_RVR on the cycle after it
// reached 0, and reads back its present value from SYST_CVR.
//
// Modelled as the architecture describes it (ARMv6-M, SysTick): CSR ENABLE b0, TICKINT b1,
// CLKSOURCE b2 (1 = processor clock), COUNTFLAG b16; RVR RELOAD [23:0]; any write to CVR clears
// the counter to 0. Only what a cycle counter needs is accepted: the processor clock as source,
// no interrupt, a reload written before the counter is enabled, a reload other than 0. Anything
// else stops the run (Fault): TICKINT set, CLKSOURCE 0 with ENABLE, bits that do not exist, a
// firmware read of SYST_CSR (it would clear COUNTFLAG: no code here needs that) and SYST_CALIB.
// A debugger reads SYST_CSR through peek: the control bits as written and COUNTFLAG, set once the
// counter has counted from 1 to 0 since a CVR write last cleared it; the read clears nothing.
#ifndef PONDUS_EMU_SYSTICK_H
#define PONDUS_EMU_SYSTICK_H

#include <cstdint>

namespace pondus::emu {

class SysTick {
 public:
  // `address`: SYST_CSR, SYST_RVR or SYST_CVR; `cycle`: the CPU cycle of the access.
  uint32_t read(uint32_t address, uint64_t cycle) const;
  void write(uint32_t address, uint32_t value, uint64_t cycle);
  // A debugger's read: as `read`, and SYST_CSR too, without side effects.
  uint32_t peek(uint32_t address, uint64_t cycle) const;

  bool enabled() const { return enabled_; }

 private:
  uint32_t value_at(uint64_t cycle) const;
  bool count_flag_at(uint64_t cycle) const;

  bool enabled_ = false;
  bool clksource_ = false;
  bool count_flag_ = false;  // COUNTFLAG as it stood at anchor_cycle_
  bool reload_written_ = false;
  uint32_t reload_ = 0;
  // The counter held `anchor_value_` at `anchor_cycle_` (while enabled it counts down from there).
  uint32_t anchor_value_ = 0;
  uint64_t anchor_cycle_ = 0;
};

}  // namespace pondus::emu

#endif  // PONDUS_EMU_SYSTICK_H
