// Exact fast-forward of repeating loops, as an observer of the core.
//
// A backward branch makes its target a loop head; one iteration is watched from there (every
// block's entry registers and every peripheral read) and, when emu/loop_skip.h proves the
// iterations repeat, as many are skipped as stay identical: until a read value may change, the
// flags of an induction compare would differ, or the run's time limit is near. A skipped
// iteration's cycles, instructions and peripheral reads are counted as if it had run, so a run
// gives the same console bytes, cycles and trace with the fast paths on or off.
//
// Nothing is skipped past an address the core watches for another observer, nor while the core
// holds every instruction for a debugger (Core::skips_allowed). A loop that writes a
// peripheral is never skipped; a halt or a reset breaks off the iteration being watched.
#ifndef PONDUS_EMU_FAST_PATHS_H
#define PONDUS_EMU_FAST_PATHS_H

#include <cstdint>
#include <vector>

#include "emu/core.h"
#include "emu/loop_skip.h"

namespace pondus::emu {

// How much the fast paths skipped.
struct FastPathStats {
  uint64_t skips = 0;       // loops fast-forwarded
  uint64_t iterations = 0;  // loop iterations not run on the core
  uint64_t cycles = 0;      // their cycles, counted as if they had run
};

class FastPaths final : public CoreObserver {
 public:
  // Attaches itself to `core` when on; off, it watches nothing.
  FastPaths(Core& core, bool on);
  const FastPathStats& stats() const { return stats_; }

  void entering(uint32_t address, uint32_t size) override;
  void read(uint32_t address, uint32_t size, uint32_t value, uint64_t cycle) override;
  void written(uint32_t address, uint32_t size, uint32_t value, uint64_t cycle) override;
  void interrupted() override;

 private:
  struct Backoff {
    uint16_t wait = 0;  // backward entries to let pass before watching again
    uint8_t failures = 0;
  };
  struct PeripheralRead {
    uint32_t address, size;
    uint64_t cycle;
  };

  Backoff* backoff_at(uint32_t address);
  void watch_failed();
  void end_watch();

  Core& core_;
  FastPathStats stats_;
  std::vector<Backoff> flash_backoff_, sram_backoff_;
  // The iteration being watched.
  bool watching_ = false;
  uint32_t head_ = 0;
  uint64_t start_cycle_ = 0, start_instructions_ = 0;
  WatchedIteration iteration_;
  std::vector<PeripheralRead> reads_;
};

}  // namespace pondus::emu

#endif  // PONDUS_EMU_FAST_PATHS_H
