// The three tools' command lines as a user types them, in one table: bad values, contradictions,
// missing values, outputs that cannot be written (/dev/full, a directory, /proc, the input
// itself) and the options every tool shares. Each case gives the exit status; on a refusal
// (status 2) nothing reaches stdout; a failure names the option or the file in exactly one
// message.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/program.h"

namespace {

namespace fs = std::filesystem;
using pondus::test::ProgramRun;
using pondus::test::RunOptions;

std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The files the cases name, made once: {codes} a short codes file, {stream} a console capture,
// {dir} a directory, {image} a copy of the device image, {out} an output path that holds
// "KEEP\n" before each case, {fake} a folder whose gnuplot writes to its standard output and no
// PNG, {cut} one whose gnuplot writes a PNG cut off after 1 KiB, {null} and {full} links to
// /dev/null and /dev/full, {fd1} a link to /proc/self/fd/1, the program's standard output (a
// tool that removed a failed output would remove the link only, not the device), {flood} 30 MB
// of raw-count echoes with no reading line and {bigcodes} four million codes (both in the
// release build only).
class Files {
 public:
  Files() {
    char name[] = "/tmp/pondus-cli-table-XXXXXX";
    root_ = ::mkdtemp(name);
    std::ofstream(file("codes")) << "0\n0\n0\n0\n0\n0\n0\n0\n0\n0\n0\n0\n0\n";
    std::string stream;
    for (int i = 0; i < 11; ++i)
      stream += "Count: 8388608";
    stream += "Count: 8388608Reading: Count: 8388608-0.00\n\r";
    std::ofstream(file("stream"), std::ios::binary) << stream;
    fs::create_directory(file("dir"));
    fs::create_directory(file("fake"));
    std::ofstream(file("fake") + "/gnuplot")
        << "#!/bin/sh\ncat >/dev/null\necho GNUPLOT-ON-STDOUT\nexit 0\n";
    ::chmod((file("fake") + "/gnuplot").c_str(), 0755);
    fs::create_directory(file("cut"));
    std::ofstream(file("cut") + "/gnuplot")
        << "#!/bin/sh\ncat >/dev/null\n"
           "/usr/bin/gnuplot -e \"set terminal pngcairo; plot x\" | head -c 1024\nexit 0\n";
    ::chmod((file("cut") + "/gnuplot").c_str(), 0755);
    if (!PONDUS_SANITIZED) {
      std::ofstream flood(file("flood"), std::ios::binary);
      std::string block;
      for (int i = 0; i < 10000; ++i)
        block += "Count: 8388608";
      for (int i = 0; i < 215; ++i)
        flood << block;
      std::string codes;
      for (int i = 0; i < 4'000'000; ++i)
        codes += "0\n";
      std::ofstream(file("bigcodes"), std::ios::binary) << codes;
    }
    std::error_code ignored;
    fs::copy_file(PONDUS_DEVICE_IMAGE, file("image"), ignored);
    fs::create_symlink("/dev/null", file("null"));
    fs::create_symlink("/dev/full", file("full"));
    fs::create_symlink("/proc/self/fd/1", file("fd1"));
  }
  ~Files() { fs::remove_all(root_); }
  std::string file(const std::string& name) const { return root_ + "/" + name; }

  // `arg` with every {name} replaced by its path.
  std::string expand(std::string arg) const {
    for (const char* name : {"codes", "stream", "dir", "image", "out", "fake", "cut", "null",
                             "full", "fd1", "flood", "bigcodes"}) {
      const std::string key = std::string("{") + name + "}";
      for (size_t at = arg.find(key); at != std::string::npos; at = arg.find(key))
        arg.replace(at, key.size(), file(name));
    }
    return arg;
  }

