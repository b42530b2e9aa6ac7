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
  std::string out, err;
};

// `argv[0]` is the program's path. `path`: the PATH the program sees instead of ours.
ProgramRun run_program(const std::vector<std::string>& argv,
                       const std::optional<std::string>& path = std::nullopt);

// The same with the arguments written as one string, split at blanks (no quoting).
ProgramRun run_program(const std::string& program, const std::string& args);

}  // namespace pondus::test

#endif  // PONDUS_TESTS_SUPPORT_PROGRAM_H
