/*
 * Resets the board, runs the firmware until a service throws RunEnd, then flushes and summarises.
 */
#include "board/sim/firmware.h"

namespace pondus::sim {

RunSummary run_firmware(Wires& wires, ConsoleSink& sink, const RunLimits& limits) {
  reset(wires, sink, limits);
  // Reported unchanged if pondus_main returns without throwing.
  EndReason reason = EndReason::TimeUp;
  try {
    (void)pondus_main();
  } catch (const RunEnd& end) {
    reason = end.reason;
  }
  const uint64_t device_ns = now_ns();
  flush_console();
  return RunSummary{reason, device_ns, counters()};
}

}  // namespace pondus::sim
