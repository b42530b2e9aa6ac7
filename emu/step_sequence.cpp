#include "emu/step_sequence.h"

namespace pondus::emu {

bool StepSequence::resuming(Request r, uint32_t pc, uint32_t sp, bool soon, uint32_t begin,
                            uint32_t end) {
  if (active_ && !soon) this->end();
  if (r == Request::Range) {
    this->end();
    active_ = true;
    range_begin_ = begin;
    range_end_ = end;
  }
  if (!active_) return false;
  last_ = r;
  if (r == Request::Continue) {
    // Only gdb's continue to the return address of the call just entered.
    if (!call_ || call_->seen != Call::Seen::Breakpoint) this->end();
    return false;
  }
  if (call_ && call_->seen == Call::Seen::Returned && pc == call_->ret) {
    over_.insert(call_->callee);
  }
  call_.reset();
  const bool again = !seen_.insert(key(pc, sp)).second;
  return r == Request::Step && again;
}

void StepSequence::breakpoint(uint32_t address) {
  if (active_ && call_ && call_->seen == Call::Seen::Entered && (address & ~1U) == call_->ret) {
    call_->seen = Call::Seen::Breakpoint;
  }
}

void StepSequence::stopped(Outcome o, uint32_t pc, uint32_t sp, uint32_t lr) {
  if (!active_) return;
  if (last_ == Request::Continue) {
    if (call_ && o == Outcome::Breakpoint && pc == call_->ret) {
      call_->seen = Call::Seen::Returned;
    } else {
      end();
    }
    return;
  }
  if (o != Outcome::Stepped) {
    end();
    return;
  }
  // Entered a call from the line: the return address, in LR, follows a BL (4 bytes) or BLX (2)
  // at a place gdb stepped from, or lies in the first range; SP is the caller's still.
  const uint32_t ret = lr & ~1U;
  const bool from_line = (ret >= range_begin_ && ret < range_end_) ||
                         seen_.count(key(ret - 4, sp)) != 0 || seen_.count(key(ret - 2, sp)) != 0;
  if (pc != ret && from_line) call_ = Call{pc, ret, Call::Seen::Entered};
}

void StepSequence::end() {
  active_ = false;
  seen_.clear();
  over_.clear();
  call_.reset();
}

}  // namespace pondus::emu
