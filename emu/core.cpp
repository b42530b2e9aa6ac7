#include "emu/core.h"

#include <unicorn/unicorn.h>

#include <algorithm>
#include <stdexcept>

#include "emu/fault.h"
#include "emu/soc_map.h"

namespace pondus::emu {

using namespace map;

namespace {

struct Region {
  uint32_t base, size;
};
// The peripheral windows; the models decide register by register inside them.
constexpr Region MMIO_REGIONS[] = {
    {SFLASH_BASE, SFLASH_SIZE}, {PERI_BASE, 0x1000},  {HSIOM_BASE, 0x1000},
    {GPIO_BASE, 0x1000},        {SRSS_BASE, 0x10000}, {CPUSS_BASE, 0x1000},
    {SCB0_BASE, 0x1000},        {SCS_BASE, 0x1000},  // the core's system control space: SysTick
};

constexpr int ENGINE_REGISTERS[CORE_REGISTER_COUNT] = {
    UC_ARM_REG_R0,      UC_ARM_REG_R1,   UC_ARM_REG_R2,  UC_ARM_REG_R3,  UC_ARM_REG_R4,
    UC_ARM_REG_R5,      UC_ARM_REG_R6,   UC_ARM_REG_R7,  UC_ARM_REG_R8,  UC_ARM_REG_R9,
    UC_ARM_REG_R10,     UC_ARM_REG_R11,  UC_ARM_REG_R12, UC_ARM_REG_SP,  UC_ARM_REG_LR,
    UC_ARM_REG_PC,      UC_ARM_REG_XPSR, UC_ARM_REG_MSP, UC_ARM_REG_PSP, UC_ARM_REG_PRIMASK,
    UC_ARM_REG_CONTROL,
};
// r0..r15 and the flags, as the fast paths read them in one go.
constexpr int WATCHED_REGISTERS[17] = {
    UC_ARM_REG_R0,  UC_ARM_REG_R1, UC_ARM_REG_R2, UC_ARM_REG_R3, UC_ARM_REG_R4,  UC_ARM_REG_R5,
    UC_ARM_REG_R6,  UC_ARM_REG_R7, UC_ARM_REG_R8, UC_ARM_REG_R9, UC_ARM_REG_R10, UC_ARM_REG_R11,
    UC_ARM_REG_R12, UC_ARM_REG_SP, UC_ARM_REG_LR, UC_ARM_REG_PC, UC_ARM_REG_CPSR};

constexpr uint32_t EXCEPTION_BKPT = 7;  // the engine's number for a BKPT instruction

void check(uc_err e, const char* what) {
  if (e != UC_ERR_OK) throw std::runtime_error(std::string(what) + ": " + uc_strerror(e));
}

bool in_ram_or_flash(uint32_t a, uint32_t n) {
  return a < FLASH_SIZE ? a + n <= FLASH_SIZE
                        : a - SRAM_BASE < SRAM_SIZE && a - SRAM_BASE + n <= SRAM_SIZE;
}

}  // namespace

void CoreObserver::entering(uint32_t, uint32_t) {}
void CoreObserver::at(uint32_t) {}
void CoreObserver::reading(uint32_t, uint32_t, uint64_t) {}
void CoreObserver::read(uint32_t, uint32_t, uint32_t, uint64_t) {}
void CoreObserver::written(uint32_t, uint32_t, uint32_t, uint64_t) {}
void CoreObserver::interrupted() {}
void CoreObserver::skipped(uint64_t) {}

struct Core::Engine {
  struct RegionTag {
    Core* core;
    uint32_t base;
  };
  uc_engine* uc = nullptr;
  std::vector<std::unique_ptr<RegionTag>> tags;
  ~Engine() {
    if (uc != nullptr) uc_close(uc);
  }
};

struct Core::Hook {
  uc_hook handle = 0;
  CodeHook code;
  AccessHook access;
  bool enabled = true;
  uint32_t first = 0, last = 0;        // the range (a code hook's first > last: every instruction)
  bool loads = false, stores = false;  // an access hook's
  const Soc* soc = nullptr;            // an access hook's: the peripherals are Core::bus_*'s
};

// The engine's callbacks, back into the core.
struct CoreHooks {
  static void block(uc_engine*, uint64_t address, uint32_t size, void* user) {
    static_cast<Core*>(user)->block(static_cast<uint32_t>(address), size);
  }
  static uint64_t mmio_read(uc_engine*, uint64_t offset, unsigned size, void* user) {
    auto* tag = static_cast<Core::Engine::RegionTag*>(user);
    return tag->core->bus_read(tag->base + static_cast<uint32_t>(offset), size);
  }
  static void mmio_write(uc_engine*, uint64_t offset, unsigned size, uint64_t value, void* user) {
    auto* tag = static_cast<Core::Engine::RegionTag*>(user);
    tag->core->bus_write(tag->base + static_cast<uint32_t>(offset), size,
                         static_cast<uint32_t>(value));
  }
  static bool invalid(uc_engine*, uc_mem_type type, uint64_t address, int size, int64_t value,
                      void* user) {
    static_cast<Core*>(user)->invalid_access(type, static_cast<uint32_t>(address), size, value);
    return false;
  }
  static void exception(uc_engine*, uint32_t intno, void* user) {
    static_cast<Core*>(user)->exception(intno);
  }
  static void code(uc_engine*, uint64_t address, uint32_t, void* user) {
    auto* h = static_cast<Core::Hook*>(user);
    if (h->enabled) h->code(static_cast<uint32_t>(address));
  }
  static void access(uc_engine*, uc_mem_type type, uint64_t address, int size, int64_t,
                     void* user) {
    auto* h = static_cast<Core::Hook*>(user);
    // A peripheral access the engine reports only once it has reached the model: Core::bus_read
    // and bus_write call the hook before it does.
    if (h->soc->maps(static_cast<uint32_t>(address))) return;
    if (h->enabled) {
      h->access(type == UC_MEM_WRITE, static_cast<uint32_t>(address), static_cast<uint32_t>(size));
    }
  }
};

Core::Core(Soc& soc, const CycleTable& table, uint32_t flash_branch_stall, uint8_t* flash,
           const std::vector<uint8_t>& boot_rom)
    : soc_(soc),
      table_(table),
      flash_branch_stall_(flash_branch_stall),
      engine_(std::make_unique<Engine>()) {
  check(uc_open(UC_ARCH_ARM, UC_MODE_THUMB, &engine_->uc), "uc_open");
  uc_engine* uc = engine_->uc;
  check(uc_ctl_set_cpu_model(uc, UC_CPU_ARM_CORTEX_M0), "Cortex-M0 model");
  if (flash != nullptr) {
    check(uc_mem_map_ptr(uc, FLASH_BASE, FLASH_SIZE, UC_PROT_READ | UC_PROT_EXEC, flash),
          "map flash");
  } else {
    check(uc_mem_map(uc, FLASH_BASE, FLASH_SIZE, UC_PROT_READ | UC_PROT_EXEC), "map flash");
  }
  if (!boot_rom.empty()) {
    check(uc_mem_map(uc, BOOT_ROM_BASE, BOOT_ROM_SIZE, UC_PROT_READ | UC_PROT_EXEC), "map ROM");
    check(uc_mem_write(uc, BOOT_ROM_BASE, boot_rom.data(),
                       std::min<size_t>(boot_rom.size(), BOOT_ROM_SIZE)),
          "load ROM");
  }
  // SRAM: code may run from its first 4 KB (the RAM functions sit right after the vector
  // table); the rest is data only, so a jump into the stack or heap stops the run. (It does
  // not make stores cheaper: Unicorn 2.0.1 takes its code-invalidation path for every store
  // to RAM, code page or not, which is why busy waits are fast-forwarded instead.)
  check(uc_mem_map(uc, SRAM_BASE, SRAM_CODE_SIZE, UC_PROT_ALL), "map SRAM");
  check(uc_mem_map(uc, SRAM_BASE + SRAM_CODE_SIZE, SRAM_SIZE - SRAM_CODE_SIZE,
                   UC_PROT_READ | UC_PROT_WRITE),
        "map SRAM");
  for (const Region& r : MMIO_REGIONS) {
    engine_->tags.push_back(std::make_unique<Engine::RegionTag>(Engine::RegionTag{this, r.base}));
    Engine::RegionTag* tag = engine_->tags.back().get();
    check(uc_mmio_map(uc, r.base, r.size, &CoreHooks::mmio_read, tag, &CoreHooks::mmio_write, tag),
          "map peripherals");
  }
  uc_hook h;
  check(uc_hook_add(uc, &h, UC_HOOK_BLOCK, reinterpret_cast<void*>(&CoreHooks::block), this, 1, 0),
        "block hook");
  check(uc_hook_add(uc, &h, UC_HOOK_MEM_INVALID, reinterpret_cast<void*>(&CoreHooks::invalid), this,
                    1, 0),
        "memory hook");
  check(
      uc_hook_add(uc, &h, UC_HOOK_INTR, reinterpret_cast<void*>(&CoreHooks::exception), this, 1, 0),
      "interrupt hook");
  flash_blocks_.resize(FLASH_SIZE / 2, nullptr);
  sram_blocks_.resize(SRAM_SIZE / 2, nullptr);
  flash_hooked_.resize(FLASH_SIZE / 2, 0);
  sram_hooked_.resize(SRAM_SIZE / 2, 0);
  flash_watched_.resize(FLASH_SIZE / 2, 0);
  sram_watched_.resize(SRAM_SIZE / 2, 0);
}

Core::~Core() = default;

void Core::load(const ElfImage& image) {
  bool vectors = false;
  for (const ElfSegment& s : image.segments()) {
    if (s.load_address + s.bytes.size() > FLASH_SIZE) {
      throw std::runtime_error("the image has bytes outside flash at " + hex32(s.load_address));
    }
    check(uc_mem_write(engine_->uc, s.load_address, s.bytes.data(), s.bytes.size()), "load image");
    if (s.load_address == 0 && s.bytes.size() >= 8) vectors = true;
  }
  if (!vectors) throw std::runtime_error("the image has no vector table at flash address 0");
}

// --- observers ---------------------------------------------------------------------------------

void Core::attach(CoreObserver& observer, unsigned events) {
  if ((events & ENTERING) != 0) entering_.push_back(&observer);
  if ((events & BUS) != 0) bus_.push_back(&observer);
  if ((events & INTERRUPTED) != 0) interrupted_.push_back(&observer);
  if ((events & SKIPS) != 0) skips_.push_back(&observer);
}

void Core::watch_address(uint32_t address, CoreObserver& observer) {
  watchers_.push_back(Watcher{address, &observer});
  if (address < FLASH_SIZE) flash_watched_[address / 2] = 1;
  if (address - SRAM_BASE < SRAM_SIZE) sram_watched_[(address - SRAM_BASE) / 2] = 1;
}

bool Core::watched(uint32_t address) const {
  if (address < FLASH_SIZE) return flash_watched_[address / 2] != 0;
  if (address - SRAM_BASE < SRAM_SIZE) return sram_watched_[(address - SRAM_BASE) / 2] != 0;
  return false;
}

void Core::interrupt() {
  for (CoreObserver* o : interrupted_)
    o->interrupted();
}

// --- blocks and time -----------------------------------------------------------------------------

// Blocks are costed once for each start and length: a block begun in the middle of another
// (after a halt there) is one of its own, and both are kept.
Block* Core::block_at(uint32_t address, uint32_t size) {
  Block** slot = nullptr;
  if (address < FLASH_SIZE) slot = &flash_blocks_[address / 2];
  if (address - SRAM_BASE < SRAM_SIZE) slot = &sram_blocks_[(address - SRAM_BASE) / 2];
  if (slot != nullptr && *slot != nullptr && (*slot)->size == size) return *slot;
  std::unique_ptr<Block>& kept = blocks_[{address, size}];
  if (!kept) {
    std::vector<uint8_t> code(size + 2, 0);
    if (uc_mem_read(engine_->uc, address, code.data(), size + 2) != UC_ERR_OK) {
      uc_mem_read(engine_->uc, address, code.data(), size);
    }
    kept = std::make_unique<Block>(cost_block(address, code, size, table_));
  }
  if (slot != nullptr) *slot = kept.get();
  return kept.get();
}

void Core::block(uint32_t address, uint32_t size) {
  if (prev_ != nullptr && (address != prev_->fallthrough || prev_->ends_in_jump)) {
    cycles_ += prev_->taken_extra;
    if (address < FLASH_SIZE) {
      cycles_ += flash_branch_stall_;
      ++flash_jumps_;
    }
  }
  for (CoreObserver* o : entering_)
    o->entering(address, size);
  Block* b = block_at(address, size);
  cur_ = b;
  cursor_ = 0;
  block_start_ = cycles_;
  cycles_ += b->cycles;
  instructions_ += b->instruction_count;
  prev_ = b;

  if (watched(address)) {
    // By index: a watcher may watch another address from here.
    for (size_t i = 0; i < watchers_.size(); ++i) {
      if (watchers_[i].address == address) watchers_[i].observer->at(address);
    }
  }
  if (cycles_ >= stop_cycle_) {
    if (soc_.clock().hz() != stop_hz_) {
      stop_hz_ = soc_.clock().hz();
      stop_cycle_ = end_ns_ == UINT64_MAX ? UINT64_MAX : soc_.clock().cycle_at_ns(end_ns_);
    }
    if (cycles_ >= stop_cycle_) limit_reached();
  }
  // A halt was asked while the core runs: it halts before this block runs. The engine does not
  // report that block's start as PC (it gives the start of a block it ran earlier), so the
  // block is kept and PC set to it once the engine has returned; should the engine still enter
  // a block after this one, the halt moves there.
  if (block_halt_) {
    block_halt_pc_ = address;
    uc_emu_stop(engine_->uc);
  } else if (halt_request_.load(std::memory_order_relaxed)) {
    halt_request_.store(false, std::memory_order_relaxed);
    if (!stopping_) {
      block_halt_ = true;
      block_halt_pc_ = address;
    }
    halt_now();
  }
}

void Core::add_skipped(uint64_t cycles, uint64_t instructions) {
  cycles_ += cycles;
  instructions_ += instructions;
  for (CoreObserver* o : skips_)
    o->skipped(cycles);
}

void Core::set_time_limit(uint64_t end_ns, std::function<uint64_t(uint64_t)> on_limit) {
  end_ns_ = end_ns;
  on_limit_ = std::move(on_limit);
  stop_hz_ = soc_.clock().hz();
  stop_cycle_ = end_ns_ == UINT64_MAX ? UINT64_MAX : soc_.clock().cycle_at_ns(end_ns_);
}

// The device time reached the limit: the run ends unless on_limit moves the limit on.
void Core::limit_reached() {
  const uint64_t next = on_limit_ ? on_limit_(end_ns_) : end_ns_;
  if (next <= end_ns_) {
    end(RunEnd::Seconds);
    return;
  }
  end_ns_ = next;
  stop_cycle_ = end_ns_ == UINT64_MAX ? UINT64_MAX : soc_.clock().cycle_at_ns(end_ns_);
}

void Core::allow_skips(bool allowed) {
  skips_allowed_ = allowed;
  interrupt();
}

// The instruction of the current block that made a peripheral access at `address`, and the
// cycle of its data phase. Several candidates of the right kind: the one whose operands, read
// from the core now, form this address.
uint64_t Core::stamp(uint32_t address, uint32_t size, bool store, uint32_t* pc) {
  if (cur_ == nullptr) {
    *pc = 0;
    return cycles_;
  }
  const Block& b = *cur_;
  auto kind_fits = [&](const Instruction& in) {
    const bool multiple =
        in.mem.access == Access::LoadMultiple || in.mem.access == Access::StoreMultiple;
    const bool is_store = in.mem.access == Access::Store || in.mem.access == Access::StoreMultiple;
    return is_store == store && (multiple ? size == 4 : in.mem.size == size);
  };
  int found = -1, fits = 0;
  for (size_t k = cursor_; k < b.mem_candidates.size(); ++k) {
    if (kind_fits(b.instructions[b.mem_candidates[k]])) {
      if (found < 0) found = static_cast<int>(k);
      ++fits;
    }
  }
  if (fits > 1) {
    uint32_t regs[8];
    for (int r = 0; r < 8; ++r)
      uc_reg_read(engine_->uc, UC_ARM_REG_R0 + r, &regs[r]);
    for (size_t k = cursor_; k < b.mem_candidates.size(); ++k) {
      const Instruction& in = b.instructions[b.mem_candidates[k]];
      if (!kind_fits(in)) continue;
      const uint32_t base = regs[in.mem.base];
      const uint32_t ea = base + (in.mem.index >= 0 ? regs[in.mem.index] : in.mem.offset);
      const bool multiple = in.mem.registers != 0;
      if (multiple ? (address >= base && address < base + 32) : ea == address) {
        found = static_cast<int>(k);
        break;
      }
    }
  }
  if (found < 0) {
    *pc = b.address;
    return block_start_;
  }
  const Instruction& in = b.instructions[b.mem_candidates[found]];
  const bool multiple = in.mem.registers != 0;
  cursor_ = multiple ? static_cast<size_t>(found) : static_cast<size_t>(found) + 1;
  *pc = in.address;
  return block_start_ + in.cycles_before + 1;
}

// --- the bus and faults --------------------------------------------------------------------------

uint32_t Core::bus_read(uint32_t address, uint32_t size) {
  uint32_t pc = 0;
  const uint64_t at = stamp(address, size, false, &pc);
  if (stopping_ || watched_access(false, address, size, pc)) return 0;
  try {
    for (CoreObserver* o : bus_)
      o->reading(address, size, at);
    const uint32_t v = soc_.read(address, size, at);
    for (CoreObserver* o : bus_)
      o->read(address, size, v, at);
    return v;
  } catch (const Fault& f) {
    fail(std::string(f.what()) + " [read at PC " + hex32(pc) + "]");
    return 0;
  }
}

void Core::bus_write(uint32_t address, uint32_t size, uint32_t value) {
  uint32_t pc = 0;
  const uint64_t at = stamp(address, size, true, &pc);
  if (stopping_ || watched_access(true, address, size, pc)) return;
  try {
    soc_.write(address, size, value, at);
    for (CoreObserver* o : bus_)
      o->written(address, size, value, at);
  } catch (const Fault& f) {
    fail(std::string(f.what()) + " [write at PC " + hex32(pc) + "]");
  }
}

// A debugger's access hooks on a peripheral register, called before the access reaches the
// model. One that halts the core keeps it from the model: the core halts with PC at the
// accessing instruction, which runs again when it resumes.
bool Core::watched_access(bool store, uint32_t address, uint32_t size, uint32_t pc) {
  if (access_hooks_ == 0) return false;
  for (const auto& [id, h] : hooks_) {
    if (!h->access || !h->enabled || !(store ? h->stores : h->loads)) continue;
    if (address + size - 1 < h->first || address > h->last) continue;
    h->access(store, address, size);
  }
  if (!halting_) return false;
  access_halted_ = true;
  access_halt_pc_ = pc;
  return true;
}

void Core::invalid_access(int type, uint32_t a, int size, int64_t value) {
  const bool store = type == UC_MEM_WRITE_UNMAPPED || type == UC_MEM_WRITE_PROT;
  uint32_t pc = 0;
  stamp(a, static_cast<uint32_t>(size), store, &pc);
  std::string what;
  if (type == UC_MEM_WRITE_PROT && a < FLASH_SIZE) {
    what = "write to flash at " + hex32(a) + " (" + std::to_string(size) + " bytes, value " +
           hex32(static_cast<uint32_t>(value)) + ")";
  } else if (type == UC_MEM_FETCH_UNMAPPED || type == UC_MEM_FETCH_PROT) {
    what = "instruction fetch from " + hex32(a) + ", outside flash and SRAM";
    uc_reg_read(engine_->uc, UC_ARM_REG_PC, &pc);
  } else {
    what = std::string(store ? "write of " : "read of ") + hex32(a) + " (" + std::to_string(size) +
           " bytes), not modelled";
  }
  fail(what + " [at PC " + hex32(pc) + "]");
}

void Core::exception(uint32_t intno) {
  uint32_t pc = 0;
  uc_reg_read(engine_->uc, UC_ARM_REG_PC, &pc);
  if (intno == EXCEPTION_BKPT && on_bkpt_ && bkpt_halt(pc)) return;
  fail("the core took exception " + std::to_string(intno) +
       " (SVC, BKPT or an undefined instruction) near PC " + hex32(pc));
}

// A BKPT instruction under a debugger: the core halts with PC at it. The engine reports the
// exception with PC at the BKPT or past it; the instruction before PC that is a BKPT is it.
bool Core::bkpt_halt(uint32_t pc) {
  uint16_t at = 0, before = 0;
  uc_mem_read(engine_->uc, pc, &at, 2);
  uc_mem_read(engine_->uc, pc - 2, &before, 2);
  const uint32_t bkpt = (at & 0xFF00U) == 0xBE00U ? pc : pc - 2;
  if ((bkpt == pc ? at : before) >> 8 != 0xBEU) return false;
  if (!on_bkpt_()) return false;
  set_reg(CoreRegister::PC, bkpt);
  bkpt_halted_ = true;
  bkpt_pc_ = bkpt;
  halt_now();
  return true;
}

void Core::kill(const std::string& why) {
  if (!stopping_) cut_short_ = true;
  fail(why);
}

void Core::end(RunEnd why) {
  if (stopping_) return;
  stopping_ = true;
  end_ = why;
  uc_emu_stop(engine_->uc);
}

void Core::fail(const std::string& why) {
  if (stopping_) return;
  stopping_ = true;
  end_ = RunEnd::Error;
  error_ = why;
  uc_emu_stop(engine_->uc);
}

// --- registers and memory ------------------------------------------------------------------------

uint32_t Core::reg(CoreRegister r) const {
  uint32_t v = 0;
  uc_reg_read(engine_->uc, ENGINE_REGISTERS[static_cast<int>(r)], &v);
  return v;
}

bool Core::set_reg(CoreRegister r, uint32_t value) {
  return uc_reg_write(engine_->uc, ENGINE_REGISTERS[static_cast<int>(r)], &value) == UC_ERR_OK;
}

RegisterSnapshot Core::registers() const {
  uint32_t v[17];
  void* ptrs[17];
  for (int i = 0; i < 17; ++i)
    ptrs[i] = &v[i];
  uc_reg_read_batch(engine_->uc, const_cast<int*>(WATCHED_REGISTERS), ptrs, 17);
  RegisterSnapshot c;
  for (int i = 0; i < 16; ++i)
    c.r[i] = v[i];
  c.nzcv = v[16] & 0xF0000000U;
  return c;
}

bool Core::read_memory(uint32_t address, void* out, uint32_t size) const {
  return in_ram_or_flash(address, size) &&
         uc_mem_read(engine_->uc, address, out, size) == UC_ERR_OK;
}

bool Core::write_memory(uint32_t address, const void* bytes, uint32_t size) {
  return in_ram_or_flash(address, size) &&
         uc_mem_write(engine_->uc, address, bytes, size) == UC_ERR_OK;
}

void Core::code_changed(uint32_t address, uint32_t size) {
  // The costs of every block that holds a changed byte (or the two after it: a block's last
  // instruction may be 32 bits) go, and with them the engine's translation of that code. Bytes
  // no block holds were never run: no translation of them exists (a debugger's write to data,
  // a store it undoes). The block under way and the one before it stay alive until the core
  // next halts or resets (they may be among those dropped).
  const uint64_t end = uint64_t{address} + size;
  bool dropped = false;
  for (auto it = blocks_.begin(); it != blocks_.end();) {
    const uint64_t first = it->first.first;
    if (first < end && first + it->first.second + 2 > address) {
      retired_.push_back(std::move(it->second));
      it = blocks_.erase(it);
      dropped = true;
    } else {
      ++it;
    }
  }
  if (!dropped) return;
  std::fill(flash_blocks_.begin(), flash_blocks_.end(), nullptr);
  std::fill(sram_blocks_.begin(), sram_blocks_.end(), nullptr);
  forget_translations(address, size);
}

// --- reset, running, halting ---------------------------------------------------------------------

void Core::reset() {
  soc_.reset(cycles_);
  uint32_t sp = 0, entry = 0;
  uc_mem_read(engine_->uc, 0, &sp, 4);
  uc_mem_read(engine_->uc, 4, &entry, 4);
  set_reg(CoreRegister::SP, sp & ~3U);
  set_reg(CoreRegister::PC, entry & ~1U);
  set_reg(CoreRegister::PRIMASK, 0);
  set_reg(CoreRegister::CONTROL, 0);
  // The CPU clock is the boot clock again: the limit's cycle moves with it.
  stop_hz_ = soc_.clock().hz();
  stop_cycle_ = end_ns_ == UINT64_MAX ? UINT64_MAX : soc_.clock().cycle_at_ns(end_ns_);
  cur_ = nullptr;
  prev_ = nullptr;
  cursor_ = 0;
  retired_.clear();
  interrupt();
}

bool Core::resume() {
  if (stopping_) return true;
  uint32_t pc = reg(CoreRegister::PC);
  halting_ = false;
  block_halt_ = false;
  bkpt_halted_ = false;
  access_halted_ = false;
  const uc_err e = uc_emu_start(engine_->uc, pc | 1U, 0, 0, 0);
  if (stopping_) return true;
  if (halting_) {
    if (block_halt_) set_reg(CoreRegister::PC, block_halt_pc_ | 1U);
    if (bkpt_halted_) set_reg(CoreRegister::PC, bkpt_pc_);
    if (access_halted_) set_reg(CoreRegister::PC, access_halt_pc_ | 1U);
    settle();
    return false;
  }
  pc = reg(CoreRegister::PC);
  stopping_ = true;
  end_ = RunEnd::Error;
  error_ = e != UC_ERR_OK
               ? std::string("the core stopped: ") + uc_strerror(e) + " near PC " + hex32(pc)
               : "the core stopped at PC " + hex32(pc);
  return true;
}

void Core::halt_now() {
  if (stopping_) return;
  halting_ = true;
  uc_emu_stop(engine_->uc);
}

// After a halt inside a block: the block was costed whole when it was entered, so time goes back
// to the halting instruction, and the rest of the block is costed again when it runs. The branch
// into the block was paid on entry, so the resumed part pays none.
void Core::settle() {
  const uint32_t pc = reg(CoreRegister::PC);
  if (cur_ != nullptr) {
    for (uint32_t k = 0; k < cur_->instructions.size(); ++k) {
      if (cur_->instructions[k].address == pc) {
        cycles_ = block_start_ + cur_->instructions[k].cycles_before;
        instructions_ = instructions_ - cur_->instruction_count + k;
        break;
      }
    }
  }
  cur_ = nullptr;
  prev_ = nullptr;
  cursor_ = 0;
  retired_.clear();
  // What an observer watched is broken off: the halted block has been recorded as entered, and
  // a debugger may change registers and memory before the core goes on.
  interrupt();
}

// --- hooks ---------------------------------------------------------------------------------------

std::optional<Core::HookId> Core::add_code_hook(uint32_t first, uint32_t last, CodeHook hook) {
  auto h = std::make_unique<Hook>();
  h->code = std::move(hook);
  h->first = first;
  h->last = last;
  if (uc_hook_add(engine_->uc, &h->handle, UC_HOOK_CODE, reinterpret_cast<void*>(&CoreHooks::code),
                  h.get(), first, last) != UC_ERR_OK) {
    return std::nullopt;
  }
  const HookId id = h->handle;
  mark(*h, +1);
  hooks_[id] = std::move(h);
  return id;
}

std::optional<Core::HookId> Core::add_access_hook(bool loads, bool stores, uint32_t first,
                                                  uint32_t last, AccessHook hook) {
  const int type = (loads ? UC_HOOK_MEM_READ : 0) | (stores ? UC_HOOK_MEM_WRITE : 0);
  if (type == 0) return std::nullopt;
  auto h = std::make_unique<Hook>();
  h->access = std::move(hook);
  h->first = first;
  h->last = last;
  h->loads = loads;
  h->stores = stores;
  h->soc = &soc_;
  if (uc_hook_add(engine_->uc, &h->handle, type, reinterpret_cast<void*>(&CoreHooks::access),
                  h.get(), first, last) != UC_ERR_OK) {
    return std::nullopt;
  }
  const HookId id = h->handle;
  hooks_[id] = std::move(h);
  ++access_hooks_;
  return id;
}

void Core::remove_hook(HookId id) {
  const auto it = hooks_.find(id);
  if (it == hooks_.end()) return;
  if (it->second->enabled) mark(*it->second, -1);
  if (it->second->access) --access_hooks_;
  uc_hook_del(engine_->uc, it->second->handle);
  hooks_.erase(it);
}

void Core::enable_hook(HookId id, bool on) {
  const auto it = hooks_.find(id);
  if (it == hooks_.end() || it->second->enabled == on) return;
  it->second->enabled = on;
  mark(*it->second, on ? +1 : -1);
}

// A code hook over a range (not every instruction) marks its halfwords while enabled: no loop
// that holds one is skipped.
void Core::mark(const Hook& h, int by) {
  if (!h.code || h.first > h.last) return;
  for (uint64_t a = h.first & ~1U; a <= h.last; a += 2) {
    uint16_t* m = nullptr;
    if (a < FLASH_SIZE) m = &flash_hooked_[a / 2];
    if (a - SRAM_BASE < SRAM_SIZE) m = &sram_hooked_[(a - SRAM_BASE) / 2];
    if (m != nullptr) *m = static_cast<uint16_t>(*m + by);
  }
}

bool Core::hooked(uint32_t address, uint32_t size) const {
  for (uint64_t a = address & ~1U; a < uint64_t{address} + size; a += 2) {
    if (a < FLASH_SIZE && flash_hooked_[a / 2] != 0) return true;
    if (a - SRAM_BASE < SRAM_SIZE && sram_hooked_[(a - SRAM_BASE) / 2] != 0) return true;
  }
  return false;
}

void Core::forget_translations(uint32_t address, uint32_t size) {
  ++translations_dropped_;
  uc_ctl_remove_cache(engine_->uc, address, static_cast<uint64_t>(address) + size);
}

}  // namespace pondus::emu
