#include "emu/debug_target.h"

#include <algorithm>
#include <tuple>

#include "emu/soc_map.h"

namespace pondus::emu {

using namespace map;

DebugTarget::DebugTarget(DebugPort& port) : port_(port) {}

DebugTarget::~DebugTarget() {
  for (const auto& [address, k] : kept_code_)
    port_.remove_hook(k.hook);
  for (const auto& [key, k] : kept_access_)
    port_.remove_hook(k.hook);
  port_.release();
}

// Hooks gdb has taken out stay on the port, switched off, for when it puts them back (it takes
// every breakpoint and watchpoint out at each stop). At most KEPT_OFF are kept off; beyond that
// the one unused longest goes.
template <typename Key>
void DebugTarget::keep_off(std::map<Key, Kept>& kept, const Key& key) {
  const auto it = kept.find(key);
  if (it == kept.end()) return;
  port_.enable_hook(it->second.hook, false);
  it->second.on = false;
  it->second.used = ++uses_;
  size_t off = 0;
  for (const auto& [k, h] : kept)
    off += h.on ? 0 : 1;
  while (off > KEPT_OFF) {
    auto oldest = kept.end();
    for (auto j = kept.begin(); j != kept.end(); ++j) {
      if (!j->second.on && (oldest == kept.end() || j->second.used < oldest->second.used)) {
        oldest = j;
      }
    }
    port_.remove_hook(oldest->second.hook);
    kept.erase(oldest);
    --off;
  }
}

void DebugTarget::at_breakpoint(uint32_t address) {
  if (skip_breakpoint_ && address == resume_pc_ && port_.executed() <= 1) {
    skip_breakpoint_ = false;
    return;
  }
  skip_breakpoint_ = false;
  if (hit_ || port_.halt_pending()) return;
  hit_ = true;
  stop_.why = Stop::Why::Breakpoint;
  const auto it = breakpoints_.find(address);
  stop_.hardware = it != breakpoints_.end() && it->second.hardware;
  port_.halt();
}

void DebugTarget::at_access(bool store, uint32_t address, uint32_t size) {
  if (hit_ || port_.halt_pending()) return;
  // The instruction the last stop halted at runs again first and makes the same access.
  if (skip_watch_ && port_.executed() <= 1) return;
  for (const Watchpoint& w : watchpoints_) {
    const bool wanted = w.kind == WatchKind::Access || (w.kind == WatchKind::Write) == store;
    if (!wanted || address + size <= w.address || address >= w.address + w.length) continue;
    // A store to SRAM has happened when the hook is called: its bytes are put back. One to a
    // peripheral register never reaches the model while the core halts at it.
    if (store && address >= SRAM_BASE && address - SRAM_BASE < SRAM_SIZE) {
      restore_.push_back({address, port_.read(address, size)});
    }
    hit_ = true;
    stop_.why = Stop::Why::Watchpoint;
    stop_.kind = w.kind;
    stop_.data_address = std::max(address, w.address);
    port_.halt();
    return;
  }
}

DebugTarget::Stop DebugTarget::resume(bool step) {
  DebugPort::Resume how;
  how.step = step;
  return run(how);
}

DebugTarget::Stop DebugTarget::step_on(uint32_t begin, uint32_t end, const StepSequence* sequence) {
  DebugPort::Resume how;
  how.step = true;
  bool in_call = false;
  uint32_t call_return = 0, call_sp = 0;
  const auto sp = [this] { return reg(static_cast<int>(CoreRegister::SP)); };
  const auto from_here = [&](uint32_t address, uint32_t stack) {
    return (address >= begin && address < end) ||
           (sequence != nullptr && sequence->runs_on_from(address, stack));
  };
  how.stay = [&](uint32_t pc) {
    if (in_call) {
      // Inside the call until it returns to its caller, the stack back where it was.
      if (pc != call_return || sp() != call_sp) return true;
      in_call = false;
    }
    const uint32_t stack = sp();
    if (from_here(pc, stack)) return true;
    if (sequence == nullptr || !sequence->steps_over(pc)) return false;
    // Entered by a call from a place the step runs on from: the return address is in LR, after
    // a BL (4 bytes) or a BLX (2), and SP is the caller's still.
    const uint32_t lr = reg(static_cast<int>(CoreRegister::LR)) & ~1U;
    if (!(lr >= begin && lr < end) && !from_here(lr - 4, stack) && !from_here(lr - 2, stack)) {
      return false;
    }
    in_call = true;
    call_return = lr;
    call_sp = stack;
    return true;
  };
  return run(how);
}

DebugTarget::Stop DebugTarget::run(const DebugPort::Resume& how) {
  if (port_.ended()) return {Stop::Why::Ended};
  resume_pc_ = reg(static_cast<int>(CoreRegister::PC));
  skip_breakpoint_ = breakpoints_.count(resume_pc_) != 0;
  skip_watch_ = stop_.why == Stop::Why::Watchpoint && hit_;
  hit_ = false;
  stop_ = Stop{};
  restore_.clear();
  const DebugPort::Halt halt = port_.resume(how);
  // The store that hit a watchpoint has happened: put the bytes back, the core re-runs it.
  for (auto it = restore_.rbegin(); it != restore_.rend(); ++it)
    port_.write(it->address, it->bytes);
  restore_.clear();
  switch (halt) {
    case DebugPort::Halt::Ended:
      hit_ = false;
      return {Stop::Why::Ended};
    case DebugPort::Halt::Stepped:
      hit_ = true;
      stop_ = Stop{Stop::Why::Step};
      return stop_;
    case DebugPort::Halt::Hooked:
      return stop_;
    case DebugPort::Halt::Bkpt:  // DebugPort::last_halt() tells it apart
    case DebugPort::Halt::Requested:
      break;
  }
  stop_ = Stop{Stop::Why::Interrupted};
  return stop_;
}

uint32_t DebugTarget::reg(int n) const {
  if (n < 0 || n >= REGISTER_COUNT) return 0;
  return port_.reg(static_cast<CoreRegister>(n));
}

bool DebugTarget::set_reg(int n, uint32_t value) {
  if (n < 0 || n >= REGISTER_COUNT) return false;
  return port_.set_reg(static_cast<CoreRegister>(n), value);
}

bool DebugTarget::set_breakpoint(uint32_t address, bool hardware) {
  address &= ~1U;
  if (breakpoints_.count(address) != 0) {
    breakpoints_[address].hardware = hardware;
    return true;
  }
  auto it = kept_code_.find(address);
  if (it == kept_code_.end()) {
    const auto hook =
        port_.add_code_hook(address, address, [this](uint32_t a) { at_breakpoint(a); });
    if (!hook) return false;
    it = kept_code_.emplace(address, Kept{*hook, true, 0}).first;
  } else {
    port_.enable_hook(it->second.hook, true);
    it->second.on = true;
  }
  breakpoints_[address] = Breakpoint{hardware, it->second.hook};
  return true;
}

bool DebugTarget::clear_breakpoint(uint32_t address) {
  address &= ~1U;
  if (breakpoints_.erase(address) == 0) return true;  // GDB may clear what it never set
  keep_off(kept_code_, address);
  return true;
}

bool DebugTarget::set_watchpoint(WatchKind kind, uint32_t address, uint32_t length) {
  if (length == 0) return false;
  const auto key = std::make_tuple(kind, address, length);
  for (const Watchpoint& w : watchpoints_) {
    if (w.kind == kind && w.address == address && w.length == length) return true;
  }
  auto it = kept_access_.find(key);
  if (it == kept_access_.end()) {
    // Accesses are up to 4 bytes: one that starts below the watched bytes may still reach them.
    const uint32_t from = address >= 3 ? address - 3 : 0;
    const auto hook = port_.add_access_hook(
        kind != WatchKind::Write, kind != WatchKind::Read, from,
        static_cast<uint32_t>(std::min<uint64_t>(uint64_t{address} + length - 1, UINT32_MAX)),
        [this](bool store, uint32_t a, uint32_t size) { at_access(store, a, size); });
    if (!hook) return false;
    it = kept_access_.emplace(key, Kept{*hook, true, 0}).first;
  } else {
    port_.enable_hook(it->second.hook, true);
    it->second.on = true;
  }
  watchpoints_.push_back(Watchpoint{kind, address, length, it->second.hook});
  return true;
}

bool DebugTarget::clear_watchpoint(WatchKind kind, uint32_t address, uint32_t length) {
  for (auto it = watchpoints_.begin(); it != watchpoints_.end(); ++it) {
    if (it->kind == kind && it->address == address && it->length == length) {
      watchpoints_.erase(it);
      keep_off(kept_access_, std::make_tuple(kind, address, length));
      return true;
    }
  }
  return true;
}

}  // namespace pondus::emu
