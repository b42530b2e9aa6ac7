#include "emu/debug_target.h"

#include <unicorn/unicorn.h>

#include <algorithm>
#include <tuple>

#include "emu/fault.h"
#include "emu/soc_map.h"

namespace pondus::emu {

using namespace map;

namespace {

constexpr int REGISTERS[DebugTarget::REGISTER_COUNT] = {
    UC_ARM_REG_R0,      UC_ARM_REG_R1,   UC_ARM_REG_R2,  UC_ARM_REG_R3,  UC_ARM_REG_R4,
    UC_ARM_REG_R5,      UC_ARM_REG_R6,   UC_ARM_REG_R7,  UC_ARM_REG_R8,  UC_ARM_REG_R9,
    UC_ARM_REG_R10,     UC_ARM_REG_R11,  UC_ARM_REG_R12, UC_ARM_REG_SP,  UC_ARM_REG_LR,
    UC_ARM_REG_PC,      UC_ARM_REG_XPSR, UC_ARM_REG_MSP, UC_ARM_REG_PSP, UC_ARM_REG_PRIMASK,
    UC_ARM_REG_CONTROL,
};
constexpr int PC_INDEX = 15;
constexpr int XPSR_INDEX = 16;
constexpr uint32_t XPSR_T = 1U << 24;

bool in(uint32_t a, uint32_t base, uint32_t size) {
  return a >= base && a - base < size;
}

// The SRAM window the core may execute from (see machine.cpp): writes there may change code.
constexpr uint32_t SRAM_CODE_SIZE = 0x1000;

}  // namespace

struct DebugHooks {
  static void breakpoint(uc_engine*, uint64_t address, uint32_t, void* user) {
    static_cast<DebugTarget*>(user)->at_breakpoint(static_cast<uint32_t>(address));
  }
  static void instruction(uc_engine*, uint64_t, uint32_t, void* user) {
    static_cast<DebugTarget*>(user)->at_instruction();
  }
  static void access(uc_engine*, uc_mem_type type, uint64_t address, int size, int64_t,
                     void* user) {
    static_cast<DebugTarget*>(user)->at_access(type == UC_MEM_WRITE, static_cast<uint32_t>(address),
                                               static_cast<uint32_t>(size));
  }
};

DebugTarget::DebugTarget(Machine& machine) : m_(machine) {}

DebugTarget::~DebugTarget() {
  uc_engine* uc = m_.engine();
  for (const auto& [address, b] : breakpoints_)
    uc_hook_del(uc, b.hook);
  for (const Watchpoint& w : watchpoints_)
    uc_hook_del(uc, w.hook);
  if (instruction_hook_on_) uc_hook_del(uc, instruction_hook_);
  forget_translations(FLASH_BASE, FLASH_SIZE);
  forget_translations(SRAM_BASE, SRAM_SIZE);
}

// A hook taken away stays in the code translated while it was there: drop that code.
void DebugTarget::forget_translations(uint32_t address, uint32_t size) {
  uc_ctl_remove_cache(m_.engine(), address, static_cast<uint64_t>(address) + size);
}

void DebugTarget::instruction_hook(bool on) {
  if (on == instruction_hook_on_) return;
  uc_engine* uc = m_.engine();
  if (on) {
    uc_hook_add(uc, &instruction_hook_, UC_HOOK_CODE,
                reinterpret_cast<void*>(&DebugHooks::instruction), this, 1, 0);
  } else {
    uc_hook_del(uc, instruction_hook_);
  }
  instruction_hook_on_ = on;
  forget_translations(FLASH_BASE, FLASH_SIZE);
  forget_translations(SRAM_BASE, SRAM_SIZE);
}

void DebugTarget::at_breakpoint(uint32_t address) {
  if (skip_breakpoint_ && address == resume_pc_ && executed_ <= 1) {
    skip_breakpoint_ = false;
    return;
  }
  skip_breakpoint_ = false;
  if (hit_) return;
  hit_ = true;
  stop_.why = Stop::Why::Breakpoint;
  const auto it = breakpoints_.find(address);
  stop_.hardware = it != breakpoints_.end() && it->second.hardware;
  m_.stop_now();
}

void DebugTarget::at_instruction() {
  ++executed_;
  if (stepping_ && executed_ == 2 && !hit_) {
    hit_ = true;
    stop_.why = Stop::Why::Step;
    m_.stop_now();
  }
}

void DebugTarget::at_access(bool store, uint32_t address, uint32_t size) {
  if (hit_) return;
  // The instruction the last stop halted at runs again first and makes the same access.
  if (skip_watch_ && executed_ <= 1) return;
  for (const Watchpoint& w : watchpoints_) {
    const bool wanted = w.kind == WatchKind::Access || (w.kind == WatchKind::Write) == store;
    if (!wanted || address + size <= w.address || address >= w.address + w.length) continue;
    if (store) {
      std::string old(size, '\0');
      uc_mem_read(m_.engine(), address, old.data(), size);
      restore_.push_back({address, std::move(old)});
    }
    hit_ = true;
    stop_.why = Stop::Why::Watchpoint;
    stop_.kind = w.kind;
    stop_.data_address = std::max(address, w.address);
    m_.stop_now();
    return;
  }
}

DebugTarget::Stop DebugTarget::resume(bool step) {
  if (m_.ended()) return {Stop::Why::Ended};
  resume_pc_ = reg(PC_INDEX);
  skip_breakpoint_ = breakpoints_.count(resume_pc_) != 0;
  skip_watch_ = stop_.why == Stop::Why::Watchpoint && hit_;
  stepping_ = step;
  executed_ = 0;
  hit_ = false;
  stop_ = Stop{};
  restore_.clear();
  // The instruction hook counts instructions for a step and gives the exact PC of an access.
  instruction_hook(step || !watchpoints_.empty());
  // A fast-forwarded loop would run past a breakpoint or watchpoint inside it unseen.
  m_.set_fast_paths(m_.fast_paths_option() && !step && breakpoints_.empty() &&
                    watchpoints_.empty());
  const bool ended = m_.resume();
  // The store that hit a watchpoint has happened: put the bytes back, the core re-runs it.
  for (auto it = restore_.rbegin(); it != restore_.rend(); ++it) {
    uc_mem_write(m_.engine(), it->address, it->bytes.data(), it->bytes.size());
  }
  restore_.clear();
  if (ended) {
    hit_ = false;
    return {Stop::Why::Ended};
  }
  if (!hit_) stop_ = Stop{Stop::Why::Interrupted};
  return stop_;
}

uint32_t DebugTarget::reg(int n) const {
  uint32_t v = 0;
  if (n >= 0 && n < REGISTER_COUNT) uc_reg_read(m_.engine(), REGISTERS[n], &v);
  // ARMv6-M runs Thumb code only: EPSR.T is always 1 (the engine keeps it elsewhere).
  if (n == XPSR_INDEX) v |= XPSR_T;
  return v;
}

bool DebugTarget::set_reg(int n, uint32_t value) {
  if (n < 0 || n >= REGISTER_COUNT) return false;
  if (n == PC_INDEX) value &= ~1U;  // Thumb: the core runs the address with bit 0 clear
  if (n == XPSR_INDEX) value &= ~XPSR_T;
  return uc_reg_write(m_.engine(), REGISTERS[n], &value) == UC_ERR_OK;
}

std::string DebugTarget::read(uint32_t address, uint32_t length) const {
  std::string out;
  uc_engine* uc = m_.engine();
  while (out.size() < length) {
    const uint32_t a = address + static_cast<uint32_t>(out.size());
    const uint32_t left = length - static_cast<uint32_t>(out.size());
    uint32_t chunk = 0;
    if (in(a, FLASH_BASE, FLASH_SIZE)) chunk = std::min(left, FLASH_BASE + FLASH_SIZE - a);
    if (in(a, SRAM_BASE, SRAM_SIZE)) chunk = std::min(left, SRAM_BASE + SRAM_SIZE - a);
    if (chunk != 0) {
      std::string bytes(chunk, '\0');
      if (uc_mem_read(uc, a, bytes.data(), chunk) != UC_ERR_OK) break;
      out += bytes;
      continue;
    }
    // A peripheral: SFLASH byte by byte, registers as whole words.
    if (in(a, SFLASH_BASE, SFLASH_SIZE)) {
      const auto v = m_.peek(a, 1);
      if (!v) break;
      out.push_back(static_cast<char>(*v));
      continue;
    }
    const auto word = m_.peek(a & ~3U, 4);
    if (!word) break;
    for (uint32_t b = a & 3U; b < 4 && out.size() < length; ++b)
      out.push_back(static_cast<char>(*word >> (8 * b)));
  }
  return out;
}

std::string DebugTarget::write(uint32_t address, std::string_view bytes) {
  const auto n = static_cast<uint32_t>(bytes.size());
  if (n == 0) return "";
  const uint64_t end = static_cast<uint64_t>(address) + n;
  // Flash and SRAM take any bytes inside them; a write that runs past either's end is refused
  // whole, so that no part of it lands.
  for (const auto& [base, size, name] :
       {std::tuple{FLASH_BASE, FLASH_SIZE, "flash"}, std::tuple{SRAM_BASE, SRAM_SIZE, "SRAM"}}) {
    if (!in(address, base, size)) continue;
    if (end > static_cast<uint64_t>(base) + size) {
      return "the write crosses the end of " + std::string(name) + " at " + hex32(base + size);
    }
    if (uc_mem_write(m_.engine(), address, bytes.data(), n) != UC_ERR_OK) return "write failed";
    if (base == FLASH_BASE || address < SRAM_BASE + SRAM_CODE_SIZE) m_.code_changed(address, n);
    return "";
  }
  if (!m_.soc().maps(address)) {
    return "nothing at " + hex32(address) + ": neither flash, SRAM nor a modelled register";
  }
  if (address % 4 != 0 || n % 4 != 0) {
    return "a peripheral register is written as a whole aligned word";
  }
  for (uint32_t off = 0; off < n; off += 4) {
    uint32_t v = 0;
    for (uint32_t b = 0; b < 4; ++b)
      v |= static_cast<uint32_t>(static_cast<uint8_t>(bytes[off + b])) << (8 * b);
    const std::string refused = m_.poke(address + off, 4, v);
    if (!refused.empty()) return refused;
  }
  return "";
}

bool DebugTarget::set_breakpoint(uint32_t address, bool hardware) {
  address &= ~1U;
  if (breakpoints_.count(address) != 0) {
    breakpoints_[address].hardware = hardware;
    return true;
  }
  Breakpoint b{hardware, 0};
  if (uc_hook_add(m_.engine(), &b.hook, UC_HOOK_CODE,
                  reinterpret_cast<void*>(&DebugHooks::breakpoint), this, address,
                  address) != UC_ERR_OK) {
    return false;
  }
  breakpoints_[address] = b;
  forget_translations(address, 2);
  return true;
}

bool DebugTarget::clear_breakpoint(uint32_t address) {
  address &= ~1U;
  const auto it = breakpoints_.find(address);
  if (it == breakpoints_.end()) return true;  // GDB may clear what it never set
  uc_hook_del(m_.engine(), it->second.hook);
  breakpoints_.erase(it);
  forget_translations(address, 2);
  return true;
}

bool DebugTarget::set_watchpoint(WatchKind kind, uint32_t address, uint32_t length) {
  if (length == 0 || !in(address, SRAM_BASE, SRAM_SIZE) ||
      static_cast<uint64_t>(address) + length > SRAM_BASE + static_cast<uint64_t>(SRAM_SIZE)) {
    return false;
  }
  const int type = kind == WatchKind::Write  ? UC_HOOK_MEM_WRITE
                   : kind == WatchKind::Read ? UC_HOOK_MEM_READ
                                             : (UC_HOOK_MEM_READ | UC_HOOK_MEM_WRITE);
  Watchpoint w{kind, address, length, 0};
  // Accesses are up to 4 bytes: one that starts below the watched bytes may still reach them.
  const uint32_t from = address >= SRAM_BASE + 3 ? address - 3 : SRAM_BASE;
  if (uc_hook_add(m_.engine(), &w.hook, type, reinterpret_cast<void*>(&DebugHooks::access), this,
                  from, address + length - 1) != UC_ERR_OK) {
    return false;
  }
  watchpoints_.push_back(w);
  return true;
}

bool DebugTarget::clear_watchpoint(WatchKind kind, uint32_t address, uint32_t length) {
  for (auto it = watchpoints_.begin(); it != watchpoints_.end(); ++it) {
    if (it->kind == kind && it->address == address && it->length == length) {
      uc_hook_del(m_.engine(), it->hook);
      watchpoints_.erase(it);
      forget_translations(SRAM_BASE, SRAM_SIZE);
      forget_translations(FLASH_BASE, FLASH_SIZE);
      return true;
    }
  }
  return true;
}

}  // namespace pondus::emu
