// The emulated Bus Pirate on a pseudo-terminal (pondus-emu --swd-probe PATH): PATH becomes a
// symbolic link to the terminal's slave side, which a debugger opens as the adapter's serial
// port; the bytes it sends go through the adapter's protocol (emu/bus_pirate.h) to the chip's
// pins (emu/chip.h), and the answers go back.
//
// - A session is the time a program holds the line open. When it closes the line (or dies),
//   the adapter goes back to its terminal mode and releases the reset line; the core stays as
//   it was, halted or running.
// - A byte the adapter does not speak, or a host that stops reading answers for 2 s, ends the
//   session from this side: a message on stderr, the line closed (the host reads an error),
//   and a fresh terminal linked at PATH for the next session.
// - The core runs while the debug unit lets it; bytes from the line are served between two of
//   its instructions, which takes no device time; while it is halted (or waits in the ROM)
//   nothing runs and virtual time stands still.
// - The run ends when the board's run ends (its scenario's end, or a failure) and no session
//   is open, when SIGINT or SIGTERM comes (an error: the run did not end by itself), or after
//   `idle_seconds` without a byte on the line while the core does not run.
// On exit PATH is removed if it still points at this terminal.
#ifndef PONDUS_EMU_SWD_PROBE_H
#define PONDUS_EMU_SWD_PROBE_H

#include <cstdint>
#include <string>

#include "emu/chip.h"
#include "emu/machine.h"

namespace pondus::emu {

struct SwdProbeOptions {
  std::string path;
  uint32_t idle_seconds = 1800;
};

// Throws std::runtime_error when the terminal cannot be opened or PATH cannot be linked (an
// existing file that is not a link is never replaced).
RunResult serve_swd_probe(const SwdProbeOptions& options, Chip& chip);

}  // namespace pondus::emu

#endif  // PONDUS_EMU_SWD_PROBE_H
