// pondus-sim: the weighing firmware on the host board, with the HX711 chip model on its wires.
// The console stream goes to stdout byte for byte (or to a pseudo-terminal); a JSON report of
// the run on request.
#include <stdio.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "board/sim/firmware.h"
#include "board/sim/sim_board.h"
#include "tools/cli/cli.h"
#include "tools/cli/interrupt.h"
#include "tools/cli/json.h"
#include "tools/cli/output.h"
#include "tools/pondus-sim/console_out.h"
#include "tools/run/report.h"
#include "tools/run/run_control.h"
#include "tools/run/scenario.h"

namespace {

namespace tools = pondus::tools;
using pondus::sim::EndReason;

constexpr const char* PROGRAM = "pondus-sim";
constexpr const char* SUMMARY =
    "Runs the weighing firmware (the same application and HX711 driver sources as the device "
    "image) on a simulated board in virtual time, with a model of the HX711 on its two wires, "
    "and writes the console stream to stdout exactly as the board's UART would send it "
    "(\"\\n\\r\" line ends included). With no options: the default weighing scenario.";
constexpr const char* EPILOGUE =
    "A run fails (exit status 1) when the firmware breaks one of the HX711's timing rules (a "
    "violation the scenario's own fault injects, like --dout-stuck-low's reads before ready, "
    "does not count), when it does not end by its codes or readings within its bound, or when "
    "an output is lost.";

// How long the pseudo-terminal stays open after the run at most, for the terminal to read what
// was sent (a terminal that reads nothing must not hold the run's end for ever).
constexpr auto PTY_DRAIN_LIMIT = std::chrono::seconds(10);

struct ToolOptions {
  std::optional<std::string> report_path;
  std::optional<std::string> timed_capture_path;
  bool realtime = false;
  bool pty = false;
  bool pty_wait = false;
};

// Stopped alone does not say why, so the control is asked: a stop on readings is told apart, and
// any other counts as the end of the time. A stop caused by a failed write would also come out as
// Seconds here, which is why the caller puts Error in its place.
tools::RunEnd run_end(EndReason reason, const tools::RunControl& control) {
  switch (reason) {
    case EndReason::InputUsedUp:
      return tools::RunEnd::CodesUsedUp;
    case EndReason::TimeUp:
      return tools::RunEnd::Seconds;
    case EndReason::Stopped:
      return control.stop() == tools::RunControl::Stop::Readings ? tools::RunEnd::Readings
                                                                 : tools::RunEnd::Seconds;
  }
  return tools::RunEnd::Error;
}

int run(int argc, char** argv) {
  // The option callbacks below write into this by reference while the command line is parsed, so
  // it has to outlive the parse.
  ToolOptions opt;
  tools::Scenario scenario;
  tools::CommandLine cli{PROGRAM, "[options]", SUMMARY, tools::scenario_options(scenario),
                         "",      nullptr,     EPILOGUE};
  const std::vector<tools::Option> own = {
      {"--report", "FILE",
       "Write a JSON report of the run to FILE (docs/report.md): how it ended, device and wall "
       "time, readings, bytes, DOUT polls, the HX711 timing (shortest and longest PD_SCK "
       "phases, T1, read clocking, rule violations, power-downs), peak memory, errors.",
       [&](const std::string& v) {
         opt.report_path = v;
         return std::string();
       },
       "pondus-sim:"},
      {"--timed-capture", "FILE",
       "Also write the console to FILE as a timed capture: each character with the virtual "
       "time its stop bit ends on the line, one a line (seconds, then its byte in hex), as "
       "pondus-log --timed reads it: the cadence of the stream without a wall clock.",
       [&](const std::string& v) {
         opt.timed_capture_path = v;
         return std::string();
       },
       ""},
      {"--realtime", "",
       "Pace the console in wall time as the board would send it (9600 baud, the firmware's "
       "own loop timing) instead of running as fast as possible; the run lasts its virtual "
       "time, a console gone silent (--absent) included.",
       [&](const std::string&) {
         opt.realtime = true;
         return std::string();
       },
       ""},
      {"--pty", "",
       "Write the console to a new pseudo-terminal instead of stdout (raw, 9600 8N1) and print "
       "its path on stderr, so picocom or pyserial can attach as to the board; implies "
       "--realtime. Like a serial line, it loses what is sent while no terminal is attached; "
       "after the run it stays open until the terminal has read everything (at most 10 s).",
       [&](const std::string&) {
         opt.pty = true;
         return std::string();
       },
       ""},
      {"--pty-wait", "",
       "With --pty: start the run once a terminal has opened the pseudo-terminal, as a board "
       "switched on with its terminal already attached, so that the terminal hears the stream "
       "from its first byte.",
       [&](const std::string&) {
         opt.pty_wait = true;
         return std::string();
       },
       ""},
  };
  cli.options.insert(cli.options.end(), own.begin(), own.end());

  const tools::CliResult parsed =
      tools::parse_command_line(cli, argc, const_cast<const char* const*>(argv));
  if (const auto status = tools::finish_parse(cli, parsed)) return *status;
  if (std::string e = tools::finish_scenario(scenario, parsed); !e.empty()) {
    return tools::refuse(PROGRAM, e);
  }
  // Checked after parsing, so the two options may come in either order.
  if (opt.pty_wait && !opt.pty) return tools::refuse(PROGRAM, "--pty-wait needs --pty");
  // A signal from here on ends the run at once, its files as they were.
  tools::handle_interrupts(tools::Interrupts::Abandon, PROGRAM);

  // Everything that can be refused is settled before the firmware prints its first byte.
  const std::vector<tools::NamedPath> inputs = tools::scenario_inputs(scenario);
  // Each output is handed the scenario's inputs and the outputs declared before it, which fixes
  // the order: report, timed capture, then standard output. One that was not asked for is passed
  // along unopened.
  tools::Output report;
  if (opt.report_path) {
    if (std::string e = report.open("--report", *opt.report_path, inputs, {}); !e.empty()) {
      return tools::refuse(PROGRAM, e);
    }
  }
  tools::Output timed_capture;
  if (opt.timed_capture_path) {
    if (std::string e =
            timed_capture.open("--timed-capture", *opt.timed_capture_path, inputs, {&report});
        !e.empty()) {
      return tools::refuse(PROGRAM, e);
    }
  }
  // Declared before the sink, so it is destroyed after it: the sink's destructor flushes to the
  // master descriptor, which this object closes.
  std::unique_ptr<pondus::sim::Pty> pty;
  if (opt.pty) {
    pty = std::make_unique<pondus::sim::Pty>();
    if (pty->master() < 0) return tools::refuse(PROGRAM, "--pty: " + pty->error());
    // Printed before any waiting, since whoever is to attach needs the path first.
    fprintf(stderr, "%s: console on %s%s\n", PROGRAM, pty->slave_path().c_str(),
            opt.pty_wait ? " (the run starts when a terminal opens it)" : "");
  } else {
    // This object only settles whether standard output can be used. The console bytes go to
    // STDOUT_FILENO through the sink below.
    tools::Output out;
    if (std::string e = out.standard_output(inputs, {&report, &timed_capture}); !e.empty()) {
      return tools::refuse(PROGRAM, e);
    }
  }

  // The run's end: a timed run lets the line in progress finish; a ceiling is never passed.
  pondus::sim::RunLimits limits;
  // The bound is set on every run, whether it is the length asked for or only a ceiling; the check
  // on TimeUp after the run tells the two apart. Rounding keeps a product that falls a hair below
  // a whole nanosecond from losing one: 2.5 s is 2500000000 ns.
  limits.end_ns = static_cast<uint64_t>(std::llround(scenario.bound_seconds() * 1e9));
  tools::RunControl control(scenario.readings, scenario.end_seconds() ? tools::LINE_GRACE_NS : 0);
  limits.on_limit = control.limit_hook();

  // Each layer refers to the one before it: chip, its wires, then the electrical layer that the
  // firmware is run on. All three must live until the report is written, because the timing is
  // read from the chip and the electrical findings from the outer wires.
  std::unique_ptr<pondus::model::Hx711> chip = tools::make_chip(scenario);
  pondus::sim::ChipWires chip_wires(*chip);
  pondus::model::ElectricalWires wires(chip_wires, scenario.electrical);
  // A pseudo-terminal needs the realtime path: the sink looks for an attached terminal, and counts
  // lost characters, only there.
  const bool realtime = opt.realtime || opt.pty;
  // The wait must come before the sink is built, because the sink counts wall time from its
  // construction. Built earlier, it would find the first characters already due and send them in a
  // burst instead of at line speed.
  if (pty && opt.pty_wait) pty->wait_for_terminal();
  // The callback uses `pty` unchecked: the sink calls it only when its line argument is true,
  // which is when `pty` is set.
  pondus::sim::FdSink sink(pty ? pty->master() : STDOUT_FILENO, realtime, pty != nullptr, [&] {
    fprintf(stderr, "%s: no terminal on %s: the console is lost until one opens it\n", PROGRAM,
            pty->slave_path().c_str());
  });
  std::optional<pondus::sim::TimedCaptureSink> timed_sink;
  // Constructing the wrapper writes the capture's header, so it is made only for an open capture.
  // It hands each character to the sink and then records it, so the capture also holds characters
  // lost for want of a terminal.
  if (timed_capture.is_open()) timed_sink.emplace(sink, timed_capture);
  // A lost console or capture stops the run at the first failed write: nothing after it
  // would arrive either.
  limits.on_console = [&](auto c) {
    // control.console stands first so that it sees every character; after a true operand it would
    // be skipped. With buffered output a failure shows only once a 64 KiB block is written, so the
    // run can go on that far.
    return control.console(c) || sink.failed() || !timed_capture.ok();
  };

  // Taken after the wait for a terminal, so that wait is not counted, while pacing, the final hold
  // and the flush are.
  const auto wall_start = std::chrono::steady_clock::now();
  // The cast gives both branches of the conditional a common type, as the two sinks are siblings
  // and neither converts to the other.
  const pondus::sim::RunSummary run = pondus::sim::run_firmware(
      wires, timed_sink ? static_cast<pondus::sim::ConsoleSink&>(*timed_sink) : sink, limits);
  sink.hold_until(run.device_ns);
  // Flushed here rather than left to the destructor, whose result nobody could report. It also
  // returns false when an earlier write failed.
  const bool written = sink.flush();
  const double wall_seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - wall_start).count();

