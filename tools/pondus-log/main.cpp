// pondus-log: reads the pondus console stream and writes it as CSV records.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "console_log.h"
#include "plot.h"
#include "port.h"
#include "tools/common/cli.h"
#include "tools/common/output.h"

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
    "arrived, the device's own time to within the line's latency; empty for a file or "
    "standard input, which carry no timing (pondus-sim writes its stdout as fast as it runs: "
    "use its --pty for timed records).\n"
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

volatile sig_atomic_t stop_requested = 0;

void request_stop(int) {
  stop_requested = 1;
}

struct Options {
  std::optional<std::string> file;
  std::optional<std::string> port;
  std::optional<std::string> csv;
  std::optional<std::string> plot;
};

std::function<std::string(const std::string&)> into(std::optional<std::string>& field) {
  return [&field](const std::string& v) {
    field = v;
    return std::string();
  };
}

}  // namespace

int main(int argc, char** argv) {
  Options opt;
  tools::CommandLine cli{
      PROGRAM,
      "[FILE | --port DEVICE] [options]",
      SUMMARY,
      {
          {"--port", "DEVICE",
           "Read a serial device or pseudo-terminal, set to 9600 8N1 raw without flow control, "
           "until it hangs up or SIGINT/SIGTERM.",
           into(opt.port), "input (one of FILE, standard input or):"},
          {"--csv", "OUT.csv", "Write the CSV to OUT.csv instead of standard output.",
           into(opt.csv), "output:"},
          {"--plot", "OUT.png",
           "When the input ends, draw the readings with gnuplot into OUT.png (checked before "
           "the input is read).",
           into(opt.plot), ""},
      },
      "FILE",
      [&](const std::string& v) {
        opt.file = v;
        return std::string();
      },
      EPILOGUE};

  const tools::CliResult parsed = tools::parse_command_line(cli, argc, argv);
  if (const auto status = tools::finish_parse(cli, parsed)) return *status;
  if (opt.file && opt.port) return tools::refuse(PROGRAM, "a FILE and --port exclude each other");
  if (opt.port && opt.port->empty()) return tools::refuse(PROGRAM, "--port: the name is empty");
  if (opt.file && opt.file->empty()) return tools::refuse(PROGRAM, "the FILE name is empty");

  // Everything that can be refused is settled before the first byte is read.
  if (opt.plot && !pondus_log::gnuplot_available()) {
    return tools::refuse(PROGRAM,
                         std::string("--plot needs gnuplot, which is not installed; install it "
                                     "with\n  ") +
                             pondus_log::GNUPLOT_INSTALL_HINT);
  }
  int in = STDIN_FILENO;
  std::string input_name = "standard input";
  std::vector<tools::NamedPath> inputs;
  if (opt.port) {
    std::string error;
    in = pondus_log::open_port(*opt.port, error);
    if (in < 0) return tools::refuse(PROGRAM, "--port: " + error);
    input_name = *opt.port;
    inputs.push_back({"the --port device", *opt.port});
  } else if (opt.file && *opt.file != "-") {
    in = ::open(opt.file->c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) {
      return tools::refuse(PROGRAM, "cannot read " + *opt.file + ": " + std::strerror(errno));
    }
    input_name = *opt.file;
    inputs.push_back({"the input", *opt.file});
  } else {
    inputs.push_back({"the input", "/dev/stdin"});
  }

  tools::Output out;
  const std::string opened =
      opt.csv ? out.open("--csv", *opt.csv, inputs, {}) : out.standard_output(inputs);
  if (!opened.empty()) return tools::refuse(PROGRAM, opened);
  if (opt.plot) {
    // Checked like every output, then left to gnuplot: removed again if the run writes none.
    tools::Output plot;
    if (std::string e = plot.open("--plot", *opt.plot, inputs, {&out}); !e.empty()) {
      return tools::refuse(PROGRAM, e);
    }
    if (std::string e = plot.finish(); !e.empty()) return tools::refuse(PROGRAM, e);
  }

  // SIGINT and SIGTERM end the input like a hang-up: what has arrived is still written out.
  struct sigaction sa {};
  sa.sa_handler = request_stop;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = 0;  // no SA_RESTART: a blocked read returns
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGTERM, &sa, nullptr);

  if (opt.port) std::fprintf(stderr, "%s: reading %s at 9600 8N1\n", PROGRAM, opt.port->c_str());

  const auto start = std::chrono::steady_clock::now();
  auto now = [&] {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  };
  // Only a port's bytes arrive at the pace the device sends them.
  const bool timed = opt.port.has_value();

  pondus_log::ConsoleLog log;
  std::vector<pondus_log::Record> kept;  // for the plot
  auto write_out = [&] {
    for (const pondus_log::Record& r : log.take()) {
      if (r.kind == pondus_log::Kind::Malformed) {
        std::fprintf(stderr, "%s: malformed input at byte %llu: %s\n", PROGRAM,
                     static_cast<unsigned long long>(r.byte), r.note.c_str());
      }
      out.write(pondus_log::csv_row(r, timed));
      if (opt.plot) kept.push_back(r);
    }
    out.flush();
  };

  out.write(pondus_log::csv_header());
  int status = tools::EXIT_OK;
  char chunk[4096];
  while (!stop_requested && out.ok()) {
    const ssize_t n = ::read(in, chunk, sizeof chunk);
    if (n > 0) {
      log.feed(std::string_view(chunk, static_cast<size_t>(n)), now());
      write_out();
    } else if (n == 0) {
      // End of a file; a terminal whose other side has closed reads as an end too, at times,
      // instead of failing with EIO.
      if (opt.port) std::fprintf(stderr, "%s: %s hung up\n", PROGRAM, input_name.c_str());
      break;
    } else if (errno == EINTR) {
      continue;
    } else if (errno == EIO && opt.port) {
      std::fprintf(stderr, "%s: %s hung up\n", PROGRAM, input_name.c_str());
      break;
    } else {
      status = tools::fail(PROGRAM, "reading " + input_name + ": " + std::strerror(errno));
      break;
    }
  }
  log.finish(now());
  write_out();
  if (in != STDIN_FILENO) ::close(in);
  if (std::string e = out.finish(); !e.empty()) {
    if (opt.plot) ::unlink(opt.plot->c_str());
    return tools::fail(PROGRAM, e + ": the CSV is incomplete");
  }

  if (opt.plot) {
    std::string error;
    if (!pondus_log::plot_readings(kept, *opt.plot, error)) {
      ::unlink(opt.plot->c_str());
      return tools::fail(PROGRAM, "--plot: " + error);
    }
  }
  return status;
}
