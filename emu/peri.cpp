/*
 * Models the clock divider registers as stored words and throws a Fault on any access outside what
 * it models. Control writes set divide values and route slots to dividers, while enabling and
 * disabling goes through the command register, which edits the EN bit of the chosen divider. Each
 * write is checked before anything is stored, so a refused one leaves the state as it was.
 * slot_divide_by then follows a slot to its divider to give the resulting factor.
 */
#include "emu/peri.h"

#include <string>

#include "emu/fault.h"
#include "emu/soc_map.h"

namespace pondus::emu {

using namespace map;

uint32_t Peri::read(uint32_t a) const {
  if (a == PERI_DIV_CMD) return div_cmd_;
  // The range and alignment tests keep the index inside the array; the byte offset divided by 4 is
  // the slot, so offset 0x14 is slot 5.
  if (a >= PERI_PCLK_CTL0 && a < PERI_PCLK_CTL0 + 4 * PERI_PCLK_SLOTS && a % 4 == 0) {
    return pclk_[(a - PERI_PCLK_CTL0) / 4];
  }
  if (a >= PERI_DIV_16_CTL0 && a < PERI_DIV_16_CTL0 + 4 * PERI_DIV_16_COUNT && a % 4 == 0) {
    return div16_[(a - PERI_DIV_16_CTL0) / 4];
  }
  if (a >= PERI_DIV_16_5_CTL0 && a < PERI_DIV_16_5_CTL0 + 4 * PERI_DIV_16_5_COUNT && a % 4 == 0) {
    return div16_5_[(a - PERI_DIV_16_5_CTL0) / 4];
  }
  throw Fault("read of PERI register " + hex32(a) + ", not modelled");
}

void Peri::write(uint32_t a, uint32_t v) {
  if (a == PERI_DIV_CMD) {
    const bool enable = PERI_DIV_CMD_ENABLE.get(v) != 0;
    const bool disable = PERI_DIV_CMD_DISABLE.get(v) != 0;
    const uint32_t type = PERI_DIV_CMD_SEL_TYPE.get(v);
    const uint32_t n = PERI_DIV_CMD_SEL_DIV.get(v);
    // Both PA fields at all ones mean no alignment. This is demanded for an enable only; a disable
    // is accepted with any PA value.
    const bool no_alignment =
        PERI_DIV_CMD_PA_SEL_DIV.get(v) == 0x3F && PERI_DIV_CMD_PA_SEL_TYPE.get(v) == 3;
    if ((v & ~(PERI_DIV_CMD_SEL_DIV.mask() | PERI_DIV_CMD_SEL_TYPE.mask() |
               PERI_DIV_CMD_PA_SEL_DIV.mask() | PERI_DIV_CMD_PA_SEL_TYPE.mask() |
               PERI_DIV_CMD_DISABLE.mask() | PERI_DIV_CMD_ENABLE.mask())) != 0 ||
        enable == disable) {
      throw Fault("PERI_DIV_CMD = " + hex32(v) + ": not one enable or disable command");
    }
    if (enable && !no_alignment) {
      throw Fault("PERI_DIV_CMD = " + hex32(v) +
                  ": phase alignment to another divider is not modelled (PA fields 0xFF)");
    }
    // Stays null when the type is neither of the two known or the number is past that type's
    // count, so one test below catches both.
    uint32_t* ctl = nullptr;
    if (type == PERI_DIV_TYPE_16 && n < PERI_DIV_16_COUNT) ctl = &div16_[n];
    if (type == PERI_DIV_TYPE_16_5 && n < PERI_DIV_16_5_COUNT) ctl = &div16_5_[n];
    if (ctl == nullptr) {
      throw Fault("PERI_DIV_CMD = " + hex32(v) + ": no divider of type " + std::to_string(type) +
                  " number " + std::to_string(n) + " on this die");
    }
    *ctl = enable ? (*ctl | PERI_DIV_16_CTL_EN.mask()) : (*ctl & ~PERI_DIV_16_CTL_EN.mask());
    // Storing the word without its command bits lets firmware that polls for completion see it on
    // the first read.
    div_cmd_ = v & ~(PERI_DIV_CMD_ENABLE.mask() | PERI_DIV_CMD_DISABLE.mask());  // done at once
    return;
  }
  if (a >= PERI_PCLK_CTL0 && a < PERI_PCLK_CTL0 + 4 * PERI_PCLK_SLOTS && a % 4 == 0) {
    if ((v & ~(PERI_PCLK_CTL_SEL_DIV.mask() | PERI_PCLK_CTL_SEL_TYPE.mask())) != 0) {
      throw Fault("PERI_PCLK_CTL" + std::to_string((a - PERI_PCLK_CTL0) / 4) + " = " + hex32(v) +
                  ": bits outside SEL_DIV and SEL_TYPE");
    }
    pclk_[(a - PERI_PCLK_CTL0) / 4] = v;
    return;
  }
  // EN in the written value must equal the current EN, so a running divider can be given a new
  // divide value only by a write that keeps bit 0 set. `mask` lists the bits the register has; the
  // fractional dividers also have bits 7:3.
  auto divider = [&](uint32_t& ctl, const char* name, uint32_t n, uint32_t mask) {
    if ((v & ~mask) != 0 || PERI_DIV_16_CTL_EN.get(v) != (ctl & 1U)) {
      throw Fault(std::string(name) + std::to_string(n) + " = " + hex32(v) +
                  ": EN is changed through PERI_DIV_CMD only, and only the divide fields exist");
    }
    ctl = v;
  };
  if (a >= PERI_DIV_16_CTL0 && a < PERI_DIV_16_CTL0 + 4 * PERI_DIV_16_COUNT && a % 4 == 0) {
    const uint32_t n = (a - PERI_DIV_16_CTL0) / 4;
    divider(div16_[n], "PERI_DIV_16_CTL", n, 0x00FF'FF01);
    return;
  }
  if (a >= PERI_DIV_16_5_CTL0 && a < PERI_DIV_16_5_CTL0 + 4 * PERI_DIV_16_5_COUNT && a % 4 == 0) {
    const uint32_t n = (a - PERI_DIV_16_5_CTL0) / 4;
    divider(div16_5_[n], "PERI_DIV_16_5_CTL", n, 0x00FF'FFF9);
    return;
  }
  throw Fault("write of PERI register " + hex32(a) + " = " + hex32(v) + ", not modelled");
}

// `slot` is not range-checked and must be below 16. The register holds the factor less one:
// INT16_DIV 11 gives 12, and 0 gives 1. A slot on a fractional divider yields nullopt even if that
// divider is running.
std::optional<uint32_t> Peri::slot_divide_by(uint32_t slot) const {
  const uint32_t p = pclk_[slot];
  if (PERI_PCLK_CTL_SEL_TYPE.get(p) != PERI_DIV_TYPE_16) return std::nullopt;
  const uint32_t n = PERI_PCLK_CTL_SEL_DIV.get(p);
  if (n >= PERI_DIV_16_COUNT || PERI_DIV_16_CTL_EN.get(div16_[n]) == 0) return std::nullopt;
  return PERI_DIV_16_CTL_INT16_DIV.get(div16_[n]) + 1;
}

}  // namespace pondus::emu
