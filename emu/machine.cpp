#include "emu/machine.h"

#include <unicorn/unicorn.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <deque>
#include <stdexcept>

#include "emu/fault.h"
#include "emu/loop_skip.h"
#include "emu/soc_map.h"

namespace pondus::emu {

using namespace map;

namespace {

constexpr uint32_t SRAM_CODE_SIZE = 0x1000;
constexpr uint32_t BOOT_ROM_BASE = 0x1000'0000;  // the system ROM (SROM) window
constexpr uint32_t BOOT_ROM_SIZE = 0x1'0000;
constexpr uint32_t EXCEPTION_BKPT = 7;  // the engine's number for a BKPT instruction
// Where the firmware samples DOUT (P2[4]): the port's pin-state register.
constexpr uint32_t DOUT_PS = GPIO_BASE + 2 * GPIO_PORT_STRIDE + GPIO_PRT_PS;
constexpr uint32_t DOUT_PIN = Gpio::DOUT_PIN;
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

// A watched loop iteration longer than this many blocks is not a busy wait worth skipping.
constexpr size_t WATCH_BLOCKS_MAX = 48;
// Iterations skipped at most at once (the flags are checked iteration by iteration).
constexpr uint64_t SKIP_MAX = uint64_t{1} << 26;

constexpr int CORE_REGISTER_IDS[17] = {
    UC_ARM_REG_R0,  UC_ARM_REG_R1, UC_ARM_REG_R2, UC_ARM_REG_R3, UC_ARM_REG_R4,  UC_ARM_REG_R5,
    UC_ARM_REG_R6,  UC_ARM_REG_R7, UC_ARM_REG_R8, UC_ARM_REG_R9, UC_ARM_REG_R10, UC_ARM_REG_R11,
    UC_ARM_REG_R12, UC_ARM_REG_SP, UC_ARM_REG_LR, UC_ARM_REG_PC, UC_ARM_REG_CPSR};

void check(uc_err e, const char* what) {
  if (e != UC_ERR_OK) throw std::runtime_error(std::string(what) + ": " + uc_strerror(e));
}

}  // namespace

struct Machine::Impl {
  Impl(const ElfImage& image, Wires* wires, Uart::Sink sink, const MachineOptions& o)
      : opt(o), soc(wires, std::move(sink)), wires(wires) {
    soc.set_imo_error_ppm(o.imo_error_ppm);
    check(uc_open(UC_ARCH_ARM, UC_MODE_THUMB, &engine.uc), "uc_open");
    uc = engine.uc;
    check(uc_ctl_set_cpu_model(uc, UC_CPU_ARM_CORTEX_M0), "Cortex-M0 model");
    if (opt.flash != nullptr) {
      check(uc_mem_map_ptr(uc, FLASH_BASE, FLASH_SIZE, UC_PROT_READ | UC_PROT_EXEC, opt.flash),
            "map flash");
    } else {
      check(uc_mem_map(uc, FLASH_BASE, FLASH_SIZE, UC_PROT_READ | UC_PROT_EXEC), "map flash");
    }
    if (!opt.boot_rom.empty()) {
      check(uc_mem_map(uc, BOOT_ROM_BASE, BOOT_ROM_SIZE, UC_PROT_READ | UC_PROT_EXEC), "map ROM");
      check(uc_mem_write(uc, BOOT_ROM_BASE, opt.boot_rom.data(),
                         std::min<size_t>(opt.boot_rom.size(), BOOT_ROM_SIZE)),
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
      tags.push_back(std::make_unique<RegionTag>(RegionTag{this, r.base}));
      check(uc_mmio_map(uc, r.base, r.size, &Impl::mmio_read, tags.back().get(), &Impl::mmio_write,
                        tags.back().get()),
            "map peripherals");
    }
    std::vector<uint32_t> paint(SRAM_SIZE / 4, PAINT);
    check(uc_mem_write(uc, SRAM_BASE, paint.data(), SRAM_SIZE), "paint SRAM");

    bool vectors = opt.flash != nullptr;  // the chip's flash holds what was programmed
    for (const ElfSegment& s :
         opt.flash != nullptr ? std::vector<ElfSegment>{} : image.segments()) {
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
    flash_backoff.resize(FLASH_SIZE / 2);
    sram_backoff.resize(SRAM_SIZE / 2);
    fast = opt.fast_paths;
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
      if (address < FLASH_SIZE) {
        cycles += opt.flash_branch_stall;
        ++flash_jumps;
      }
    }
    if (fast) watch_loop(address, size);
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
      if (cycles >= stop_cycle) limit_reached();
    }
    // A debugger asked the running core to stop: it halts before this block runs. The engine
    // does not report that block's start as PC (it gives the start of a block it ran earlier),
    // so the block is kept and PC set to it once the engine has returned; should the engine
    // still enter a block after this one, the halt moves there.
    if (block_halt) {
      block_halt_pc = address;
      uc_emu_stop(uc);
    } else if (stop_request.load(std::memory_order_relaxed)) {
      stop_request.store(false, std::memory_order_relaxed);
      if (!stopping) {
        block_halt = true;
        block_halt_pc = address;
      }
      stop_for_debugger();
    }
  }

