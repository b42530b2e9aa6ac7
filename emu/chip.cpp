/*
 * Joins the debugger's wire to the running machine. Clocks from the adapter pass through wire_,
 * dp_ and ap_ and come back as read() and write() on the system bus, where debug registers go to
 * debug_, which records requests. settle() then carries those requests out, and run() lets the
 * core go when wants_to_run() agrees. A PC equal to BOOT_ENTRY means the core is still in the ROM,
 * and boot() must move it on before it can run. machine_ and target_ are replaced together at
 * every reset, while flash_ and debug_ stay.
 */
#include "emu/chip.h"

#include <cstring>

#include "emu/debug_ids.h"
#include "emu/debug_map.h"

namespace pondus::emu {

using namespace dbg;

namespace {

constexpr int REG_PC = 15, REG_SP = 13, REG_MSP = 17, REG_PRIMASK = 19, REG_CONTROL = 20;
constexpr uint32_t CONTROL_BITS = 0x3;
constexpr uint16_t THUMB_BRANCH_TO_SELF = 0xE7FE;  // b .
// One protection bit per flash row, eight rows to a byte.
constexpr uint32_t PROTECTION_BYTES = Flash::ROWS_PER_MACRO / 8;
// The fields hold quantities less one: flash size in units of 256 bytes, the macro count, and row
// size in units of 64 bytes. The assertion stops the build if a change to Flash alters the word a
// debugger reads.
constexpr uint32_t GEOMETRY_VALUE = SPCIF_GEOMETRY_FLASH(Flash::SIZE / 256 - 1) |
                                    SPCIF_GEOMETRY_MACROS(Flash::MACROS - 1) |
                                    SPCIF_GEOMETRY_ROW(Flash::ROW / 64 - 1);
static_assert(GEOMETRY_VALUE == 0x00D0'03FF);

bool in(uint32_t a, uint32_t base, uint32_t size) {
  // Subtracting after the first test avoids computing base + size, which could wrap for a region
  // at the top of the address space.
  return a >= base && a - base < size;
}

// Needs `size` readable bytes at p and a size of at most 4. Bytes 78 56 34 12 give 0x12345678.
uint32_t little_endian(const uint8_t* p, uint32_t size) {
  uint32_t v = 0;
  for (uint32_t k = 0; k < size; ++k)
    v |= static_cast<uint32_t>(p[k]) << (8 * k);
  return v;
}

}  // namespace

Chip::Chip(Flash& flash, std::function<Machine&()> build)
    : flash_(flash), build_(std::move(build)), srom_(flash, [this](uint32_t a, uint32_t* w) {
        // The range is 3 bytes short so that a whole word fits: the last address accepted is 4
        // bytes before the end of SRAM. target_ is looked up at each call, so the callback follows
        // the chip across rebuilds.
        if (!target_ || !in(a, map::SRAM_BASE, map::SRAM_SIZE - 3)) return false;
        const std::string b = target_->read(a, 4);
        if (b.size() != 4) return false;
        *w = little_endian(reinterpret_cast<const uint8_t*>(b.data()), 4);
        return true;
      }) {
  rom_.assign(2, 0);
  std::memcpy(rom_.data(), &THUMB_BRANCH_TO_SELF, 2);
  // The machine has to learn which code bytes changed under it. Before the first build there is no
  // machine to tell.
  flash_.on_change = [this](uint32_t a, uint32_t n) {
    if (machine_ != nullptr) machine_->debug().code_changed(a, n);
  };
}

Chip::~Chip() {
  // flash_ belongs to the caller and can outlive the chip, so the callback that holds `this` must
  // go.
  flash_.on_change = nullptr;
  target_.reset();
}

void Chip::configure(MachineOptions& o) {
  o.flash = flash_.bytes();
  o.boot_rom = rom_;
  // The rule is asked for when the callback runs, so a debugger that changes it later is heeded
  // without a rebuild.
  o.on_bkpt = [this] { return debug_.halts_on_bkpt(); };
}

// --- reset and boot ---------------------------------------------------------------------------

void Chip::rebuild() {
  // target_ refers to the old machine's debug port and so goes before build_() replaces that
  // machine. machine_ is null meanwhile, which keeps flash changes made during the build away from
  // the old one.
  target_.reset();
  machine_ = nullptr;
  machine_ = &build_();
  machine_->debug_start();
  target_ = std::make_unique<DebugTarget>(machine_->debug());
  target_->set_reg(REG_PC, BOOT_ENTRY);
  target_->set_reg(REG_SP, map::SRAM_BASE + map::SRAM_SIZE);
  // A new target may be allocated at the old one's address. Clearing the pointer makes
  // sync_comparators() install the hooks again even then.
  synced_target_ = nullptr;
  finished_ = false;
  // Without a debugger session there is nobody to wait for, and the next settle() boots at once.
  holding_ = session_;
  hold_polls_ = 0;
  hold_since_ = std::chrono::steady_clock::now();
  idle_in_rom_ = false;
  // The catch halts the core at the ROM's entry, before any instruction of the image.
  if (debug_.vector_catch_on_reset()) debug_.enter_debug(CoreDebug::Cause::VectorCatch);
}

void Chip::power_on() {
  // debug_ starts over before rebuild(), which asks it about vector catch. A system reset in
  // settle() skips dp_, wire_ and test_mode_, so those survive it.
  debug_.power_on_reset();
  dp_.reset();
  wire_.target_reset();
  test_mode_ = 0;
  rebuild();
}

void Chip::aux(bool high) {
  if (!high) {
    in_reset_ = true;
    wire_.target_reset();
    return;
  }
  // Only a release after a low counts; a high on a line that is already high must not restart the
  // chip.
  if (!in_reset_) return;
  in_reset_ = false;
  power_on();
}

void Chip::session(bool open) {
  session_ = open;
  // A closing session ends the wait in the ROM. An opening one starts no wait until the next
  // reset.
  if (!open) holding_ = false;
}

bool Chip::image_in_flash() const {
  const uint32_t sp = little_endian(flash_.bytes(), 4);
  const uint32_t reset = little_endian(flash_.bytes() + 4, 4);
  // The top of SRAM is allowed because the stack grows down from one past its last byte; SRAM_BASE
  // itself leaves no room and is refused.
  const bool stack_in_sram = sp > map::SRAM_BASE && sp <= map::SRAM_BASE + map::SRAM_SIZE;
  // Bit 0 marks Thumb code and is not part of the address: 0x000000C1 means code at 0xC0, while
  // 0x000000C0 is refused.
  const bool thumb_in_flash = (reset & 1U) != 0 && (reset & ~1U) < Flash::SIZE;
  return stack_in_sram && thumb_in_flash;
}

// The ROM hands over to the image, or waits in the ROM for good.
void Chip::boot() {
  holding_ = false;
  if (!image_in_flash() || (test_mode_ & TEST_MODE_STAY_IN_ROM.mask()) != 0) {
    idle_in_rom_ = true;
    return;
  }
  const uint32_t sp = little_endian(flash_.bytes(), 4);
  // Both the main stack pointer and the current SP are set, so the two agree when the image
  // starts.
  target_->set_reg(REG_MSP, sp);
  target_->set_reg(REG_SP, sp);
  target_->set_reg(REG_PC, little_endian(flash_.bytes() + 4, 4) & ~1U);
}

// --- running ----------------------------------------------------------------------------------

bool Chip::ended() const {
  return machine_ != nullptr && machine_->debug().ended();
}

bool Chip::wants_to_run() const {
  if (in_reset_ || machine_ == nullptr || machine_->debug().ended() || debug_.halted())
    return false;
  if (holding_ || idle_in_rom_) return false;
  // A core at the ROM's entry is not run as it stands: settle() has to call boot() first.
  return target_->reg(REG_PC) != BOOT_ENTRY;
}

void Chip::settle() {
  if (in_reset_ || machine_ == nullptr) return;
  // Reset goes first because rebuild() replaces the machine and target that the steps below work
  // on. debug_ keeps its settings, so its vector catch can halt the new core.
  if (debug_.reset_pending()) {
    debug_.system_reset();
    rebuild();
  }
  // finished_ limits the flush to once per build; rebuild() clears it.
  if (machine_->debug().ended()) {
    // The run is over: its console's queue goes out, the core stays where it ended, halted
    // for a debugger.
    if (!finished_) machine_->finish();
    finished_ = true;
    if (!debug_.halted() && debug_.debug_enabled()) debug_.enter_debug(CoreDebug::Cause::Request);
    return;
  }
  if (debug_.halt_pending()) {
    debug_.enter_debug(CoreDebug::Cause::Request);
    // A halt ends the wait but leaves PC at BOOT_ENTRY, so a later run or step still boots the
    // image.
    holding_ = false;
  }
  if (debug_.run_pending()) {
    // The step flag and the PC are taken before left_debug() changes the debug unit's state.
    const bool step = debug_.step_pending();
    const uint32_t pc = target_->reg(REG_PC);
    debug_.left_debug();
    // With no image in flash a debugger can still load code into SRAM and set PC to it; leaving
    // the idle state lets that code run. If PC was not moved, boot() decides again.
    idle_in_rom_ = false;
    holding_ = false;
    if (debug_.breakpoint_at(pc)) {
      // A comparator on the instruction the core resumes at: it halts before running it.
      debug_.enter_debug(CoreDebug::Cause::Breakpoint);
      return;
    }
    if (step) {
      // One step from the ROM's entry covers the whole hand-over: with a valid image the core
      // halts again at its first instruction, which has not run yet.
      if (pc == BOOT_ENTRY) {
        boot();
      } else {
        sync_comparators();
        halted_by(target_->resume(true));
      }
      // halted_by() may have halted the core for a breakpoint or watchpoint already, and that
      // cause must not be replaced by Step.
      if (!debug_.halted() && !machine_->debug().ended())
        debug_.enter_debug(CoreDebug::Cause::Step);
      return;
    }
  }
  if (!debug_.halted() && !holding_ && !idle_in_rom_ && target_->reg(REG_PC) == BOOT_ENTRY) {
    boot();
  }
}

void Chip::run() {
  sync_comparators();
  halted_by(target_->resume(false));
}

void Chip::halted_by(const DebugTarget::Stop& s) {
  using Why = DebugTarget::Stop::Why;
  switch (s.why) {
    case Why::Breakpoint:
      debug_.enter_debug(CoreDebug::Cause::Breakpoint);
      return;
    case Why::Watchpoint: {
      // The DWT halts the core after the access: the instruction completes first.
      const DebugTarget::Stop after = target_->resume(true);
      if (after.why == Why::Ended) return;
      debug_.watch_hit(
          s.data_address, 1,
          s.kind == WatchKind::Read ? CoreDebug::Access::Read : CoreDebug::Access::Write);
      debug_.enter_debug(CoreDebug::Cause::Watchpoint);
      return;
    }
    case Why::Interrupted:
      // An interruption by request_halt() only gives control back to the caller and leaves the
      // core marked as running; a BKPT instruction is a real halt for the debugger.
      if (machine_->debug().last_halt() == DebugPort::Halt::Bkpt)
        debug_.enter_debug(CoreDebug::Cause::Breakpoint);
      return;
    case Why::Step:
    case Why::Ended:
      return;
  }
}

// The comparators as hooks of the debug target: a breakpoint on each enabled FPB comparator, a
// watchpoint on each DWT comparator that watches SRAM.
void Chip::sync_comparators() {
  // Reinstalling the hooks is skipped while neither the comparators nor the target has changed.
  // Both tests are needed, since a rebuild leaves the generation as it was.
  if (synced_generation_ == debug_.comparator_generation() && synced_target_ == target_.get()) {
    return;
  }
  synced_generation_ = debug_.comparator_generation();
  synced_target_ = target_.get();
  // `auto` makes a copy, so clearing entries in the loop does not disturb the list being walked.
  // The same holds for the watchpoints.
  const auto breakpoints = target_->breakpoints();
  for (const auto& [address, b] : breakpoints)
    target_->clear_breakpoint(address);
  const auto watchpoints = target_->watchpoints();
  for (const auto& w : watchpoints)
    target_->clear_watchpoint(w.kind, w.address, w.length);
  for (uint32_t n = 0; n < BP_COMPARATORS && debug_.breakpoints_enabled(); ++n) {
    if (const auto a = debug_.breakpoint(n)) target_->set_breakpoint(*a, true);
  }
  for (uint32_t n = 0; n < DWT_COMPARATORS && debug_.watchpoints_enabled(); ++n) {
    const auto w = debug_.watch(n);
    if (!w) continue;
    const WatchKind k = w->reads && w->writes ? WatchKind::Access
                        : w->reads            ? WatchKind::Read
                                              : WatchKind::Write;
    target_->set_watchpoint(k, w->address, w->length);
  }
}

// --- the adapter's pins -----------------------------------------------------------------------

void Chip::clock_out(bool bit) {
  if (!in_reset_) wire_.drive(bit);
}

bool Chip::clock_in() {
  // In reset the wire is not clocked at all and the host reads a constant 1.
  return in_reset_ ? true : wire_.sample();
}

// --- the system bus behind the AHB-AP ---------------------------------------------------------

bool Chip::read(uint32_t address, uint32_t size, uint32_t* value) {
  *value = 0;
  if (in_reset_ || !target_) return false;
  if (in(address, map::FLASH_BASE, Flash::SIZE)) {
    *value = little_endian(flash_.bytes() + address, size);
    return true;
  }
  if (in(address, SROM_BASE, SROM_SIZE)) {
    for (uint32_t k = 0; k < size; ++k) {
      const uint32_t off = address - SROM_BASE + k;
      // Bytes of the ROM beyond the two of the branch read as 0 instead of failing.
      if (off < rom_.size()) *value |= static_cast<uint32_t>(rom_[off]) << (8 * k);
    }
    return true;
  }
  if (in(address, map::SRAM_BASE, map::SRAM_SIZE)) {
    const std::string b = target_->read(address, size);
    if (b.size() != size) return false;
    *value = little_endian(reinterpret_cast<const uint8_t*>(b.data()), size);
    return true;
  }
  if (in(address, SFLASH_PROTECTION, map::SFLASH_SIZE)) {
    const uint32_t off = address - SFLASH_PROTECTION;
    const uint32_t macro = off / SFLASH_PROTECTION_STRIDE;
    // The access must lie wholly within one macro's protection bytes. Offset
    // SFLASH_PROTECTION_STRIDE + 4 is byte 4 of macro 1; anything past PROTECTION_BYTES is read
    // from the machine.
    if (macro < Flash::MACROS && off % SFLASH_PROTECTION_STRIDE + size <= PROTECTION_BYTES) {
      const std::vector<uint8_t> bits = flash_.protection_bits(macro);
      *value = little_endian(bits.data() + off % SFLASH_PROTECTION_STRIDE, size);
      return true;
    }
    for (uint32_t k = 0; k < size; ++k) {
      const auto b = machine_->debug().peek(address + k, 1);
      if (!b) return false;
      *value |= (*b & 0xFFU) << (8 * k);
    }
    return true;
  }
  // Word registers below: a smaller read takes its lanes of the word.
  const uint32_t word_address = address & ~3U;
  const uint32_t shift = 8 * (address & 3U);
  // Size 4 is a case of its own because shifting a 32-bit value by 32 is undefined. A 2-byte read
  // at an address ending in 2 of the word 0x12345678 uses shift 16 and mask 0xFFFF and gives
  // 0x1234.
  const uint32_t mask = size == 4 ? ~0U : (1U << (8 * size)) - 1;
  uint32_t word = 0;
  if (srom_.owns(word_address)) {
    word = srom_.read(word_address);
  } else if (word_address == SPCIF_GEOMETRY) {
    word = GEOMETRY_VALUE;
  } else if (word_address == TEST_MODE) {
    word = test_mode_;
  } else if (CoreDebug::owns(word_address)) {
    if (!debug_.read(word_address, &word)) return false;
    // Polls count only while the ROM waits, and both limits must be met: an 8th poll after 50 ms
    // keeps waiting, and the first one at 1000 ms or later ends it. The boot itself happens in the
    // next settle().
    if (word_address == DHCSR && holding_ && ++hold_polls_ >= BOOT_HOLD_POLLS &&
        std::chrono::steady_clock::now() - hold_since_ >= std::chrono::milliseconds(BOOT_HOLD_MS)) {
      holding_ = false;
    }
  } else if (const auto id = debug_id_register(word_address)) {
    word = *id;
  } else {
    // The machine gets the original address and size, so its value is already in place and skips
    // the shift and mask.
    const auto v = machine_->debug().peek(address, size);
    if (!v) return false;
    *value = *v;
    return true;
  }
  *value = (word >> shift) & mask;
  return true;
}

bool Chip::write(uint32_t address, uint32_t size, uint32_t value) {
  if (in_reset_ || !target_) return false;
  if (in(address, map::SRAM_BASE, map::SRAM_SIZE)) {
    std::string b(size, '\0');
    for (uint32_t k = 0; k < size; ++k)
      b[k] = static_cast<char>(value >> (8 * k));
    // An empty string from the target means success; poke() at the end is read the same way.
    return target_->write(address, b).empty();
  }
  // Flash, the ROM and SFLASH take no store: the flash is written by the system calls.
  if (in(address, map::FLASH_BASE, Flash::SIZE) || in(address, SROM_BASE, SROM_SIZE) ||
      in(address, map::SFLASH_BASE, map::SFLASH_SIZE)) {
    return false;
  }
  // The system-call, test-mode and debug registers take whole aligned words; any other store to
  // them is reported as failed and changes nothing.
  const bool word = size == 4 && address % 4 == 0;
  if (srom_.owns(address)) {
    if (word) srom_.write(address, value);
    return word;
  }
  if (address == TEST_MODE) {
    if (word) test_mode_ = value;
    return word;
  }
  if (address == SPCIF_GEOMETRY || debug_id_register(address & ~3U)) return true;  // read only
  if (CoreDebug::owns(address & ~3U)) return word && debug_.write(address, value);
  return machine_->debug().poke(address, size, value).empty();
}

// --- the core's registers as DCRSR selects them -----------------------------------------------

uint32_t Chip::core_register(uint32_t regsel) {
  if (!target_) return 0;
  if (regsel == REGSEL_SPECIAL) {
    // CONTROL goes to the top byte and PRIMASK to bit 0: CONTROL 2 with PRIMASK 1 reads as
    // 0x02000001. The bits between read as 0.
    return (target_->reg(REG_CONTROL) & CONTROL_BITS) << 24 | (target_->reg(REG_PRIMASK) & 1U);
  }
  return regsel <= REGSEL_PSP ? target_->reg(static_cast<int>(regsel)) : 0;
}

void Chip::set_core_register(uint32_t regsel, uint32_t value) {
  if (!target_) return;
  if (regsel == REGSEL_SPECIAL) {
    target_->set_reg(REG_PRIMASK, value & 1U);
    target_->set_reg(REG_CONTROL, (value >> 24) & CONTROL_BITS);
    return;
  }
  // Selectors up to REGSEL_PSP are the target's own register numbers. Higher ones are ignored here
  // and read as 0 in core_register().
  if (regsel <= REGSEL_PSP) target_->set_reg(static_cast<int>(regsel), value);
}

}  // namespace pondus::emu
