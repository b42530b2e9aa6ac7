// Every tool answers --version with its name, the project's version (the one in project()) and
// the git revision of this build, on stdout, and exits 0 whatever else is on the line.
#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "pondus/version.h"
#include "tests/support/program.h"

namespace {

struct Tool {
  const char* name;
  const char* path;
};

const Tool TOOLS[] = {
    {"pondus-sim", PONDUS_SIM_PATH},
    {"pondus-emu", PONDUS_EMU_PATH},
    {"pondus-log", PONDUS_LOG_PATH},
};

void PrintTo(const Tool& tool, std::ostream* os) {
  *os << tool.name;
}

class Version : public ::testing::TestWithParam<Tool> {};

TEST_P(Version, NamesTheToolTheProjectVersionAndTheRevision) {
  const Tool& tool = GetParam();
  const std::string expected = std::string(tool.name) + " " + PONDUS_PROJECT_VERSION +
                               " (revision " + PONDUS_REVISION + ")\n";
  for (const char* args : {"--version", "--no-such-flag --version"}) {
    SCOPED_TRACE(args);
    const auto r = pondus::test::run_program(tool.path, args);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, expected);
    EXPECT_EQ(r.err, "");
  }
  EXPECT_STRNE(PONDUS_REVISION, "");
}

INSTANTIATE_TEST_SUITE_P(Tools, Version, ::testing::ValuesIn(TOOLS), [](const auto& info) {
  std::string name = info.param.name;
  for (char& c : name)
    if (c == '-') c = '_';
  return name;
});

}  // namespace
