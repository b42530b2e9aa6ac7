#include "emu/machine.h"

#include <unicorn/unicorn.h>

#include <cstring>
#include <deque>
#include <stdexcept>

#include "emu/fault.h"
#include "emu/soc_map.h"
#include "tools/common/reading_lines.h"

namespace pondus::emu {

using namespace map;

namespace {

constexpr uint32_t SRAM_CODE_SIZE = 0x1000;
constexpr uint32_t PAINT = 0x5A17C3E9;  // SRAM contents at reset: what no code writes by chance

struct Region {
  uint32_t base, size;
};
// The peripheral windows; the models decide register by register inside them.
constexpr Region MMIO_REGIONS[] = {
    {SFLASH_BASE, SFLASH_SIZE}, {PERI_BASE, 0x1000},  {HSIOM_BASE, 0x1000},
    {GPIO_BASE, 0x1000},        {SRSS_BASE, 0x10000}, {CPUSS_BASE, 0x1000},
    {SCB0_BASE, 0x1000},        {SCS_BASE, 0x1000},  // the core's system control space: SysTick
};

void check(uc_err e, const char* what) {
  if (e != UC_ERR_OK) throw std::runtime_error(std::string(what) + ": " + uc_strerror(e));
}

}  // namespace

struct Machine::Impl {
  Impl(const ElfImage& image, Wires* wires, Uart::Sink sink, const MachineOptions& o)
      : opt(o), soc(wires, std::move(sink)) {
    check(uc_open(UC_ARCH_ARM, UC_MODE_THUMB, &engine.uc), "uc_open");
    uc = engine.uc;
    check(uc_ctl_set_cpu_model(uc, UC_CPU_ARM_CORTEX_M0), "Cortex-M0 model");
    check(uc_mem_map(uc, FLASH_BASE, FLASH_SIZE, UC_PROT_READ | UC_PROT_EXEC), "map flash");
    // SRAM: code may run from its first 4 KB (the RAM functions sit right after the vector
    // table); the rest is data only, which keeps stack and heap stores on the fast path.
    check(uc_mem_map(uc, SRAM_BASE, SRAM_CODE_SIZE, UC_PROT_ALL), "map SRAM");
    check(uc_mem_map(uc, SRAM_BASE + SRAM_CODE_SIZE, SRAM_SIZE - SRAM_CODE_SIZE,
                     UC_PROT_READ | UC_PROT_WRITE),
          "map SRAM");
    for (const Region& r : MMIO_REGIONS) {
      tags.push_back(std::make_unique<RegionTag>(RegionTag{this, r.base}));
      check(uc_mmio_map(uc, r.base, r.size, &Impl::mmio_read, tags.back().get(), &Impl::mmio_write,
                        tags.back().get()),
            "map peripherals");
    }
    std::vector<uint32_t> paint(SRAM_SIZE / 4, PAINT);
    check(uc_mem_write(uc, SRAM_BASE, paint.data(), SRAM_SIZE), "paint SRAM");

    bool vectors = false;
    for (const ElfSegment& s : image.segments()) {
      if (s.load_address + s.bytes.size() > FLASH_SIZE) {
        throw std::runtime_error("the image has bytes outside flash at " + hex32(s.load_address));
      }
      check(uc_mem_write(uc, s.load_address, s.bytes.data(), s.bytes.size()), "load image");
      if (s.load_address == 0 && s.bytes.size() >= 8) vectors = true;
    }
    if (!vectors) throw std::runtime_error("the image has no vector table at flash address 0");

    auto sym = [&](const char* name) -> std::optional<uint32_t> {
      auto v = image.value_of(name);
      if (v) *v &= ~1U;
      return v;
    };
    main_addr = sym("main").value_or(UINT32_MAX);
    // The board services have C++ linkage: CyDelay(uint32) is _Z7CyDelaym.
    cydelay_addr = sym("_Z7CyDelaym").value_or(sym("CyDelay").value_or(UINT32_MAX));
    fault_addr = sym("pondus_fault_halt").value_or(UINT32_MAX);
    heap_start = sym("__heap_start").value_or(0);
    heap_end = sym("__heap_end").value_or(0);
    stack_limit = sym("__stack_limit").value_or(0);
    stack_top = sym("__stack_top").value_or(SRAM_BASE + SRAM_SIZE);
    for (const ElfSection& s : image.sections()) {
      const bool sram = s.allocated() && s.addr >= SRAM_BASE && s.addr < SRAM_BASE + SRAM_SIZE;
      if (sram && s.name != ".heap" && s.name != ".stack") static_ram += s.size;
    }

    uc_hook h;
    check(uc_hook_add(uc, &h, UC_HOOK_BLOCK, reinterpret_cast<void*>(&Impl::on_block), this, 1, 0),
          "block hook");
    check(uc_hook_add(uc, &h, UC_HOOK_MEM_INVALID, reinterpret_cast<void*>(&Impl::on_invalid), this,
                      1, 0),
          "memory hook");
    check(uc_hook_add(uc, &h, UC_HOOK_INTR, reinterpret_cast<void*>(&Impl::on_intr), this, 1, 0),
          "interrupt hook");

    soc.uart().on_queue([this](char c) { on_console(c); });
    flash_blocks.resize(FLASH_SIZE / 2, nullptr);
    sram_blocks.resize(SRAM_SIZE / 2, nullptr);
  }

