/*
 * Observes a run of the image without changing its code. Most probes look up a symbol when
 * constructed and ask the core to call at() when that address is reached; the tracer instead
 * attaches to bus accesses. The memory marker is no observer: it fills SRAM with a known word
 * beforehand and later looks for where that word has gone. Probes must therefore be built before
 * the core runs, and their results are read from them afterwards.
 */
#include "emu/probes.h"

#include "emu/fault.h"
#include "emu/soc_map.h"

namespace pondus::emu {

using namespace map;

namespace {

// Where the firmware samples DOUT (P2[4]): the port's pin-state register.
constexpr uint32_t DOUT_PS = GPIO_BASE + 2 * GPIO_PORT_STRIDE + GPIO_PRT_PS;
constexpr uint32_t PAINT = 0x5A17C3E9;  // SRAM contents at reset: what no code writes by chance

// The address of a function or data symbol (a Thumb function's bit 0 cleared).
std::optional<uint32_t> symbol(const ElfImage& image, const char* name) {
  auto v = image.value_of(name);
  // Bit 0 of a Thumb function symbol marks the instruction set, not the location, so it has to go
  // before the value can be compared with an execution address.
  if (v) *v &= ~1U;
  return v;
}

}  // namespace

// --- configuration at main -----------------------------------------------------------------------

ConfigAtMain::ConfigAtMain(Core& core, const ElfImage& image) : core_(core) {
  if (const auto main = symbol(image, "main")) core.watch_address(*main, *this);
}

void ConfigAtMain::at(uint32_t) {
  // Only the first arrival counts; a later pass through the same address must not overwrite the
  // start-up state.
  if (snapshot_.taken) return;
  ConfigSnapshot& s = snapshot_;
  const Soc& soc = core_.soc();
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
  s.primask = core_.reg(CoreRegister::PRIMASK);
  s.ram_vectors.resize(VECTOR_COUNT);
  core_.read_memory(SRAM_BASE, s.ram_vectors.data(), VECTOR_COUNT * 4);
}

// --- the first CyDelay(100) ----------------------------------------------------------------------

DelayTiming::DelayTiming(Core& core, const ElfImage& image) : core_(core) {
  // CyDelay(uint32) is _Z7CyDelaym.
  const auto entry = symbol(image, "_Z7CyDelaym");
  // The unmangled name is the fallback for an image in which the function has C linkage.
  const auto address = entry ? entry : symbol(image, "CyDelay");
  if (!address) return;
  entry_address_ = *address;
  core.watch_address(entry_address_, *this);
}

void DelayTiming::at(uint32_t address) {
  // The watch on the return address is never removed, and ordinary code may pass there again;
  // `armed_` limits the measurement to the first arrival after the timed entry.
  if (address == return_address_ && armed_) {
    armed_ = false;
    cycles_ = core_.block_start() - entry_cycle_;
  }
  if (address == entry_address_ && !cycles_ && !armed_) {
    // At the entry, R0 still holds the first argument and LR the return address, as the ARM
    // calling convention has it. Calls with other delays are passed over until one with 100 comes.
    const uint32_t ms = core_.reg(CoreRegister::R0);
    if (ms == 100) {
      armed_ = true;
      entry_cycle_ = core_.block_start();
      return_address_ = core_.reg(CoreRegister::LR) & ~1U;
      ms_ = ms;
      core_.watch_address(return_address_, *this);
    }
  }
}

// --- the fault-halt loop -------------------------------------------------------------------------

FaultHalt::FaultHalt(Core& core, const ElfImage& image) : core_(core) {
  if (const auto halt = symbol(image, "pondus_fault_halt")) core.watch_address(*halt, *this);
}

void FaultHalt::at(uint32_t) {
  const uint32_t lr = core_.reg(CoreRegister::LR);
  const uint32_t sp = core_.reg(CoreRegister::SP);
  uint32_t at_sp = 0;
  // The handler's entry state is gone from the registers by now, so the message takes the word it
  // left at SP along with LR.
  core_.read_memory(sp, &at_sp, 4);
  core_.fail("the core stopped in pondus_fault_halt (LR " + hex32(lr) + ", word at SP " +
             hex32(at_sp) + ")");
}

// --- heap and stack marks ------------------------------------------------------------------------

MemoryMarker::MemoryMarker(Core& core, const ElfImage& image)
    : core_(core),
      heap_start_(symbol(image, "__heap_start").value_or(0)),
      heap_end_(symbol(image, "__heap_end").value_or(0)),
      stack_limit_(symbol(image, "__stack_limit").value_or(0)),
      stack_top_(symbol(image, "__stack_top").value_or(SRAM_BASE + SRAM_SIZE)) {
  // Painting covers the whole SRAM, so it would wipe any data already placed there. A word that
  // the program sets to exactly this value counts as untouched.
  const std::vector<uint32_t> paint(SRAM_SIZE / 4, PAINT);
  core.write_memory(SRAM_BASE, paint.data(), SRAM_SIZE);
  for (const ElfSection& s : image.sections()) {
    const bool sram = s.allocated() && s.addr >= SRAM_BASE && s.addr < SRAM_BASE + SRAM_SIZE;
    // Heap and stack sections are left out because they are reservations, whose real use marks()
    // measures.
    if (sram && s.name != ".heap" && s.name != ".stack") static_ram_ += s.size;
  }
}

MemoryMarks MemoryMarker::marks() const {
  MemoryMarks m;
  if (heap_end_ > heap_start_) {
    std::vector<uint32_t> heap((heap_end_ - heap_start_) / 4);
    core_.read_memory(heap_start_, heap.data(), static_cast<uint32_t>(heap.size() * 4));
    // The heap grows upwards, so the scan runs from the top down to the last changed word. If that
    // is index 31, the peak is 32 words, or 128 bytes, including any untouched gaps below it.
    for (size_t i = heap.size(); i-- > 0;) {
      if (heap[i] != PAINT) {
        m.heap_peak_bytes = static_cast<uint32_t>((i + 1) * 4);
        break;
      }
    }
  }
  if (stack_top_ > stack_limit_ && stack_limit_ != 0) {
    std::vector<uint32_t> stack((stack_top_ - stack_limit_) / 4);
    core_.read_memory(stack_limit_, stack.data(), static_cast<uint32_t>(stack.size() * 4));
    // The stack grows downwards, so the first changed word from the bottom is its deepest point.
    // In a 512-word reservation, index 400 gives 112 words, or 448 bytes; index 0 means that
    // nothing was left.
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

// --- the trace -----------------------------------------------------------------------------------

Tracer::Tracer(Core& core, std::function<void(const TraceEvent&)> trace)
    : core_(core), trace_(std::move(trace)) {
  // Takes the current levels as the baseline before attaching, so the first store is reported only
  // if it changes something.
  interrupted();
  core.attach(*this, Core::BUS | Core::INTERRUPTED);
}

void Tracer::read(uint32_t address, uint32_t, uint32_t value, uint64_t cycle) {
  if (address != DOUT_PS) return;
  const uint32_t level = value >> Gpio::DOUT_PIN & 1U;
  // The starting value 2 matches neither level, so the first sample is always reported; after that
  // only changes are.
  if (level == dout_sampled_) return;
  dout_sampled_ = level;
  trace_(TraceEvent{TraceEvent::Kind::DoutSample, cycle, core_.soc().clock().ns(cycle), level});
}

void Tracer::written(uint32_t, uint32_t, uint32_t value, uint64_t cycle) {
  const Soc& soc = core_.soc();
  const uint64_t ns = soc.clock().ns(cycle);
  // Compares the model's state instead of decoding the address, so a store to any register that
  // moves the line is caught. This relies on the store having taken effect before the call.
  if (soc.gpio().pd_sck_level() != pd_sck_) {
    pd_sck_ = soc.gpio().pd_sck_level();
    trace_(TraceEvent{TraceEvent::Kind::PdSck, cycle, ns, pd_sck_});
  }
  if (soc.uart().queued() != queued_) {
    queued_ = soc.uart().queued();
    trace_(TraceEvent{TraceEvent::Kind::FifoWrite, cycle, ns, value & 0xFFU});
  }
}

// Takes over the present line level and character count without emitting events, so the next store
// is not credited with changes it did not make.
void Tracer::interrupted() {
  pd_sck_ = core_.soc().gpio().pd_sck_level();
  queued_ = core_.soc().uart().queued();
}

}  // namespace pondus::emu
