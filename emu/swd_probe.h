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
// - The board stays up like a board on the bench: when its run ends (the scenario's end, or a
//   failure) the core halts where it ended and the probe goes on serving; a reset starts a new
//   run. pondus-emu ends at SIGINT or SIGTERM, or after `idle_seconds` without a byte on the
//   line while the core does not run; the figures are those of the last run, an error if it
//   had not ended by itself.
// On exit PATH is removed if it still points at this terminal.
#ifndef PONDUS_EMU_SWD_PROBE_H
#define PONDUS_EMU_SWD_PROBE_H

#include <cstdint>
#include <functional>
#include <string>

#include "emu/chip.h"
#include "emu/machine.h"

namespace pondus::emu {

struct SwdProbeOptions {
  std::string path;
  uint32_t idle_seconds = 1800;
  // Called whenever the core stops running and before the probe waits for the line: where the
  // console's buffered bytes are sent on, so that they show while the board waits.
  std::function<void()> pause;
};

// Throws std::runtime_error when the terminal cannot be opened or PATH cannot be linked (an
// existing file that is not a link is never replaced).
RunResult serve_swd_probe(const SwdProbeOptions& options, Chip& chip);

}  // namespace pondus::emu

#endif  // PONDUS_EMU_SWD_PROBE_H
