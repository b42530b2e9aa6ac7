/*
 * Models the clock, trim and flash wait-state registers and derives the CPU frequency from them.
 * Writes are checked first, and a setting the model does not cover throws a Fault instead of being
 * ignored. Those that affect speed, CLK_SELECT, CLK_IMO_TRIM2 and CPUSS_FLASH_CTL, go on to
 * recompute(), which tests the new frequency against the wait states and stores it in cpu_hz_. The
 * trim table in SFLASH is computed on reading from the same rules as the factory_ functions, so
 * firmware that copies trims finds consistent values.
 */
#include "emu/clocks.h"

#include <cmath>

#include <string>

#include "emu/fault.h"
#include "emu/soc_map.h"

namespace pondus::emu {

using namespace map;

namespace {

constexpr uint8_t MAXF[4] = {12, 24, 33, 43};

// The pair index the trim procedure picks: the first n with mhz <= MAXFn, else 4.
uint32_t pair_for(uint32_t mhz) {
  // The limits are inclusive: 24 gives pair 1, 25 gives pair 2, and 48 is above them all and gives
  // 4.
  for (uint32_t n = 0; n < 4; ++n) {
    if (mhz <= MAXF[n]) return n;
  }
  return 4;
}

// Flash wait states needed at `hz` (FS-Lite table, docs/hardware-facts.md §5).
uint32_t wait_states_needed(uint32_t hz) {
  // The limits are inclusive here too: exactly 16 MHz needs no wait state, 48 MHz needs 2.
  if (hz <= 16'000'000) return 0;
  if (hz <= 32'000'000) return 1;
  return 2;
}

}  // namespace

std::string hex32(uint32_t value) {
  char buf[16];
  snprintf(buf, sizeof buf, "0x%08X", value);
  return buf;
}

Clocks::Clocks()
    : bg_trim4_(factory_abs(24)), bg_trim5_(factory_tmpco(24)), trim1_(factory_trim1(24)) {}

std::optional<uint32_t> Clocks::imo_mhz(uint32_t code) {
  // TRIM2.FREQ codes (§5): 3..12 MHz are their own code; the others known to the model are the
  // ones docs/hardware-facts.md lists. Any other code is refused rather than guessed.
  if (code >= 3 && code <= 12) return code;
  switch (code) {
    case 0x11:
      return 16;
    case 0x19:
      return 24;
    case 0x22:
      return 32;
    case 0x30:
      return 43;
    case 0x35:
      return 48;
    default:
      return std::nullopt;
  }
}

uint8_t Clocks::factory_trim1(uint32_t mhz) {
  // One value per MHz, counted up from 0x80 at SFLASH_IMO_TRIM_FIRST_MHZ; mhz must not be below
  // that, or the unsigned difference wraps.
  return static_cast<uint8_t>(0x80 + (mhz - SFLASH_IMO_TRIM_FIRST_MHZ));
}
uint8_t Clocks::factory_abs(uint32_t mhz) {
  // 48 MHz gives 0x24, the byte read_sflash() returns at SFLASH_IMO_ABS4. factory_tmpco() matches
  // SFLASH_IMO_TMPCO4 in the same way with 0x0C.
  return static_cast<uint8_t>(0x20 + pair_for(mhz));
}
uint8_t Clocks::factory_tmpco(uint32_t mhz) {
  return static_cast<uint8_t>(0x08 + pair_for(mhz));
}

uint32_t Clocks::running_hz() const {
  // The oscillator's error is applied here, while cpu_hz_ stays nominal: 48 MHz with an error of
  // +500 ppm gives 48,024,000 Hz.
  return static_cast<uint32_t>(std::llround(static_cast<double>(cpu_hz_) *
                                            (1.0 + static_cast<double>(imo_error_ppm_) * 1e-6)));
}

uint32_t Clocks::imo_hz() const {
  // The optional is read without a test, so trim2_ must hold a known code; write_srss() refuses
  // others before storing them.
  return *imo_mhz(CLK_IMO_TRIM2_FREQ.get(trim2_)) * 1'000'000;
}

uint32_t Clocks::flash_wait_states() const {
  return CPUSS_FLASH_CTL_FLASH_WS.get(flash_ctl_);
}

void Clocks::recompute() {
  if (CLK_SELECT_DIRECT_SEL.get(clk_select_) != 0 || CLK_SELECT_HFCLK_SEL.get(clk_select_) != 0 ||
      CLK_SELECT_DBL_SEL.get(clk_select_) != 0 || CLK_SELECT_PLL_SEL.get(clk_select_) != 0 ||
      CLK_SELECT_DPLLIN_SEL.get(clk_select_) != 0 || CLK_SELECT_DPLLREF_SEL.get(clk_select_) != 0) {
    throw Fault("CLK_SELECT = " + hex32(clk_select_) +
                ": only the IMO as direct, high-frequency clock source is modelled");
  }
  // The divider field is a power of two: 48 MHz with a field of 2 gives 12 MHz.
  const uint32_t hz = imo_hz() >> CLK_SELECT_SYSCLK_DIV.get(clk_select_);
  const uint32_t ws = flash_wait_states();
  // The check runs on every change, so the order of firmware writes matters: wait states go up
  // before the clock is raised and come down after it is lowered. cpu_hz_ is assigned after the
  // checks, so a Fault leaves the old frequency in place.
  if (ws < wait_states_needed(hz)) {
    throw Fault("CPU clock " + std::to_string(hz) + " Hz with " + std::to_string(ws) +
                " flash wait state(s): it needs " + std::to_string(wait_states_needed(hz)));
  }
  cpu_hz_ = hz;
}

uint32_t Clocks::read_srss(uint32_t address) const {
  switch (address) {
    case CLK_SELECT:
      return clk_select_;
    case CLK_ILO_CONFIG:
      return ilo_config_;
    case CLK_IMO_CONFIG:
      return imo_config_;
    case CLK_IMO_SPREAD:
      return imo_spread_;
    case PWR_BG_TRIM4:
      return bg_trim4_;
    case PWR_BG_TRIM5:
      return bg_trim5_;
    case CLK_IMO_TRIM1:
      return trim1_;
    case CLK_IMO_TRIM2:
      return trim2_;
    case CLK_IMO_TRIM3:
      return trim3_;
    case CLK_IMO_TRIM4:
      return trim4_;
    default:
      throw Fault("read of SRSS register " + hex32(address) + ", not modelled");
  }
}

void Clocks::write_srss(uint32_t address, uint32_t value) {
  // Refuses a value with any bit set outside the mask, naming the register in the Fault.
  auto only = [&](const char* name, uint32_t mask) {
    if ((value & ~mask) != 0) {
      throw Fault(std::string(name) + " = " + hex32(value) + ": bits outside " + hex32(mask) +
                  " are not modelled");
    }
  };
  switch (address) {
    case CLK_SELECT:
      only("CLK_SELECT", 0x003F'FFFF);
      clk_select_ = value;
      recompute();
      return;
    case CLK_ILO_CONFIG:
      only("CLK_ILO_CONFIG", 0x8000'0007);
      ilo_config_ = value;
      return;
    case CLK_IMO_CONFIG:
      only("CLK_IMO_CONFIG", CLK_IMO_CONFIG_ENABLE.mask());
      if (CLK_IMO_CONFIG_ENABLE.get(value) == 0) {
        throw Fault("CLK_IMO_CONFIG = " + hex32(value) + " stops the IMO, the CPU's clock");
      }
      imo_config_ = value;
      return;
    case CLK_IMO_SPREAD:
      // Only the mode field is tested; the other bits are stored and read back without effect on
      // the clock.
      if (CLK_IMO_SPREAD_SS_MODE.get(value) != 0) {
        throw Fault("CLK_IMO_SPREAD = " + hex32(value) + ": spread spectrum is not modelled");
      }
      imo_spread_ = value;
      return;
    case PWR_BG_TRIM4:
      // This trim and the other IMO trims except CLK_IMO_TRIM2 are just stored: recompute() does
      // not use them, so wrong trims do not shift cpu_hz_.
      only("PWR_BG_TRIM4", PWR_BG_TRIM_IMO.mask());
      bg_trim4_ = value;
      return;
    case PWR_BG_TRIM5:
      only("PWR_BG_TRIM5", PWR_BG_TRIM_IMO.mask());
      bg_trim5_ = value;
      return;
    case CLK_IMO_TRIM1:
      only("CLK_IMO_TRIM1", CLK_IMO_TRIM1_OFFSET.mask());
      trim1_ = value;
      return;
    case CLK_IMO_TRIM2: {
      only("CLK_IMO_TRIM2", CLK_IMO_TRIM2_FREQ.mask());
      if (!imo_mhz(value)) {
        throw Fault("CLK_IMO_TRIM2 = " + hex32(value) + ": IMO frequency code not modelled");
      }
      // recompute() reads trim2_, so the new code is stored first and put back if it is refused.
      // Selecting 0x35 (48 MHz, undivided) with 1 wait state throws, and the register still reads
      // the old code.
      const uint32_t old = trim2_;
      trim2_ = value;
      try {
        recompute();
      } catch (...) {
        trim2_ = old;
        throw;
      }
      return;
    }
    case CLK_IMO_TRIM3:
      only("CLK_IMO_TRIM3", 0xF);
      trim3_ = value;
      return;
    case CLK_IMO_TRIM4:
      only("CLK_IMO_TRIM4", 0xFF);
      trim4_ = value;
      return;
    default:
      throw Fault("write of SRSS register " + hex32(address) + " = " + hex32(value) +
                  ", not modelled");
  }
}

uint32_t Clocks::read_cpuss(uint32_t address) const {
  switch (address) {
    case CPUSS_CONFIG:
      return cpuss_config_;
    case CPUSS_FLASH_CTL:
      return flash_ctl_;
    default:
      throw Fault("read of CPUSS register " + hex32(address) + ", not modelled");
  }
}

void Clocks::write_cpuss(uint32_t address, uint32_t value) {
  switch (address) {
    case CPUSS_CONFIG:
      if ((value & ~CPUSS_CONFIG_VECT_IN_RAM.mask()) != 0) {
        throw Fault("CPUSS_CONFIG = " + hex32(value) + ": only VECT_IN_RAM is modelled");
      }
      cpuss_config_ = value;
      return;
    case CPUSS_FLASH_CTL: {
      const uint32_t mask = CPUSS_FLASH_CTL_FLASH_WS.mask() | CPUSS_FLASH_CTL_PREF_EN.mask() |
                            CPUSS_FLASH_CTL_FLASH_INVALIDATE.mask() | CPUSS_FLASH_CTL_ARB.mask();
      // The field could hold 3, but wait_states_needed() goes no higher than 2 and the model
      // refuses it.
      if ((value & ~mask) != 0 || CPUSS_FLASH_CTL_FLASH_WS.get(value) == 3) {
        throw Fault("CPUSS_FLASH_CTL = " + hex32(value) + ": not a modelled setting");
      }
      const uint32_t old = flash_ctl_;
      // The invalidate bit is accepted but not kept, so it reads back as 0.
      flash_ctl_ = value & ~CPUSS_FLASH_CTL_FLASH_INVALIDATE.mask();  // self-clearing
      // Lowering the wait states under a fast clock is refused, and the old setting is restored
      // before the Fault goes on to the caller.
      try {
        recompute();
      } catch (...) {
        flash_ctl_ = old;
        throw;
      }
      return;
    }
    default:
      throw Fault("write of CPUSS register " + hex32(address) + " = " + hex32(value) +
                  ", not modelled");
  }
}

uint32_t Clocks::read_sflash(uint32_t address, uint32_t size) const {
  uint32_t value = 0;
  // Built byte by byte, so an access of any width up to 4 may straddle two parts of the table. One
  // byte outside it faults the whole read.
  for (uint32_t i = 0; i < size; ++i) {
    const uint32_t a = address + i;
    uint32_t byte;
    if (a >= SFLASH_IMO_MAXF0 && a < SFLASH_IMO_MAXF0 + 12) {
      // The table holds four groups of three bytes: limit, absolute trim, temperature trim. Offset
      // 7 is n = 2, which = 1, and gives 0x22.
      const uint32_t n = (a - SFLASH_IMO_MAXF0) / 3;
      const uint32_t which = (a - SFLASH_IMO_MAXF0) % 3;
      byte = which == 0 ? MAXF[n] : which == 1 ? 0x20 + n : 0x08 + n;
    } else if (a == SFLASH_IMO_ABS4) {
      byte = 0x24;
    } else if (a == SFLASH_IMO_TMPCO4) {
      byte = 0x0C;
    } else if (a >= SFLASH_IMO_TRIM0 &&
               a <= SFLASH_IMO_TRIM0 + (SFLASH_IMO_TRIM_LAST_MHZ - SFLASH_IMO_TRIM_FIRST_MHZ)) {
      // The table has one byte per MHz, so the offset from SFLASH_IMO_TRIM0 plus the first
      // frequency gives the MHz to look up.
      byte = factory_trim1(a - SFLASH_IMO_TRIM0 + SFLASH_IMO_TRIM_FIRST_MHZ);
    } else {
      throw Fault("read of SFLASH " + hex32(address) + " (" + std::to_string(size) +
                  " bytes): only the IMO trim table is modelled");
    }
    value |= byte << (8 * i);
  }
  return value;
}

}  // namespace pondus::emu
