// pondus-sim: the weighing firmware on the host board, with the HX711 chip model on its wires.
// The console stream goes to stdout byte for byte (or to a pseudo-terminal); a JSON report of
// the run on request.
#include <stdio.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <string>
#include <thread>
#include <vector>

#include "board/sim/firmware.h"
#include "board/sim/sim_board.h"
#include "tools/common/json.h"
#include "tools/common/scenario.h"
#include "tools/pondus-sim/console_out.h"

namespace {

// The simulator's own peak memory (resident set), for soak runs: it must not grow with the
// length of a run.
uint64_t max_rss_kb() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<uint64_t>(usage.ru_maxrss);
}

using pondus::sim::EndReason;

constexpr const char* PROGRAM = "pondus-sim";
constexpr const char* SUMMARY =
    "Runs the weighing firmware (the same application and HX711 driver sources as the device\n"
    "image) on a simulated board in virtual time, with a model of the HX711 on its two wires,\n"
    "and writes the console stream to stdout exactly as the board's UART would send it\n"
    "(\"\\n\\r\" line ends included). With no options: the default weighing scenario.\n"
    "Exit status: 0 after a run, 2 on bad input (nothing is printed on stdout then).";

// How long the pseudo-terminal stays open after the run, so a reader can drain it.
constexpr auto PTY_LINGER = std::chrono::seconds(1);

struct ToolOptions {
  std::string report_path;
  bool realtime = false;
  bool pty = false;
};

uint64_t or_zero(uint64_t min_value) {
  return min_value == UINT64_MAX ? 0 : min_value;
}

std::string report_json(const pondus::sim::RunSummary& run, const pondus::model::TimingReport& t,
                        double wall_seconds) {
  pondus::tools::Json j;
  j.begin_object()
      .field("device_seconds", static_cast<double>(run.device_ns) / 1e9)
      .field("wall_seconds", wall_seconds)
      .field("speed",
             wall_seconds > 0 ? static_cast<double>(run.device_ns) / 1e9 / wall_seconds : 0.0)
      .field("end", pondus::sim::to_string(run.reason))
      .field("conversions", t.conversions)
      .field("reads", t.reads)
      .field("readings", run.counters.readings)
      .key("timing")
      .begin_object()
      .field("high_ns_min", or_zero(t.high_ns_min))
      .field("high_ns_max", t.high_ns_max)
      .field("low_ns_min", or_zero(t.low_ns_min))
      .field("t1_ns_min", or_zero(t.t1_ns_min))
      .field("read_clocking_ns_max", t.read_clocking_ns_max)
      .field("violations", t.violations)
      .field("t1_violations", t.t1_violations)
      .field("t2_violations", t.t2_violations)
      .field("t3_min_violations", t.t3_min_violations)
      .field("t3_max_violations", t.t3_max_violations)
      .field("t4_violations", t.t4_violations)
      .field("pulse_count_violations", t.pulse_count_violations)
      .field("power_downs", t.power_downs)
      .key("first_violations")
      .begin_array();
  for (const std::string& v : t.first_violations)
    j.value(v);
  j.end_array()
      .end_object()
      .field("polls", run.counters.polls)
      .field("edges", run.counters.edges)
      .field("bytes", run.counters.bytes)
      .field("max_rss_kb", max_rss_kb())
      .end_object();
  return j.str() + "\n";
}

int bad_input(const std::string& message) {
  fprintf(stderr, "%s: %s\ntry '%s --help'\n", PROGRAM, message.c_str(), PROGRAM);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  ToolOptions opt;
  const std::vector<pondus::tools::ToolFlag> flags = {
      {"--report", "FILE",
       "write a JSON report of the run to FILE: device_seconds, wall_seconds, conversions,\n"
       "readings, timing (shortest and longest PD_SCK phases, T1, read clocking, rule\n"
       "violations, power-downs), polls, edges, bytes, max_rss_kb",
       [&](const std::string& v) -> std::string {
         if (v.empty()) return "needs a file name";
         opt.report_path = v;
         return "";
       }},
      {"--realtime", "",
       "pace the console in wall time as the board would send it (9600 baud, the firmware's\n"
       "own loop timing) instead of running as fast as possible",
       [&](const std::string&) -> std::string {
         opt.realtime = true;
         return "";
       }},
      {"--pty", "",
       "write the console to a new pseudo-terminal instead of stdout (raw, 9600 8N1) and print\n"
       "its path on stderr, so picocom or pyserial can attach as to the board; implies\n"
       "--realtime; the terminal stays open 1 s after the run",
       [&](const std::string&) -> std::string {
         opt.pty = true;
         return "";
       }},
  };

  pondus::tools::Scenario scenario;
  const pondus::tools::ParseResult parsed =
      pondus::tools::parse_scenario(argc, const_cast<const char* const*>(argv), scenario, flags);
  if (parsed.help_requested) {
    fputs(pondus::tools::usage(PROGRAM, SUMMARY, flags).c_str(), stdout);
    return 0;
  }
  if (!parsed.ok) return bad_input(parsed.error);

  // Everything that can fail is settled before the firmware prints its first byte.
  FILE* report = nullptr;
  if (!opt.report_path.empty()) {
    report = fopen(opt.report_path.c_str(), "w");
    if (report == nullptr) return bad_input("--report: cannot write " + opt.report_path);
  }
  std::unique_ptr<pondus::sim::Pty> pty;
  if (opt.pty) {
    pty = std::make_unique<pondus::sim::Pty>();
    if (pty->master() < 0) return bad_input("--pty: " + pty->error());
    fprintf(stderr, "%s: console on %s\n", PROGRAM, pty->slave_path().c_str());
  }

  pondus::sim::RunLimits limits;
  if (const auto end = scenario.end_seconds()) {
    limits.end_ns = static_cast<uint64_t>(std::llround(*end * 1e9));
  }
  if (scenario.readings) limits.readings = *scenario.readings;

  std::unique_ptr<pondus::model::Hx711> chip = pondus::tools::make_chip(scenario);
  pondus::sim::ChipWires wires(*chip);
  const bool realtime = opt.realtime || opt.pty;
  pondus::sim::FdSink sink(pty ? pty->master() : STDOUT_FILENO, realtime);

  const auto wall_start = std::chrono::steady_clock::now();
  const pondus::sim::RunSummary run = pondus::sim::run_firmware(wires, sink, limits);
  const bool written = sink.flush();
  const double wall_seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - wall_start).count();

  if (report != nullptr) {
    fputs(report_json(run, chip->timing(), wall_seconds).c_str(), report);
    fclose(report);
  }
  if (pty) std::this_thread::sleep_for(PTY_LINGER);
  if (!written) {
    fprintf(stderr, "%s: the console stream could not be written\n", PROGRAM);
    return 1;
  }
  return 0;
}