  // Everything that makes the run a failure, in the order it is reported.
  std::vector<std::string> errors = tools::timing_failures(scenario, chip->timing());
  for (std::string& e : tools::electrical_failures(wires.report()))
    errors.push_back(std::move(e));
  // Running out of time is a failure only when no duration was asked for: the bound was then a
  // ceiling that the readings or codes should have beaten.
  if (run.reason == EndReason::TimeUp && !scenario.end_seconds()) {
    errors.push_back("the run did not end by its " +
                     std::string(scenario.readings ? "readings" : "codes") + " within " +
                     std::to_string(scenario.bound_seconds()) + " virtual seconds");
  }
  const bool lost = !written || !timed_capture.ok();
  if (!written) {
    errors.push_back(std::string(pty ? "writing the pseudo-terminal failed: "
                                     : "writing standard output failed: ") +
                     std::strerror(sink.error()) +
                     ": the console stream is lost (the run stopped at the first failed write)");
  }

  if (timed_capture.is_open()) {
    // Finished before the report is composed, so that a failure here is among the errors the
    // report lists.
    if (std::string e = timed_capture.finish(); !e.empty()) errors.push_back(e);
  }
  if (report.is_open()) {
    tools::RunFigures figures;
    figures.tool = PROGRAM;
    // A lost stream overrides the simulator's reason, which would otherwise pass for a normal end.
    figures.end = lost ? tools::RunEnd::Error : run_end(run.reason, control);
    figures.device_ns = run.device_ns;
    figures.wall_seconds = wall_seconds;
    figures.readings = control.readings();
    figures.bytes = run.counters.bytes;
    figures.dout_polls = run.counters.polls;
    figures.timing = &chip->timing();
    figures.lines = &wires;
    figures.injected_violations = tools::injected_violations(scenario, chip->timing());
    figures.errors = errors;
    tools::Json j;
    j.begin_object();
    tools::write_run_fields(j, figures);
    j.end_object();
    report.write(j.str() + "\n");
    // The report's own failure comes too late to be in it, so it reaches only stderr and the exit
    // status.
    if (std::string e = report.finish(); !e.empty()) errors.push_back(e);
  }
  if (pty) {
    // The report is already written, so a slow terminal does not delay it. Draining has to come
    // before `pty` is destroyed, as closing the master drops unread bytes.
    pty->drain(PTY_DRAIN_LIMIT);
    // Characters lost for want of a terminal are only mentioned: they add no error and leave the
    // exit status alone.
    if (sink.lost() != 0) {
      fprintf(stderr, "%s: %llu console bytes were sent while no terminal was attached (lost)\n",
              PROGRAM, static_cast<unsigned long long>(sink.lost()));
    }
  }
  for (const std::string& e : errors)
    fprintf(stderr, "%s: %s\n", PROGRAM, e.c_str());
  return errors.empty() ? tools::EXIT_OK : tools::EXIT_RUN_FAILED;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    return run(argc, argv);
  } catch (const std::bad_alloc&) {
    // Unwinding has destroyed the locals of run by now, so the memory they held is free again when
    // the message is made.
    return tools::out_of_memory(PROGRAM, "");
  }
}
