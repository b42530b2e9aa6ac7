/*
 * Answers reads of the core's identification, control and interrupt registers with constants; it
 * keeps no state, so callers may ask at any time without effect.
 */
#include "emu/scs.h"

#include "emu/debug_map.h"
#include "emu/soc_map.h"

namespace pondus::emu::scs {

using namespace map;

std::optional<uint32_t> read(uint32_t a) {
  switch (a) {
    case SCB_CPUID:
      return dbg::CPUID_VALUE;
    case SCB_AIRCR:
      return dbg::AIRCR_VECTKEY(dbg::AIRCR_VECTKEY_READ);  // ENDIANNESS 0: little-endian
    case SCB_ICSR:                                         // nothing active, nothing pending
    case SCB_SCR:
    case NVIC_ISER:  // no interrupt enabled
    case NVIC_ICER:
    case NVIC_ISPR:  // none pending
    case NVIC_ICPR:
      return 0;
    default:
      break;
  }
  // Covers 0xE000'E400 to 0xE000'E41C, word addresses only.
  if (a >= NVIC_IPR0 && a < NVIC_IPR0 + 4 * NVIC_IPR_WORDS && a % 4 == 0) return 0;
  return std::nullopt;
}

}  // namespace pondus::emu::scs