 private:
  std::string root_;
};

const std::map<std::string, std::string> PROGRAMS = {
    {"pondus-sim", PONDUS_SIM}, {"pondus-emu", PONDUS_EMU}, {"pondus-log", PONDUS_LOG}};

// An address-space limit (KiB) each tool starts under but cannot finish its run in, and what
// its message then says ran out: the emulator's code translator reserves 1 GiB.
const std::map<std::string, const char*> OUT_OF_MEMORY_KB = {{"pondus-sim", "16384"},
                                                             {"pondus-emu", "262144"}};
const std::map<std::string, const char*> OUT_OF_MEMORY_SAYS = {
    {"pondus-sim", "out of memory"},
    {"pondus-emu", "out of memory: the emulator's code translator"}};

struct Case {
  std::string tool;
  std::vector<std::string> args;
  int status;
  std::string names;          // what the message must name (the option or the file); "" for 0
  std::string stdout_path{};  // stdout goes there instead of being captured; ">>" appends
  std::string path_env{};     // PATH of the program
  std::string readme{};       // words the exit-status table's cell of the tool and status says
  std::string setup{};        // shell commands before the program: limits, ignored signals
  bool keeps_out = false;     // {out} must hold what it held before (always on a refusal)
};

Case keeping_out(Case c) {
  c.keeps_out = true;
  return c;
}

Case after(std::string setup, Case c) {
  c.setup = std::move(setup);
  return c;
}

Case said(Case c, std::string readme) {
  c.readme = std::move(readme);
  return c;
}

std::string line_of(const Case& c) {
  std::string s = c.tool;
  for (const std::string& a : c.args)
    s += " '" + a + "'";
  if (!c.stdout_path.empty())
    s += (c.stdout_path.rfind(">>", 0) == 0 ? " " : " > ") + c.stdout_path;
  return s;
}

// Lines on stderr that are a message of the program ("pondus-log: ..."); the --help hint and a
// continuation line do not count.
int messages(const std::string& tool, const std::string& err) {
  std::istringstream lines(err);
  int n = 0;
  for (std::string line; std::getline(lines, line);)
    n += line.rfind(tool + ": ", 0) == 0 ? 1 : 0;
  return n;
}

const std::string RUN = "0.6";  // seconds of device time: the first echo has left the line

std::vector<Case> cases() {
  std::vector<Case> t;
  // What every tool shares.
  for (const char* tool : {"pondus-sim", "pondus-emu", "pondus-log"}) {
    t.push_back({tool, {"--frobnicate"}, 2, "--frobnicate"});
    t.push_back({tool, {"--frobnicate=1"}, 2, "--frobnicate"});
    t.push_back({tool, {"--version"}, 0, ""});
    t.push_back({tool, {"--help", "--frobnicate"}, 0, ""});
  }
  // A next argument that looks like an option is never taken for a value, --help included;
  // after '=' anything is a value.
  for (const char* tool : {"pondus-sim", "pondus-emu"}) {
    t.push_back({tool, {"--report", "-h"}, 2, "--report needs a value"});
    t.push_back({tool, {"--report", "--help"}, 2, "--report needs a value"});
    t.push_back({tool, {"--absent", "-h"}, 0, ""});  // where an option may stand: the help
    t.push_back({tool, {"--seed=-h"}, 2, "--seed"});
    t.push_back({tool, {"--seed", "-5"}, 2, "\"-5\" is not a whole number"});
    t.push_back({tool, {"--drift", "-0.5", "--seconds", "1e-12"}, 0, ""});  // a negative number
    // A reading count the run's time cannot hold is refused with the largest there is.
    t.push_back({tool, {"--readings", "18446744073709551615"}, 2, "1 to 5000000"});
    t.push_back({tool, {"--readings", "5000001"}, 2, "1 to 5000000"});
    // A refusal touches no file, an output named before it included.
    t.push_back({tool, {"--report", "{out}", "--noise", "x"}, 2, "--noise"});
  }
  t.push_back({"pondus-log", {"{stream}", "--csv", "-h"}, 2, "--csv needs a value"});
  t.push_back({"pondus-log", {"-", "--codes-out", "-x"}, 2, "--codes-out needs a value"});
  for (const char* tool : {"pondus-sim", "pondus-emu"}) {
    t.push_back({tool, {"--seed"}, 2, "--seed"});
    t.push_back({tool, {"--seed", "--absent"}, 2, "--seed"});
    t.push_back({tool, {"--seed", "+5"}, 2, "--seed"});
    t.push_back({tool, {"--seed", " 5"}, 2, "--seed"});
    t.push_back({tool, {"--noise", "x"}, 2, "--noise"});
    t.push_back({tool, {"--noise", std::string(100'000, '7') + "x"}, 2, "--noise"});
    t.push_back({tool, {"--readings", "0"}, 2, "--readings"});
    t.push_back({tool, {"--seconds", "0"}, 2, "--seconds"});
    t.push_back({tool, {"--seconds"}, 2, "--seconds"});
    t.push_back({tool, {"stray"}, 2, "stray"});
    t.push_back({tool, {"--absent", "--absent"}, 2, "--absent"});
    // Contradictions, the one that never ended among them.
    t.push_back({tool, {"--codes", "{codes}", "--dout-stuck-low"}, 2, "--dout-stuck-low"});
    t.push_back({tool, {"--codes", "{codes}", "--absent"}, 2, "--absent"});
    t.push_back({tool, {"--reconnect-at", "2"}, 2, "--reconnect-at"});
    // The input.
    t.push_back({tool, {"--codes", "{dir}"}, 2, "{dir}"});
    t.push_back({tool, {"--codes", "/proc/x"}, 2, "/proc/x"});
    t.push_back({tool, {"--codes="}, 2, "--codes"});
    // The report: checked before the run, the same rules in both.
    t.push_back({tool, {"--report", ""}, 2, "--report"});
    t.push_back({tool, {"--report="}, 2, "--report"});
    t.push_back({tool, {"--report", "{dir}"}, 2, "{dir}"});
    t.push_back({tool, {"--report", "/proc/x"}, 2, "/proc/x"});
    t.push_back({tool, {"--report", "{dir}/no/such/r.json"}, 2, "{dir}/no/such/r.json"});
    t.push_back({tool, {"--codes", "{codes}", "--report", "{codes}"}, 2, "{codes}"});
    t.push_back({tool, {"--codes", "{codes}"}, 2, "{codes}", ">>{codes}"});
    // (pondus-emu's cell says "the same".)
    t.push_back(said({tool, {"--seconds", RUN, "--report", "{out}"}, 2, "{out}", "{out}"},
                     tool == std::string("pondus-sim") ? "two outputs on one file" : ""));
    // Lost output is a failure, with a message.
    t.push_back({tool, {"--seconds", "1e-12", "--report", "/dev/full"}, 1, "/dev/full"});
    t.push_back({tool, {"--seconds", RUN}, 1, "standard output", "/dev/full"});
    // The design's own failure, nothing the scenario injects: DOUT too slow for the samples.
    // (Slow PD_SCK edges break the timing and the samples both, two messages: in builds_test.)
    t.push_back(
        said({tool, {"--seconds", RUN, "--dout-board-load", "990"}, 1, "before DOUT was valid"},
             tool == std::string("pondus-sim") ? "lines are at risk or fail at typical" : ""));
    // The timed capture beside the console: checked like every output.
    t.push_back({tool, {"--timed-capture", "{dir}"}, 2, "{dir}"});
    t.push_back({tool, {"--timed-capture", ""}, 2, "--timed-capture"});
    t.push_back({tool, {"--codes", "{codes}", "--timed-capture", "{codes}"}, 2, "{codes}"});
    t.push_back(
        {tool, {"--seconds", RUN, "--report", "{out}", "--timed-capture", "{out}"}, 2, "{out}"});
    t.push_back({tool, {"--seconds", RUN, "--timed-capture", "{full}"}, 1, "{full}"});
    // Too short to reach main: a run that prints nothing, the same on both.
    t.push_back({tool, {"--seconds", "1e-12"}, 0, ""});
    t.push_back({tool, {"--seconds=1e-12", "--report={out}"}, 0, ""});
  }
  const std::vector<Case> emu = {
      {"pondus-emu", {"--image", "{dir}"}, 2, "{dir}"},
      {"pondus-emu", {"--image", "{codes}"}, 2, "{codes}"},
      {"pondus-emu", {"--image", ""}, 2, "--image"},
      {"pondus-emu", {"--flash-branch-stall", " 5"}, 2, "--flash-branch-stall"},
      {"pondus-emu", {"--flash-branch-stall", "+5"}, 2, "--flash-branch-stall"},
      {"pondus-emu", {"--flash-branch-stall", "17"}, 2, "--flash-branch-stall"},
      {"pondus-emu", {"--memory-checkpoint", "0"}, 2, "--memory-checkpoint"},
      {"pondus-emu", {"--mul-cycles", "2"}, 2, "--mul-cycles"},
      {"pondus-emu", {"--imo-error", "200001"}, 2, "--imo-error"},
      {"pondus-emu", {"--imo-error", "1.5"}, 2, "--imo-error"},
      {"pondus-emu", {"--imo-error", "x"}, 2, "--imo-error"},
      {"pondus-emu", {"--image", "{image}", "--report", "{image}"}, 2, "{image}"},
      {"pondus-emu", {"--seconds", RUN, "--report", "{out}", "--trace", "{out}"}, 2, "{out}"},
      {"pondus-emu", {"--seconds", RUN, "--trace", "{out}"}, 2, "{out}", "{out}"},
      {"pondus-emu", {"--seconds", RUN, "--trace", "{full}"}, 1, "{full}"},
      // The probe's link: never over a file that is not a link, in a folder that exists.
      {"pondus-emu", {"--swd-probe", "{codes}"}, 2, "{codes}"},
      {"pondus-emu", {"--swd-probe", "{dir}/missing/link"}, 2, "{dir}/missing/link"},
      {"pondus-emu", {"--swd-probe", ""}, 2, "--swd-probe"},
      {"pondus-emu", {"--gdb", "0", "--swd-probe", "{out}"}, 2, "--swd-probe"},
      // The GDB server's address: IPv4, refused before anything is touched.
      {"pondus-emu", {"--report", "{out}", "--gdb", "0", "--gdb-listen", "::1"}, 2, "--gdb-listen"},
      {"pondus-emu", {"--gdb", "0", "--gdb-listen", "localhost"}, 2, "--gdb-listen"},
      {"pondus-emu", {"--gdb-listen", "127.0.0.1"}, 2, "--gdb-listen needs --gdb"},
  };
  t.insert(t.end(), emu.begin(), emu.end());
  const std::vector<Case> log = {
      {"pondus-log", {"{stream}", "--csv={out}"}, 0, ""},
      {"pondus-log", {"--csv"}, 2, "--csv"},
      {"pondus-log", {"--csv", "--plot", "x.png"}, 2, "--csv"},
      {"pondus-log", {"{stream}", "{stream}"}, 2, "{stream}"},
      {"pondus-log", {"{stream}", "--port", "/dev/null"}, 2, "--port"},
      {"pondus-log", {"{dir}/missing"}, 2, "{dir}/missing"},
      {"pondus-log", {"--port", "{stream}"}, 2, "{stream}"},
      {"pondus-log", {"{stream}", "--csv", ""}, 2, "--csv"},
      {"pondus-log", {"{stream}", "--csv="}, 2, "--csv"},
      {"pondus-log", {"{stream}", "--csv", "{dir}"}, 2, "{dir}"},
      {"pondus-log", {"{stream}", "--csv", "/proc/x"}, 2, "/proc/x"},
      {"pondus-log", {"{stream}", "--csv", "{stream}"}, 2, "{stream}"},
      {"pondus-log", {"{stream}"}, 2, "{stream}", ">>{stream}"},
      {"pondus-log", {"{stream}", "--csv", "{out}", "--plot", "{out}"}, 2, "{out}"},
      {"pondus-log", {"{stream}", "--plot", "{dir}"}, 2, "{dir}"},
      {"pondus-log", {"{stream}", "--plot", "/proc/x/p.png"}, 2, "/proc/x/p.png"},
      {"pondus-log", {"{stream}", "--plot", "{stream}"}, 2, "{stream}"},
      {"pondus-log", {"{stream}", "--csv", "/dev/full"}, 1, "/dev/full"},
      {"pondus-log", {"{stream}"}, 1, "standard output", "/dev/full"},
      // A gnuplot that writes to its stdout: none of it reaches the CSV, and no PNG is a failure.
      keeping_out(
          {"pondus-log", {"{stream}", "--plot", "{out}"}, 1, "--plot", "", "{fake}:/usr/bin:/bin"}),
      // A PNG cut short is no plot, whether gnuplot stopped writing or the file could not take
      // more (a file size limit: gnuplot says nothing of the failed write).
      keeping_out({"pondus-log",
                   {"{stream}", "--csv", "{null}", "--plot", "{out}"},
                   1,
                   "--plot",
                   "",
                   "{cut}:/usr/bin:/bin"}),
      after("ulimit -f 16; trap '' XFSZ",
            keeping_out({"pondus-log",
                         {"{stream}", "--csv", "{null}", "--plot", "{out}"},
                         1,
                         "no IEND chunk"})),
      // A refusal touches no file, those named before it included.
      {"pondus-log", {"{stream}", "--csv", "{out}", "--plot", "/dev/null"}, 2, "/dev/null"},
      {"pondus-log", {"{stream}", "--codes-out", "{out}", "--calibrate", "0"}, 2, "--calibrate"},
      // The PNG is a file: gnuplot writing into a device cannot be checked (and a failed plot's
      // file is removed).
      said({"pondus-log", {"{stream}", "--plot", "{null}"}, 2, "{null}"}, "not a regular file"),
      {"pondus-log", {"{stream}", "--plot", "{full}"}, 2, "{full}"},
      {"pondus-log", {"{stream}", "--plot", "{fd1}"}, 2, "{fd1}"},
      // ... and gnuplot gets the file's own name: in its process /proc/self/fd/1 is another file.
      {"pondus-log", {"{stream}", "--csv", "{out}", "--plot", "{fd1}"}, 0, "", "{dir}/p.png"},
      // The workbench's outputs: the figures, their CSV, the codes file.
      {"pondus-log", {"{stream}", "--stats"}, 0, ""},
      {"pondus-log",
       {"{stream}", "--stats", "--stats-csv", "{out}", "--codes-out", "{dir}/c"},
       0,
       ""},
      said({"pondus-log", {"{stream}", "--stats"}, 1, "standard output", "/dev/full"}, "lost"),
      said({"pondus-log", {"{stream}", "--stats-csv", "/dev/full"}, 1, "/dev/full"}, "--stats-csv"),
      said({"pondus-log", {"{stream}", "--codes-out", "/dev/full"}, 1, "/dev/full"}, "--codes-out"),
      {"pondus-log",
       {"{stream}", "--stats-csv", "{full}", "--stats", "--csv", "{out}"},
       1,
       "{full}"},
      {"pondus-log", {"{stream}", "--codes-out={full}", "--csv={null}"}, 1, "{full}"},
      {"pondus-log", {"{stream}", "--stats-csv", "{dir}"}, 2, "{dir}"},
      {"pondus-log", {"{stream}", "--codes-out", "{dir}"}, 2, "{dir}"},
      {"pondus-log", {"{stream}", "--stats-csv", "/proc/x"}, 2, "/proc/x"},
      {"pondus-log", {"{stream}", "--codes-out", "/proc/x"}, 2, "/proc/x"},
      {"pondus-log", {"{stream}", "--stats-csv", "{stream}"}, 2, "{stream}"},
      {"pondus-log", {"{stream}", "--codes-out", "{stream}"}, 2, "{stream}"},
      {"pondus-log", {"{stream}", "--stats"}, 2, "{stream}", ">>{stream}"},
      {"pondus-log", {"{stream}", "--stats-csv="}, 2, "--stats-csv"},
      {"pondus-log", {"{stream}", "--codes-out", ""}, 2, "--codes-out"},
      {"pondus-log", {"{stream}", "--codes-out"}, 2, "--codes-out"},
      // Two outputs, one file: named on the command line or standard output redirected there.
      said({"pondus-log", {"{stream}", "--stats-csv", "{out}", "--codes-out", "{out}"}, 2, "{out}"},
           "two outputs"),
      {"pondus-log", {"{stream}", "--csv", "{out}", "--stats-csv", "{out}"}, 2, "{out}"},
      {"pondus-log", {"{stream}", "--codes-out", "{out}", "--plot", "{out}"}, 2, "{out}"},
      {"pondus-log", {"{stream}", "--stats", "--stats-csv", "{out}"}, 2, "{out}", "{out}"},
      {"pondus-log", {"{stream}", "--stats", "--csv", "{out}"}, 2, "{out}", "{out}"},
      {"pondus-log", {"{stream}", "--calibrate", "1", "--codes-out", "{out}"}, 2, "{out}", "{out}"},
      // Bad numbers.
      {"pondus-log", {"{stream}", "--calibrate", "0"}, 2, "--calibrate"},
      {"pondus-log", {"{stream}", "--calibrate", "-1"}, 2, "--calibrate"},
      {"pondus-log", {"{stream}", "--calibrate", "nan"}, 2, "--calibrate"},
      {"pondus-log", {"{stream}", "--calibrate", "1e6"}, 2, "--calibrate"},
      // The message states the range there is.
      {"pondus-log", {"{stream}", "--calibrate", "1e-300"}, 2, "1e-9 to 100000"},
      {"pondus-log", {"{stream}", "--line-period", "1e-7"}, 2, "1e-6 to 3600"},
      {"pondus-log", {"{stream}", "--calibrate", " 1"}, 2, "--calibrate"},
      {"pondus-log", {"{stream}", "--calibrate"}, 2, "--calibrate"},
      {"pondus-log", {"{stream}", "--line-period", "0"}, 2, "--line-period"},
      {"pondus-log", {"{stream}", "--line-period", "3601"}, 2, "--line-period"},
      {"pondus-log", {"{stream}", "--line-period", "1s"}, 2, "--line-period"},
      {"pondus-log", {"{stream}", "--line-period", "inf"}, 2, "--line-period"},
      {"pondus-log", {"{stream}", "--scale", "0.5"}, 2, "--scale"},
      {"pondus-log", {"{stream}", "--scale", "-2e7"}, 2, "--scale"},
      {"pondus-log", {"{stream}", "--scale", "0x10"}, 2, "--scale"},
      {"pondus-log", {"{stream}", "--scale", std::string(100'000, '9')}, 2, "--scale"},
      {"pondus-log", {"{stream}", "--scale="}, 2, "--scale"},
      // A stream that holds no load: no calibration, and nothing else lost.
      said({"pondus-log", {"{stream}", "--calibrate", "2"}, 1, "--calibrate"},
           "the calibration found no load"),
      // Contradictions.
      {"pondus-log", {"--port", "{stream}", "--line-period", "0.1"}, 2, "--line-period"},
      said({"pondus-log", {"{stream}", "--live"}, 2, "--live"}, "`--live` without a terminal"),
      {"pondus-log", {"{stream}", "--live", "--csv", "{out}"}, 2, "--live"},
      {"pondus-log", {"{stream}", "--live", "--stats"}, 2, "--live"},
      {"pondus-log", {"{stream}", "--live", "--stats-csv", "{out}"}, 2, "--live"},
      {"pondus-log", {"{stream}", "--live", "--calibrate", "1"}, 2, "--live"},
      {"pondus-log", {"{stream}", "--live", "--codes-out", "{out}"}, 2, "--live"},
      {"pondus-log", {"{stream}", "--live", "--plot", "{out}"}, 2, "--live"},
      {"pondus-log", {"{stream}", "--live"}, 2, "--live", "{null}"},
      // The board check: its options belong to it, its report is put in place whole.
      {"pondus-log", {"{stream}", "--rate", "10"}, 2, "--rate"},
      {"pondus-log", {"{stream}", "--report", "{out}"}, 2, "--report"},
      {"pondus-log", {"{stream}", "--check", "--rate", "12"}, 2, "--rate"},
      {"pondus-log", {"{stream}", "--check", "--stats"}, 2, "--check"},
      {"pondus-log", {"{stream}", "--check", "--report", "{dir}"}, 2, "{dir}"},
      {"pondus-log", {"{stream}", "--check", "--report", "{stream}"}, 2, "{stream}"},
      {"pondus-log", {"{stream}", "--check", "--report", "{full}"}, 2, "{full}"},
      {"pondus-log", {"{stream}", "--check", "--report", "/proc/x/r.json"}, 2, "/proc/x/r.json"},
      {"pondus-log", {"{stream}", "--check", "--report", "{out}", "--csv", "{out}"}, 2, "{out}"},
      // A timed capture as the input: one input only, and what is no capture fails its read.
      {"pondus-log", {"{stream}", "--timed", "{stream}"}, 2, "--timed"},
      {"pondus-log", {"--timed", "{dir}/missing"}, 2, "{dir}/missing"},
      {"pondus-log", {"--timed", ""}, 2, "--timed"},
      {"pondus-log", {"--timed", "{stream}", "--check"}, 1, "{stream}"},
      {"pondus-log", {"--timed", "{stream}", "--line-period", "0.2"}, 2, "--line-period"},
  };
  t.insert(t.end(), log.begin(), log.end());
  if (!PONDUS_SANITIZED) {
    // Memory: a long capture keeps a bounded amount whatever it holds (here an echo flood and
    // every output that keeps records), and running out is one message and status 1. (Not
    // under the sanitizers, whose shadow memory no address-space limit leaves room for.)
    t.push_back(after("ulimit -v 32768",
                      {"pondus-log",
                       {"{flood}", "--stats", "--stats-csv", "{null}", "--codes-out", "{null}"},
                       0,
                       ""}));
    t.push_back(after("ulimit -v 32768", {"pondus-log", {"{flood}", "--csv", "{null}"}, 0, ""}));
    // (The simulator reads a codes file of four million results whole: some 35 MB. pondus-log
    // holds a few MB whatever its input: no limit it starts under runs it out reliably.)
    const std::map<std::string, std::vector<std::string>> runs = {
        {"pondus-sim", {"--codes", "{bigcodes}", "--seconds", "1", "--report", "{out}"}},
        {"pondus-emu", {"--seconds", "5", "--report", "{out}"}}};
    for (const auto& [tool, args] : runs) {
      t.push_back(after("ulimit -v " + std::string(OUT_OF_MEMORY_KB.at(tool)),
                        keeping_out({tool, args, 1, OUT_OF_MEMORY_SAYS.at(tool)})));
    }
  }
  return t;
}

TEST(ToolCommandLines, StatusOutputAndOneMessageNamingTheOptionOrFile) {
  const Files files;
  for (const Case& raw : cases()) {
    Case c = raw;
    for (std::string& a : c.args)
      a = files.expand(a);
    c.names = files.expand(c.names);
    c.stdout_path = files.expand(c.stdout_path);
    SCOPED_TRACE((c.setup.empty() ? "" : "(" + c.setup + ") ") + line_of(c).substr(0, 300));
    std::ofstream(files.file("out"), std::ios::binary | std::ios::trunc) << "KEEP\n";
    const std::string stream_before = slurp(files.file("stream"));
    const std::string codes_before = slurp(files.file("codes"));

    std::vector<std::string> argv{PROGRAMS.at(c.tool)};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    RunOptions options;
    options.stdout_append = c.stdout_path.rfind(">>", 0) == 0;
    options.stdout_path = options.stdout_append ? c.stdout_path.substr(2) : c.stdout_path;
    options.timeout_s = 60;
    options.setup = c.setup;
    if (!c.path_env.empty()) options.path = files.expand(c.path_env);
    const ProgramRun r = pondus::test::run_program(argv, options);

    if (r.timed_out) {
      ADD_FAILURE() << "the run did not end";
      continue;
    }
    EXPECT_EQ(r.status, c.status) << r.err.substr(0, 500);
    if (c.status == 2) {
      EXPECT_EQ(r.out, "") << "nothing on stdout when the input is refused";
    }
    if (c.status != 0) {
      EXPECT_NE(r.err.find(c.names), std::string::npos) << r.err.substr(0, 500);
      EXPECT_EQ(messages(c.tool, r.err), 1) << r.err.substr(0, 500);
      EXPECT_LT(r.err.size(), 600u) << "messages stay short whatever the input";
    }
    EXPECT_EQ(r.out.find("GNUPLOT-ON-STDOUT"), std::string::npos) << "gnuplot's output in the CSV";
    // No output overwrote an input.
    EXPECT_EQ(slurp(files.file("stream")), stream_before);
    EXPECT_EQ(slurp(files.file("codes")), codes_before);
    // A refusal touches no file, and an output that is not complete leaves the file as it was
    // ({out} named as standard output is the shell's to empty); no temporary file is left.
    if (c.keeps_out ||
        (c.status == 2 && c.stdout_path.find(files.file("out")) == std::string::npos)) {
      EXPECT_EQ(slurp(files.file("out")), "KEEP\n") << "{out} was touched";
    }
    for (const auto& e : fs::directory_iterator(files.file("")))
      EXPECT_NE(e.path().filename().string()[0], '.') << "left behind: " << e.path();
    for (const auto& e : fs::directory_iterator(files.file("dir")))
      EXPECT_NE(e.path().filename().string()[0], '.') << "left behind: " << e.path();
  }
}

// The GDB server's port taken by another program: said as what it is, a refusal of --gdb, not
// of the image; and nothing written.
TEST(ToolCommandLines, AGdbPortInUseIsSaidAsSuch) {
  const int taken = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(taken, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(taken, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(::listen(taken, 1), 0);
  socklen_t len = sizeof addr;
  ASSERT_EQ(::getsockname(taken, reinterpret_cast<sockaddr*>(&addr), &len), 0);
  const std::string port = std::to_string(ntohs(addr.sin_port));
  const Files files;
  std::ofstream(files.file("out")) << "KEEP\n";
  const ProgramRun r = pondus::test::run_program(
      {PONDUS_EMU, "--image", files.file("image"), "--gdb", port, "--report", files.file("out")});
  ::close(taken);
  EXPECT_EQ(r.status, 2) << r.err;
  EXPECT_EQ(r.err.rfind("pondus-emu: --gdb " + port + ": cannot listen", 0), 0U) << r.err;
  EXPECT_NE(r.err.find("Address already in use"), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find("--image"), std::string::npos) << r.err;
  EXPECT_EQ(slurp(files.file("out")), "KEEP\n");
}

// A whole PNG: the signature first, the IEND chunk (empty, with its CRC) last.
bool whole_png(const std::string& bytes) {
  const std::string signature("\x89PNG\r\n\x1a\n", 8);
  const std::string iend("\0\0\0\0IEND\xae\x42\x60\x82", 12);
  return bytes.size() > signature.size() + iend.size() && bytes.rfind(signature, 0) == 0 &&
         bytes.compare(bytes.size() - iend.size(), iend.size(), iend) == 0;
}

// The plot's file name is a name and nothing else: no byte of it reaches gnuplot as syntax.
// Each name ends up as a whole PNG of exactly that name, and the commands some of them carry
// (gnuplot runs "!cmd" and system("cmd"), and its strings end at a quote or a line end) make
// nothing.
TEST(ToolCommandLines, APlotNameIsOnlyAName) {
  const Files files;
  const std::string dir = files.file("dir");
  // The commands touch a file in the current folder (gnuplot's, had it run them), which the
  // test looks for there.
  const std::string mark = "PWNED-by-a-plot-name";
  const std::vector<std::string> names = {
      "a\n!touch " + mark + "\nb.png",
      "a'\n!touch " + mark + "\n'.png",
      "a'; system('touch " + mark + "'); x='.png",
      "a\"; system(\"touch " + mark + "\"); x=\".png",
      "a\\'\n!touch " + mark + "\n.png",
      "a\r!touch " + mark + "\r.png",
      "`touch " + mark + "`.png",
      "$(touch " + mark + ").png",
      "a;b|c&d<e>f #g.png",
      "-e set output.png",
      " leading space, tab\tand UTF-8 \xc2\xb5.png",
  };
  for (const std::string& name : names) {
    SCOPED_TRACE(testing::PrintToString(name));
    const std::string path = dir + "/" + name;
    const ProgramRun r =
        pondus::test::run_program({PONDUS_LOG, files.file("stream"), "--plot", path});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(whole_png(slurp(path))) << "no whole PNG at the name given";
    std::vector<std::string> made;
    for (const auto& e : fs::directory_iterator(dir))
      made.push_back(e.path().filename().string());
    EXPECT_EQ(made, std::vector<std::string>{name}) << "made something besides the PNG";
    EXPECT_FALSE(fs::exists(mark)) << "a command in the name ran";
    fs::remove(path);
    fs::remove(mark);
  }
}

// The table of exit statuses (docs/command-line.md) has a row for every status the table above
// expects, with a cell for each tool that gives the reasons the table's cases name, and a row
// for what an interruption gives; each tool's --help states the same statuses.
TEST(ToolCommandLines, TheDocumentedExitStatusTableCoversWhatTheToolsDo) {
  std::istringstream readme(slurp(PONDUS_EXIT_STATUS_DOC));
  std::map<int, std::vector<std::string>> rows;  // status -> cells, one a tool ("130, 143": both)
  bool in_table = false;
  for (std::string line; std::getline(readme, line);) {
    if (line == "| status | `pondus-sim` | `pondus-emu` | `pondus-log` |") in_table = true;
    if (!in_table) continue;
    if (line.empty()) break;
    if (line.size() < 4 || line[0] != '|' || line[2] < '0' || line[2] > '9') continue;
    std::vector<std::string> cells;
    std::istringstream row(line.substr(line.find('|', 1) + 1));
    for (std::string cell; std::getline(row, cell, '|');)
      cells.push_back(cell);
    std::istringstream statuses(line.substr(1, line.find('|', 1) - 1));
    for (std::string status; std::getline(statuses, status, ',');)
      rows[std::stoi(status)] = cells;
  }
  ASSERT_TRUE(in_table) << "no exit-status table in docs/command-line.md";
  for (const Case& c : cases()) {
    ASSERT_EQ(rows.count(c.status), 1u)
        << "status " << c.status << " is not in docs/command-line.md";
    const auto& cells = rows[c.status];
    ASSERT_GE(cells.size(), 3u);
    const size_t column = c.tool == "pondus-sim" ? 0 : c.tool == "pondus-emu" ? 1 : 2;
    EXPECT_GT(cells[column].find_first_not_of(' '), 0u) << c.tool << " " << c.status;
    // The cases that carry the table's words: the cell says why the tool gives that status.
    EXPECT_NE(cells[column].find(c.readme), std::string::npos)
        << c.tool << " " << c.status << ": docs/command-line.md does not say \"" << c.readme
        << "\"";
  }
  // What an interruption gives (tests/tools/outputs_test.cpp) is in the table too.
  for (const int status : {130, 143}) {
    ASSERT_EQ(rows.count(status), 1u) << "status " << status << " is not in docs/command-line.md";
    ASSERT_GE(rows[status].size(), 3u);
    for (const std::string& cell : rows[status])
      EXPECT_NE(cell.find_first_not_of(' '), std::string::npos) << status << ": an empty cell";
  }
  for (const auto& [tool, path] : PROGRAMS) {
    const ProgramRun help = pondus::test::run_program(path, "--help");
    EXPECT_EQ(help.status, 0);
    for (const char* status : {"Exit status: 0 ", "; 1 ", "; 2 ", "; 130 or 143 "}) {
      EXPECT_NE(help.out.find(status), std::string::npos) << tool << ": " << status;
    }
  }
}

}  // namespace
