// The Cortex-M0's breakpoint and watchpoint comparators as a debugger's probe hands them out
// (docs/hardware-facts.md §10.6):
// - a breakpoint below 0x2000_0000 (flash) takes one of the breakpoint unit's 4 comparators,
//   whether the debugger asked for a software or a hardware one (a BKPT cannot be written into
//   flash); at or above it (SRAM) the probe writes a BKPT instruction, any number of them;
// - a watchpoint takes one of the watchpoint unit's 2 comparators and watches a block of 2^n
//   bytes, 1 to 32 K, aligned to its length, at any address the core reaches (flash, SRAM,
//   peripheral registers).
// Setting one again where one is set takes nothing more. With `limited` false nothing is
// refused: any number of either, any length at any address.
//
// Pure bookkeeping: what the target does with them is the debug target's.
#ifndef PONDUS_EMU_COMPARATORS_H
#define PONDUS_EMU_COMPARATORS_H

#include <cstdint>
#include <set>
#include <string>
#include <tuple>

namespace pondus::emu {

class Comparators {
 public:
  enum class Watch : uint8_t { Write, Read, Access };

  explicit Comparators(bool limited) : limited_(limited) {}

  // "" when taken (or not needed), else why the chip cannot.
  std::string add_breakpoint(uint32_t address);
  void remove_breakpoint(uint32_t address);
  std::string add_watchpoint(Watch kind, uint32_t address, uint32_t length);
  void remove_watchpoint(Watch kind, uint32_t address, uint32_t length);

  // Whether a breakpoint at `address` is a comparator's (false: a BKPT in SRAM).
  static bool uses_comparator(uint32_t address);
  size_t breakpoints_taken() const { return breakpoints_.size(); }
  size_t watchpoints_taken() const { return watchpoints_.size(); }

 private:
  bool limited_;
  std::set<uint32_t> breakpoints_;  // addresses holding a comparator
  std::set<std::tuple<Watch, uint32_t, uint32_t>> watchpoints_;
};

}  // namespace pondus::emu

#endif  // PONDUS_EMU_COMPARATORS_H