  struct RegionTag {
    Impl* m;
    uint32_t base;
  };
  struct Engine {
    uc_engine* uc = nullptr;
    ~Engine() {
      if (uc != nullptr) uc_close(uc);
    }
  };

  // --- blocks and time ---------------------------------------------------------------------
  Block* block_at(uint32_t address, uint32_t size) {
    Block** slot = nullptr;
    if (address < FLASH_SIZE) slot = &flash_blocks[address / 2];
    if (address - SRAM_BASE < SRAM_SIZE) slot = &sram_blocks[(address - SRAM_BASE) / 2];
    if (slot != nullptr && *slot != nullptr && (*slot)->size == size) return *slot;
    std::vector<uint8_t> code(size + 2, 0);
    if (uc_mem_read(uc, address, code.data(), size + 2) != UC_ERR_OK) {
      uc_mem_read(uc, address, code.data(), size);
    }
    blocks.push_back(std::make_unique<Block>(cost_block(address, code, size, opt.table)));
    Block* b = blocks.back().get();
    if (slot != nullptr) *slot = b;
    return b;
  }

  static void on_block(uc_engine*, uint64_t address, uint32_t size, void* user) {
    static_cast<Impl*>(user)->block(static_cast<uint32_t>(address), size);
  }

  void block(uint32_t address, uint32_t size) {
    if (prev != nullptr && (address != prev->fallthrough || prev->ends_in_jump)) {
      cycles += prev->taken_extra;
      if (address < FLASH_SIZE) cycles += opt.flash_branch_stall;
    }
    Block* b = block_at(address, size);
    cur = b;
    cursor = 0;
    block_start = cycles;
    cycles += b->cycles;
    instructions += b->instruction_count;
    prev = b;

    if (address == cydelay_return && cydelay_armed) {
      cydelay_armed = false;
      result.cydelay_cycles = block_start - cydelay_entry;
    }
    if (address == main_addr && !result.config.taken) snapshot();
    if (address == cydelay_addr && !result.cydelay_cycles && !cydelay_armed) {
      uint32_t r0 = 0, lr = 0;
      uc_reg_read(uc, UC_ARM_REG_R0, &r0);
      uc_reg_read(uc, UC_ARM_REG_LR, &lr);
      if (r0 == 100) {
        cydelay_armed = true;
        cydelay_entry = block_start;
        cydelay_return = lr & ~1U;
        result.cydelay_ms = r0;
      }
    }
    if (address == fault_addr) {
      uint32_t lr = 0, sp = 0, at_sp = 0;
      uc_reg_read(uc, UC_ARM_REG_LR, &lr);
      uc_reg_read(uc, UC_ARM_REG_SP, &sp);
      uc_mem_read(uc, sp, &at_sp, 4);
      fail("the core stopped in pondus_fault_halt (LR " + hex32(lr) + ", word at SP " +
           hex32(at_sp) + ")");
    }
    if (cycles >= stop_cycle) {
      if (soc.clock().hz() != stop_hz) {
        stop_hz = soc.clock().hz();
        stop_cycle = opt.end_ns == UINT64_MAX ? UINT64_MAX : soc.clock().cycle_at_ns(opt.end_ns);
      }
      if (cycles >= stop_cycle) finish(RunResult::End::Seconds);
    }
  }

