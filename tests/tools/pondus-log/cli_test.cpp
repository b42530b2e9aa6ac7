// The pondus-log program: its inputs (file, serial port on a pseudo-terminal), its CSV, its
// plot and its usage errors.
#include <fcntl.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>

#include "tests/support/program.h"
#include "tests/tools/pondus-log/firmware_stream.h"
#include "tools/pondus-log/console_log.h"

// Runs the built pondus-log program as a child process and checks its exit status, standard
// output, standard error and output files. The expected CSV comes from the library's own decode
// and row functions on the same bytes, so these tests cover the path through the program, not the
// decoding rules. File tests put a stream into a TempDir and go through run_log, which returns
// once the run is over. The serial port test spawns the program itself, because it has to write to
// the terminal while the program is running.
extern char** environ;

namespace {

using Outcome = pondus::test::ProgramRun;

std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Owns a fresh directory under /tmp and removes it with its contents on destruction, so it must
// outlive the runs that use its paths.
class TempDir {
 public:
  TempDir() {
    // A writable array, because mkdtemp replaces the X characters in place.
    char name[] = "/tmp/pondus-log-test-XXXXXX";
    path_ = ::mkdtemp(name);
  }
  ~TempDir() { std::system(("rm -rf '" + path_ + "'").c_str()); }
  std::string file(const std::string& name) const { return path_ + "/" + name; }
  std::string write(const std::string& name, const std::string& bytes) const {
    // The temporary stream is closed at the end of this statement, so the bytes are in the file
    // before its path is handed to a child.
    std::ofstream(file(name), std::ios::binary) << bytes;
    return file(name);
  }

