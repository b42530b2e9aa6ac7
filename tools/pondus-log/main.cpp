// pondus-log: reads the pondus console stream and writes it as CSV records.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "tools/cli/cli.h"
#include "tools/cli/interrupt.h"
#include "tools/cli/output.h"
#include "tools/cli/timed_capture.h"
#include "tools/pondus-log/bench.h"
#include "tools/pondus-log/board_check.h"
#include "tools/pondus-log/calibration.h"
#include "tools/pondus-log/codes_writer.h"
#include "tools/pondus-log/console_log.h"
#include "tools/pondus-log/error_plot.h"
#include "tools/pondus-log/figures.h"
#include "tools/pondus-log/live.h"
#include "tools/pondus-log/plot.h"
#include "tools/pondus-log/png_check.h"
#include "tools/pondus-log/port.h"

namespace {

namespace tools = pondus::tools;

constexpr const char* PROGRAM = "pondus-log";
constexpr const char* SUMMARY =
    "Reads the pondus console stream (the raw-count echoes, the reading lines and the "
    "\"HX711 not responding\" notices) from FILE, standard input ('-' or no FILE) or a serial "
    "port, and writes one CSV record per piece. Malformed pieces are also reported on stderr "
    "with their byte offset.";
constexpr const char* EPILOGUE =
    "CSV columns:\n"
    "arrival_s: with --port, seconds since the port was opened when the record's last byte "
    "arrived, the device's own time to within the line's latency; with --timed, the capture's "
    "own seconds; empty for a file or standard input, which carry no timing (pondus-sim "
    "writes its stdout as fast as it runs: use its --pty or --timed-capture for timed "
    "records).\n"
    "byte_offset: input offset of the record's first byte.\n"
    "kind: startup_echo, reading, notice or malformed.\n"
    "rearm_raw_count: reading: raw count of the re-arming conversion.\n"
    "raw_count: reading: raw count of its conversion; startup_echo: the echo.\n"
    "reading_kg: as printed; empty when the raw count and the reading cannot be told apart.\n"
    "tare_offset_min, tare_offset_max: the tare offsets the split rests on: equal when taken "
    "from the start-up echoes, a range when inferred from the lines themselves.\n"
    "note: how the split was made, ambiguities with their candidates, what was wrong with a "
    "malformed piece.\n"
    "Malformed input does not change the exit status; a lost output or a failed read does.";

// What the command line asked for. An empty optional means the option was not given, which the
// combination checks in run() depend on. The option actions write here by reference, so the object
// must outlive the parse.
struct Options {
  std::optional<std::string> file;
  std::optional<std::string> port;
  std::optional<std::string> csv;
  std::optional<std::string> plot;
  float scale = pondus::log::SCALE;
  bool stats = false;
  std::optional<std::string> stats_csv;
  std::optional<double> line_period_s;
  std::optional<double> calibrate_kg;
  std::optional<std::string> codes_out;
  bool live = false;
  std::optional<std::string> timed;  // a timed capture to read
  bool check = false;
  std::optional<std::string> report;
  std::optional<int> rate_sps;
};

// Largest scale magnitude: a kilogram spanning the whole count range; the smallest: one count.
constexpr double MAX_SCALE = 16777215;

// Builds an option action that stores a number and checks its range, both ends included. An action
// returns an empty string for success or else the message to show. `field` is captured by
// reference and has to outlive the action, and a value out of range has already been stored in it
// when it is refused.
std::function<std::string(const std::string&)> number_into(double& field, double lo, double hi,
                                                           const char* range) {
  return [&field, lo, hi, range](const std::string& v) {
    if (std::string e = tools::parse_decimal(v, field); !e.empty()) return e;
    if (field < lo || field > hi) return tools::quote(v) + " is out of range (" + range + ")";
    return std::string();
  };
}

// Builds an action that stores the text as given. An empty name is accepted here, which is why
// run() tests the input names for emptiness after the parse.
std::function<std::string(const std::string&)> into(std::optional<std::string>& field) {
  return [&field](const std::string& v) {
    field = v;
    return std::string();
  };
}

// Carries out one invocation and returns its exit status. The order is fixed: parse, refuse bad
// combinations, open the input and then the outputs, read to the end, finish the records, and last
// derive the reports and pictures. The live view leaves early with its own loop, and the board
// check returns before the figures are computed.
int run(int argc, char** argv) {
  Options opt;
  // Parse targets for the number options. Their actions copy them into `opt` after the range test,
  // so a value held in `opt` has passed it.
  double scale = pondus::log::SCALE, line_period = 0, calibrate_kg = 0;
  // The lambdas below hold references to locals of run(), so `cli` must not be used beyond this
  // function. An option with an empty value name is a flag, and its action ignores the argument.
  tools::CommandLine cli{
      PROGRAM,
      "[FILE | --port DEVICE] [options]",
      SUMMARY,
      {
          {"--port", "DEVICE",
           "Read a serial device or pseudo-terminal, set to 9600 8N1 raw without flow control, "
           "until it hangs up or SIGINT/SIGTERM ends the capture (exit status 0: the outputs "
           "hold what arrived).",
           into(opt.port), "input (one of FILE, standard input or):"},
          {"--timed", "CAPTURE",
           "Read a timed capture: the bytes with the seconds they arrived at, as pondus-sim and "
           "pondus-emu write it with --timed-capture (one arrival a line: the seconds, a blank, "
           "the bytes in hex). The records then carry arrival_s, and --check judges the "
           "cadence.",
           into(opt.timed)},
          {"--csv", "OUT.csv", "Write the CSV to OUT.csv instead of standard output.",
           into(opt.csv), "output:"},
          {"--plot", "OUT.png",
           "When the input ends, draw the readings with gnuplot into OUT.png (a regular file, "
           "checked before the input is read): kg and, on a second axis, the raw counts against "
           "time (--port, --line-period) or the reading number; the settled stretches, notices, "
           "jumps and counts at the rails marked; the figures of --stats in the title.",
           into(opt.plot), ""},
          {"--scale", "COUNTS_PER_KG",
           "The scale of the image that sends the stream (default -96650.0; an image built with "
           "-DPONDUS_SCALE=S prints through S): the reading lines split by its arithmetic. "
           "1 to 16777215, either sign.",
           [&](const std::string& v) {
             if (std::string e = tools::parse_decimal(v, scale); !e.empty()) return e;
             // The magnitude is tested, so -96650 passes while 0 and 0.5 are refused. The upper
             // limit, 2^24 - 1, still converts to float without rounding.
             if (std::fabs(scale) < 1 || std::fabs(scale) > MAX_SCALE) {
               return tools::quote(v) + " is out of range (1 to 16777215, either sign)";
             }
             opt.scale = static_cast<float>(scale);
             return std::string();
           },
           "the workbench:"},
          {"--stats", "",
           "When the input ends, print the noise and drift figures as a table on stdout (the "
           "records then go only to --csv): settled stretches, noise in counts, effective and "
           "noise-free bits, drift, jumps, steps and counts at the rails.",
           [&](const std::string&) {
             opt.stats = true;
             return std::string();
           }},
          {"--stats-csv", "OUT.csv", "Write the figures of --stats as CSV: figure,value,unit.",
           into(opt.stats_csv)},
          {"--line-period", "SECONDS",
           "Seconds between reading lines in a file (a port has its own time): gives the "
           "figures and the plot a time axis and the drift in kg per hour. 1e-6 to 3600.",
           [&](const std::string& v) {
             // The range action is built and called on the spot, so that line_period_s becomes set
             // only after the value has passed: 0 is refused, 0.1 is stored.
             if (std::string e = number_into(line_period, 1e-6, 3600, "1e-6 to 3600")(v);
                 !e.empty()) {
               return e;
             }
             opt.line_period_s = line_period;
             return std::string();
           }},
          {"--calibrate", "MASS_KG",
           "Calibrate the load cell: the stream starts at power-up with the scale empty (the "
           "firmware tares on it), then MASS_KG kilograms are put on and left still. Prints the "
           "raw counts per kg (the PONDUS_SCALE to build with), the tare offset, the noise and "
           "the resolution. 1e-9 to 100000.",
           [&](const std::string& v) {
             if (std::string e = number_into(calibrate_kg, 1e-9, 1e5, "1e-9 to 100000")(v);
                 !e.empty()) {
               return e;
             }
             opt.calibrate_kg = calibrate_kg;
             return std::string();
           }},
          {"--live", "",
           "Watch the scale on this terminal: the weight in large digits, stable or settling, "
           "the raw count, the noise over the last 20 readings, the time since the last line, "
           "the chip's notice and a plot of the last 3 minutes (of a file: its last 900 "
           "readings), redrawn in place; a silent link, a lost chip or port said as such. A "
           "--port not there yet is waited for; one that goes away is reopened by its path (a "
           "pseudo-terminal only through a link pointed at a new one). Ctrl-C leaves. Needs a "
           "terminal on standard output; combines with --csv only.",
           [&](const std::string&) {
             // Just recorded here. Options may come in either order, so conflicts can be judged
             // only once the whole line has been parsed.
             opt.live = true;
             return std::string();
           }},
          {"--codes-out", "OUT.codes",
           "Write every raw count of the stream as a codes file (one 24-bit result a line, as "
           "the chip sent it) for pondus-sim --codes and pondus-emu --codes to replay.",
           into(opt.codes_out)},
          {"--check", "",
           "Judge the board from its stream: PASS (exit status 0) when it prints what the design "
           "prints, else FAIL (exit status 1) with each finding's evidence and what to check on "
           "the bench: the start-up and its tare, every reading recomputed from its raw count, "
           "the echoes, the chip's answers, the line ends and the text, and with arrival times "
           "(--port, --timed) the cadence and the board's clock. The short report goes to "
           "stdout; combines with --csv, --scale, --rate and --report.",
           [&](const std::string&) {
             opt.check = true;
             return std::string();
           },
           "board check:"},
          {"--rate", "10|80",
           "The ADC rate the board is built for (the HX711's RATE pin): with arrival times the "
           "check then holds the cadence to it. Without it, either rate passes.",
           [&](const std::string& v) {
             // Compared as text, so "10.0" and "080" are refused, and std::stoi sees nothing but
             // the two accepted spellings.
             if (v != "10" && v != "80") return tools::quote(v) + " is not 10 or 80";
             opt.rate_sps = std::stoi(v);
             return std::string();
           }},
          {"--report", "OUT.json",
           "With --check: write the details as JSON to OUT.json (every finding with its "
           "evidence, the stream's figures, the cadence).",
           into(opt.report)},
      },
      "FILE",
      [&](const std::string& v) {
        // "-" is kept as it stands and counts as a FILE in the exclusion test; it is turned into
        // standard input when the input is opened.
        opt.file = v;
        return std::string();
      },
      EPILOGUE};
  // The bench options write into this object through their actions, so it is declared before they
  // are added and must live as long as `cli`. They have to join the list before the line is
  // parsed.
  pondus::log::BenchArgs bench;
  for (tools::Option& o : pondus::log::bench_options(bench))
    cli.options.push_back(std::move(o));

  const tools::CliResult parsed = tools::parse_command_line(cli, argc, argv);
  // A status returned here ends the run before anything has been opened.
  if (const auto status = tools::finish_parse(cli, parsed)) return *status;
  if (std::string e = pondus::log::finish_bench_args(bench, parsed); !e.empty()) {
    return tools::refuse(PROGRAM, e);
  }
  // Adds up the input sources named: "- --port X" makes two and is refused, while none at all
  // means standard input.
  if ((opt.file ? 1 : 0) + (opt.port ? 1 : 0) + (opt.timed ? 1 : 0) > 1) {
    return tools::refuse(PROGRAM, "a FILE, --port and --timed exclude each other");
  }
  if (opt.timed && opt.timed->empty()) return tools::refuse(PROGRAM, "--timed: the name is empty");
  // The check writes its own report to standard output and computes no figures, so the options
  // that need kept records or the terminal are excluded.
  if (opt.check && (opt.stats || opt.stats_csv || opt.calibrate_kg || opt.codes_out || opt.plot ||
                    opt.live || bench.active())) {
    return tools::refuse(PROGRAM,
                         "--check combines with --csv, --scale, --rate and --report only: it "
                         "prints its own report");
  }
  // Given without --check these two would be ignored silently. If both are present, the message
  // names --report.
  if (!opt.check && (opt.report || opt.rate_sps)) {
    return tools::refuse(PROGRAM,
                         std::string(opt.report ? "--report" : "--rate") + " belongs to --check");
  }
  if (opt.port && opt.port->empty()) return tools::refuse(PROGRAM, "--port: the name is empty");
  if (opt.file && opt.file->empty()) return tools::refuse(PROGRAM, "the FILE name is empty");
  if (opt.live && (opt.stats || opt.stats_csv || opt.calibrate_kg || opt.codes_out || opt.plot)) {
    return tools::refuse(PROGRAM,
                         "--live combines with --csv only: the figures, the "
                         "calibration, the codes and the plot are for a finished stream");
  }
  // run_live() makes the same test, but here it comes before the port is opened or a CSV created.
  if (opt.live && !::isatty(STDOUT_FILENO)) {
    return tools::refuse(PROGRAM, "--live needs a terminal on standard output");
  }
  // A timed capture is turned away for the same reason as a port: its arrivals bring their own
  // seconds, and a second time base would contradict them.
  if ((opt.port || opt.timed) && opt.line_period_s) {
    return tools::refuse(PROGRAM,
                         "--line-period cannot be combined with --port: a port's lines "
                         "carry their own time");
  }

  // Everything that can be refused is settled before the first byte is read.
  if (opt.plot && !pondus::log::gnuplot_available()) {
    return tools::refuse(PROGRAM,
                         std::string("--plot needs gnuplot, which is not installed; install it "
                                     "with\n  ") +
                             pondus::log::GNUPLOT_INSTALL_HINT);
  }
  // Stays at standard input unless a source below replaces it; the later close compares with this
  // value so as to leave descriptor 0 open.
  int in = STDIN_FILENO;
  std::string input_name = "standard input";
  // Labelled paths of what is read. The list is passed to each output as it is opened, together
  // with the outputs opened before it, so it must be complete by then.
  std::vector<tools::NamedPath> inputs;
  if (opt.port) {
    std::string error;
    int error_number = 0;
    in = pondus::log::open_port(*opt.port, error, &error_number);
    // The live view waits for a port that is not there yet (the board not plugged in).
    const bool awaited = in < 0 && opt.live && error_number == ENOENT;
    // An awaited port leaves `in` at -1, which run_live() takes as the waiting state. Other
    // failures, such as a permission error, are refused even with --live.
    if (in < 0 && !awaited) return tools::refuse(PROGRAM, "--port: " + error);
    input_name = *opt.port;
    inputs.push_back({"the --port device", *opt.port});
  } else if (opt.timed) {
    in = ::open(opt.timed->c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) {
      return tools::refuse(PROGRAM,
                           "--timed: cannot read " + *opt.timed + ": " + std::strerror(errno));
    }
    input_name = *opt.timed;
    inputs.push_back({"the --timed capture", *opt.timed});
  } else if (opt.file && *opt.file != "-") {
    in = ::open(opt.file->c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) {
      return tools::refuse(PROGRAM, "cannot read " + *opt.file + ": " + std::strerror(errno));
    }
    input_name = *opt.file;
    inputs.push_back({"the input", *opt.file});
  } else {
    // Gives standard input a path, so that it can stand in the list like a named input.
    inputs.push_back({"the input", "/dev/stdin"});
  }
  if (bench.plan_file) inputs.push_back({"the --plan-file", *bench.plan_file});

  // The records go to stdout unless a table, the check's report or the live view has it.
  const bool stdout_taken = opt.stats || opt.calibrate_kg || bench.active() || opt.check;
  // Stays closed when something else has standard output and no --csv was given: with --stats
  // alone the records feed the figures but no CSV. Writes to it are therefore guarded by
  // is_open().
  tools::Output out;
  const std::string opened = opt.csv                      ? out.open("--csv", *opt.csv, inputs, {})
                             : !stdout_taken && !opt.live ? out.standard_output(inputs)
                                                          : std::string();
  if (!opened.empty()) return tools::refuse(PROGRAM, opened);
  tools::Output table;
  // `out` is passed along because with --csv both are in use at once, the records in the file and
  // the table on standard output.
  if (stdout_taken) {
    if (std::string e = table.standard_output(inputs, {&out}); !e.empty()) {
      return tools::refuse(PROGRAM, e);
    }
  }
  // Each of these is opened before reading starts, so a bad path is reported at once and not after
  // a long capture. The list of pointers grows with each opening, so a new output has to be added
  // to the lists of those opened after it.
  tools::Output stats_csv, codes_out, plan_csv, check_report;
  if (opt.report) {
    if (std::string e = check_report.open("--report", *opt.report, inputs, {&out, &table}, true);
        !e.empty()) {
      return tools::refuse(PROGRAM, e);
    }
  }
  if (opt.stats_csv) {
    if (std::string e = stats_csv.open("--stats-csv", *opt.stats_csv, inputs, {&out, &table});
        !e.empty()) {
      return tools::refuse(PROGRAM, e);
    }
  }
  if (opt.codes_out) {
    if (std::string e =
            codes_out.open("--codes-out", *opt.codes_out, inputs, {&out, &table, &stats_csv});
        !e.empty()) {
      return tools::refuse(PROGRAM, e);
    }
  }
  if (bench.plan_csv) {
    if (std::string e = plan_csv.open("--plan-csv", *bench.plan_csv, inputs,
                                      {&out, &table, &stats_csv, &codes_out});
        !e.empty()) {
      return tools::refuse(PROGRAM, e);
    }
  }
  // The PNGs: files of their own, never devices (what gnuplot wrote is read back and checked
  // whole before it is put in place); gnuplot writes them through its standard output.
  tools::Output plot_png, error_png;
  if (opt.plot) {
    if (std::string e = plot_png.open("--plot", *opt.plot, inputs,
                                      {&out, &table, &stats_csv, &codes_out, &plan_csv}, true);
        !e.empty()) {
      return tools::refuse(PROGRAM, e);
    }
  }
  // Opened last, and therefore given all the outputs before it that can be active together with a
  // bench plot.
  if (bench.error_plot) {
    if (std::string e =
            error_png.open("--error-plot", *bench.error_plot, inputs,
                           {&out, &table, &stats_csv, &codes_out, &plan_csv, &plot_png}, true);
        !e.empty()) {
      return tools::refuse(PROGRAM, e);
    }
  }
  // A picture gnuplot wrote, checked whole and put in place; "" or what went wrong.
  auto finish_png = [](tools::Output& png) {
    std::string bytes;
    // If the picture can't be read back there is nothing to examine, and the result of finish() is
    // left to tell. A problem found must be recorded with fail() before finish(), which is the
    // call that returns the outcome.
    if (png.read_back(bytes)) {
      if (const std::string problem = pondus::log::png_problem(bytes); !problem.empty()) {
        png.fail("gnuplot's picture is incomplete: " + problem);
      }
    }
    return png.finish();
  };

  // A signal while the input is read ends the reading; what becomes of the run is decided
  // below (a serial capture ends so, a file or standard input was cut short).
  tools::handle_interrupts(tools::Interrupts::Note, PROGRAM);

  if (opt.live) {
    pondus::log::LiveOptions live;
    live.source = input_name;
    // Decides three things in the live view: whether silence is watched for, whether a vanished
    // input is reopened, and whether the CSV rows carry arrival times.
    live.is_port = opt.port.has_value();
    live.fd = in;
    live.scale = opt.scale;
    live.open = pondus::log::open_port;
    // Written before the view starts, so the header precedes the first row even while the port is
    // still awaited.
    if (out.is_open()) out.write(pondus::log::csv_header());
    // run_live() installs its own handlers for SIGINT, SIGTERM and SIGHUP over the ones set just
    // above, so in this mode Ctrl-C leaves the view and the CSV is still finished below.
    const int shown = pondus::log::run_live(live, [&](const pondus::log::Record& r) {
      // Without --csv there is nothing that can fail, so the view is told to carry on. With it,
      // each row is flushed, and a failed flush ends the view.
      if (!out.is_open()) return true;
      out.write(pondus::log::csv_row(r, live.is_port));
      return out.flush();
    });
    // A CSV error is reported in preference to the view's own result, as it explains why the view
    // stopped.
    if (std::string e = out.finish(); !e.empty()) return tools::fail(PROGRAM, e);
    return shown == 0 ? tools::EXIT_OK : tools::EXIT_RUN_FAILED;
  }

  if (opt.port) std::fprintf(stderr, "%s: reading %s at 9600 8N1\n", PROGRAM, opt.port->c_str());

  // Started after the input and outputs are open, so arrival times don't include the set-up.
  const auto start = std::chrono::steady_clock::now();
  auto now = [&] {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  };
  // Only a port's bytes, and a timed capture's, carry the pace the device sends them at.
  const bool timed = opt.port.has_value() || opt.timed.has_value();

  pondus::log::ConsoleLog log(opt.scale);
  pondus::log::CheckOptions check_options;
  check_options.scale = opt.scale;
  check_options.rate_sps = opt.rate_sps;
  check_options.timed = timed;
  pondus::log::BoardCheck check(check_options);
  tools::TimedCaptureReader capture;
  // The check reads the stream itself; the records are made only for a CSV.
  const bool records = !opt.check || opt.csv.has_value();
  // The same bytes and the same time go to both readers. With --check and no --csv the decoder is
  // fed nothing, so the later calls on `log` have no stream to report on.
  auto consume = [&](std::string_view bytes, double received_s) {
    if (records) log.feed(bytes, received_s);
    if (opt.check) check.feed(bytes, received_s);
  };
  // For the plot, the figures, the calibration and the codes.
  const bool keep =
      opt.plot || opt.stats || opt.stats_csv || opt.calibrate_kg || opt.codes_out || bench.active();
  // Out of memory past a few pages (spill.h): a long capture keeps a bounded part of them here.
  pondus::log::Spill<pondus::log::Kept> kept;
  // Hands over what the decoder has completed so far: complaints to stderr, rows to the CSV, and a
  // reduced form to `kept` if a later step needs it. It runs after each chunk, which keeps the
  // decoder's backlog short and the CSV up to date.
  auto write_out = [&] {
    for (const pondus::log::Record& r : log.take()) {
      // The check reports what is malformed itself.
      if (r.kind == pondus::log::Kind::Malformed && !opt.check) {
        std::fprintf(stderr, "%s: malformed input at byte %llu: %s\n", PROGRAM,
                     static_cast<unsigned long long>(r.byte), r.note.c_str());
      }
      if (out.is_open()) out.write(pondus::log::csv_row(r, timed));
      if (keep) kept.push_back(pondus::log::kept(r));
    }
    out.flush();
  };

  // Comes before the first read, so an empty input still gives a CSV with its header.
  if (out.is_open()) out.write(pondus::log::csv_header());
  int status = tools::EXIT_OK;
  char chunk[4096];
  uint64_t bytes_read = 0;
  // A failed CSV stops the reading, since going on would lose records. When no CSV is open, only
  // the input or a signal ends the loop.
  while (tools::interrupted() == 0 && (!out.is_open() || out.ok())) {
    const ssize_t n = ::read(in, chunk, sizeof chunk);
    if (n > 0) bytes_read += static_cast<uint64_t>(n);
    // The chunk is the capture's text, not the stream itself: the reader turns it into arrivals,
    // and each is consumed at the second recorded for it instead of at now().
    if (n > 0 && opt.timed) {
      if (std::string e = capture.feed(std::string_view(chunk, static_cast<size_t>(n)));
          !e.empty()) {
        status = tools::fail(PROGRAM, *opt.timed + ": " + e);
        break;
      }
      for (const tools::Arrival& a : capture.take())
        consume(a.bytes, a.seconds);
      write_out();
    } else if (n > 0) {
      // A plain file gets now() as well, but `timed` is false for it, so csv_row() and the figures
      // are told not to rely on that time.
      consume(std::string_view(chunk, static_cast<size_t>(n)), now());
      write_out();
    } else if (n == 0) {
      if (opt.timed) {
        // The end can complete a last arrival or show that the capture is malformed. Arrivals
        // consumed here are written by the write_out() after the loop.
        if (std::string e = capture.finish(); !e.empty()) {
          status = tools::fail(PROGRAM, *opt.timed + ": " + e);
          break;
        }
        for (const tools::Arrival& a : capture.take())
          consume(a.bytes, a.seconds);
        break;
      }
      // End of a file; a terminal whose other side has closed reads as an end too, at times,
      // instead of failing with EIO.
      if (opt.port) std::fprintf(stderr, "%s: %s hung up\n", PROGRAM, input_name.c_str());
      break;
    } else if (errno == EINTR) {
      // Back to the loop condition, which tells a noted interrupt from a signal of no concern.
      continue;
    } else if (errno == EIO && opt.port) {
      // A pseudo-terminal whose other end has closed may fail with EIO. That is the normal end of
      // a capture, so the status stays EXIT_OK.
      std::fprintf(stderr, "%s: %s hung up\n", PROGRAM, input_name.c_str());
      break;
    } else {
      // Sets the status without leaving run(): the records that arrived are still written out, and
      // the failure shows in the exit status at the end.
      status = tools::fail(PROGRAM, "reading " + input_name + ": " + std::strerror(errno));
      break;
    }
  }
  // A port has no end of its own, so a signal there is a regular finish; a file, a timed capture
  // or standard input stopped half way is not.
  if (const int sig = tools::interrupted(); sig != 0 && !opt.port) {
    // The input was not read to its end: nothing made of it is complete. The records already
    // on standard output stay there, cut short; no file is written.
    const bool records_on_stdout = !opt.csv && out.is_open();
    // Flushed before the discards, so rows already made reach standard output. The table is not in
    // the list because nothing has been written to it yet.
    out.flush();
    for (tools::Output* o :
         {&out, &stats_csv, &codes_out, &plan_csv, &check_report, &plot_png, &error_png})
      o->discard();
    std::fprintf(stderr,
                 "%s: %s: stopped after %llu bytes of %s, before its end; %s no file written "
                 "(any already there are as they were)\n",
                 PROGRAM, tools::signal_name(sig), static_cast<unsigned long long>(bytes_read),
                 input_name.c_str(),
                 records_on_stdout ? "the records on standard output are cut short;" : "");
    tools::end_by_signal(sig);
  }
  // For a port the signal just closes the capture: the status is left alone, and the figures and
  // files are made from what arrived.
  if (const int sig = tools::interrupted(); sig != 0) {
    std::fprintf(stderr, "%s: %s: the capture of %s ends here\n", PROGRAM, tools::signal_name(sig),
                 input_name.c_str());
  }
  // From here on the input is whole: a signal abandons what is left to do.
  tools::handle_interrupts(tools::Interrupts::Abandon, PROGRAM);
  // Ends the decoder's last piece, which may lack a line end. The write_out() after it has to come
  // before out.finish() and compute_figures(), or that piece would be missing from both.
  log.finish(now());
  write_out();
  if (in != STDIN_FILENO) ::close(in);
  // Printed only without --check, which judges the line ends in its own report.
  if (const std::string d = log.line_end_diagnosis(); !d.empty() && !opt.check) {
    std::fprintf(stderr, "%s: %s\n", PROGRAM, d.c_str());
  }
  // The CSV is completed before the derived work starts, and a failure here ends the run without
  // figures. The note about an incomplete CSV is added when the output doesn't replace a file,
  // since rows may already have gone out.
  if (std::string e = out.finish(); !e.empty()) {
    return tools::fail(PROGRAM, out.replaces_file() ? e : e + ": the CSV is incomplete");
  }

  if (opt.check) {
    // After a failed read the stream is partial, and a verdict on it would blame the board for the
    // missing rest.
    if (status != tools::EXIT_OK) return status;
    check.finish();
    const pondus::log::CheckResult result = check.result();
    table.write(pondus::log::check_text(result));
    // Collected and not returned at once, so that a failure on standard output doesn't prevent the
    // JSON report from being written.
    std::vector<std::string> errors;
    if (std::string e = table.finish(); !e.empty()) errors.push_back(e);
    if (check_report.is_open()) {
      check_report.write(pondus::log::check_json(result));
      if (std::string e = check_report.finish(); !e.empty()) errors.push_back(e);
    }
    for (const std::string& e : errors)
      tools::fail(PROGRAM, e);
    // Success needs both a passing board and complete outputs; a PASS that could not be written
    // still exits with a failure.
    return errors.empty() && result.pass ? tools::EXIT_OK : tools::EXIT_RUN_FAILED;
  }

  pondus::log::FigureOptions figure_options;
  figure_options.scale = opt.scale;
  figure_options.timed = timed;
  figure_options.line_period_s = opt.line_period_s;
  // Computed once from the kept records and shared by the table, the CSV, the calibration, the
  // bench report and the plot. If none of these was asked for, `kept` is empty.
  const pondus::log::Figures figures = pondus::log::compute_figures(kept, figure_options);
  // From here on a failed step is noted and the next one still runs, so one bad output doesn't
  // cost the user the others.
  std::vector<std::string> errors;
  if (opt.stats) table.write(pondus::log::figures_table(figures));
  if (opt.stats_csv) {
    stats_csv.write(pondus::log::figures_csv(figures));
    if (std::string e = stats_csv.finish(); !e.empty()) errors.push_back(e);
  }
  if (opt.calibrate_kg) {
    // Uses both the raw records and the figures. On an error nothing is added to the table, which
    // may still hold the statistics written above.
    const pondus::log::Calibration c = pondus::log::calibrate(kept, figures, *opt.calibrate_kg);
    if (c.error.empty()) {
      table.write(pondus::log::calibration_text(c, figures, opt.scale));
    } else {
      errors.push_back("--calibrate: " + c.error);
    }
  }
  // Kept outside the block because the error plot further down draws from its evaluation; it stays
  // empty when no bench option is active.
  std::optional<pondus::log::BenchReport> bench_report;
  if (bench.active()) {
    bench_report = pondus::log::bench_report(figures, bench, opt.scale);
    if (bench_report->error.empty()) {
      table.write(bench_report->text);
    } else {
      errors.push_back(bench_report->error);
    }
    if (bench.plan_csv) {
      if (bench_report->error.empty()) plan_csv.write(bench_report->csv);
      if (std::string e = plan_csv.finish(); !e.empty()) errors.push_back(e);
    }
  }
  if (opt.codes_out) {
    // The codes are passed on in parts through the callback, so the whole file need not be held in
    // memory.
    const pondus::log::CodesFile codes = pondus::log::write_codes_file(
        kept, input_name, [&](std::string_view part) { codes_out.write(part); });
    if (codes.codes == 0) {
      // After the discard, is_open() below is meant to be false, so finish() is skipped and no
      // second message follows.
      codes_out.discard();  // no file rather than an empty one
      errors.push_back("--codes-out: the stream holds no raw count");
    } else {
      // A warning and not an error: the codes file is complete as far as the stream goes, and the
      // exit status doesn't change.
      if (codes.lost > 0 || codes.notices > 0) {
        std::fprintf(stderr,
                     "%s: --codes-out: %zu piece(s) lost counts and %zu notice(s): the replay "
                     "will not be the same bytes\n",
                     PROGRAM, codes.lost, codes.notices);
      }
    }
    if (codes_out.is_open()) {
      if (std::string e = codes_out.finish(); !e.empty()) errors.push_back(e);
    }
  }
  if (table.is_open()) {
    // Finished after the statistics, the calibration and the bench text, which all write to this
    // one output in that order.
    if (std::string e = table.finish(); !e.empty()) errors.push_back(e);
  }

  if (opt.plot) {
    std::string error;
    // The plotter writes straight to the output's descriptor. If it fails, the partial picture is
    // discarded; if it succeeds, finish_png() still examines the bytes before the file is put in
    // place.
    if (!pondus::log::plot_readings(kept, figures, plot_png.fd(), error)) {
      plot_png.discard();
      errors.push_back("--plot: " + error);
    } else if (std::string e = finish_png(plot_png); !e.empty()) {
      errors.push_back(e);
    }
  }
  if (bench.error_plot) {
    std::string error;
    // The tests run left to right, so the report is looked into only when it exists. Without an
    // evaluation the already opened PNG is dropped and the reason noted.
    if (!bench_report || !bench_report->evaluation || !bench_report->error.empty()) {
      error_png.discard();
      errors.push_back("--error-plot: no evaluation to draw");
    } else if (!pondus::log::plot_errors(*bench_report->evaluation, error_png.fd(), error)) {
      error_png.discard();
      errors.push_back("--error-plot: " + error);
    } else if (std::string e = finish_png(error_png); !e.empty()) {
      errors.push_back(e);
    }
  }
  // Each noted failure gets its own message. With none, `status` is returned and not EXIT_OK,
  // because the reading loop may have left a failure in it.
  for (const std::string& e : errors)
    tools::fail(PROGRAM, e);
  return errors.empty() ? status : tools::EXIT_RUN_FAILED;
}

}  // namespace

int main(int argc, char** argv) {
  // Caught here, outside run(), so that the locals of run() have been destroyed and their memory
  // released before the message is made.
  try {
    return run(argc, argv);
  } catch (const std::bad_alloc&) {
    // The outputs not finished were discarded on the way here.
    return tools::out_of_memory(PROGRAM, "");
  }
}