  // The instruction of the current block that made a peripheral access at `address`, and the
  // cycle of its data phase. Several candidates of the right kind: the one whose operands,
  // read from the core now, form this address.
  uint64_t stamp(uint32_t address, uint32_t size, bool store, uint32_t* pc) {
    if (cur == nullptr) {
      *pc = 0;
      return cycles;
    }
    const Block& b = *cur;
    auto kind_fits = [&](const Instruction& in) {
      const bool multiple =
          in.mem.access == Access::LoadMultiple || in.mem.access == Access::StoreMultiple;
      const bool is_store =
          in.mem.access == Access::Store || in.mem.access == Access::StoreMultiple;
      return is_store == store && (multiple ? size == 4 : in.mem.size == size);
    };
    int found = -1, fits = 0;
    for (size_t k = cursor; k < b.mem_candidates.size(); ++k) {
      if (kind_fits(b.instructions[b.mem_candidates[k]])) {
        if (found < 0) found = static_cast<int>(k);
        ++fits;
      }
    }
    if (fits > 1) {
      uint32_t regs[8];
      for (int r = 0; r < 8; ++r)
        uc_reg_read(uc, UC_ARM_REG_R0 + r, &regs[r]);
      for (size_t k = cursor; k < b.mem_candidates.size(); ++k) {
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
      return block_start;
    }
    const Instruction& in = b.instructions[b.mem_candidates[found]];
    const bool multiple = in.mem.registers != 0;
    cursor = multiple ? static_cast<size_t>(found) : static_cast<size_t>(found) + 1;
    *pc = in.address;
    return block_start + in.cycles_before + 1;
  }

  static uint64_t mmio_read(uc_engine*, uint64_t offset, unsigned size, void* user) {
    auto* tag = static_cast<RegionTag*>(user);
    return tag->m->bus_read(tag->base + static_cast<uint32_t>(offset), size);
  }
  static void mmio_write(uc_engine*, uint64_t offset, unsigned size, uint64_t value, void* user) {
    auto* tag = static_cast<RegionTag*>(user);
    tag->m->bus_write(tag->base + static_cast<uint32_t>(offset), size,
                      static_cast<uint32_t>(value));
  }

  uint32_t bus_read(uint32_t address, uint32_t size) {
    uint32_t pc = 0;
    const uint64_t at = stamp(address, size, false, &pc);
    if (stopping) return 0;
    try {
      const uint32_t v = soc.read(address, size, at);
      if (soc.gpio().polled_after_exhaustion()) finish(RunResult::End::CodesUsedUp);
      return v;
    } catch (const Fault& f) {
      fail(std::string(f.what()) + " [read at PC " + hex32(pc) + "]");
      return 0;
    }
  }

  void bus_write(uint32_t address, uint32_t size, uint32_t value) {
    uint32_t pc = 0;
    const uint64_t at = stamp(address, size, true, &pc);
    if (stopping) return;
    try {
      soc.write(address, size, value, at);
    } catch (const Fault& f) {
      fail(std::string(f.what()) + " [write at PC " + hex32(pc) + "]");
    }
  }

  static bool on_invalid(uc_engine*, uc_mem_type type, uint64_t address, int size, int64_t value,
                         void* user) {
    auto* m = static_cast<Impl*>(user);
    const uint32_t a = static_cast<uint32_t>(address);
    const bool store = type == UC_MEM_WRITE_UNMAPPED || type == UC_MEM_WRITE_PROT;
    uint32_t pc = 0;
    m->stamp(a, static_cast<uint32_t>(size), store, &pc);
    std::string what;
    if (type == UC_MEM_WRITE_PROT && a < FLASH_SIZE) {
      what = "write to flash at " + hex32(a) + " (" + std::to_string(size) + " bytes, value " +
             hex32(static_cast<uint32_t>(value)) + ")";
    } else if (type == UC_MEM_FETCH_UNMAPPED || type == UC_MEM_FETCH_PROT) {
      what = "instruction fetch from " + hex32(a) + ", outside flash and SRAM";
      uc_reg_read(m->uc, UC_ARM_REG_PC, &pc);
    } else {
      what = std::string(store ? "write of " : "read of ") + hex32(a) + " (" +
             std::to_string(size) + " bytes), not modelled";
    }
    m->fail(what + " [at PC " + hex32(pc) + "]");
    return false;
  }

  static void on_intr(uc_engine* uc, uint32_t intno, void* user) {
    auto* m = static_cast<Impl*>(user);
    uint32_t pc = 0;
    uc_reg_read(uc, UC_ARM_REG_PC, &pc);
    m->fail("the core took exception " + std::to_string(intno) +
            " (SVC, BKPT or an undefined instruction) near PC " + hex32(pc));
  }

  // --- console, end conditions, memory ------------------------------------------------------
  void on_console(char c) {
    if (reading_lines.feed(c)) {
      ++result.readings;
      if (result.readings == opt.memory_checkpoint) result.memory_at_checkpoint = marks();
      if (opt.readings != 0 && result.readings >= opt.readings) finish(RunResult::End::Readings);
    }
  }

  MemoryMarks marks() {
    MemoryMarks m;
    if (heap_end > heap_start) {
      std::vector<uint32_t> heap((heap_end - heap_start) / 4);
      uc_mem_read(uc, heap_start, heap.data(), heap.size() * 4);
      for (size_t i = heap.size(); i-- > 0;) {
        if (heap[i] != PAINT) {
          m.heap_peak_bytes = static_cast<uint32_t>((i + 1) * 4);
          break;
        }
      }
    }
    if (stack_top > stack_limit && stack_limit != 0) {
      std::vector<uint32_t> stack((stack_top - stack_limit) / 4);
      uc_mem_read(uc, stack_limit, stack.data(), stack.size() * 4);
      for (size_t i = 0; i < stack.size(); ++i) {
        if (stack[i] != PAINT) {
          m.stack_peak_bytes = static_cast<uint32_t>((stack.size() - i) * 4);
          m.stack_overflowed = i == 0;
          break;
        }
      }
    }
    return m;
  }

  void snapshot() {
    ConfigSnapshot& s = result.config;
    s.taken = true;
    const Clocks& c = soc.clocks();
    s.cpu_hz = c.cpu_hz();
    s.clk_select = c.clk_select();
    s.imo_config = c.imo_config();
    s.trim1 = c.trim1();
    s.trim2 = c.trim2();
    s.bg_trim4 = c.bg_trim4();
    s.bg_trim5 = c.bg_trim5();
    s.flash_ctl = c.flash_ctl();
    s.cpuss_config = c.vect_in_ram() ? 1 : 0;
    s.port0 = soc.gpio().port(0);
    s.port2 = soc.gpio().port(2);
    s.div16_ctl0 = soc.peri().div16_ctl(0);
    s.pclk_ctl1 = soc.peri().pclk_ctl(PERI_PCLK_SLOT_SCB0);
    s.scb_ctrl = soc.uart().ctrl();
    uc_reg_read(uc, UC_ARM_REG_PRIMASK, &s.primask);
    s.ram_vectors.resize(VECTOR_COUNT);
    uc_mem_read(uc, SRAM_BASE, s.ram_vectors.data(), VECTOR_COUNT * 4);
  }

  void finish(RunResult::End end) {
    if (stopping) return;
    stopping = true;
    result.end = end;
    uc_emu_stop(uc);
  }

  void fail(const std::string& why) {
    if (stopping) return;
    stopping = true;
    result.end = RunResult::End::Error;
    result.error = why;
    uc_emu_stop(uc);
  }

  RunResult run() {
    uint32_t sp = 0, reset = 0;
    uc_mem_read(uc, 0, &sp, 4);
    uc_mem_read(uc, 4, &reset, 4);
    uc_reg_write(uc, UC_ARM_REG_SP, &sp);
    stop_hz = soc.clock().hz();
    stop_cycle = opt.end_ns == UINT64_MAX ? UINT64_MAX : soc.clock().cycle_at_ns(opt.end_ns);
    const uc_err e = uc_emu_start(uc, reset | 1U, 0, 0, 0);
    if (!stopping) {
      uint32_t pc = 0;
      uc_reg_read(uc, UC_ARM_REG_PC, &pc);
      result.end = RunResult::End::Error;
      result.error = e != UC_ERR_OK ? std::string("the core stopped: ") + uc_strerror(e) +
                                          " near PC " + hex32(pc)
                                    : "the core stopped at PC " + hex32(pc);
    }
    soc.uart().flush();
    result.cycles = cycles;
    result.instructions = instructions;
    result.device_ns = soc.clock().ns(cycles);
    result.memory = marks();
    result.static_ram_bytes = static_ram;
    return result;
  }

  MachineOptions opt;
  Soc soc;
  Engine engine;
  uc_engine* uc = nullptr;
  std::vector<std::unique_ptr<RegionTag>> tags;
  std::vector<std::unique_ptr<Block>> blocks;
  std::vector<Block*> flash_blocks, sram_blocks;
  Block* cur = nullptr;
  Block* prev = nullptr;
  size_t cursor = 0;
  uint64_t cycles = 0, block_start = 0, instructions = 0;
  uint64_t stop_cycle = UINT64_MAX;
  uint32_t stop_hz = 0;
  bool stopping = false;
  uint32_t main_addr, cydelay_addr, fault_addr;
  uint32_t heap_start, heap_end, stack_limit, stack_top;
  uint32_t static_ram = 0;
  bool cydelay_armed = false;
  uint64_t cydelay_entry = 0;
  uint32_t cydelay_return = 0;
  tools::ReadingLines reading_lines;
  RunResult result;
};

Machine::Machine(const ElfImage& image, Wires* wires, Uart::Sink sink,
                 const MachineOptions& options)
    : impl_(std::make_unique<Impl>(image, wires, std::move(sink), options)) {}
Machine::~Machine() = default;
RunResult Machine::run() {
  return impl_->run();
}
Soc& Machine::soc() {
  return impl_->soc;
}

}  // namespace pondus::emu