 private:
  std::string path_;
};

// Waits for the child and reaps it. A child ended by a signal gives -1, which no real exit status
// (0 to 255) can match.
int exit_status(pid_t pid) {
  int status = 0;
  if (::waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

// The pointers refer into the strings of `args`, which must stay alive and unchanged until the
// spawn. The closing null marks the end of the list for posix_spawn.
std::vector<char*> argv_of(std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (std::string& a : args)
    argv.push_back(a.data());
  argv.push_back(nullptr);
  return argv;
}

// Runs pondus-log with `args`, standard input from /dev/null, and `path_env` as PATH when given.
Outcome run_log(std::vector<std::string> args, const char* path_env = nullptr) {
  args.insert(args.begin(), PONDUS_LOG_EXE);
  return pondus::test::run_program(
      args, path_env != nullptr ? std::optional<std::string>(path_env) : std::nullopt);
}

// The CSV without its arrival_s column, which depends on when the bytes came in.
std::string without_times(const std::string& csv) {
  std::istringstream in(csv);
  std::string out;
  // A row without a comma is kept whole, since npos + 1 wraps to 0. A last row lacking its newline
  // gets one here, so this comparison cannot notice that it was missing.
  for (std::string row; std::getline(in, row);)
    out += row.substr(row.find(',') + 1) + "\n";
  return out;
}

std::string expected_csv(const std::string& stream) {
  std::string csv = pondus::log::csv_header();
  for (const auto& r : pondus::log::decode(stream))
    csv += pondus::log::csv_row(r);
  return without_times(csv);
}

// Covers a start-up, plain readings, a notice inside a line, malformed bytes and a good line after
// them.
std::string sample_stream() {
  std::string s = firmware::startup(8388000, 8388608);
  // The load grows by 0.1 kg a line: at i = 10 the raw count is 8388608 - 96650 = 8291958, which
  // reads 1.00.
  for (int i = 0; i < 20; ++i)
    s += firmware::line(8388600, 8388608 - 9665 * i, 8388608);
  s += "Count: 8388600Reading: " + firmware::NOTICE + "Count: 8388608-0.00\n\r";
  s += "junk\xff";
  s += firmware::line(8388600, 8291958, 8388608);
  return s;
}

TEST(PondusLog, UsageErrorsExitWithTwo) {
  // Unknown option, options lacking their value, two inputs, and a file together with a port.
  const std::vector<std::vector<std::string>> bad = {
      {"--bogus"}, {"--port"}, {"--csv"}, {"--plot"}, {"a", "b"}, {"a", "--port", "/dev/null"}};
  for (const auto& args : bad) {
    const Outcome r = run_log(args);
    EXPECT_EQ(r.status, 2) << args[0];
    EXPECT_NE(r.err.find("pondus-log --help"), std::string::npos) << r.err;
    EXPECT_TRUE(r.out.empty()) << r.out;
  }
  const Outcome help = run_log({"--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.out.find("usage: pondus-log"), std::string::npos);
}

TEST(PondusLog, InputThatCannotBeOpenedIsRefusedBeforeTheRun) {
  TempDir dir;
  // /dev/null does open, but it is not a terminal. The path is the last argument in all three
  // cases, so args.back() is what the message must name.
  for (const auto& args : std::vector<std::vector<std::string>>{
           {dir.file("missing")}, {"--port", dir.file("missing")}, {"--port", "/dev/null"}}) {
    const Outcome r = run_log(args);
    EXPECT_EQ(r.status, 2) << args.back();
    EXPECT_EQ(r.out, "") << args.back();
    EXPECT_NE(r.err.find(args.back()), std::string::npos) << r.err;
  }
}

TEST(PondusLog, FileToCsvFileMatchesTheRecordsAndReportsMalformedOnStderr) {
  TempDir dir;
  const std::string stream = sample_stream();
  const std::string input = dir.write("console.bin", stream);
  const Outcome r = run_log({input, "--csv", dir.file("out.csv")});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(r.out.empty());
  EXPECT_EQ(without_times(slurp(dir.file("out.csv"))), expected_csv(stream));
  // The reported position counts from 0 at the start of the file, as find does.
  const size_t junk = stream.find("junk");
  EXPECT_NE(r.err.find("malformed input at byte " + std::to_string(junk)), std::string::npos)
      << r.err;
}

// A capture through a line that swapped CR and LF: 0 readings, and the program says why.
TEST(PondusLog, ACaptureWithTranslatedLineEndsIsNamedOnStderr) {
  TempDir dir;
  std::string capture = sample_stream();
  for (size_t at = capture.find("\n\r"); at != std::string::npos; at = capture.find("\n\r", at))
    capture.replace(at, 2, "\r\n");
  const Outcome r = run_log({dir.write("capture.txt", capture), "--csv", dir.file("out.csv")});
  EXPECT_EQ(r.status, 0) << "malformed input does not change the status";
  EXPECT_EQ(slurp(dir.file("out.csv")).find(",reading,"), std::string::npos);
  EXPECT_NE(r.err.find("pondus-log: the line ends were translated on the way"), std::string::npos)
      << r.err;
  EXPECT_NE(r.err.find("CR LF: CR and LF swapped"), std::string::npos) << r.err;
  // The control: the same stream with its line ends untouched must not bring up the message.
  const Outcome clean = run_log({dir.write("clean.txt", sample_stream()), "--csv", "/dev/null"});
  EXPECT_EQ(clean.err.find("translated"), std::string::npos) << clean.err;
}

TEST(PondusLog, PlotNeedsGnuplotAndSaysHowToInstallIt) {
  TempDir dir;
  const std::string input = dir.write("console.bin", sample_stream());
  // PATH names a directory that was never created, so gnuplot is not found even on a machine that
  // has it.
  const Outcome r =
      run_log({input, "--plot", dir.file("plot.png")}, dir.file("empty-path").c_str());
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.out, "");
  EXPECT_NE(r.err.find("sudo apt-get install gnuplot-nox"), std::string::npos) << r.err;
  EXPECT_FALSE(std::ifstream(dir.file("plot.png")).good());
}

TEST(PondusLog, PlotWritesAPng) {
  if (std::system("command -v gnuplot >/dev/null 2>&1") != 0) GTEST_SKIP() << "no gnuplot";
  TempDir dir;
  const std::string input = dir.write("console.bin", sample_stream());
  const Outcome r = run_log({input, "--plot", dir.file("plot.png")});
  EXPECT_EQ(r.status, 0) << r.err;
  // The eight bytes of the PNG signature.
  EXPECT_EQ(slurp(dir.file("plot.png")).substr(0, 8), "\x89PNG\r\n\x1a\n");
}

// Reads from `fd` until `text` has arrived; false on end of file.
bool read_until(int fd, std::string& got, const std::string& text, size_t count = 1) {
  // Counts over everything gathered in `got`, including bytes from earlier calls, so text that has
  // already arrived satisfies the wait without another read.
  auto occurrences = [&] {
    size_t n = 0;
    for (size_t at = got.find(text); at != std::string::npos; at = got.find(text, at + 1))
      ++n;
    return n;
  };
  char buf[4096];
  while (occurrences() < count) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n <= 0) return false;
    got.append(buf, static_cast<size_t>(n));
  }
  return true;
}

// The stream written into a pseudo-terminal's master arrives whole through --port on its slave:
// the port is raw (a cooked line would turn the "\r" of every line end into "\n").
TEST(PondusLog, PortOnAPseudoTerminalRoundTrip) {
  const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(master, 0);
  // The slave side can be opened only after grantpt and unlockpt.
  ASSERT_EQ(::grantpt(master), 0);
  ASSERT_EQ(::unlockpt(master), 0);
  const std::string slave = ::ptsname(master);

  int out[2];
  int err[2];
  ASSERT_EQ(::pipe(out), 0);
  ASSERT_EQ(::pipe(err), 0);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err[1], 2);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  posix_spawn_file_actions_addclose(&actions, err[0]);
  // If the child held a copy of the master, closing it in the test would not hang up the line and
  // the program would keep waiting.
  posix_spawn_file_actions_addclose(&actions, master);
  std::vector<std::string> args = {PONDUS_LOG_EXE, "--port", slave};
  auto argv = argv_of(args);
  pid_t pid = 0;
  ASSERT_EQ(posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ), 0);
  // The write ends are closed here next: while the test itself holds one, reading the pipe never
  // reaches end of file.
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  ::close(err[1]);

