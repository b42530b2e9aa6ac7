#include "emu/debug_port.h"

#include <algorithm>
#include <tuple>

#include "emu/fault.h"
#include "emu/soc_map.h"

namespace pondus::emu {

using namespace map;

namespace {

constexpr uint32_t XPSR_T = 1U << 24;

bool in(uint32_t a, uint32_t base, uint32_t size) {
  return a >= base && a - base < size;
}

// Drops the translated code a code hook on [first, last] reaches (first > last: all of it).
void forget(Core& core, uint32_t first, uint32_t last) {
  if (first > last) {
    core.forget_translations(FLASH_BASE, FLASH_SIZE);
    core.forget_translations(SRAM_BASE, SRAM_SIZE);
  } else {
    core.forget_translations(first, last - first + 2);
  }
}

}  // namespace

DebugPort::DebugPort(Core& core) : core_(core) {}

DebugPort::~DebugPort() {
  for (const auto& [id, range] : hooks_)
    core_.remove_hook(id);
  release();
}

// The hook on every instruction, put on the engine the first time a step or a watchpoint needs
// it (a session that only continues never has it) and kept, switched off when not needed, until
// release().
void DebugPort::every_instruction(bool on) {
  if (!every_ && !on) return;
  if (!every_) {
    every_ = core_.add_code_hook(1, 0, [this](uint32_t address) { at_instruction(address); });
    if (!every_) return;
    core_.forget_translations(FLASH_BASE, FLASH_SIZE);
    core_.forget_translations(SRAM_BASE, SRAM_SIZE);
  }
  core_.enable_hook(*every_, on);
}

void DebugPort::release() {
  if (!every_) return;
  core_.remove_hook(*every_);
  every_.reset();
  core_.forget_translations(FLASH_BASE, FLASH_SIZE);
  core_.forget_translations(SRAM_BASE, SRAM_SIZE);
}

// --- run control ---------------------------------------------------------------------------------

DebugPort::Halt DebugPort::resume(const Resume& how) {
  if (core_.ended()) return reason_ = Halt::Ended;
  how_ = how;
  executed_ = 0;
  pending_ = false;
  reason_ = Halt::Requested;
  // The hook on every instruction counts instructions for a step and gives the exact PC of an
  // access.
  every_instruction(how.step || access_hooks_ != 0);
  core_.allow_skips(!how.step && access_hooks_ == 0);
  if (core_.resume()) return reason_ = Halt::Ended;
  if (!pending_) reason_ = core_.halted_at_bkpt() ? Halt::Bkpt : Halt::Requested;
  return reason_;
}

void DebugPort::halt() {
  if (!pending_) {
    pending_ = true;
    reason_ = Halt::Hooked;
  }
  core_.halt_now();
}

void DebugPort::at_instruction(uint32_t address) {
  ++executed_;
  if (!how_.step || executed_ < 2 || pending_) return;
  const bool stays =
      how_.stay ? how_.stay(address) : address >= how_.range_begin && address < how_.range_end;
  if (stays) return;
  pending_ = true;
  reason_ = Halt::Stepped;
  core_.halt_now();
}

void DebugPort::reset() {
  core_.reset();
}

// --- hooks ---------------------------------------------------------------------------------------

std::optional<DebugPort::HookId> DebugPort::add_code_hook(uint32_t first, uint32_t last,
                                                          Core::CodeHook hook) {
  const auto id = core_.add_code_hook(first, last, std::move(hook));
  if (!id) return std::nullopt;
  hooks_[*id] = HookRange{true, first, last};
  // Code translated before has no call to the new hook.
  forget(core_, first, last);
  return id;
}

std::optional<DebugPort::HookId> DebugPort::add_access_hook(bool loads, bool stores, uint32_t first,
                                                            uint32_t last, Core::AccessHook hook) {
  const auto id = core_.add_access_hook(loads, stores, first, last, std::move(hook));
  if (!id) return std::nullopt;
  hooks_[*id] = HookRange{false, first, last};
  ++access_hooks_;
  return id;
}

void DebugPort::remove_hook(HookId id) {
  const auto it = hooks_.find(id);
  if (it == hooks_.end()) return;
  const HookRange r = it->second;
  hooks_.erase(it);
  core_.remove_hook(id);
  // A hook taken away stays in the code translated while it was there: drop that code.
  if (r.code) {
    forget(core_, r.first, r.last);
  } else {
    if (r.enabled) --access_hooks_;
    core_.forget_translations(SRAM_BASE, SRAM_SIZE);
    core_.forget_translations(FLASH_BASE, FLASH_SIZE);
  }
}

void DebugPort::enable_hook(HookId id, bool on) {
  const auto it = hooks_.find(id);
  if (it == hooks_.end() || it->second.enabled == on) return;
  it->second.enabled = on;
  if (!it->second.code) {
    if (on) {
      ++access_hooks_;
    } else {
      --access_hooks_;
    }
  }
  core_.enable_hook(id, on);
}

DebugPort::Upkeep DebugPort::upkeep() const {
  return Upkeep{core_.hooks(), core_.translations_dropped(), core_.blocks_costed()};
}

// --- registers and memory ------------------------------------------------------------------------

uint32_t DebugPort::reg(CoreRegister r) const {
  uint32_t v = core_.reg(r);
  if (r == CoreRegister::XPSR) v |= XPSR_T;  // the engine keeps EPSR.T elsewhere
  return v;
}

bool DebugPort::set_reg(CoreRegister r, uint32_t value) {
  if (r == CoreRegister::PC) value &= ~1U;  // Thumb: the core runs the address with bit 0 clear
  if (r == CoreRegister::XPSR) value &= ~XPSR_T;
  return core_.set_reg(r, value);
}

std::string DebugPort::read(uint32_t address, uint32_t length) const {
  std::string out;
  while (out.size() < length) {
    const uint32_t a = address + static_cast<uint32_t>(out.size());
    const uint32_t left = length - static_cast<uint32_t>(out.size());
    uint32_t chunk = 0;
    if (in(a, FLASH_BASE, FLASH_SIZE)) chunk = std::min(left, FLASH_BASE + FLASH_SIZE - a);
    if (in(a, SRAM_BASE, SRAM_SIZE)) chunk = std::min(left, SRAM_BASE + SRAM_SIZE - a);
    if (chunk != 0) {
      std::string bytes(chunk, '\0');
      if (!core_.read_memory(a, bytes.data(), chunk)) break;
      out += bytes;
      continue;
    }
    // A peripheral: SFLASH byte by byte, registers as whole words.
    if (in(a, SFLASH_BASE, SFLASH_SIZE)) {
      const auto v = peek(a, 1);
      if (!v) break;
      out.push_back(static_cast<char>(*v));
      continue;
    }
    const auto word = peek(a & ~3U, 4);
    if (!word) break;
    for (uint32_t b = a & 3U; b < 4 && out.size() < length; ++b)
      out.push_back(static_cast<char>(*word >> (8 * b)));
  }
  return out;
}

std::string DebugPort::write(uint32_t address, std::string_view bytes) {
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
    if (!core_.write_memory(address, bytes.data(), n)) return "write failed";
    if (base == FLASH_BASE || address < SRAM_BASE + SRAM_CODE_SIZE) core_.code_changed(address, n);
    return "";
  }
  if (!core_.soc().maps(address)) {
    return "nothing at " + hex32(address) + ": neither flash, SRAM nor a modelled register";
  }
  if (address % 4 != 0 || n % 4 != 0) {
    return "a peripheral register is written as a whole aligned word";
  }
  for (uint32_t off = 0; off < n; off += 4) {
    uint32_t v = 0;
    for (uint32_t b = 0; b < 4; ++b)
      v |= static_cast<uint32_t>(static_cast<uint8_t>(bytes[off + b])) << (8 * b);
    const std::string refused = poke(address + off, 4, v);
    if (!refused.empty()) return refused;
  }
  return "";
}

std::optional<uint32_t> DebugPort::peek(uint32_t address, uint32_t size) const {
  return core_.soc().peek(address, size, core_.cycles());
}

std::string DebugPort::poke(uint32_t address, uint32_t size, uint32_t value) {
  try {
    core_.soc().write(address, size, value, core_.cycles());
    return "";
  } catch (const Fault& f) {
    return f.what();
  }
}

}  // namespace pondus::emu
