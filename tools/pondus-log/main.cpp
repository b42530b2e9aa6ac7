// pondus-log: reads the pondus console stream and writes it as CSV records.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "console_log.h"
#include "plot.h"
#include "port.h"

namespace {

constexpr const char* HELP =
    "usage: pondus-log [FILE | --port DEVICE] [--csv OUT.csv] [--plot OUT.png]\n"
    "\n"
    "Reads the pondus console stream (the raw-count echoes, the reading lines and the\n"
    "\"HX711 not responding\" notices) and writes one CSV record per piece.\n"
    "\n"
    "input (one of):\n"
    "  FILE            a captured stream; '-' or nothing reads standard input\n"
    "  --port DEVICE   a serial device or pseudo-terminal, set to 9600 8N1 raw, no flow\n"
    "                  control; reads until the device hangs up or SIGINT/SIGTERM\n"
    "output:\n"
    "  --csv OUT.csv   write the CSV to OUT.csv instead of standard output\n"
    "  --plot OUT.png  when the input ends, draw the readings with gnuplot\n"
    "  -h, --help      this text\n"
    "\n"
    "columns: received_s,byte,kind,rearm_raw,raw,reading,offset_min,offset_max,note\n"
    "  received_s  seconds since pondus-log started when the record's last byte arrived\n"
    "              (for a file this is reading speed, not device time; use byte)\n"
    "  byte        input offset of the record's first byte\n"
    "  kind        startup_echo, reading, notice or malformed\n"
    "  rearm_raw   reading: raw count of the re-arming conversion\n"
    "  raw         reading: raw count of its conversion; startup_echo: the echo\n"
    "  reading     as printed; empty when the raw count and reading cannot be told apart\n"
    "  offset_min, offset_max\n"
    "              the tare offsets the split rests on: equal when taken from the start-up\n"
    "              echoes, a range when inferred from the lines themselves\n"
    "  note        how the split was made, ambiguities with their candidates, what was\n"
    "              wrong with a malformed fragment\n"
    "\n"
    "Malformed fragments are also reported on standard error with their byte offset.\n"
    "exit status: 0 input read to its end, 1 input, output or plot failed, 2 bad usage\n";

volatile sig_atomic_t stop_requested = 0;

void request_stop(int) {
  stop_requested = 1;
}

int usage_error(const std::string& message) {
  std::fprintf(stderr, "pondus-log: %s\ntry 'pondus-log --help'\n", message.c_str());
  return 2;
}

struct Options {
  std::string file;
  std::string port;
  std::string csv;
  std::string plot;
};

}  // namespace

int main(int argc, char** argv) {
  Options opt;
  bool have_file = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    auto value = [&](std::string& into) {
      if (i + 1 >= argc) return false;
      into = argv[++i];
      return !into.empty();
    };
    if (arg == "-h" || arg == "--help") {
      std::fputs(HELP, stdout);
      return 0;
    } else if (arg == "--port") {
      if (!value(opt.port)) return usage_error("--port needs a device");
    } else if (arg == "--csv") {
      if (!value(opt.csv)) return usage_error("--csv needs a file name");
    } else if (arg == "--plot") {
      if (!value(opt.plot)) return usage_error("--plot needs a file name");
    } else if (arg.size() > 1 && arg[0] == '-') {
      return usage_error("unknown option " + arg);
    } else if (have_file) {
      return usage_error("one input at a time (" + opt.file + " and " + arg + ")");
    } else {
      opt.file = arg;
      have_file = true;
    }
  }
  if (have_file && !opt.port.empty()) return usage_error("a FILE and --port exclude each other");

  if (!opt.plot.empty() && !pondus_log::gnuplot_available()) {
    std::fprintf(
        stderr, "pondus-log: --plot needs gnuplot, which is not installed; install it with\n  %s\n",
        pondus_log::GNUPLOT_INSTALL_HINT);
    return 1;
  }

  int in = STDIN_FILENO;
  std::string input_name = "standard input";
  if (!opt.port.empty()) {
    std::string error;
    in = pondus_log::open_port(opt.port, error);
    if (in < 0) {
      std::fprintf(stderr, "pondus-log: %s\n", error.c_str());
      return 1;
    }
    input_name = opt.port;
  } else if (have_file && opt.file != "-") {
    in = ::open(opt.file.c_str(), O_RDONLY);
    if (in < 0) {
      std::fprintf(stderr, "pondus-log: %s: %s\n", opt.file.c_str(), std::strerror(errno));
      return 1;
    }
    input_name = opt.file;
  }

  FILE* out = stdout;
  if (!opt.csv.empty()) {
    out = std::fopen(opt.csv.c_str(), "w");
    if (out == nullptr) {
      std::fprintf(stderr, "pondus-log: %s: %s\n", opt.csv.c_str(), std::strerror(errno));
      return 1;
    }
  }

  // SIGINT and SIGTERM end the input like a hang-up: what has arrived is still written out.
  struct sigaction sa {};
  sa.sa_handler = request_stop;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = 0;  // no SA_RESTART: a blocked read returns
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGTERM, &sa, nullptr);

  if (!opt.port.empty()) {
    std::fprintf(stderr, "pondus-log: reading %s at 9600 8N1\n", opt.port.c_str());
  }

  const auto start = std::chrono::steady_clock::now();
  auto now = [&] {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  };

  pondus_log::ConsoleLog log;
  std::vector<pondus_log::Record> kept;  // for the plot
  bool write_failed = false;
  auto write_out = [&] {
    for (const pondus_log::Record& r : log.take()) {
      if (r.kind == pondus_log::Kind::Malformed) {
        std::fprintf(stderr, "pondus-log: malformed input at byte %llu: %s\n",
                     static_cast<unsigned long long>(r.byte), r.note.c_str());
      }
      const std::string row = pondus_log::csv_row(r);
      if (std::fputs(row.c_str(), out) < 0) write_failed = true;
      if (!opt.plot.empty()) kept.push_back(r);
    }
    std::fflush(out);
  };

  if (std::fputs(pondus_log::csv_header().c_str(), out) < 0) write_failed = true;
  int status = 0;
  char chunk[4096];
  while (!stop_requested) {
    const ssize_t n = ::read(in, chunk, sizeof chunk);
    if (n > 0) {
      log.feed(std::string_view(chunk, static_cast<size_t>(n)), now());
      write_out();
    } else if (n == 0) {
      // End of a file; a terminal whose other side has closed reads as an end too, at times,
      // instead of failing with EIO.
      if (!opt.port.empty()) std::fprintf(stderr, "pondus-log: %s hung up\n", input_name.c_str());
      break;
    } else if (errno == EINTR) {
      continue;
    } else if (errno == EIO && !opt.port.empty()) {
      std::fprintf(stderr, "pondus-log: %s hung up\n", input_name.c_str());
      break;
    } else {
      std::fprintf(stderr, "pondus-log: reading %s: %s\n", input_name.c_str(),
                   std::strerror(errno));
      status = 1;
      break;
    }
  }
  log.finish(now());
  write_out();
  if (in != STDIN_FILENO) ::close(in);
  if (out != stdout && std::fclose(out) != 0) write_failed = true;
  if (write_failed) {
    std::fprintf(stderr, "pondus-log: writing the CSV failed\n");
    status = 1;
  }

  if (!opt.plot.empty()) {
    std::string error;
    if (!pondus_log::plot_readings(kept, opt.plot, error)) {
      std::fprintf(stderr, "pondus-log: %s\n", error.c_str());
      return 1;
    }
  }
  return status;
}
