// What the machine records along a run of the device image, each an observer of the core that
// knows one thing about this image: the configuration when PC first reaches `main`; the cycles
// of the first CyDelay(100) from entry to return (the board services have C++ linkage, so it is
// found by its mangled name); the image's fault-halt loop (pondus_fault_halt), which ends the
// run in an error; the heap and stack high-water marks (SRAM painted at reset; the highest heap
// word and the lowest stack word that no longer hold the paint); and the trace of the HX711
// lines and the console as the firmware drives them.
//
// A symbol the image lacks leaves its probe idle (its figure absent or zero).
#ifndef PONDUS_EMU_PROBES_H
#define PONDUS_EMU_PROBES_H

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "emu/core.h"
#include "emu/elf_image.h"

namespace pondus::emu {

// Register snapshot when PC first reaches main.
struct ConfigSnapshot {
  bool taken = false;
  uint32_t cpu_hz = 0;
  uint32_t clk_select = 0, imo_config = 0, trim1 = 0, trim2 = 0, bg_trim4 = 0, bg_trim5 = 0;
  uint32_t flash_ctl = 0, cpuss_config = 0;
  PortState port0, port2;
  uint32_t div16_ctl0 = 0, pclk_ctl1 = 0;
  uint32_t scb_ctrl = 0;
  uint32_t primask = 0;
  std::vector<uint32_t> ram_vectors;  // the 48 words at 0x2000_0000
};

class ConfigAtMain final : public CoreObserver {
 public:
  ConfigAtMain(Core& core, const ElfImage& image);
  const ConfigSnapshot& snapshot() const { return snapshot_; }
  void at(uint32_t address) override;

 private:
  Core& core_;
  ConfigSnapshot snapshot_;
};

// The first CyDelay(100): the cycles from its entry to its return.
class DelayTiming final : public CoreObserver {
 public:
  DelayTiming(Core& core, const ElfImage& image);
  const std::optional<uint64_t>& cycles() const { return cycles_; }
  uint32_t milliseconds() const { return ms_; }  // the delay timed (0: none yet)
  void at(uint32_t address) override;

 private:
  Core& core_;
  uint32_t entry_address_ = UINT32_MAX;
  bool armed_ = false;
  uint64_t entry_cycle_ = 0;
  uint32_t return_address_ = 0;
  std::optional<uint64_t> cycles_;
  uint32_t ms_ = 0;
};

// The image's fault handlers end in pondus_fault_halt: reaching it fails the run, with LR and
// the word at SP (what the handler was entered with) in the message.
class FaultHalt final : public CoreObserver {
 public:
  FaultHalt(Core& core, const ElfImage& image);
  void at(uint32_t address) override;

 private:
  Core& core_;
};

struct MemoryMarks {
  uint32_t heap_peak_bytes = 0;
  uint32_t stack_peak_bytes = 0;
  bool stack_overflowed = false;  // the lowest stack word was written
};

// Paints SRAM when made (do it before the core first runs); marks() reads the high-water marks
// at any moment.
class MemoryMarker {
 public:
  MemoryMarker(Core& core, const ElfImage& image);
  MemoryMarks marks() const;
  // SRAM the image reserves outside its heap and stack (data, bss, the RAM vector table).
  uint32_t static_ram_bytes() const { return static_ram_; }

 private:
  Core& core_;
  uint32_t heap_start_, heap_end_, stack_limit_, stack_top_;
  uint32_t static_ram_ = 0;
};

// A PD_SCK edge or a console FIFO write, stamped with the cycle of its store, or a change of
// DOUT as the firmware samples it, stamped with the first read that sees the new level.
struct TraceEvent {
  enum class Kind { PdSck, FifoWrite, DoutSample };
  Kind kind;
  uint64_t cycle;
  uint64_t ns;
  uint32_t value;  // the new PD_SCK or DOUT level, or the character written
};

// Every PD_SCK edge and console FIFO write the firmware's stores make, and every change of the
// DOUT level its reads of P2's pin state see. A change made by a debugger or a reset is taken as
// the new starting point, not reported.
class Tracer final : public CoreObserver {
 public:
  Tracer(Core& core, std::function<void(const TraceEvent&)> trace);
  void read(uint32_t address, uint32_t size, uint32_t value, uint64_t cycle) override;
  void written(uint32_t address, uint32_t size, uint32_t value, uint64_t cycle) override;
  void interrupted() override;

 private:
  Core& core_;
  std::function<void(const TraceEvent&)> trace_;
  uint32_t dout_sampled_ = 2;  // the DOUT level last read (2: none yet)
  bool pd_sck_ = false;
  uint64_t queued_ = 0;
};

}  // namespace pondus::emu

#endif  // PONDUS_EMU_PROBES_H
