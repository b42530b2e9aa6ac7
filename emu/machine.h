// The emulated PSoC 4 BLE running a device image: the core (emu/core.h) with flash, SFLASH trims,
// 32 KB SRAM and the peripheral models, the fast paths and the image's probes attached to it.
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
// Loops whose iterations repeat exactly are fast-forwarded (MachineOptions::fast_paths,
// emu/fast_paths.h): every skipped iteration's cycles, instructions and peripheral reads are
// counted as if it had run.
//
// Along the way it records (emu/probes.h): the configuration when PC first reaches `main`, the
// cycles of the first CyDelay(100) from entry to return, and the heap and stack high-water
// marks, which memory_marks() also gives at any moment (from a hook, say) so that growth can be
// seen.
#ifndef PONDUS_EMU_MACHINE_H
#define PONDUS_EMU_MACHINE_H

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "emu/core.h"
#include "emu/debug_port.h"
#include "emu/elf_image.h"
#include "emu/fast_paths.h"
#include "emu/probes.h"
#include "emu/soc.h"
#include "emu/thumb_timing.h"

namespace pondus::emu {

// Sees what the firmware does, for a tool that measures the image (tools/device-costs): every
// entry into and return from the functions MachineOptions::observed names, with the cycle the
// first instruction there starts and r0 (the first argument, the result); every peripheral
// access with the cycle of its data phase; every fast-forward, with the cycles it did not run on
// the core. Called from inside the run; it must not touch the machine.
class MachineObserver {
 public:
  virtual ~MachineObserver() = default;
  virtual void entered(size_t function, uint64_t cycle, uint32_t r0) {
    (void)function, (void)cycle, (void)r0;
  }
  virtual void returned(size_t function, uint64_t cycle, uint32_t r0) {
    (void)function, (void)cycle, (void)r0;
  }
  virtual void accessed(uint32_t address, bool write, uint32_t value, uint64_t cycle) {
    (void)address, (void)write, (void)value, (void)cycle;
  }
  virtual void skipped(uint64_t cycles) { (void)cycles; }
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
  // Exact fast-forward of repeating loops (emu/fast_paths.h). Off: every iteration runs on the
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
  // The observer and the functions (ELF symbol names) whose entries and returns it sees; a name
  // the image lacks is never entered. The functions must not call one another.
  MachineObserver* observer = nullptr;
  std::vector<std::string> observed;
};

struct RunResult {
  using End = RunEnd;
  End end = End::Error;
  std::string error;  // for End::Error
  // Ended from outside (DebugPort::kill: a debugger killed the run, or none came): the run did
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
  // unless MachineOptions::flash gives the flash).
  Machine(const ElfImage& image, Wires* wires, Uart::Sink sink, const MachineOptions& options);
  ~Machine();
  Machine(const Machine&) = delete;
  Machine& operator=(const Machine&) = delete;

  RunResult run();
  Soc& soc();
  // The heap and stack high-water marks so far.
  MemoryMarks memory_marks() const;

  // --- under a debugger ----------------------------------------------------------------------
  // The core at the reset vector, halted (instead of run()); the debugger drives it through
  // debug() until the run ends, then takes its figures from finish().
  void debug_start();
  DebugPort& debug();
  // The run's figures once it has ended (the console's queue flushed to the sink).
  RunResult finish();
  // The figures so far (the end once it has come, the configuration at main).
  RunResult progress() const;

  struct Parts;

 private:
  std::unique_ptr<Parts> parts_;
};

}  // namespace pondus::emu

#endif  // PONDUS_EMU_MACHINE_H
