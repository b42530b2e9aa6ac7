// A GDB remote-protocol server for the emulated chip (pondus-emu --gdb PORT).
//
// The core starts halted at the reset vector and waits for a debugger; while it is halted,
// nothing runs and virtual time stands still, so a session never stretches a PD_SCK phase or a
// console character. One debugger at a time: when it disconnects the core stays halted and the
// server waits for the next; `detach` lets the run go on to its end without a debugger; `kill`
// ends it there. A run that only continues gives the console bytes and the figures of a run
// without the debugger.
//
// Limits: a packet longer than rsp::MAX_PAYLOAD is refused, a packet begun and not finished
// within PACKET_TIMEOUT_MS closes the connection, and a debugger that says nothing for
// `idle_seconds` (or none that connects) ends the run with an error.
#ifndef PONDUS_EMU_GDB_SERVER_H
#define PONDUS_EMU_GDB_SERVER_H

#include <cstdint>
#include <functional>
#include <string>

#include "emu/flash.h"
#include "emu/machine.h"
#include "emu/uart.h"

namespace pondus::emu {

struct GdbOptions {
  uint16_t port = 0;  // 0: any free port (the one taken is announced on stderr)
  std::string address = "127.0.0.1";
  uint32_t idle_seconds = 1800;
  // The chip's 4 breakpoint and 2 watchpoint comparators, and the watch lengths they take
  // (emu/comparators.h); false: any number, any length.
  bool limits = true;
  // The chip's flash, which gdb's `load` programs (the flash commands of the memory map) and
  // which the board runs after every reset. Null: no flash commands, flash written as memory.
  Flash* flash = nullptr;
};

inline constexpr uint32_t PACKET_TIMEOUT_MS = 2000;

// Builds the emulated board afresh, its console going to `sink`: at the start and at each
// `monitor reset`.
using BuildMachine = std::function<Machine&(Uart::Sink sink)>;

// Serves debuggers until the run ends; returns its figures. `console` receives the console
// bytes as the board sends them. Throws std::runtime_error when the port cannot be opened.
RunResult serve_gdb(const GdbOptions& options, const BuildMachine& build, Uart::Sink console);

// The target description the server sends (ARMv6-M: r0-r12, sp, lr, pc, xpsr; msp, psp,
// primask, control).
const std::string& target_xml();

}  // namespace pondus::emu

#endif  // PONDUS_EMU_GDB_SERVER_H
