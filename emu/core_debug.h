// The Cortex-M0's debug unit: the halting debug registers of the system control space (DHCSR,
// DCRSR, DCRDR, DEMCR, DFSR, AIRCR, CPUID), the breakpoint unit (FPB v1, 4 code comparators)
// and the watchpoint unit (DWT, 2 comparators), as registers and as the one record of whether
// the core is halted. Whoever debugs the core (a debugger through the SWD probe, or the GDB
// server) goes through this unit: one notion of halted, stepped and resumed.
//
// The unit holds state; the core's owner (emu/chip.h) carries it out:
// - halt_pending(): C_HALT was written while the core ran; the owner stops the core at its next
//   instruction boundary and calls enter_debug(Cause::Request).
// - run_pending() / step_pending(): C_HALT was cleared while halted (with or without C_STEP);
//   the owner lets the core run (one instruction) and calls left_debug() (and enter_debug(Step)).
// - reset_pending(): AIRCR.SYSRESETREQ was written; the owner resets the system and calls
//   system_reset().
// Breakpoints and watchpoints are the comparators' registers; breakpoint_at() and watch_hit()
// say whether an instruction or an access matches one.
//
// Register rules (docs/hardware-facts.md §10.5, §10.6):
// - DHCSR: a write without 0xA05F in bits 31:16 is ignored; C_HALT, C_STEP and C_MASKINTS count
//   only with C_DEBUGEN. On every entry to Debug state S_HALT and C_HALT read 1 and DFSR gets
//   the cause. S_REGRDY always reads 1 (register transfers complete at once). S_RETIRE_ST and
//   S_RESET_ST are sticky and clear when read.
// - DCRSR: while halted, moves a core register to DCRDR or (REGWnR) DCRDR to the register;
//   selectors 0-18 and 20 (CONTROL in bits 31:24, PRIMASK in bit 0), others are ignored.
// - DEMCR: DWTENA, VC_HARDERR and VC_CORERESET hold what is written, the rest reads 0.
// - DFSR: HALTED, BKPT, DWTTRAP, VCATCH, EXTERNAL; writing 1 clears a bit.
// - AIRCR: reads 0xFA050000; a write with 0x05FA in bits 31:16 and SYSRESETREQ asks for a reset.
// - BP_CTRL reads NUM_CODE 4 and ENABLE; a write sets ENABLE only with KEY. A comparator
//   matches an instruction below 0x2000_0000 at its word address in the halfword(s) MATCH
//   names (1 lower, 2 upper, 3 both), while the unit is enabled.
// - DWT_CTRL reads NUMCOMP 2. A comparator with FUNCTION 5, 6 or 7 (read, write, either)
//   matches an access that touches COMP's 2^MASK-byte block, while DEMCR.DWTENA is set; the
//   match sets its FUNCTION.MATCHED, which clears when FUNCTION is read. FUNCTION 4 (PC match)
//   is kept but never matches. DWT_DEVARCH reads 0 (not an ARMv8-M unit).
// - A power-on or pin reset clears the whole unit (the debugger sets it up again); a system
//   reset (SYSRESETREQ) keeps it, clears C_HALT and sets S_RESET_ST; either way, with C_DEBUGEN
//   and VC_CORERESET the core halts before its first instruction (DFSR.VCATCH).
#ifndef PONDUS_EMU_CORE_DEBUG_H
#define PONDUS_EMU_CORE_DEBUG_H

#include <array>
#include <cstdint>
#include <optional>

namespace pondus::emu {

// The core's registers as DCRSR selects them (0-12 R0-R12, 13 SP, 14 LR, 15 PC, 16 xPSR,
// 17 MSP, 18 PSP, 20 CONTROL[31:24] | PRIMASK[0]).
class CoreRegisters {
 public:
  virtual ~CoreRegisters() = default;
  virtual uint32_t core_register(uint32_t regsel) = 0;
  virtual void set_core_register(uint32_t regsel, uint32_t value) = 0;
};

class CoreDebug {
 public:
  enum class Cause { Request, Breakpoint, Watchpoint, Step, VectorCatch };
  enum class Access { Read, Write };

  explicit CoreDebug(CoreRegisters& core) : core_(core) {}

  // The unit's registers: DHCSR, DCRSR, DCRDR, DEMCR, DFSR, AIRCR, CPUID, ICSR, SHCSR, the FPB's
  // and the DWT's (their component ID registers are not the unit's: emu/debug_ids.h).
  static bool owns(uint32_t address);
  // Word accesses only. False: nothing at that address.
  bool read(uint32_t address, uint32_t* value);
  bool write(uint32_t address, uint32_t value);

  // --- the state the core's owner carries out -------------------------------------------------
  bool halted() const { return halted_; }
  bool debug_enabled() const { return (dhcsr_ & 1U) != 0; }
  bool masks_interrupts() const;
  bool halt_pending() const { return !halted_ && debug_enabled() && c_halt_; }
  bool run_pending() const { return halted_ && !(debug_enabled() && c_halt_); }
  bool step_pending() const { return run_pending() && debug_enabled() && c_step_; }
  bool reset_pending() const { return reset_pending_; }
  // A BKPT instruction halts the core (with C_DEBUGEN; without, it is a fault).
  bool halts_on_bkpt() const { return debug_enabled(); }
  bool vector_catch_on_reset() const;

  void enter_debug(Cause cause);
  void left_debug();
  void power_on_reset();
  void system_reset();

  // --- comparators -----------------------------------------------------------------------------
  // The FPB comparator that matches an instruction at `pc` (nullopt: none, or the unit is off).
  std::optional<uint32_t> breakpoint_at(uint32_t pc) const;
  // The DWT comparator an access matches; sets its MATCHED bit.
  std::optional<uint32_t> watch_hit(uint32_t address, uint32_t size, Access access);
  // The byte range a watchpoint comparator covers and what it watches (nullopt: off or PC).
  struct Watch {
    uint32_t address, length;
    bool reads, writes;
  };
  std::optional<Watch> watch(uint32_t n) const;
  // The address an FPB comparator breaks at (nullopt: off), the unit enabled or not.
  std::optional<uint32_t> breakpoint(uint32_t n) const;
  bool breakpoints_enabled() const { return fp_enable_; }
  bool watchpoints_enabled() const;  // DEMCR.DWTENA
  // Bumped by every write to a comparator's register: the owner re-reads them.
  uint32_t comparator_generation() const { return comparator_generation_; }

 private:
  CoreRegisters& core_;
  uint32_t dhcsr_ = 0;  // C_ bits as written
  bool c_halt_ = false, c_step_ = false;
  bool halted_ = false;
  bool retire_st_ = false, reset_st_ = false;
  uint32_t dcrdr_ = 0;
  uint32_t demcr_ = 0;
  uint32_t dfsr_ = 0;
  bool reset_pending_ = false;
  bool fp_enable_ = false;
  std::array<uint32_t, 4> fp_comp_{};
  std::array<uint32_t, 2> dwt_comp_{}, dwt_mask_{}, dwt_function_{};
  uint32_t comparator_generation_ = 0;
};

}  // namespace pondus::emu

#endif  // PONDUS_EMU_CORE_DEBUG_H
