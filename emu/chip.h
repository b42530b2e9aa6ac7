// The emulated PSoC 4 BLE as a debugger sees it through its debug port: the SWD wire, the SW-DP
// and AHB-AP, the system bus behind them (flash, SROM, SRAM, the system calls, the modelled
// peripherals, the core's debug unit and the component IDs), the reset line, and the core run
// and halted as the debug unit says. The board around it (the machine with the HX711 model and
// the console) is built afresh at every reset; the flash and, across a system reset, the debug
// unit outlive it. docs/hardware-facts.md §10; what is chosen where silicon is not known is in
// docs/flashing.md.
//
// Reset and the boot ROM:
// - The reset line (the adapter's AUX pin) held low holds the chip in reset: the wire answers
//   nothing and the core does not run. Its release is a power-on reset: the debug port and the
//   debug unit start over, and the debugger must connect again.
// - AIRCR.SYSRESETREQ resets the system: the debug port stays connected, the debug unit keeps
//   its settings.
// - After either, the core starts in the system ROM at 0x1000_0000 with virtual time 0. On
//   silicon the ROM hands over to the image within about a millisecond; here, while a debugger
//   is connected to the probe, the ROM waits until the debugger has polled DHCSR
//   BOOT_HOLD_POLLS times and BOOT_HOLD_MS have passed since the reset without a halt request,
//   or until it leaves: a `reset halt` finds the core in the ROM, as the debugger's target
//   script requires (it halts after 3 or 4 polls, within milliseconds), and a `reset run`
//   boots the image about a second later. Then, if the flash holds a vector
//   table (an initial stack pointer in SRAM and a Thumb reset vector in flash) and TEST_MODE
//   does not ask to stay, the ROM hands over in no device time: MSP and PC from the table,
//   exactly as a run that starts at the reset vector. Otherwise the core waits in the ROM: no
//   device time passes and the board prints nothing.
// - A halted core whose PC is at the ROM's entry boots as above when it runs on.
//
// Threads: everything here runs on the probe's thread; only DebugPort::request_halt is called from
// elsewhere (a watcher that stops the running core when bytes arrive).
#ifndef PONDUS_EMU_CHIP_H
#define PONDUS_EMU_CHIP_H

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "emu/bus_pirate.h"
#include "emu/core_debug.h"
#include "emu/debug_target.h"
#include "emu/flash.h"
#include "emu/machine.h"
#include "emu/mem_ap.h"
#include "emu/srom.h"
#include "emu/sw_dp.h"
#include "emu/swd_wire.h"

namespace pondus::emu {

class Chip : private DebugBus, private CoreRegisters, private RawWireLine {
 public:
  static constexpr uint32_t BOOT_ENTRY = 0x1000'0000;
  static constexpr uint32_t BOOT_HOLD_POLLS = 8;
  static constexpr uint32_t BOOT_HOLD_MS = 1000;

  // `build` builds the board afresh (virtual time 0) with options that configure() filled in.
  Chip(Flash& flash, std::function<Machine&()> build);
  ~Chip() override;
  Chip(const Chip&) = delete;
  Chip& operator=(const Chip&) = delete;

  // The flash, the system ROM and the BKPT rule a machine of this chip needs.
  void configure(MachineOptions& options);
  // The adapter's pins: SWDIO and SWCLK on the wire, AUX on the reset line.
  RawWireLine& pins() { return *this; }

  // The chip powered on (the first build).
  void power_on();
  // A debugger session on the probe's line began or ended.
  void session(bool open);
  // Carries out what the debugger asked for (halt, step, run, reset) and what the ROM does;
  // call after every batch of transfers.
  void settle();
  // The core should run now (not halted, not held in reset or in the ROM, the run not ended).
  bool wants_to_run() const;
  // Runs the core until it halts, a halt is requested (DebugPort::request_halt) or the run ends.
  void run();
  // The current board's machine (null while held in reset before the first build).
  Machine* machine() { return machine_; }
  bool ended() const;
  CoreDebug& debug() { return debug_; }
  const SwdWire& wire() const { return wire_; }

 private:
  // DebugBus: the system bus as the AHB-AP masters it.
  bool read(uint32_t address, uint32_t size, uint32_t* value) override;
  bool write(uint32_t address, uint32_t size, uint32_t value) override;
  // CoreRegisters
  uint32_t core_register(uint32_t regsel) override;
  void set_core_register(uint32_t regsel, uint32_t value) override;
  // RawWireLine
  void clock_out(bool bit) override;
  bool clock_in() override;
  bool peek() override { return true; }
  void aux(bool high) override;

  void rebuild();
  void boot();
  bool image_in_flash() const;
  void sync_comparators();
  void halted_by(const DebugTarget::Stop& s);

  Flash& flash_;
  std::function<Machine&()> build_;
  Machine* machine_ = nullptr;
  std::unique_ptr<DebugTarget> target_;
  CoreDebug debug_{*this};
  SystemCalls srom_;
  MemAp ap_{*this};
  SwDp dp_{ap_};
  SwdWire wire_{dp_};
  std::vector<uint8_t> rom_;
  uint32_t test_mode_ = 0;
  bool in_reset_ = false;
  bool session_ = false;
  bool holding_ = false;  // the ROM waits for the debugger
  uint32_t hold_polls_ = 0;
  std::chrono::steady_clock::time_point hold_since_;
  bool idle_in_rom_ = false;  // no image: the ROM waits for good
  bool finished_ = false;     // the run's end was seen and its console flushed
  uint32_t synced_generation_ = UINT32_MAX;
  DebugTarget* synced_target_ = nullptr;
};

}  // namespace pondus::emu

#endif  // PONDUS_EMU_CHIP_H
