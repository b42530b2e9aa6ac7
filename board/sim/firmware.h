// The weighing firmware on the host board: app/main.cpp is built for the host with its entry
// renamed to `pondus_main` (main never returns on the device; here a board service ends the run
// by throwing RunEnd), linked with the HX711 driver and this board.
//
// The firmware's statics persist between runs in one process. That is harmless for whole runs:
// the start phase sets every piece of driver state it depends on (the gain selection, the scale
// and the tare offset) before the first reading, so a second run gives the same bytes.
#ifndef PONDUS_BOARD_SIM_FIRMWARE_H
#define PONDUS_BOARD_SIM_FIRMWARE_H

#include <cstdint>

#include "board/sim/sim_board.h"

int pondus_main();

namespace pondus::sim {

struct RunSummary {
  EndReason reason;
  uint64_t device_ns;  // virtual time when the run ended
  Counters counters;   // board counters at the end, the console flushed
};

// Resets the board onto `wires` and `sink`, runs the firmware from its entry until a limit or
// the end of the input stops it, and flushes the console: every queued character reaches `sink`.
RunSummary run_firmware(Wires& wires, ConsoleSink& sink, const RunLimits& limits);

}  // namespace pondus::sim

#endif  // PONDUS_BOARD_SIM_FIRMWARE_H
