// The emulated PSoC 4 BLE running a device image: a Cortex-M0 core (Unicorn, ARMv6-M), flash
// (read and execute; a write stops the run), SFLASH trims, 32 KB SRAM and the peripheral models,
// with virtual time counted from the cycle estimate of every translated block.
//
// The run starts like a reset, from the flash vector table (initial SP, Reset), and ends when
// - the chip's conversion results are used up and the firmware waits for another one
//   (model::waits_past_input: DOUT sampled with PD_SCK low, no result ready);
// - the device time reaches `end_ns` and on_limit does not move it on, or on_console asks
//   to stop (the program that runs the machine decides from the console's text: the machine
//   knows nothing of what it means);
// - a model refuses an access (Fault), the core leaves the memory map, takes an exception or
//   reaches the image's fault-halt loop (pondus_fault_halt): these end in an error.
// Then the console FIFO is flushed to the sink.
//
// Loops whose iterations repeat exactly are fast-forwarded (MachineOptions::fast_paths): every
// skipped iteration's cycles, instructions and peripheral reads are counted as if it had run.
//
// Along the way it records: the configuration when PC first reaches `main`, the cycles of the
// first CyDelay(100) from entry to return, and the heap and stack high-water marks (SRAM is
// painted at reset; the highest heap word and the lowest stack word that no longer hold the
// paint), which memory_marks() also gives at any moment (from a hook, say) so that growth can
// be seen.
#ifndef PONDUS_EMU_MACHINE_H
#define PONDUS_EMU_MACHINE_H

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "emu/elf_image.h"
#include "emu/soc.h"
#include "emu/thumb_timing.h"

struct uc_struct;
typedef struct uc_struct uc_engine;

namespace pondus::emu {

// A PD_SCK edge or a console FIFO write, stamped with the cycle of its store, or a change of
// DOUT as the firmware samples it, stamped with the first read that sees the new level.
struct TraceEvent {
  enum class Kind { PdSck, FifoWrite, DoutSample };
  Kind kind;
  uint64_t cycle;
  uint64_t ns;
  uint32_t value;  // the new PD_SCK or DOUT level, or the character written
};

struct MachineOptions {
  CycleTable table;
  // Extra cycles for every non-sequential instruction fetch from flash (a taken branch, a call
  // or a return into flash). 0: prefetch hides the flash wait states.
  uint32_t flash_branch_stall = 0;
  // The IMO this many parts per million off its selected frequency (Soc::set_imo_error_ppm).
  int32_t imo_error_ppm = 0;
  uint64_t end_ns = UINT64_MAX;
  // Called when the device time reaches end_ns, with end_ns: a later time becomes the new
  // limit and the run goes on; anything else ends it (End::Seconds). None: the run ends.
  std::function<uint64_t(uint64_t)> on_limit;
  // Called for every character the firmware writes into the console FIFO, in order. True: the
  // run ends after the instruction under way (End::Stopped).
  std::function<bool(char)> on_console;
  // Exact fast-forward of repeating loops (emu/loop_skip.h). Off: every iteration runs on the
  // core. Both ways give the same console bytes, cycles and trace.
  bool fast_paths = true;
  // Called for every PD_SCK edge, every write into the console FIFO and every change of the
  // DOUT level the firmware reads.
  std::function<void(const TraceEvent&)> trace;
  // The chip's flash (emu/flash.h: Flash::bytes(), FLASH_SIZE bytes) that the core runs, kept
  // by the board across every reset; the image's bytes are not loaded (the flash holds what was
  // programmed, perhaps nothing). Null: a flash of the machine's own holding the image.
  uint8_t* flash = nullptr;
  // The system ROM's bytes at 0x1000_0000 (read and execute), where the core waits after a
  // reset under a debugger (emu/chip.h). Empty: no ROM mapped.
  std::vector<uint8_t> boot_rom;
  // A BKPT instruction: true halts the core at it for a debugger (the debug unit's C_DEBUGEN);
  // false, or none, and the run fails as on any exception.
  std::function<bool()> on_bkpt;
};

// How much the fast paths skipped.
struct FastPathStats {
  uint64_t skips = 0;       // loops fast-forwarded
  uint64_t iterations = 0;  // loop iterations not run on the core
  uint64_t cycles = 0;      // their cycles, counted as if they had run
};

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

struct MemoryMarks {
  uint32_t heap_peak_bytes = 0;
  uint32_t stack_peak_bytes = 0;
  bool stack_overflowed = false;  // the lowest stack word was written
};

struct RunResult {
  enum class End { CodesUsedUp, Seconds, Stopped, Error };
  End end = End::Error;
  std::string error;  // for End::Error
  // Ended from outside by Machine::end (a debugger killed the run, or none came): the run did
  // not get as far as it would have, so what it never reached is not judged.
  bool cut_short = false;
  uint64_t cycles = 0;
  uint64_t instructions = 0;
  uint64_t device_ns = 0;
  std::optional<uint64_t> cydelay_cycles;  // the first CyDelay(100)
  uint32_t cydelay_ms = 0;
  MemoryMarks memory;
  FastPathStats fast_paths;
  uint32_t static_ram_bytes = 0;
  ConfigSnapshot config;
};

class Machine {
 public:
  // Throws std::runtime_error when the image lacks what the machine needs (vectors in flash,
  // unless MachineOptions::flash gives the flash; the heap and stack symbols).
  Machine(const ElfImage& image, Wires* wires, Uart::Sink sink, const MachineOptions& options);
  ~Machine();
  Machine(const Machine&) = delete;
  Machine& operator=(const Machine&) = delete;

