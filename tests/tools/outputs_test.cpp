// What becomes of the three tools' output files when a run does not end as planned: an
// interruption (SIGINT, SIGTERM) leaves every file as it was and ends the process by the signal
// (a shell's 130 and 143), except the end of a serial capture, which Ctrl-C is; two runs that
// write one name at the same time leave the whole output of one of them; an output that is lost
// stops the run at once.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/json_value.h"
#include "tests/support/program.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

void put(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

class Folder {
 public:
  Folder() {
    char name[] = "/tmp/pondus-outputs-XXXXXX";
    root_ = ::mkdtemp(name);
  }
  ~Folder() { fs::remove_all(root_); }
  std::string file(const std::string& name) const { return root_ + "/" + name; }
  // Names beginning with '.': temporary files left behind.
  std::vector<std::string> hidden() const {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(root_))
      if (e.path().filename().string()[0] == '.') out.push_back(e.path().filename().string());
    return out;
  }

 private:
  std::string root_;
};

// A program running with its standard input, output and error on pipes of ours.
class Running {
 public:
  // `stdin_path`: opened as its standard input instead of a pipe (a FIFO, a pseudo-terminal).
  explicit Running(const std::vector<std::string>& argv, const std::string& stdin_path = "") {
    // Close-on-exec: another program started meanwhile must not hold this one's pipes open.
    int in[2], out[2], err[2];
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0 ||
        ::pipe2(err, O_CLOEXEC) != 0) {
      return;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (stdin_path.empty()) {
      posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    } else {
      posix_spawn_file_actions_addopen(&actions, 0, stdin_path.c_str(), O_RDONLY | O_NOCTTY, 0);
    }
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err[1], 2);
    std::vector<std::string> args = argv;
    std::vector<char*> ptrs;
    for (std::string& a : args)
      ptrs.push_back(a.data());
    ptrs.push_back(nullptr);
    if (posix_spawn(&pid_, ptrs[0], &actions, nullptr, ptrs.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(out[1]);
    ::close(err[1]);
    in_ = in[1];
    out_ = out[0];
    err_ = err[0];
  }
  ~Running() {
    if (pid_ > 0 && !ended_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    for (int fd : {in_, out_, err_})
      if (fd >= 0) ::close(fd);
  }
  Running(const Running&) = delete;
  Running& operator=(const Running&) = delete;

  bool started() const { return pid_ > 0; }
  void send(const std::string& bytes) {
    for (size_t at = 0; at < bytes.size();) {
      const ssize_t n = ::write(in_, bytes.data() + at, bytes.size() - at);
      if (n <= 0) return;
      at += static_cast<size_t>(n);
    }
  }
  void close_input() {
    ::close(in_);
    in_ = -1;
  }
  void signal(int sig) { ::kill(pid_, sig); }

  // Reads standard output and standard error until `done` holds for them or a minute passes.
  bool wait_for(const std::function<bool(const std::string& out, const std::string& err)>& done) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!done(out, err)) {
      if (std::chrono::steady_clock::now() > end) return false;
      if (!read_some(100)) return false;
    }
    return true;
  }

