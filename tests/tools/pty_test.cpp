// pondus-sim --pty behaves like the board's serial line: what is sent while no terminal is
// attached is lost, not piled up for the first reader, and a reader that attaches late gets
// the rest of the stream as it is sent, the same bytes the run prints on stdout. And pondus-log
// --live on a terminal that goes away.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/program.h"

extern char** environ;

namespace {

// Waits up to `seconds` for `fd` to be readable and reads what is there; "" on end or timeout.
std::string read_some(int fd, double seconds) {
  pollfd p{fd, POLLIN, 0};
  if (::poll(&p, 1, static_cast<int>(seconds * 1000)) != 1 || (p.revents & POLLIN) == 0) return "";
  char buf[4096];
  const ssize_t n = ::read(fd, buf, sizeof buf);
  return n > 0 ? std::string(buf, static_cast<size_t>(n)) : "";
}

// Starts `args` (argv[0] the program's path) with stdin from /dev/null, stdout opened on
// `stdout_path` and stderr into a pipe whose reading end comes back in `err`; `close_fd`, if
// not -1, is closed in the child. The child's pid, or -1 when it could not be started.
pid_t spawn(std::vector<std::string> args, const std::string& stdout_path, int& err,
            int close_fd = -1) {
  std::vector<char*> argv;
  for (std::string& a : args)
    argv.push_back(a.data());
  argv.push_back(nullptr);
  int fds[2];
  if (::pipe(fds) != 0) return -1;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, stdout_path.c_str(), O_RDWR | O_NOCTTY, 0);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 2);
  posix_spawn_file_actions_addclose(&actions, fds[0]);
  if (close_fd != -1) posix_spawn_file_actions_addclose(&actions, close_fd);
  pid_t pid = -1;
  if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  ::close(fds[1]);
  if (pid == -1) {
    ::close(fds[0]);
    return -1;
  }
  err = fds[0];
  return pid;
}

TEST(SimPty, IsASerialLineThatLosesWhatNobodyHears) {
  // Start-up echoes from 0.5 s on, then a reading line every 0.3 s or so.
  const std::vector<std::string> scenario = {"--weight", "0@0s", "--noise", "0", "--seconds", "3"};
  std::vector<std::string> args = {PONDUS_SIM};
  args.insert(args.end(), scenario.begin(), scenario.end());
  const pondus::test::ProgramRun printed = pondus::test::run_program(args);
  ASSERT_EQ(printed.status, 0) << printed.err;

  args.push_back("--pty");
  int err = -1;
  const pid_t pid = spawn(args, "/dev/null", err);
  ASSERT_GT(pid, 0);

  // Waits (a minute at most) until stderr holds `text` and a line end after it.
  std::string said;
  auto wait_for = [&](const std::string& text) {
    for (;;) {
      const size_t at = said.find(text);
      if (at != std::string::npos && said.find('\n', at) != std::string::npos) return true;
      const std::string more = read_some(err, 60);
      if (more.empty()) return false;
      said += more;
    }
  };
  ASSERT_TRUE(wait_for("/dev/pts/")) << said;
  const size_t at = said.find("/dev/pts/");
  const std::string path = said.substr(at, said.find('\n', at) - at);

  // Nobody listens until the simulator says that the first byte went out unheard.
  ASSERT_TRUE(wait_for("no terminal on")) << said;
  const int tty = ::open(path.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK);
  ASSERT_GE(tty, 0) << path << ": " << std::strerror(errno);
  char pile[4096];
  const ssize_t waiting = ::read(tty, pile, sizeof pile);
  // Nothing piled up: at most the character on the line that very moment.
  EXPECT_LE(waiting, 2) << "bytes kept for the late reader";

  std::string heard = waiting > 0 ? std::string(pile, static_cast<size_t>(waiting)) : "";
  // Until the simulator hangs up, which it does once the terminal has read everything.
  for (std::string more; !(more = read_some(tty, 60)).empty();)
    heard += more;
  ::close(tty);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  for (std::string more; !(more = read_some(err, 10)).empty();)
    said += more;
  ::close(err);

  // The late reader heard the end of the stream, as it was sent, and missed its beginning.
  ASSERT_GT(heard.size(), 100u) << said;
  ASSERT_LT(heard.size(), printed.out.size());
  EXPECT_EQ(printed.out.substr(printed.out.size() - heard.size()), heard);
  EXPECT_NE(said.find("lost"), std::string::npos) << said;
}

// A paced run lasts its virtual seconds even when the console falls silent: without a chip the
// firmware says so after about a second and then waits, printing nothing, as the board would
// for the rest of the run. (Only a lower bound on the run's length: a busy machine lengthens
// it, never shortens it.)
TEST(SimPaced, ASilentConsoleStillLastsTheRunsSeconds) {
  struct Case {
    const char* mode;
    double at_least_s;  // --seconds (with nobody attached, the pseudo-terminal closes then)
  };
  for (const Case& c : {Case{"--realtime", 2.5}, Case{"--pty", 2.5}}) {
    int err = -1;
    const auto started = std::chrono::steady_clock::now();
    const pid_t pid = spawn({PONDUS_SIM, "--absent", "--seconds", "2.5", c.mode}, "/dev/null", err);
    ASSERT_GT(pid, 0);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    const double took =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    std::string said;
    for (std::string more; !(more = read_some(err, 1)).empty();)
      said += more;
    ::close(err);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << c.mode << ": " << said;
    EXPECT_GE(took, c.at_least_s) << c.mode << ": the run ended when the console fell silent";
  }
}

// pondus-log --live on a terminal that goes away (its other side closed: every write fails): the
// view cannot be shown, which is a lost output like a full disk, status 1 with a message.
TEST(LogLive, ATerminalThatGoesAwayFailsTheRun) {
  const std::string stream = testing::TempDir() + "pondus_live_" + std::to_string(getpid());
  {
    std::string text;
    for (int i = 0; i < 12; ++i)
      text += "Count: 8388608";
    text += "Reading: Count: 8388608-0.00\n\r";
    FILE* f = std::fopen(stream.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(std::fwrite(text.data(), 1, text.size(), f), text.size());
    ASSERT_EQ(std::fclose(f), 0);
  }
  const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(master, 0);
  ASSERT_EQ(::grantpt(master), 0);
  ASSERT_EQ(::unlockpt(master), 0);
  const std::string slave = ::ptsname(master);

  int err = -1;
  const pid_t pid = spawn({PONDUS_LOG, stream, "--live"}, slave, err, master);
  ASSERT_GT(pid, 0);

  // The first screen arrives, then the terminal goes away.
  EXPECT_FALSE(read_some(master, 60).empty()) << "no screen drawn";
  ::close(master);
  int status = 0;
  pid_t done = 0;
  for (int i = 0; i < 600 && (done = ::waitpid(pid, &status, WNOHANG)) == 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(100));  // up to a minute
  if (done == 0) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &status, 0);
    ADD_FAILURE() << "pondus-log --live went on without its terminal";
  }
  std::string said;
  for (std::string more; !(more = read_some(err, 10)).empty();)
    said += more;
  ::close(err);
  std::remove(stream.c_str());
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status << ": " << said;
  EXPECT_NE(said.find("pondus-log: --live: writing the terminal failed"), std::string::npos)
      << said;
}

}  // namespace
