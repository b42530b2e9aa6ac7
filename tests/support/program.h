// Runs one of the project's programs as a user would from a shell, with what it prints
// captured: standard input from /dev/null, standard output and standard error kept apart, and
// its exit status (-1 when it did not exit normally or could not be started).
#ifndef PONDUS_TESTS_SUPPORT_PROGRAM_H
#define PONDUS_TESTS_SUPPORT_PROGRAM_H

#include <optional>
#include <string>
#include <vector>

namespace pondus::test {

struct ProgramRun {
  int status = -1;
  int signal = 0;  // the signal that ended it, when one did (status is then -1)
  std::string out, err;
  bool timed_out = false;  // killed at RunOptions::timeout_s
};

struct RunOptions {
  std::optional<std::string> path;  // the PATH the program sees instead of ours
  std::string stdout_path;          // standard output goes there ("/dev/full") instead of `out`
  bool stdout_append = false;       // ... appended to, as the shell's ">>" does
  double timeout_s = 0;             // > 0: killed after this many wall seconds
  // Shell commands the program is started after, in the shell that then becomes it: limits
  // ("ulimit -v 65536") and ignored signals ("trap '' PIPE").
  std::string setup = "";
};

// `argv[0]` is the program's path.
ProgramRun run_program(const std::vector<std::string>& argv, const RunOptions& options);

// `path`: the PATH the program sees instead of ours.
ProgramRun run_program(const std::vector<std::string>& argv,
                       const std::optional<std::string>& path = std::nullopt);

// The same with the arguments written as one string, split at blanks (no quoting).
ProgramRun run_program(const std::string& program, const std::string& args);

}  // namespace pondus::test

#endif  // PONDUS_TESTS_SUPPORT_PROGRAM_H