  // Waits (a minute at most) for the end: the exit status, or 128 + the signal that ended it.
  std::optional<int> end() {
    if (in_ >= 0) close_input();
    while (read_some(100)) {
    }
    int status = 0;
    for (int i = 0; i < 6000; ++i) {
      const pid_t done = ::waitpid(pid_, &status, WNOHANG);
      if (done == pid_) {
        ended_ = true;
        while (read_some(0)) {
        }
        signalled_ = WIFSIGNALED(status);
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return std::nullopt;
  }
  bool signalled() const { return signalled_; }

  std::string out, err;

 private:
  // Reads what is there on either pipe within `ms`; false once both have ended.
  bool read_some(int ms) {
    pollfd p[2] = {{out_, POLLIN, 0}, {err_, POLLIN, 0}};
    if (out_ < 0 && err_ < 0) return false;
    if (::poll(p, 2, ms) <= 0) return out_ >= 0 || err_ >= 0;
    char buf[4096];
    for (int k = 0; k < 2; ++k) {
      int& fd = k == 0 ? out_ : err_;
      if (fd < 0 || (p[k].revents & (POLLIN | POLLHUP)) == 0) continue;
      const ssize_t n = ::read(fd, buf, sizeof buf);
      if (n > 0) {
        (k == 0 ? out : err).append(buf, static_cast<size_t>(n));
      } else {
        ::close(fd);
        fd = -1;
      }
    }
    return true;
  }

  pid_t pid_ = -1;
  int in_ = -1, out_ = -1, err_ = -1;
  bool ended_ = false;
  bool signalled_ = false;
};

// A console stream of the simulator: `seconds` of device time from power-up.
std::string sim_stream(const std::string& seed, const std::string& seconds) {
  const pondus::test::ProgramRun r =
      pondus::test::run_program({PONDUS_SIM, "--weight", "0@0s,0@2s,1.5@3s", "--noise", "30",
                                 "--seed", seed, "--seconds", seconds});
  return r.out;
}

size_t count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
    ++n;
  return n;
}

// An interruption in the middle of a run: the run ends by the signal, says so, and every file
// it was writing is as it was. The moment is an event each case waits for: a record on stdout,
// a paced console's first byte, the GDB server's announcement.
TEST(Interrupted, LeavesEveryFileAsItWasAndEndsByTheSignal) {
  const std::string stream = sim_stream("3", "8");
  ASSERT_GT(stream.size(), 1000U);
  struct Case {
    const char* name;
    std::vector<std::string> argv;  // {a}, {b}, {c}: files that hold "OLD" before
    int sig;
    bool feeds;  // the stream goes to its standard input, the first half before the signal
    // The moment: what the run has written so far (a temporary file in the folder is an
    // output opened).
    std::function<bool(const std::string& out, const std::string& err, const Folder&)> moment;
  };
  const std::vector<Case> cases = {
      {"pondus-log on standard input, SIGINT",
       {PONDUS_LOG, "--codes-out", "{a}", "--stats-csv", "{b}", "--plot", "{c}"},
       SIGINT,
       true,
       [](const std::string& out, const std::string&, const Folder&) {
         return out.find(",reading,") != std::string::npos;
       }},
      {"pondus-log on standard input, SIGTERM",
       {PONDUS_LOG, "-", "--csv", "{a}", "--codes-out", "{b}"},
       SIGTERM,
       true,
       [](const std::string&, const std::string&, const Folder& f) {
         return f.hidden().size() == 2;
       }},
      {"pondus-sim paced, SIGINT",
       {PONDUS_SIM, "--realtime", "--seconds", "600", "--report", "{a}"},
       SIGINT,
       false,
       [](const std::string& out, const std::string&, const Folder&) { return !out.empty(); }},
      {"pondus-emu under a debugger, SIGTERM",
       {PONDUS_EMU, "--image", PONDUS_DEVICE_IMAGE, "--gdb", "0", "--report", "{a}", "--trace",
        "{b}"},
       SIGTERM,
       false,
       [](const std::string&, const std::string& err, const Folder&) {
         return err.find("GDB server on") != std::string::npos;
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Folder folder;
    std::vector<std::string> argv = c.argv;
    for (std::string& a : argv) {
      for (const char* name : {"a", "b", "c"}) {
        if (a == std::string("{") + name + "}") {
          a = folder.file(name);
          put(a, "OLD\n");
        }
      }
    }
    Running run(argv);
    ASSERT_TRUE(run.started());
    if (c.feeds) run.send(stream.substr(0, stream.size() / 2));
    ASSERT_TRUE(run.wait_for([&](const std::string& out, const std::string& err) {
      return c.moment(out, err, folder);
    })) << run.err;
    run.signal(c.sig);
    // What comes after the signal must not count.
    if (c.feeds) run.send(stream.substr(stream.size() / 2));
    const std::optional<int> status = run.end();
    ASSERT_TRUE(status.has_value()) << "still running after the signal";
    EXPECT_EQ(*status, 128 + c.sig) << run.err;
    EXPECT_TRUE(run.signalled()) << "ended by the signal itself, so that a calling shell stops";
    EXPECT_NE(run.err.find(c.sig == SIGINT ? "SIGINT" : "SIGTERM"), std::string::npos) << run.err;
    for (const char* name : {"a", "b", "c"}) {
      if (fs::exists(folder.file(name))) {
        EXPECT_EQ(slurp(folder.file(name)), "OLD\n") << name;
      }
    }
    EXPECT_EQ(folder.hidden(), std::vector<std::string>{}) << "temporary files left behind";
  }
}

// A serial capture has no end of its own: Ctrl-C ends it as asked, and what arrived is
// written out whole.
TEST(Interrupted, EndsASerialCaptureWithItsOutputsComplete) {
  const std::string stream = sim_stream("3", "8");
  const Folder folder;
  const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(master, 0);
  ASSERT_EQ(::grantpt(master), 0);
  ASSERT_EQ(::unlockpt(master), 0);
  const std::string port = ::ptsname(master);
  Running run({PONDUS_LOG, "--port", port, "--codes-out", folder.file("codes")});
  ASSERT_TRUE(run.started());
  ASSERT_TRUE(run.wait_for([](const std::string&, const std::string& err) {
    return err.find("reading ") != std::string::npos;
  })) << run.err;
  for (size_t at = 0; at < stream.size();) {
    const ssize_t n = ::write(master, stream.data() + at, stream.size() - at);
    ASSERT_GT(n, 0);
    at += static_cast<size_t>(n);
  }
  // Every reading line's record out: the capture has taken in the whole stream.
  const size_t lines = count(stream, "\n\r");
  ASSERT_GT(lines, 5U);
  ASSERT_TRUE(run.wait_for([&](const std::string& out, const std::string&) {
    return count(out, ",reading,") == lines;
  })) << run.err;
  run.signal(SIGINT);
  const std::optional<int> status = run.end();
  ::close(master);
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(*status, 0) << run.err;
  EXPECT_EQ(slurp(folder.file("codes")).rfind("# conversion results of " + port, 0), 0U);
  EXPECT_EQ(folder.hidden(), std::vector<std::string>{});
}

// Two runs writing the same names at the same time: the second is half-way when the first, with
// a longer stream, ends. Every name ends up holding the whole output of the one that ended last
// (written in place, the first one's longer tail would stay behind the second's bytes).
TEST(ConcurrentWriters, LeaveTheWholeOutputOfTheLastToEnd) {
  const std::string streams[2] = {sim_stream("5", "20"), sim_stream("6", "12")};
  const Folder folder;
  const std::vector<std::string> names = {"out.csv", "out.codes", "stats.csv"};
  std::vector<std::string> alone[2];  // what each writes by itself
  for (int k = 0; k < 2; ++k) {
    const std::string sub = folder.file("alone" + std::to_string(k));
    fs::create_directory(sub);
    Running r({PONDUS_LOG, "--csv", sub + "/out.csv", "--codes-out", sub + "/out.codes",
               "--stats-csv", sub + "/stats.csv"});
    r.send(streams[k]);
    ASSERT_EQ(r.end(), std::optional<int>(0)) << r.err;
    for (const std::string& n : names)
      alone[k].push_back(slurp(sub + "/" + n));
  }
  std::vector<std::unique_ptr<Running>> runs;
  for (int k = 0; k < 2; ++k) {
    runs.push_back(std::make_unique<Running>(std::vector<std::string>{
        PONDUS_LOG, "--csv", folder.file("out.csv"), "--codes-out", folder.file("out.codes"),
        "--stats-csv", folder.file("stats.csv")}));
    ASSERT_TRUE(runs.back()->started());
  }
  // Both have their outputs open (a temporary file each beside every name).
  ASSERT_TRUE(runs[0]->wait_for([&](const std::string&, const std::string&) {
    return folder.hidden().size() == 2 * names.size();
  }));
  const size_t half = streams[1].size() / 2;
  runs[1]->send(streams[1].substr(0, half));
  runs[0]->send(streams[0]);
  ASSERT_EQ(runs[0]->end(), std::optional<int>(0)) << runs[0]->err;
  runs[1]->send(streams[1].substr(half));
  ASSERT_EQ(runs[1]->end(), std::optional<int>(0)) << runs[1]->err;
  for (size_t i = 0; i < names.size(); ++i)
    EXPECT_EQ(slurp(folder.file(names[i])), alone[1][i]) << names[i];
  EXPECT_EQ(folder.hidden(), std::vector<std::string>{});
}

// An output that is lost stops the run at its first failed write: a run of ten device hours
// into a full disk or into a reader that went away (SIGPIPE ignored, as some callers do) ends
// after its first block, its report saying so.
TEST(LostOutput, StopsTheRunAtTheFirstFailedWrite) {
  struct Case {
    const char* tool;
    const char* into;  // "full": /dev/full; "pipe": a reader that reads 100 bytes and goes
  };
  for (const Case& c : {Case{PONDUS_SIM, "full"}, Case{PONDUS_SIM, "pipe"},
                        Case{PONDUS_EMU, "full"}, Case{PONDUS_EMU, "pipe"}}) {
    SCOPED_TRACE(std::string(c.tool) + " into " + c.into);
    const Folder folder;
    pondus::test::RunOptions options;
    options.timeout_s = 300;
    std::thread reader;
    if (c.into == std::string("full")) {
      options.stdout_path = "/dev/full";
    } else {
      const std::string fifo = folder.file("fifo");
      ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
      options.stdout_path = fifo;
      options.setup = "trap '' PIPE";
      reader = std::thread([fifo] {
        const int fd = ::open(fifo.c_str(), O_RDONLY);
        char buf[100];
        size_t got = 0;
        while (fd >= 0 && got < sizeof buf) {
          const ssize_t n = ::read(fd, buf + got, sizeof buf - got);
          if (n <= 0) break;
          got += static_cast<size_t>(n);
        }
        if (fd >= 0) ::close(fd);
      });
    }
    std::vector<std::string> argv = {c.tool, "--seconds", "36000", "--report",
                                     folder.file("report.json")};
    if (c.tool == std::string(PONDUS_EMU)) {
      argv.insert(argv.begin() + 1, {"--image", PONDUS_DEVICE_IMAGE});
    }
    const pondus::test::ProgramRun r = pondus::test::run_program(argv, options);
    if (reader.joinable()) reader.join();
    ASSERT_FALSE(r.timed_out);
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.err.find("standard output"), std::string::npos) << r.err;
    const std::optional<pondus::test::JsonValue> report =
        pondus::test::parse_json(slurp(folder.file("report.json")));
    ASSERT_TRUE(report.has_value()) << r.err;
    ASSERT_NE(report->get("device_seconds"), nullptr);
    EXPECT_LT(report->get("device_seconds")->number, 3600) << "went on after the write failed";
    ASSERT_NE(report->get("end"), nullptr);
    EXPECT_EQ(report->get("end")->text, "error");
  }
}

}  // namespace