  RunResult run();
  Soc& soc();
  // The heap and stack high-water marks so far.
  MemoryMarks memory_marks();
  // A debugger turns the fast paths off while it has breakpoints or watchpoints set or steps:
  // a skipped iteration would pass them unseen. Every call also drops a loop iteration being
  // watched, so call it (with the same setting) whenever the debugger halted the core and may
  // have changed registers or memory.
  void set_fast_paths(bool on);
  bool fast_paths_option() const;  // MachineOptions::fast_paths: whether they may be on at all

  // --- under a debugger (emu/debug_target.h) --------------------------------------------------
  // Between these calls the core is halted at an instruction boundary and virtual time stands
  // still: nothing runs, so the HX711 model and the console see no time pass.
  //
  // The core at the reset vector, halted (instead of run()).
  void debug_start();
  // Runs from PC until the run ends (true) or the core halts (false): request_stop(), or
  // stop_now() from a hook the debug target installed on the engine.
  bool resume();
  // Whether the last resume() halted at a BKPT instruction (MachineOptions::on_bkpt), PC at it.
  bool halted_at_bkpt() const;
  // From any thread: the running core halts before its next translated block (false: withdraw
  // a request not yet honoured).
  void request_stop(bool stop = true);
  // From a hook inside resume(): the core halts before the instruction at hand.
  void stop_now();
  bool ended() const;
  // Ends the run with an error (the debugger killed it).
  void end(const std::string& why);
  // The run's figures once it has ended (the console's queue flushed to the sink).
  RunResult finish();
  const RunResult& progress() const;  // the figures so far (readings, configuration at main)
  uc_engine* engine();
  uint64_t cycles() const;
  uint64_t instructions() const;
  uint64_t device_ns() const;
  // Code bytes at [address, address + size) were changed by the debugger.
  void code_changed(uint32_t address, uint32_t size);
  // A peripheral register as the firmware would read it now, without the read's side effects
  // (nullopt: not modelled). poke writes one as the firmware would; it returns the model's
  // refusal, or "" when taken.
  std::optional<uint32_t> peek(uint32_t address, uint32_t size) const;
  std::string poke(uint32_t address, uint32_t size, uint32_t value);

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace pondus::emu

#endif  // PONDUS_EMU_MACHINE_H
