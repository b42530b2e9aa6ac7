#include "emu/machine.h"

#include <optional>

#include "emu/soc_map.h"

namespace pondus::emu {

namespace {

using namespace map;

// Where the firmware samples DOUT (P2[4]): the port's pin-state register.
constexpr uint32_t DOUT_PS = GPIO_BASE + 2 * GPIO_PORT_STRIDE + GPIO_PRT_PS;

// The run's end on scripted input: the firmware sampled DOUT waiting for a conversion after the
// last one.
class InputUsedUp final : public CoreObserver {
 public:
  explicit InputUsedUp(Core& core) : core_(core) { core.attach(*this, Core::BUS); }
  void read(uint32_t, uint32_t, uint32_t, uint64_t) override {
    if (core_.soc().gpio().polled_after_exhaustion()) core_.end(RunEnd::CodesUsedUp);
  }

 private:
  Core& core_;
};

// A DOUT sample while PD_SCK is high may be a data sample: the lines judge it at every corner,
// and the flash stalls between the rising store and this load are the part of its timing the
// cycle estimate does not know. Each jump into flash stalls `flash_branch_stall` cycles in this
// run; it may stall anything from none to the flash wait states the firmware set.
class SampleSpread final : public CoreObserver {
 public:
  SampleSpread(Core& core, Wires& wires, uint32_t flash_branch_stall)
      : core_(core), wires_(wires), stall_(flash_branch_stall) {
    core.attach(*this, Core::BUS | Core::INTERRUPTED);
  }
  void reading(uint32_t address, uint32_t, uint64_t) override {
    const Soc& soc = core_.soc();
    if (address != DOUT_PS || !soc.gpio().pd_sck_level()) return;
    const uint64_t jumps = core_.flash_jumps() - jumps_at_rise_;
    const uint64_t most = soc.clocks().flash_wait_states();
    const uint64_t hz = soc.clock().hz();
    const auto ns = [hz](uint64_t cycles) { return cycles * 1'000'000'000ULL / hz; };
    wires_.sample_spread(ns(jumps * stall_), ns(jumps * (most > stall_ ? most - stall_ : 0)));
  }
  void written(uint32_t, uint32_t, uint32_t, uint64_t) override {
    const bool high = core_.soc().gpio().pd_sck_level();
    if (high && !pd_sck_) jumps_at_rise_ = core_.flash_jumps();
    pd_sck_ = high;
  }
  void interrupted() override { pd_sck_ = core_.soc().gpio().pd_sck_level(); }

 private:
  Core& core_;
  Wires& wires_;
  uint64_t stall_;
  bool pd_sck_ = false;
  uint64_t jumps_at_rise_ = 0;  // flash jumps at PD_SCK's last rise
};

// The MachineObserver's view: its functions entered when a block starts at one (the jump into
// it counted, the block not yet), returned from when a block starts at the return address the
// entry left in LR; the peripheral accesses; the fast-forwards. Watching by the blocks entered,
// not by watched addresses, leaves the fast paths free to skip the loops around the calls.
class ServiceCalls final : public CoreObserver {
 public:
  ServiceCalls(Core& core, const ElfImage& image, MachineObserver& observer,
               const std::vector<std::string>& names)
      : core_(core), observer_(observer) {
    for (const std::string& name : names) {
      const std::optional<uint32_t> a = image.value_of(name);
      addresses_.push_back(a ? *a & ~1U : UINT32_MAX);
    }
    core.attach(*this, Core::ENTERING | Core::BUS | Core::SKIPS);
  }
  void entering(uint32_t address, uint32_t) override {
    if (pending_return_ != UINT32_MAX && address == pending_return_) {
      pending_return_ = UINT32_MAX;
      observer_.returned(open_, core_.cycles(), core_.reg(CoreRegister::R0));
    }
    for (size_t i = 0; i < addresses_.size(); ++i) {
      if (addresses_[i] != address) continue;
      open_ = i;
      pending_return_ = core_.reg(CoreRegister::LR) & ~1U;
      observer_.entered(i, core_.cycles(), core_.reg(CoreRegister::R0));
    }
  }
  void read(uint32_t address, uint32_t, uint32_t value, uint64_t cycle) override {
    observer_.accessed(address, false, value, cycle);
  }
  void written(uint32_t address, uint32_t, uint32_t value, uint64_t cycle) override {
    observer_.accessed(address, true, value, cycle);
  }
  void skipped(uint64_t cycles) override { observer_.skipped(cycles); }

