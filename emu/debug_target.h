// The emulated core as the GDB server presents it: breakpoints, watchpoints on any address the
// core reaches (SRAM, flash, peripheral registers), single steps, registers and memory, on the
// debug port's halt-and-resume (emu/debug_port.h).
//
// Breakpoints are code hooks, not instructions written into the code: the image in memory stays
// as built, and software and hardware breakpoints behave alike; a resume from a breakpoint's
// address runs that instruction before the breakpoint can stop the core again. A watchpoint
// stops the core before the accessing instruction completes, as GDB expects of ARM targets: the
// instruction's effect is undone (the bytes it stored in SRAM are put back; an access to a
// peripheral register never reaches the model) and PC points at it.
#ifndef PONDUS_EMU_DEBUG_TARGET_H
#define PONDUS_EMU_DEBUG_TARGET_H

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "emu/debug_port.h"
#include "emu/step_sequence.h"

namespace pondus::emu {

enum class WatchKind : uint8_t { Write, Read, Access };

class DebugTarget {
 public:
  // Registers in the order of the target description: r0..r12, sp, lr, pc, xpsr, msp, psp,
  // primask, control.
  static constexpr int REGISTER_COUNT = CORE_REGISTER_COUNT;

  struct Stop {
    enum class Why { Step, Breakpoint, Watchpoint, Interrupted, Ended };
    Why why = Why::Interrupted;
    bool hardware = false;      // Breakpoint: inserted as a hardware breakpoint
    uint32_t data_address = 0;  // Watchpoint: the watched address that was accessed
    WatchKind kind = WatchKind::Write;
  };

  explicit DebugTarget(DebugPort& port);
  ~DebugTarget();
  DebugTarget(const DebugTarget&) = delete;
  DebugTarget& operator=(const DebugTarget&) = delete;

  // Runs one instruction (`step`) or until a breakpoint, a watchpoint, DebugPort::request_halt()
  // or the run's end. A breakpoint at the starting PC does not stop the first instruction.
  Stop resume(bool step);
  // Steps while PC stays in [begin, end) (gdb's range step; begin == end: no range) or at a place
  // `sequence` runs on from, and through a call from there to a function it steps over until the
  // call returns (to the return address, the stack back where it was); breakpoints, watchpoints
  // and halt requests stop it as ever. Step: the core stopped at the first instruction after the
  // first that is none of these.
  Stop step_on(uint32_t begin, uint32_t end, const StepSequence* sequence);

  uint32_t reg(int n) const;
  bool set_reg(int n, uint32_t value);

  // Reads up to `length` bytes from `address`, stopping at the first byte that cannot be read.
  std::string read(uint32_t address, uint32_t length) const { return port_.read(address, length); }
  // Writes `bytes` at `address`: "" when done, else why not.
  std::string write(uint32_t address, std::string_view bytes) {
    return port_.write(address, bytes);
  }

  bool set_breakpoint(uint32_t address, bool hardware);
  bool clear_breakpoint(uint32_t address);
  // Any range (the GDB server holds gdb to the chip's comparators: emu/comparators.h).
  bool set_watchpoint(WatchKind kind, uint32_t address, uint32_t length);
  bool clear_watchpoint(WatchKind kind, uint32_t address, uint32_t length);

  struct Breakpoint {
    bool hardware = false;
    DebugPort::HookId hook = 0;
  };
  struct Watchpoint {
    WatchKind kind;
    uint32_t address, length;
    DebugPort::HookId hook;
  };
  const std::map<uint32_t, Breakpoint>& breakpoints() const { return breakpoints_; }
  const std::vector<Watchpoint>& watchpoints() const { return watchpoints_; }

 private:
  Stop run(const DebugPort::Resume& how);
  void at_breakpoint(uint32_t address);
  void at_access(bool store, uint32_t address, uint32_t size);

  // A hook on the port for a breakpoint or watchpoint, set now (on) or taken out (off).
  struct Kept {
    DebugPort::HookId hook;
    bool on;
    uint64_t used;  // when last taken out
  };
  static constexpr size_t KEPT_OFF = 64;
  template <typename Key>
  void keep_off(std::map<Key, Kept>& kept, const Key& key);

  DebugPort& port_;
  std::map<uint32_t, Breakpoint> breakpoints_;  // those set now
  std::vector<Watchpoint> watchpoints_;
  std::map<uint32_t, Kept> kept_code_;
  std::map<std::tuple<WatchKind, uint32_t, uint32_t>, Kept> kept_access_;
  uint64_t uses_ = 0;

  // The current resume.
  uint32_t resume_pc_ = 0;
  bool skip_breakpoint_ = false;
  bool skip_watch_ = false;  // the last stop was a watchpoint: the first instruction may access it
  bool hit_ = false;
  Stop stop_;
  struct Restore {
    uint32_t address;
    std::string bytes;
  };
  std::vector<Restore> restore_;
};

}  // namespace pondus::emu

#endif  // PONDUS_EMU_DEBUG_TARGET_H