  // --- fast paths: exact fast-forward of repeating loops -------------------------------------
  // A backward branch makes its target a loop head; the machine watches one iteration from
  // there (every block's entry registers and every peripheral read) and, when loop_skip proves
  // the iterations repeat, skips as many as stay identical: until a read value may change, the
  // flags of an induction compare would differ, or the run's time limit is near.
  struct Backoff {
    uint16_t wait = 0;  // backward entries to let pass before watching again
    uint8_t failures = 0;
  };
  struct PeripheralRead {
    uint32_t address, size;
    uint64_t cycle;
  };
  struct Watch {
    bool on = false;
    uint32_t head = 0;
    uint64_t start_cycle = 0, start_instructions = 0;
    WatchedIteration it;
    std::vector<PeripheralRead> reads;
  };

  CoreRegisters core() {
    uint32_t v[17];
    void* ptrs[17];
    for (int i = 0; i < 17; ++i)
      ptrs[i] = &v[i];
    uc_reg_read_batch(uc, const_cast<int*>(CORE_REGISTER_IDS), ptrs, 17);
    CoreRegisters c;
    for (int i = 0; i < 16; ++i)
      c.r[i] = v[i];
    c.nzcv = v[16] & 0xF0000000U;
    return c;
  }

  Backoff* backoff_at(uint32_t address) {
    if (address < FLASH_SIZE) return &flash_backoff[address / 2];
    if (address - SRAM_BASE < SRAM_SIZE) return &sram_backoff[(address - SRAM_BASE) / 2];
    return nullptr;
  }

  bool special(uint32_t address) const {
    return address == main_addr || address == cydelay_addr || address == cydelay_return ||
           address == fault_addr;
  }

  void watch_loop(uint32_t address, uint32_t size) {
    if (stopping) return;
    if (watch.on) {
      if (address == watch.head) {
        end_watch();
      } else if (watch.it.blocks.size() >= WATCH_BLOCKS_MAX || special(address)) {
        watch.on = false;
        return;
      } else {
        watch.it.blocks.push_back(WatchedBlock{address, size, core()});
        return;
      }
    } else if (prev == nullptr || address > prev->address) {
      return;
    }
    if (special(address)) return;
    Backoff* bo = backoff_at(address);
    if (bo == nullptr) return;
    if (bo->wait > 0) {
      --bo->wait;
      return;
    }
    watch.on = true;
    watch.head = address;
    watch.start_cycle = cycles;
    watch.start_instructions = instructions;
    watch.it.blocks.assign(1, WatchedBlock{address, size, core()});
    watch.reads.clear();
  }

  void watch_failed() {
    Backoff* bo = backoff_at(watch.head);
    if (bo->failures < 12) ++bo->failures;
    bo->wait = static_cast<uint16_t>((1U << bo->failures) - 1);
  }