 private:
  Core& core_;
  MachineObserver& observer_;
  std::vector<uint32_t> addresses_;
  size_t open_ = 0;
  uint32_t pending_return_ = UINT32_MAX;
};

}  // namespace

// In the order they attach to the core.
struct Machine::Parts {
  Parts(const ElfImage& image, Wires* wires, Uart::Sink sink, const MachineOptions& o)
      : opt(o),
        soc(wires, std::move(sink)),
        core(soc, o.table, o.flash_branch_stall, o.flash, o.boot_rom),
        marker(core, image),
        fast(core, o.fast_paths),
        config(core, image),
        delay(core, image),
        fault(core, image),
        port(core) {
    soc.set_imo_error_ppm(o.imo_error_ppm);
    if (opt.flash == nullptr) core.load(image);  // else the chip's flash holds what was programmed
    if (wires != nullptr) spread.emplace(core, *wires, opt.flash_branch_stall);
    if (opt.trace) tracer.emplace(core, opt.trace);
    input.emplace(core);
    if (opt.observer != nullptr) calls.emplace(core, image, *opt.observer, opt.observed);
    if (opt.on_bkpt) core.halt_at_bkpt(opt.on_bkpt);
    soc.uart().on_queue([this](char c) {
      if (opt.on_console && opt.on_console(c)) core.end(RunEnd::Stopped);
    });
    core.set_time_limit(opt.end_ns, opt.on_limit);
  }

  RunResult figures() const {
    RunResult r;
    r.end = core.end_reason();
    r.error = core.error();
    r.cut_short = core.cut_short();
    r.cycles = core.cycles();
    r.instructions = core.instructions();
    r.device_ns = core.device_ns();
    r.cydelay_cycles = delay.cycles();
    r.cydelay_ms = delay.milliseconds();
    r.fast_paths = fast.stats();
    r.config = config.snapshot();
    return r;
  }

  MachineOptions opt;
  Soc soc;
  Core core;
  MemoryMarker marker;
  FastPaths fast;
  ConfigAtMain config;
  DelayTiming delay;
  FaultHalt fault;
  DebugPort port;
  std::optional<SampleSpread> spread;
  std::optional<Tracer> tracer;
  std::optional<InputUsedUp> input;
  std::optional<ServiceCalls> calls;
};

Machine::Machine(const ElfImage& image, Wires* wires, Uart::Sink sink,
                 const MachineOptions& options)
    : parts_(std::make_unique<Parts>(image, wires, std::move(sink), options)) {}

Machine::~Machine() = default;

RunResult Machine::run() {
  parts_->core.reset();
  parts_->core.resume();
  return finish();
}

Soc& Machine::soc() {
  return parts_->soc;
}

MemoryMarks Machine::memory_marks() const {
  return parts_->marker.marks();
}

void Machine::debug_start() {
  parts_->core.reset();
}

DebugPort& Machine::debug() {
  return parts_->port;
}

RunResult Machine::finish() {
  parts_->soc.uart().flush();
  RunResult r = parts_->figures();
  r.memory = parts_->marker.marks();
  r.static_ram_bytes = parts_->marker.static_ram_bytes();
  return r;
}

RunResult Machine::progress() const {
  return parts_->figures();
}

}  // namespace pondus::emu
