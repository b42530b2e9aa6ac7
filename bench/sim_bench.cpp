// One hour of virtual time of the weighing firmware on the host board with the chip model on
// its wires (a load cell with a load put on and taken off, 40 counts of noise), timed in wall
// time. Prints virtual seconds per wall second and the counts behind it.
//   pondus_sim_bench [virtual-seconds]     (default 3600)
#include <stdio.h>
#include <stdlib.h>

#include <chrono>

#include "board/sim/firmware.h"
#include "board/sim/sim_board.h"
#include "model/hx711_chip.h"
#include "tools/run/run_control.h"

namespace {

// Counts the console's characters; the benchmark measures the simulation, not a terminal.
class CountingSink final : public pondus::sim::ConsoleSink {
 public:
  void put(char8, uint64_t) override { ++bytes; }
  uint64_t bytes = 0;
};

}  // namespace

int main(int argc, char** argv) {
  const double seconds = argc > 1 ? atof(argv[1]) : 3600.0;
  pondus::model::LoadCellConfig cell;
  cell.profile = {{0, 0}, {2, 0}, {4, 1.25}, {1800, 1.25}, {1802, 0}};
  cell.noise_counts = 40;
  pondus::model::Hx711 chip(pondus::model::ChipConfig{}, pondus::model::load_cell_source(cell));
  pondus::sim::ChipWires wires(chip);
  CountingSink sink;

  pondus::tools::RunControl control;  // counts the reading lines, ends on a complete line
  const auto start = std::chrono::steady_clock::now();
  const pondus::sim::RunSummary run = pondus::sim::run_firmware(
      wires, sink,
      pondus::sim::RunLimits{.end_ns = static_cast<uint64_t>(seconds * 1e9),
                             .on_console = control.console_hook(),
                             .on_limit = control.limit_hook()});
  const double wall =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

  const double virt = static_cast<double>(run.device_ns) / 1e9;
  printf("virtual %.1f s in %.3f s wall: %.0f x real time\n", virt, wall, virt / wall);
  printf(
      "polls %llu (%.2f ns wall each at most), edges %llu, readings %llu, bytes %llu, "
      "violations %llu\n",
      static_cast<unsigned long long>(run.counters.polls),
      wall * 1e9 / static_cast<double>(run.counters.polls),
      static_cast<unsigned long long>(run.counters.edges),
      static_cast<unsigned long long>(control.readings()),
      static_cast<unsigned long long>(sink.bytes),
      static_cast<unsigned long long>(chip.timing().violations));
  return 0;
}