  // At the head's next entry: summarise the watched iteration and skip what repeats.
  void end_watch() {
    watch.on = false;
    watch.it.after = core();
    const LoopSummary s = summarize(watch.it, [this](uint32_t a, void* out, uint32_t n) {
      const bool mapped = a < FLASH_SIZE
                              ? a + n <= FLASH_SIZE
                              : a - SRAM_BASE < SRAM_SIZE && a - SRAM_BASE + n <= SRAM_SIZE;
      return mapped && uc_mem_read(uc, a, out, n) == UC_ERR_OK;
    });
    if (!s.ok) {
      watch_failed();
      return;
    }
    backoff_at(watch.head)->failures = 0;
    const uint64_t period = cycles - watch.start_cycle;
    if (period == 0) return;
    // Iteration j after the watched one (j = 1 is the one about to start) starts at
    // start_cycle + j * period; each of its checks of the run's time limit comes before the
    // start of iteration j + 1, and each of its reads at the watched read's offset.
    uint64_t n = SKIP_MAX;
    if (stop_cycle != UINT64_MAX) {
      if (cycles >= stop_cycle) return;
      n = std::min(n, (stop_cycle - 1 - cycles) / period);
    }
    for (const PeripheralRead& r : watch.reads) {
      const uint64_t until = soc.read_steady_until(r.address, r.size);
      const uint64_t first = r.cycle + period;  // the read in iteration 1
      if (until <= first) return;
      if (until != UINT64_MAX) n = std::min(n, (until - 1 - r.cycle) / period);
    }
    n = flags_hold_for(s.setters, n);
    if (n == 0) return;

    const auto k = static_cast<uint32_t>(n);
    for (int r = 0; r < 15; ++r) {
      if (s.step[r] == 0) continue;
      const uint32_t v = watch.it.after.r[r] + k * s.step[r];
      uc_reg_write(uc, CORE_REGISTER_IDS[r], &v);
    }
    for (const auto& [a, step] : s.memory_step) {
      uint32_t v = 0;
      uc_mem_read(uc, a, &v, 4);
      v += k * step;
      uc_mem_write(uc, a, &v, 4);
    }
    for (const PeripheralRead& r : watch.reads)
      soc.count_skipped_reads(r.address, n);
    cycles += n * period;
    instructions += n * (instructions - watch.start_instructions);
    result.fast_paths.skips += 1;
    result.fast_paths.iterations += n;
    result.fast_paths.cycles += n * period;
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
    if (watch.on) watch.reads.push_back(PeripheralRead{address, size, at});
    try {
      if (address == DOUT_PS && wires != nullptr && soc.gpio().pd_sck_level()) data_sample_spread();
      const uint32_t v = soc.read(address, size, at);
      if (opt.trace && address == DOUT_PS) {
        const uint32_t level = v >> DOUT_PIN & 1U;
        if (level != dout_sampled) {
          dout_sampled = level;
          opt.trace(TraceEvent{TraceEvent::Kind::DoutSample, at, soc.clock().ns(at), level});
        }
      }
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
    watch.on = false;  // a loop that writes a peripheral is not skipped
    try {
      const bool level = soc.gpio().pd_sck_level();
      const uint64_t queued = soc.uart().queued();
      soc.write(address, size, value, at);
      if (!level && soc.gpio().pd_sck_level()) flash_jumps_at_rise = flash_jumps;
      if (opt.trace) {
        const uint64_t ns = soc.clock().ns(at);
        if (soc.gpio().pd_sck_level() != level) {
          opt.trace(TraceEvent{TraceEvent::Kind::PdSck, at, ns, soc.gpio().pd_sck_level()});
        }
        if (soc.uart().queued() != queued) {
          opt.trace(TraceEvent{TraceEvent::Kind::FifoWrite, at, ns, value & 0xFFU});
        }
      }
    } catch (const Fault& f) {
      fail(std::string(f.what()) + " [write at PC " + hex32(pc) + "]");
    }
  }

  // A DOUT sample while PD_SCK is high may be a data sample: the lines judge it at every corner,
  // and the flash stalls between the rising store and this load are the part of its timing the
  // cycle estimate does not know. Each jump into flash stalls `flash_branch_stall` cycles in this
  // run; it may stall anything from none to the flash wait states the firmware set.
  void data_sample_spread() {
    const uint64_t jumps = flash_jumps - flash_jumps_at_rise;
    const uint64_t most = soc.clocks().flash_wait_states();
    const uint64_t run = opt.flash_branch_stall;
    const uint64_t hz = soc.clock().hz();
    const auto ns = [hz](uint64_t cycles) { return cycles * 1'000'000'000ULL / hz; };
    wires->sample_spread(ns(jumps * run), ns(jumps * (most > run ? most - run : 0)));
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
    if (intno == EXCEPTION_BKPT && m->opt.on_bkpt && m->bkpt_halt(pc)) return;
    m->fail("the core took exception " + std::to_string(intno) +
            " (SVC, BKPT or an undefined instruction) near PC " + hex32(pc));
  }

  // --- console, end conditions, memory ------------------------------------------------------
  void on_console(char c) {
    if (opt.on_console && opt.on_console(c)) finish(RunResult::End::Stopped);
  }

  // The device time reached the limit: the run ends unless on_limit moves the limit on.
  void limit_reached() {
    const uint64_t next = opt.on_limit ? opt.on_limit(opt.end_ns) : opt.end_ns;
    if (next <= opt.end_ns) {
      finish(RunResult::End::Seconds);
      return;
    }
    opt.end_ns = next;
    stop_cycle = opt.end_ns == UINT64_MAX ? UINT64_MAX : soc.clock().cycle_at_ns(opt.end_ns);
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

  // --- reset, running, halting -------------------------------------------------------------
  void start() {
    uint32_t sp = 0, reset = 0;
    uc_mem_read(uc, 0, &sp, 4);
    uc_mem_read(uc, 4, &reset, 4);
    uc_reg_write(uc, UC_ARM_REG_SP, &sp);
    reset &= ~1U;
    uc_reg_write(uc, UC_ARM_REG_PC, &reset);
    stop_hz = soc.clock().hz();
    stop_cycle = opt.end_ns == UINT64_MAX ? UINT64_MAX : soc.clock().cycle_at_ns(opt.end_ns);
  }

  // Runs from PC until the run ends (true) or a debugger halts the core (false).
  bool resume() {
    if (stopping) return true;
    uint32_t pc = 0;
    uc_reg_read(uc, UC_ARM_REG_PC, &pc);
    debug_stop = false;
    block_halt = false;
    bkpt_halted = false;
    const uc_err e = uc_emu_start(uc, pc | 1U, 0, 0, 0);
    if (stopping) return true;
    if (debug_stop) {
      if (block_halt) {
        const uint32_t halted = block_halt_pc | 1U;
        uc_reg_write(uc, UC_ARM_REG_PC, &halted);
      }
      if (bkpt_halted) uc_reg_write(uc, UC_ARM_REG_PC, &settle_pc);
      settle();
      return false;
    }
    uc_reg_read(uc, UC_ARM_REG_PC, &pc);
    stopping = true;
    result.end = RunResult::End::Error;
    result.error = e != UC_ERR_OK ? std::string("the core stopped: ") + uc_strerror(e) +
                                        " near PC " + hex32(pc)
                                  : "the core stopped at PC " + hex32(pc);
    return true;
  }

  // A BKPT instruction under a debugger: the core halts with PC at it. The engine reports the
  // exception with PC at the BKPT or past it; the instruction before PC that is a BKPT is it.
  bool bkpt_halt(uint32_t pc) {
    uint16_t at = 0, before = 0;
    uc_mem_read(uc, pc, &at, 2);
    uc_mem_read(uc, pc - 2, &before, 2);
    const uint32_t bkpt = (at & 0xFF00U) == 0xBE00U ? pc : pc - 2;
    if ((bkpt == pc ? at : before) >> 8 != 0xBEU) return false;
    if (!opt.on_bkpt()) return false;
    uc_reg_write(uc, UC_ARM_REG_PC, &bkpt);
    bkpt_halted = true;
    settle_pc = bkpt;
    stop_for_debugger();
    return true;
  }

  // Halts the core before the instruction it is about to run (from a hook inside resume()).
  void stop_for_debugger() {
    if (stopping) return;
    debug_stop = true;
    uc_emu_stop(uc);
  }

  // After a halt inside a block: the block was costed whole when it was entered, so time goes
  // back to the halting instruction, and the rest of the block is costed again when it runs.
  // The branch into the block was paid on entry, so the resumed part pays none.
  void settle() {
    uint32_t pc = 0;
    uc_reg_read(uc, UC_ARM_REG_PC, &pc);
    if (cur != nullptr) {
      for (uint32_t k = 0; k < cur->instructions.size(); ++k) {
        if (cur->instructions[k].address == pc) {
          cycles = block_start + cur->instructions[k].cycles_before;
          instructions = instructions - cur->instruction_count + k;
          break;
        }
      }
    }
    cur = nullptr;
    prev = nullptr;
    cursor = 0;
    // The iteration being watched is broken off: the halted block has been recorded as
    // entered, and the debugger may change registers and memory before the core goes on.
    watch.on = false;
  }

  // Code at [address, address + size) changed under a debugger: forget its costs and its
  // translation.
  void code_changed(uint32_t address, uint32_t size) {
    std::fill(flash_blocks.begin(), flash_blocks.end(), nullptr);
    std::fill(sram_blocks.begin(), sram_blocks.end(), nullptr);
    uc_ctl_remove_cache(uc, address, static_cast<uint64_t>(address) + size);
  }

  RunResult finish_run() {
    soc.uart().flush();
    result.cycles = cycles;
    result.instructions = instructions;
    result.device_ns = soc.clock().ns(cycles);
    result.memory = marks();
    result.static_ram_bytes = static_ram;
    return result;
  }

  RunResult run() {
    start();
    resume();
    return finish_run();
  }

  MachineOptions opt;
  Soc soc;
  Engine engine;
  uc_engine* uc = nullptr;
  std::vector<std::unique_ptr<RegionTag>> tags;
  std::vector<std::unique_ptr<Block>> blocks;
  std::vector<Block*> flash_blocks, sram_blocks;
  bool fast = true;
  Watch watch;
  uint32_t dout_sampled = 2;  // the DOUT level last read, for the trace (2: none yet)
  Wires* wires = nullptr;
  // Jumps into flash (taken branches, calls and returns) so far, and at PD_SCK's last rise.
  uint64_t flash_jumps = 0, flash_jumps_at_rise = 0;
  std::vector<Backoff> flash_backoff, sram_backoff;
  Block* cur = nullptr;
  Block* prev = nullptr;
  size_t cursor = 0;
  uint64_t cycles = 0, block_start = 0, instructions = 0;
  uint64_t stop_cycle = UINT64_MAX;
  uint32_t stop_hz = 0;
  bool stopping = false;
  // Under a debugger: a stop request from any thread, honoured at the next block; whether the
  // last uc_emu_start ended because the debugger halted the core. Fast paths that skip
  // instructions must stay off while `debugging` is set, or breakpoints inside them are missed.
  std::atomic<bool> stop_request{false};
  bool debug_stop = false;
  // A halt asked from the block hook: the block it halts before.
  bool block_halt = false;
  // The last resume halted at a BKPT instruction, at settle_pc.
  bool bkpt_halted = false;
  uint32_t settle_pc = 0;
  uint32_t block_halt_pc = 0;
  bool debugging = false;
  uint32_t main_addr, cydelay_addr, fault_addr;
  uint32_t heap_start, heap_end, stack_limit, stack_top;
  uint32_t static_ram = 0;
  bool cydelay_armed = false;
  uint64_t cydelay_entry = 0;
  uint32_t cydelay_return = 0;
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
MemoryMarks Machine::memory_marks() {
  return impl_->marks();
}
void Machine::set_fast_paths(bool on) {
  impl_->fast = on;
  impl_->watch.on = false;
}

bool Machine::fast_paths_option() const {
  return impl_->opt.fast_paths;
}

void Machine::debug_start() {
  impl_->debugging = true;
  impl_->start();
}
bool Machine::resume() {
  return impl_->resume();
}
bool Machine::halted_at_bkpt() const {
  return impl_->bkpt_halted;
}
void Machine::request_stop(bool stop) {
  impl_->stop_request.store(stop, std::memory_order_relaxed);
}
void Machine::stop_now() {
  impl_->stop_for_debugger();
}
bool Machine::ended() const {
  return impl_->stopping;
}
void Machine::end(const std::string& why) {
  if (!impl_->stopping) impl_->result.cut_short = true;
  impl_->fail(why);
}
RunResult Machine::finish() {
  return impl_->finish_run();
}
uc_engine* Machine::engine() {
  return impl_->uc;
}
uint64_t Machine::cycles() const {
  return impl_->cycles;
}
uint64_t Machine::instructions() const {
  return impl_->instructions;
}
uint64_t Machine::device_ns() const {
  return impl_->soc.clock().ns(impl_->cycles);
}
const RunResult& Machine::progress() const {
  return impl_->result;
}
void Machine::code_changed(uint32_t address, uint32_t size) {
  impl_->code_changed(address, size);
}
std::optional<uint32_t> Machine::peek(uint32_t address, uint32_t size) const {
  return impl_->soc.peek(address, size, impl_->cycles);
}
std::string Machine::poke(uint32_t address, uint32_t size, uint32_t value) {
  try {
    impl_->soc.write(address, size, value, impl_->cycles);
    return "";
  } catch (const Fault& f) {
    return f.what();
  }
}

}  // namespace pondus::emu
