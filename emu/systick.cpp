#include "emu/systick.h"

#include "emu/fault.h"
#include "emu/soc_map.h"

namespace pondus::emu {

using namespace map;

uint32_t SysTick::value_at(uint64_t cycle) const {
  if (!enabled_) return anchor_value_;
  // v, v-1, ..., 1, 0, then RELOAD on the next cycle: a period of RELOAD + 1 cycles.
  const uint64_t elapsed = cycle - anchor_cycle_;
  if (elapsed <= anchor_value_) return anchor_value_ - static_cast<uint32_t>(elapsed);
  const uint64_t since_reload = (elapsed - anchor_value_ - 1) % (uint64_t{reload_} + 1);
  return reload_ - static_cast<uint32_t>(since_reload);
}

// The counter goes from 1 to 0 first at anchor + value (from 0 it reloads on the next cycle and
// gets there after RELOAD more), and then again every RELOAD + 1 cycles.
bool SysTick::count_flag_at(uint64_t cycle) const {
  if (count_flag_ || !enabled_) return count_flag_;
  const uint64_t first_zero =
      anchor_value_ != 0 ? anchor_cycle_ + anchor_value_ : anchor_cycle_ + 1 + uint64_t{reload_};
  return cycle >= first_zero;
}

uint32_t SysTick::peek(uint32_t a, uint64_t cycle) const {
  if (a != SYST_CSR) return read(a, cycle);
  return SYST_CSR_ENABLE(enabled_ ? 1 : 0) | SYST_CSR_CLKSOURCE(clksource_ ? 1 : 0) |
         SYST_CSR_COUNTFLAG(count_flag_at(cycle) ? 1 : 0);
}

uint32_t SysTick::read(uint32_t a, uint64_t cycle) const {
  if (a == SYST_RVR) return reload_;
  if (a == SYST_CVR) return value_at(cycle);
  if (a == SYST_CSR) throw Fault("read of SYST_CSR: COUNTFLAG is not modelled");
  throw Fault("read of SysTick register " + hex32(a) + ", not modelled");
}

void SysTick::write(uint32_t a, uint32_t v, uint64_t cycle) {
  if (a == SYST_RVR) {
    if ((v & ~SYST_RVR_RELOAD.mask()) != 0) {
      throw Fault("SYST_RVR = " + hex32(v) + ": bits above RELOAD [23:0]");
    }
    reload_ = v;
    reload_written_ = true;
    return;
  }
  if (a == SYST_CVR) {
    // Any write clears the counter and COUNTFLAG; counting goes on from 0 (RELOAD on the next
    // cycle).
    anchor_value_ = 0;
    anchor_cycle_ = cycle;
    count_flag_ = false;
    return;
  }
  if (a == SYST_CSR) {
    const uint32_t known =
        SYST_CSR_ENABLE.mask() | SYST_CSR_TICKINT.mask() | SYST_CSR_CLKSOURCE.mask();
    if ((v & ~known) != 0) throw Fault("SYST_CSR = " + hex32(v) + ": bits that do not exist");
    if (SYST_CSR_TICKINT.get(v) != 0) {
      throw Fault("SYST_CSR = " + hex32(v) + ": the SysTick interrupt is not modelled");
    }
    const bool enable = SYST_CSR_ENABLE.get(v) != 0;
    if (enable && SYST_CSR_CLKSOURCE.get(v) == 0) {
      throw Fault("SYST_CSR = " + hex32(v) +
                  ": the external reference clock is not modelled (CLKSOURCE 1 only)");
    }
    if (enable && (!reload_written_ || reload_ == 0)) {
      throw Fault("SYST_CSR = " + hex32(v) +
                  ": enabled with no reload value (SYST_RVR unwritten or 0)");
    }
    count_flag_ = count_flag_at(cycle);
    anchor_value_ = value_at(cycle);
    anchor_cycle_ = cycle;
    enabled_ = enable;
    clksource_ = SYST_CSR_CLKSOURCE.get(v) != 0;
    return;
  }
  throw Fault("write of SysTick register " + hex32(a) + " = " + hex32(v) + ", not modelled");
}

}  // namespace pondus::emu