  // The port is set up once the program says it reads it.
  std::string err_text;
  ASSERT_TRUE(read_until(err[0], err_text, "at 9600 8N1\n")) << err_text;

  const std::string stream = sample_stream();
  for (size_t at = 0; at < stream.size(); at += 100) {
    const std::string chunk = stream.substr(at, 100);
    ASSERT_EQ(::write(master, chunk.data(), chunk.size()), static_cast<ssize_t>(chunk.size()));
  }
  // Every record of the stream has arrived before the master hangs up.
  const std::string want = expected_csv(stream);
  // Counts the header row too, as the program prints it to the same output.
  const auto rows = static_cast<size_t>(std::count(want.begin(), want.end(), '\n'));
  std::string csv;
  // Kept for a later EXPECT instead of asserted, so that a failure still closes the master and
  // reaps the child.
  const bool complete = read_until(out[0], csv, "\n", rows);
  ::close(master);
  std::string rest;
  // A word not expected in the output, so this reads on until the program closes its end.
  read_until(out[0], rest, "never");
  csv += rest;
  read_until(err[0], err_text, "never");

  EXPECT_TRUE(complete);
  // Waits only after both pipes are drained, so the child cannot be stuck writing to a full one.
  EXPECT_EQ(exit_status(pid), 0) << err_text;
  EXPECT_EQ(without_times(csv), want);
  EXPECT_NE(err_text.find("hung up"), std::string::npos) << err_text;
  ::close(out[0]);
  ::close(err[0]);
}

}  // namespace
