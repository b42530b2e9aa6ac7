#include "emu/fast_paths.h"

#include <algorithm>

#include "emu/soc_map.h"

namespace pondus::emu {

using namespace map;

namespace {

// A watched loop iteration longer than this many blocks is not a busy wait worth skipping.
constexpr size_t WATCH_BLOCKS_MAX = 48;
// Iterations skipped at most at once (the flags are checked iteration by iteration).
constexpr uint64_t SKIP_MAX = uint64_t{1} << 26;

}  // namespace

FastPaths::FastPaths(Core& core, bool on) : core_(core) {
  if (!on) return;
  flash_backoff_.resize(FLASH_SIZE / 2);
  sram_backoff_.resize(SRAM_SIZE / 2);
  core.attach(*this, Core::ENTERING | Core::BUS | Core::INTERRUPTED);
}

FastPaths::Backoff* FastPaths::backoff_at(uint32_t address) {
  if (address < FLASH_SIZE) return &flash_backoff_[address / 2];
  if (address - SRAM_BASE < SRAM_SIZE) return &sram_backoff_[(address - SRAM_BASE) / 2];
  return nullptr;
}

void FastPaths::entering(uint32_t address, uint32_t size) {
  if (!core_.skips_allowed() || core_.ended()) return;
  if (watching_) {
    if (address == head_) {
      end_watch();
    } else if (iteration_.blocks.size() >= WATCH_BLOCKS_MAX || core_.watched(address) ||
               core_.hooked(address, size)) {
      watching_ = false;
      return;
    } else {
      iteration_.blocks.push_back(WatchedBlock{address, size, core_.registers()});
      return;
    }
  } else {
    const Block* prev = core_.previous_block();
    if (prev == nullptr || address > prev->address) return;
  }
  // A backward entry (or the head again, the watched iteration done): watch the next one.
  if (core_.watched(address) || core_.hooked(address, size)) return;
  Backoff* bo = backoff_at(address);
  if (bo == nullptr) return;
  if (bo->wait > 0) {
    --bo->wait;
    return;
  }
  watching_ = true;
  head_ = address;
  start_cycle_ = core_.cycles();
  start_instructions_ = core_.instructions();
  iteration_.blocks.assign(1, WatchedBlock{address, size, core_.registers()});
  reads_.clear();
}

void FastPaths::read(uint32_t address, uint32_t size, uint32_t, uint64_t cycle) {
  if (watching_) reads_.push_back(PeripheralRead{address, size, cycle});
}

void FastPaths::written(uint32_t, uint32_t, uint32_t, uint64_t) {
  watching_ = false;  // a loop that writes a peripheral is not skipped
}

void FastPaths::interrupted() {
  watching_ = false;
}

void FastPaths::watch_failed() {
  Backoff* bo = backoff_at(head_);
  if (bo->failures < 12) ++bo->failures;
  bo->wait = static_cast<uint16_t>((1U << bo->failures) - 1);
}

// At the head's next entry: summarise the watched iteration and skip what repeats.
void FastPaths::end_watch() {
  watching_ = false;
  iteration_.after = core_.registers();
  const LoopSummary s = summarize(iteration_, [this](uint32_t a, void* out, uint32_t n) {
    return core_.read_memory(a, out, n);
  });
  if (!s.ok) {
    watch_failed();
    return;
  }
  backoff_at(head_)->failures = 0;
  const uint64_t now = core_.cycles();
  const uint64_t period = now - start_cycle_;
  if (period == 0) return;
  // Iteration j after the watched one (j = 1 is the one about to start) starts at
  // start_cycle + j * period; each of its checks of the run's time limit comes before the
  // start of iteration j + 1, and each of its reads at the watched read's offset.
  uint64_t n = SKIP_MAX;
  const uint64_t limit = core_.limit_cycle();
  if (limit != UINT64_MAX) {
    if (now >= limit) return;
    n = std::min(n, (limit - 1 - now) / period);
  }
  const Soc& soc = core_.soc();
  for (const PeripheralRead& r : reads_) {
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
    core_.set_reg(static_cast<CoreRegister>(r), iteration_.after.r[r] + k * s.step[r]);
  }
  for (const auto& [a, step] : s.memory_step) {
    uint32_t v = 0;
    core_.read_memory(a, &v, 4);
    v += k * step;
    core_.write_memory(a, &v, 4);
  }
  for (const PeripheralRead& r : reads_)
    core_.soc().count_skipped_reads(r.address, n);
  core_.add_skipped(n * period, n * (core_.instructions() - start_instructions_));
  stats_.skips += 1;
  stats_.iterations += n;
  stats_.cycles += n * period;
}

}  // namespace pondus::emu
