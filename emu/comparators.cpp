/*
 * Tracks comparator use in two sets, whose sizes are the counts in use. An add returns an empty
 * string or a refusal text, and a refusal leaves the sets unchanged. A remove frees the entry for
 * a later add.
 */
#include "emu/comparators.h"

#include "emu/debug_map.h"
#include "emu/fault.h"

namespace pondus::emu {

using namespace dbg;

bool Comparators::uses_comparator(uint32_t address) {
  return address < BP_CODE_LIMIT;
}

std::string Comparators::add_breakpoint(uint32_t address) {
  // Clears bit 0, so 0x101 and 0x100 share one entry; removal must mask the same way to find it.
  address &= ~1U;
  if (!uses_comparator(address) || breakpoints_.count(address) != 0) return "";
  if (limited_ && breakpoints_.size() >= BP_COMPARATORS) {
    return "a breakpoint at " + hex32(address) + " in flash needs a comparator, and the chip's " +
           std::to_string(BP_COMPARATORS) +
           " breakpoint comparators are all in use (by the breakpoints in flash, gdb's own for "
           "next, finish and until included); delete one, or start pondus-emu with "
           "--gdb-no-limits";
  }
  breakpoints_.insert(address);
  return "";
}

void Comparators::remove_breakpoint(uint32_t address) {
  // Erasing an absent address does nothing, so removing an SRAM breakpoint, which was never
  // stored, is harmless.
  breakpoints_.erase(address & ~1U);
}

std::string Comparators::add_watchpoint(Watch kind, uint32_t address, uint32_t length) {
  // The kind is part of the key: Write and Read on the same block take two entries.
  const auto key = std::make_tuple(kind, address, length);
  if (watchpoints_.count(key) != 0) return "";
  if (limited_) {
    const std::string what =
        "a watchpoint on " + std::to_string(length) + " bytes at " + hex32(address);
    // 12 & 11 leaves 8 and is refused; 8 & 7 gives 0 and passes. Zero is tested separately, which
    // also keeps the modulo below from dividing by zero.
    if (length == 0 || (length & (length - 1)) != 0) {
      return what + ": a comparator watches a block whose length is a power of two";
    }
    if (length > DWT_WATCH_LENGTH_MAX) {
      return what + ": a comparator watches " + std::to_string(DWT_WATCH_LENGTH_MAX) +
             " bytes at most";
    }
    if (address % length != 0) {
      return what + ": a comparator watches a block aligned to its length (" +
             std::to_string(length) + " bytes)";
    }
    if (watchpoints_.size() >= DWT_COMPARATORS) {
      return what + " needs a comparator, and the chip's " + std::to_string(DWT_COMPARATORS) +
             " watchpoint comparators are all in use; delete one, or start pondus-emu with "
             "--gdb-no-limits";
    }
  }
  watchpoints_.insert(key);
  return "";
}

void Comparators::remove_watchpoint(Watch kind, uint32_t address, uint32_t length) {
  watchpoints_.erase(std::make_tuple(kind, address, length));
}

}  // namespace pondus::emu
