/*
 * Starts a program with posix_spawn, waits for it and returns its output with its exit status or
 * signal. The two shorter overloads only prepare arguments or options and lead to the full one.
 * Output goes to temporary files instead of pipes, so the child cannot block on a full pipe while
 * the parent waits. The files are read after the wait and removed when the function returns.
 */
#include "tests/support/program.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

// POSIX leaves it to the program to declare this variable.
extern char** environ;

namespace pondus::test {
namespace {

// A file for one of the program's outputs, removed when done with.
class Capture {
 public:
  Capture() {
    const char* tmp = std::getenv("TMPDIR");
    path_ = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/pondus-run-XXXXXX";
    // mkstemp writes the chosen name over the X's in place. The descriptor is closed at once
    // because the child opens the file by its path.
    const int fd = ::mkstemp(path_.data());
    if (fd >= 0) ::close(fd);
  }
  ~Capture() { ::unlink(path_.c_str()); }
  Capture(const Capture&) = delete;
  Capture& operator=(const Capture&) = delete;

  const std::string& path() const { return path_; }
  std::string text() const {
    std::ifstream in(path_, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
  }

 private:
  std::string path_;
};

}  // namespace

ProgramRun run_program(const std::vector<std::string>& argv, const RunOptions& options) {
  const std::optional<std::string>& path = options.path;
  std::vector<std::string> args = argv;
  if (!options.setup.empty()) {
    // With sh -c, the argument after the script becomes $0 and the rest become "$@". The exec
    // keeps the process id, so the wait and the kill below reach the program itself.
    args.insert(args.begin(), {"/bin/sh", "-c", options.setup + "\nexec \"$0\" \"$@\""});
  }
  // These pointers lead into the strings of args, which must stay unchanged until the spawn; the
  // list ends with a null pointer.
  std::vector<char*> arg_ptrs;
  for (std::string& a : args)
    arg_ptrs.push_back(a.data());
  arg_ptrs.push_back(nullptr);

  std::vector<std::string> env_text;
  for (char** e = environ; *e != nullptr; ++e) {
    if (path && std::string(*e).rfind("PATH=", 0) == 0) continue;
    env_text.emplace_back(*e);
  }
  if (path) env_text.push_back("PATH=" + *path);
  std::vector<char*> env;
  for (std::string& e : env_text)
    env.push_back(e.data());
  env.push_back(nullptr);

  Capture out, err;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  const std::string& stdout_path = options.stdout_path.empty() ? out.path() : options.stdout_path;
  // As the shell's ">" and ">>" open it.
  const int stdout_flags = O_WRONLY | O_CREAT | (options.stdout_append ? O_APPEND : O_TRUNC);
  posix_spawn_file_actions_addopen(&actions, 1, stdout_path.c_str(), stdout_flags, 0666);
  posix_spawn_file_actions_addopen(&actions, 2, err.path().c_str(), O_WRONLY | O_TRUNC, 0);
  ProgramRun run;
  pid_t pid = 0;
  if (posix_spawn(&pid, arg_ptrs[0], &actions, nullptr, arg_ptrs.data(), env.data()) == 0) {
    int status = 0;
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::duration<double>(options.timeout_s);
    pid_t done = 0;
    // Without a timeout this loop is skipped and the blocking wait below does the work.
    while (options.timeout_s > 0 && (done = ::waitpid(pid, &status, WNOHANG)) == 0) {
      if (std::chrono::steady_clock::now() >= deadline) {
        ::kill(pid, SIGKILL);
        run.timed_out = true;
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // This also reaps a child that was just killed. After a timeout the status stays -1 and the
    // signal 0.
    if (done != pid) done = ::waitpid(pid, &status, 0);
    if (done == pid && WIFEXITED(status) && !run.timed_out) run.status = WEXITSTATUS(status);
    if (done == pid && WIFSIGNALED(status) && !run.timed_out) run.signal = WTERMSIG(status);
  }
  posix_spawn_file_actions_destroy(&actions);
  run.out = out.text();
  run.err = err.text();
  return run;
}

ProgramRun run_program(const std::vector<std::string>& argv,
                       const std::optional<std::string>& path) {
  RunOptions options;
  options.path = path;
  return run_program(argv, options);
}

ProgramRun run_program(const std::string& program, const std::string& args) {
  std::vector<std::string> argv{program};
  std::istringstream words(args);
  for (std::string w; words >> w;)
    argv.push_back(w);
  return run_program(argv);
}

}  // namespace pondus::test
