// What a debugger holds of the emulated core, in place of the engine: one notion of halted,
// stepped and resumed; hooks before instructions and at memory accesses; the registers and the
// memory as a debugger reads and writes them; reset. The GDB server's target
// (emu/debug_target.h) sits on it, and so can a model of the chip's own debug port.
//
// Halted. Between calls of resume() the core stands at an instruction boundary: PC holds the
// next instruction, nothing runs and virtual time stands still, so the HX711 model and the
// console see no time pass. resume() runs from PC until the first of:
//   Ended      the run ends (its time limit, its input used up, a fault, kill());
//   Stepped    with Resume::step, one instruction has run; with a range as well, the core has
//              left [range_begin, range_end) (after at least one instruction): it halts before
//              the first instruction outside; with Resume::stay, before the first instruction
//              after the first for which stay() says false;
//   Hooked     a hook called halt(): a code hook halts the core before the instruction it was
//              called for; an access hook with PC at the accessing instruction, whose access
//              has taken effect (a store is in memory: undo it to re-run the instruction);
//   Bkpt       the core met a BKPT instruction while MachineOptions::on_bkpt says to halt at
//              it: PC at the BKPT;
//   Requested  request_halt(), from any thread: the core halts before its next translated
//              block.
//
// Hooks. A code hook is called before every instruction in its range runs, the first one of a
// resume included (a debugger that resumes from its own breakpoint passes it over by checking
// executed()). An access hook is called for every load and store of the core that starts in its
// range, before the access. One hook on every instruction, put on the engine by the first step
// or access hook, stays there for the port's life and is called into only while a step runs or
// an access hook is enabled, which halves the speed; otherwise it costs little, and code hooks
// alone run at full speed. A hook switched off
// (enable_hook) stays on the engine without being called: switching it back on costs nothing,
// where removing and adding it again makes the engine translate the code anew (and each new
// translation takes room that is not given back). While a step runs or an access hook is
// enabled no loop is fast-forwarded; otherwise only loops that hold an enabled code hook run
// every iteration on the core (a skipped iteration would pass it unseen).
//
// Memory reads never disturb a model: flash and SRAM are read as they are; SFLASH byte by byte;
// a peripheral register as a whole word, as the firmware would read it now but without the
// read's side effects (no FIFO advances, no DOUT poll). Writes to flash and SRAM change the
// bytes (and the code there), and one that runs past the end of either is refused whole; a
// peripheral register is written as a whole aligned word, as a store of the firmware would, and
// its model may refuse it. peek() and poke() reach one register at the access's own size.
#ifndef PONDUS_EMU_DEBUG_PORT_H
#define PONDUS_EMU_DEBUG_PORT_H

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "emu/core.h"

namespace pondus::emu {

class DebugPort {
 public:
  explicit DebugPort(Core& core);
  ~DebugPort();
  DebugPort(const DebugPort&) = delete;
  DebugPort& operator=(const DebugPort&) = delete;

  // --- run control ---------------------------------------------------------------------------
  struct Resume {
    bool step = false;
    uint32_t range_begin = 0, range_end = 0;  // with step: go on while PC stays inside
    // With step, instead of the range: asked before every instruction after the first, with its
    // address; false halts the core there.
    std::function<bool(uint32_t address)> stay;
  };
  enum class Halt : uint8_t { Requested, Stepped, Hooked, Bkpt, Ended };
  Halt resume(const Resume& how);
  Halt resume() { return resume(Resume{}); }
  // From any thread: the running core halts before its next translated block (false: withdraw
  // a request not yet honoured).
  void request_halt(bool halt = true) { core_.request_halt(halt); }
  // From a hook: the core halts (see Hooked).
  void halt();
  // In a hook: a halt is under way in this resume (halt() called, or the step done).
  bool halt_pending() const { return pending_; }
  // Instructions begun so far in this resume while every instruction is hooked (a step or an
  // access hook); 0 otherwise. The first instruction of a resume is number 1.
  uint64_t executed() const { return executed_; }
  bool ended() const { return core_.ended(); }
  // Why the last resume() returned.
  Halt last_halt() const { return reason_; }
  // Ends the run with an error (the debugger killed it, or none came): RunResult::cut_short.
  void kill(const std::string& why) { core_.kill(why); }
  // A system reset: the core at the reset vector, halted, the peripheral models in their reset
  // state; flash and SRAM keep their contents, virtual time goes on, and hooks stay set.
  void reset();

  // --- hooks ---------------------------------------------------------------------------------
  using HookId = Core::HookId;
  // [first, last] (first > last: every address); nullopt when the engine refuses the hook.
  std::optional<HookId> add_code_hook(uint32_t first, uint32_t last, Core::CodeHook hook);
  std::optional<HookId> add_access_hook(bool loads, bool stores, uint32_t first, uint32_t last,
                                        Core::AccessHook hook);
  // Not from inside a hook.
  void remove_hook(HookId id);
  // Switches a hook off (its callback no longer called) or back on.
  void enable_hook(HookId id, bool on);
  // The debugger has gone: the hook on every instruction leaves the engine (the run goes on at
  // full speed); a later resume puts it back.
  void release();

  // --- registers and memory ------------------------------------------------------------------
  // xPSR reads with EPSR.T set (ARMv6-M runs Thumb code only); PC and xPSR are written with
  // bit 0 and T cleared as the core keeps them.
  uint32_t reg(CoreRegister r) const;
  bool set_reg(CoreRegister r, uint32_t value);
  // Up to `length` bytes from `address`, stopping at the first byte that cannot be read.
  std::string read(uint32_t address, uint32_t length) const;
  // "" when done, else why not.
  std::string write(uint32_t address, std::string_view bytes);
  // A peripheral register of `size` bytes as the firmware would read it now, without the read's
  // side effects (nullopt: not modelled); poke writes one as a store of the firmware would and
  // returns the model's refusal, or "" when taken.
  std::optional<uint32_t> peek(uint32_t address, uint32_t size) const;
  std::string poke(uint32_t address, uint32_t size, uint32_t value);
  // Code bytes at [address, address + size) changed outside the core (flash programmed behind
  // its back): their costs and translations are forgotten.
  void code_changed(uint32_t address, uint32_t size) { core_.code_changed(address, size); }

  // --- figures -------------------------------------------------------------------------------
  // What a session costs the emulator: hooks on the engine, translations of code dropped (each
  // retranslation takes new room in the engine's code buffer), blocks costed. A session that
  // repeats itself (steps, continues, breakpoints and watchpoints taken out and put back at every
  // stop, as gdb does) adds to none of them after its first round.
  struct Upkeep {
    size_t hooks = 0;
    uint64_t translations_dropped = 0;
    size_t blocks_costed = 0;
  };
  Upkeep upkeep() const;

  uint64_t cycles() const { return core_.cycles(); }
  uint64_t instructions() const { return core_.instructions(); }
  uint64_t device_ns() const { return core_.device_ns(); }
  uint32_t cpu_hz() const { return core_.soc().clock().hz(); }

 private:
  void every_instruction(bool on);
  void at_instruction(uint32_t address);

  struct HookRange {
    bool code;
    uint32_t first, last;
    bool enabled = true;
  };
  Core& core_;
  std::map<HookId, HookRange> hooks_;
  size_t access_hooks_ = 0;      // enabled ones
  std::optional<HookId> every_;  // the hook on every instruction, called into while needed

  // The current resume.
  Resume how_;
  uint64_t executed_ = 0;
  bool pending_ = false;
  Halt reason_ = Halt::Requested;
};

}  // namespace pondus::emu

#endif  // PONDUS_EMU_DEBUG_PORT_H
