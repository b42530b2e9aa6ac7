// What gdb's stepping through a line shows the server, so that it can run on where gdb would only
// ask it to step again.
//
// gdb steps over a line (`next`, `step`) with a range step first; once the core has entered a
// call from it, gdb puts a breakpoint at the return address, continues, takes the breakpoint out
// and from then on single-steps the rest of the line, one request and a dozen reads for each
// instruction: a loop of calls in one line (the ready wait polls DOUT 100,000 times a
// conversion) would take hours. What gdb decides after a step depends on where the core stands:
// PC and the stack pointer (its frame). So within one stepping sequence:
//   - every (PC, SP) from which gdb asked for another step is one it steps on from;
//   - a function gdb stepped over (the return breakpoint, the continue to it, the next step from
//     the return address) is one it steps over again.
// A step asked for inside the sequence from a place gdb has stepped on from before (the loop has
// come round) then runs on through those places and through calls to those functions, and stops
// at the first place gdb has not stepped on from: gdb sees what it would have reached by its own
// steps, and decides there. Breakpoints, watchpoints and Ctrl-C stop the core as ever.
//
// A sequence begins with a range step (each range step begins a new one) and lasts while gdb
// asks again within a moment of each stop and asks only for steps, the breakpoint at the return
// address and the continue to it. A person takes longer (`stepi` at a prompt, or after `finish`,
// is one instruction); a `stepi` right after a `next` starts where gdb stopped, a place it has not
// stepped on from, and is one instruction too. No step outside a sequence runs on.
#ifndef PONDUS_EMU_STEP_SEQUENCE_H
#define PONDUS_EMU_STEP_SEQUENCE_H

#include <cstdint>
#include <optional>
#include <unordered_set>

namespace pondus::emu {

class StepSequence {
 public:
  enum class Request : uint8_t { Continue, Step, Range };
  // What the core did in the resume: stepped (left the range, or one step), or stopped for
  // another reason (a breakpoint: `breakpoint`, or anything else).
  enum class Outcome : uint8_t { Stepped, Breakpoint, Other };

  // A resume asked for, the core standing at (pc, sp); `soon`: within a moment of the last
  // stop; a range step's [begin, end). True: a step that runs on (runs_on_from, steps_over).
  bool resuming(Request r, uint32_t pc, uint32_t sp, bool soon, uint32_t begin = 0,
                uint32_t end = 0);
  // A breakpoint set at `address`.
  void breakpoint(uint32_t address);
  // The resume ended with the core at (pc, sp), LR `lr`.
  void stopped(Outcome o, uint32_t pc, uint32_t sp, uint32_t lr);
  // Anything else that changes the core (a reset, registers written): the sequence is over.
  void end();

  bool active() const { return active_; }
  // Whether the core may run on from (pc, sp), or through a call to `callee`.
  bool runs_on_from(uint32_t pc, uint32_t sp) const { return seen_.count(key(pc, sp)) != 0; }
  bool steps_over(uint32_t callee) const { return over_.count(callee) != 0; }

 private:
  static uint64_t key(uint32_t pc, uint32_t sp) { return uint64_t{pc} << 32 | sp; }

  struct Call {
    uint32_t callee, ret;
    enum class Seen : uint8_t { Entered, Breakpoint, Returned } seen;
  };

  bool active_ = false;
  Request last_ = Request::Continue;
  uint32_t range_begin_ = 0, range_end_ = 0;  // the range of the sequence's first step
  std::unordered_set<uint64_t> seen_;
  std::unordered_set<uint32_t> over_;
  std::optional<Call> call_;
};

}  // namespace pondus::emu

#endif  // PONDUS_EMU_STEP_SEQUENCE_H
