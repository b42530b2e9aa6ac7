/*
 * Answers a debugger's word accesses to the core's debug registers and keeps the state behind
 * them. Nothing here runs or stops the core: write() records requests in flags, the core's owner
 * polls them through the pending accessors, acts, and reports back with enter_debug(),
 * left_debug() or one of the resets. Register transfers are the exception, going straight to the
 * CoreRegisters object during the write. Breakpoint and watchpoint settings live as raw comparator
 * registers, decoded on each query, while a generation counter tells the owner when to read them
 * again.
 */
#include "emu/core_debug.h"

#include "emu/debug_map.h"

namespace pondus::emu {

using namespace dbg;

namespace {

constexpr uint32_t C_BITS =
    DHCSR_C_DEBUGEN.mask() | DHCSR_C_HALT.mask() | DHCSR_C_STEP.mask() | DHCSR_C_MASKINTS.mask();
constexpr uint32_t DFSR_BITS = DFSR_HALTED.mask() | DFSR_BKPT.mask() | DFSR_DWTTRAP.mask() |
                               DFSR_VCATCH.mask() | DFSR_EXTERNAL.mask();
constexpr uint32_t CONTROL_BITS = 0x3;
constexpr uint32_t PRIMASK_BIT = 0x1;
constexpr uint32_t IPSR_BITS = 0x3F;
constexpr uint32_t ICSR_VECTACTIVE_BITS = 0x1FF;
constexpr uint32_t BP_MATCH_LOWER = 1, BP_MATCH_UPPER = 2;
constexpr uint32_t BP_COMP_WRITABLE =
    BP_COMP_ENABLE.mask() | BP_COMP_ADDRESS.mask() | BP_COMP_MATCH.mask();

// The lower bound is tested first, so the unsigned subtraction cannot wrap. With four registers
// spaced 4 bytes apart, offsets 0, 4, 8 and 12 pass, while 16 is past the end and 6 is unaligned.
bool in_comparators(uint32_t address, uint32_t first, uint32_t count, uint32_t stride) {
  return address >= first && address < first + count * stride && (address - first) % 4 == 0;
}

}  // namespace

bool CoreDebug::owns(uint32_t address) {
  switch (address) {
    case CPUID:
    case ICSR:
    case AIRCR:
    case SHCSR:
    case DFSR:
    case DHCSR:
    case DCRSR:
    case DCRDR:
    case DEMCR:
    case BP_CTRL:
    case DWT_CTRL:
    case DWT_PCSR:
    case DWT_DEVARCH:
      return true;
    default:
      break;
  }
  if (in_comparators(address, BP_COMP0, BP_COMPARATORS, 4)) return true;
  // Each comparator's stride holds its registers from COMP up to FUNCTION; word offsets beyond
  // FUNCTION are gaps and are not owned. read() and write() rely on this test before they compute
  // a comparator index.
  if (address >= DWT_COMP0 && address < DWT_COMP0 + DWT_COMPARATORS * DWT_STRIDE) {
    return (address - DWT_COMP0) % DWT_STRIDE <= DWT_FUNCTION0 - DWT_COMP0 && address % 4 == 0;
  }
  return false;
}

bool CoreDebug::masks_interrupts() const {
  return debug_enabled() && (dhcsr_ & DHCSR_C_MASKINTS.mask()) != 0;
}

bool CoreDebug::watchpoints_enabled() const {
  return (demcr_ & DEMCR_DWTENA.mask()) != 0;
}

bool CoreDebug::vector_catch_on_reset() const {
  return debug_enabled() && (demcr_ & DEMCR_VC_CORERESET.mask()) != 0;
}

// Reading can change state: DHCSR drops its sticky bits and a DWT FUNCTION register drops MATCHED.
// A caller that only wants to look, such as a log, would take these away from the debugger.
bool CoreDebug::read(uint32_t address, uint32_t* value) {
  *value = 0;
  switch (address) {
    case CPUID:
      *value = CPUID_VALUE;
      return true;
    case ICSR:
      *value = core_.core_register(REGSEL_XPSR) & IPSR_BITS & ICSR_VECTACTIVE_BITS;
      return true;
    case AIRCR:
      *value = AIRCR_VECTKEY(AIRCR_VECTKEY_READ);
      return true;
    case SHCSR:
      return true;
    case DFSR:
      *value = dfsr_;
      return true;
    case DHCSR: {
      uint32_t v = (dhcsr_ & C_BITS) | DHCSR_S_REGRDY.mask();
      if (c_halt_ && debug_enabled()) v |= DHCSR_C_HALT.mask();
      if (halted_) v |= DHCSR_S_HALT.mask();
      // S_SLEEP and S_LOCKUP read 0: nothing in this model puts the core to sleep or into lockup.
      if (retire_st_) v |= DHCSR_S_RETIRE_ST.mask();
      if (reset_st_) v |= DHCSR_S_RESET_ST.mask();
      // Cleared after v has collected them, so this read still reports both bits and the next one
      // shows them 0 unless the event happened again.
      retire_st_ = false;
      reset_st_ = false;
      *value = v;
      return true;
    }
    case DCRSR:
      return true;  // write only
    case DCRDR:
      *value = dcrdr_;
      return true;
    case DEMCR:
      *value = demcr_;
      return true;
    case BP_CTRL:
      *value = BP_CTRL_NUM_CODE(BP_COMPARATORS) | BP_CTRL_ENABLE(fp_enable_ ? 1 : 0);
      return true;
    case DWT_CTRL:
      *value = DWT_CTRL_NUMCOMP(DWT_COMPARATORS);
      return true;
    case DWT_PCSR:
      *value = core_.core_register(REGSEL_PC);
      return true;
    case DWT_DEVARCH:
      return true;
    default:
      break;
  }
  if (in_comparators(address, BP_COMP0, BP_COMPARATORS, 4)) {
    *value = fp_comp_[(address - BP_COMP0) / 4];
    return true;
  }
  // The named registers and the FPB comparators have returned by now, so an address still owned
  // here belongs to a DWT comparator and n is within the arrays.
  if (!owns(address)) return false;
  const uint32_t n = (address - DWT_COMP0) / DWT_STRIDE;
  switch ((address - DWT_COMP0) % DWT_STRIDE) {
    case 0:
      *value = dwt_comp_[n];
      break;
    case DWT_MASK0 - DWT_COMP0:
      *value = dwt_mask_[n];
      break;
    default:
      *value = dwt_function_[n];
      dwt_function_[n] &= ~DWT_FUNCTION_MATCHED.mask();  // MATCHED clears when read
      break;
  }
  return true;
}

bool CoreDebug::write(uint32_t address, uint32_t value) {
  switch (address) {
    case CPUID:
    case ICSR:
    case SHCSR:
    case DWT_CTRL:
    case DWT_PCSR:
    case DWT_DEVARCH:
      return true;  // read only, or nothing the emulated core acts on
    case AIRCR:
      if (AIRCR_VECTKEY.get(value) == AIRCR_VECTKEY_WRITE && (value & AIRCR_SYSRESETREQ.mask()))
        reset_pending_ = true;
      return true;
    case DFSR:
      dfsr_ &= ~(value & DFSR_BITS);
      return true;
    case DHCSR:
      // A write with the wrong key still returns true: the address exists, the value just has no
      // effect. The same holds for AIRCR.
      if (DHCSR_DBGKEY.get(value) != DHCSR_DBGKEY_VALUE) return true;
      // The control bits are replaced as a whole, so a bit left out of the write is cleared. While
      // halted, 0xA05F0001 makes run_pending() true and 0xA05F0005 makes step_pending() true as
      // well; clearing C_DEBUGEN also lets the core go.
      dhcsr_ = value & C_BITS;
      c_halt_ = (value & DHCSR_C_HALT.mask()) != 0;
      c_step_ = (value & DHCSR_C_STEP.mask()) != 0;
      return true;
    case DCRSR: {
      if (!halted_) return true;  // transfers happen in Debug state only
      const uint32_t sel = DCRSR_REGSEL.get(value);
      if (sel > REGSEL_PSP && sel != REGSEL_SPECIAL) return true;
      if ((value & DCRSR_REGWNR.mask()) != 0) {
        uint32_t v = dcrdr_;
        // Keeps CONTROL's two bits at 25:24 and PRIMASK at bit 0, so 0xFFFFFFFF reaches the core
        // as 0x03000001.
        if (sel == REGSEL_SPECIAL) v = (v & (CONTROL_BITS << 24)) | (v & PRIMASK_BIT);
        core_.set_core_register(sel, v);
      } else {
        // The value is in DCRDR when this write returns. A debugger therefore reads DCRDR after
        // selecting the register, but fills it before a transfer in the other direction.
        dcrdr_ = core_.core_register(sel);
      }
      return true;
    }
    case DCRDR:
      dcrdr_ = value;
      return true;
    case DEMCR:
      demcr_ = value & DEMCR_WRITABLE;
      return true;
    case BP_CTRL:
      if ((value & BP_CTRL_KEY.mask()) != 0) fp_enable_ = (value & BP_CTRL_ENABLE.mask()) != 0;
      ++comparator_generation_;
      return true;
    default:
      break;
  }
  if (in_comparators(address, BP_COMP0, BP_COMPARATORS, 4)) {
    fp_comp_[(address - BP_COMP0) / 4] = value & BP_COMP_WRITABLE;
    ++comparator_generation_;
    return true;
  }
  if (!owns(address)) return false;
  const uint32_t n = (address - DWT_COMP0) / DWT_STRIDE;
  switch ((address - DWT_COMP0) % DWT_STRIDE) {
    case 0:
      dwt_comp_[n] = value;
      break;
    case DWT_MASK0 - DWT_COMP0:
      dwt_mask_[n] = value & DWT_MASK_MASK.mask();
      break;
    default:
      // MATCHED is carried over from the old value, so reprogramming the function neither sets nor
      // clears it.
      dwt_function_[n] =
          (dwt_function_[n] & DWT_FUNCTION_MATCHED.mask()) | (value & DWT_FUNCTION_FUNCTION.mask());
      break;
  }
  ++comparator_generation_;
  return true;
}

// C_HALT is held both in c_halt_ and in dhcsr_, and both must change together. Setting it whatever
// the cause keeps run_pending() false until the debugger writes DHCSR; clearing C_STEP means each
// further step has to be asked for again.
void CoreDebug::enter_debug(Cause cause) {
  halted_ = true;
  c_halt_ = true;
  c_step_ = false;
  dhcsr_ = (dhcsr_ | DHCSR_C_HALT.mask()) & ~DHCSR_C_STEP.mask();
  switch (cause) {
    case Cause::Request:
    case Cause::Step:
      dfsr_ |= DFSR_HALTED.mask();
      break;
    case Cause::Breakpoint:
      dfsr_ |= DFSR_BKPT.mask();
      break;
    case Cause::Watchpoint:
      dfsr_ |= DFSR_DWTTRAP.mask();
      break;
    case Cause::VectorCatch:
      dfsr_ |= DFSR_VCATCH.mask();
      break;
  }
}

void CoreDebug::left_debug() {
  halted_ = false;
  retire_st_ = true;
}

void CoreDebug::power_on_reset() {
  dhcsr_ = 0;
  c_halt_ = c_step_ = false;
  halted_ = retire_st_ = false;
  reset_st_ = true;
  dcrdr_ = demcr_ = dfsr_ = 0;
  reset_pending_ = false;
  fp_enable_ = false;
  fp_comp_ = {};
  dwt_comp_ = dwt_mask_ = dwt_function_ = {};
  // Counted up rather than zeroed, so an owner comparing generations notices that the comparators
  // were cleared.
  ++comparator_generation_;
}

// C_DEBUGEN, DEMCR and the comparators survive, so vector_catch_on_reset() still gives the
// debugger's choice afterwards. Dropping the reset request here keeps the owner from resetting
// again.
void CoreDebug::system_reset() {
  c_halt_ = c_step_ = false;
  dhcsr_ &= ~(DHCSR_C_HALT.mask() | DHCSR_C_STEP.mask());
  halted_ = false;
  reset_st_ = true;
  reset_pending_ = false;
}

std::optional<uint32_t> CoreDebug::breakpoint(uint32_t n) const {
  if (n >= BP_COMPARATORS) return std::nullopt;
  const uint32_t c = fp_comp_[n];
  const uint32_t match = BP_COMP_MATCH.get(c);
  if ((c & BP_COMP_ENABLE.mask()) == 0 || match == 0) return std::nullopt;
  const uint32_t word = BP_COMP_ADDRESS.get(c) << 2;
  // The ADDRESS field counts words: a field of 0x40 is word 0x100, and an upper-halfword match
  // gives 0x102.
  return match == BP_MATCH_UPPER ? word + 2 : word;
}

std::optional<uint32_t> CoreDebug::breakpoint_at(uint32_t pc) const {
  if (!fp_enable_ || pc >= BP_CODE_LIMIT) return std::nullopt;
  for (uint32_t n = 0; n < BP_COMPARATORS; ++n) {
    const uint32_t c = fp_comp_[n];
    if ((c & BP_COMP_ENABLE.mask()) == 0) continue;
    // Compares whole words first, then bit 1 of pc picks the halfword. For pc 0x102 the word is
    // 0x100 and MATCH must include the upper bit, so 2 or 3 hits and 1 does not.
    if ((BP_COMP_ADDRESS.get(c) << 2) != (pc & ~3U)) continue;
    const uint32_t match = BP_COMP_MATCH.get(c);
    const bool upper = (pc & 2U) != 0;
    if ((upper && (match & BP_MATCH_UPPER) != 0) || (!upper && (match & BP_MATCH_LOWER) != 0)) {
      return n;
    }
  }
  return std::nullopt;
}

std::optional<CoreDebug::Watch> CoreDebug::watch(uint32_t n) const {
  if (n >= DWT_COMPARATORS) return std::nullopt;
  const uint32_t f = DWT_FUNCTION_FUNCTION.get(dwt_function_[n]);
  if (f != DWT_FUNCTION_READ && f != DWT_FUNCTION_WRITE && f != DWT_FUNCTION_ACCESS) {
    return std::nullopt;
  }
  const uint32_t length = 1U << dwt_mask_[n];
  // The low bits of COMP are ignored: COMP 0x20000006 with MASK 2 covers the 4 bytes from
  // 0x20000004.
  return Watch{dwt_comp_[n] & ~(length - 1), length, f != DWT_FUNCTION_WRITE,
               f != DWT_FUNCTION_READ};
}

std::optional<uint32_t> CoreDebug::watch_hit(uint32_t address, uint32_t size, Access access) {
  if (!watchpoints_enabled()) return std::nullopt;
  for (uint32_t n = 0; n < DWT_COMPARATORS; ++n) {
    const auto w = watch(n);
    if (!w || (access == Access::Read ? !w->reads : !w->writes)) continue;
    // Ends are computed in 64 bits because a range touching the top of the address space would
    // wrap to 0 in 32. Any overlap counts: a word read at 0x20000004 hits a one-byte watch on
    // 0x20000006.
    const uint64_t end = static_cast<uint64_t>(address) + size;
    if (end <= w->address || address >= static_cast<uint64_t>(w->address) + w->length) continue;
    dwt_function_[n] |= DWT_FUNCTION_MATCHED.mask();
    return n;
  }
  return std::nullopt;
}

}  // namespace pondus::emu
