// pondus-sim as a program: the golden console streams byte for byte, and bad input rejected
// with exit status 2, a message naming the flag or the file and line, and nothing on stdout.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/program.h"

namespace {

using pondus::test::ProgramRun;
using Result = ProgramRun;

Result run_sim(const std::vector<std::string>& args) {
  std::vector<std::string> argv{PONDUS_SIM_PATH};
  argv.insert(argv.end(), args.begin(), args.end());
  return pondus::test::run_program(argv);
}

std::string file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

const std::string GOLDEN = PONDUS_GOLDEN_DIR;

// Every scenario in the golden folder: NAME.codes with its accepted stream NAME.out.
std::vector<std::string> golden_scenarios() {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(GOLDEN)) {
    if (entry.path().extension() == ".codes") names.push_back(entry.path().stem().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

class Golden : public ::testing::TestWithParam<std::string> {};

TEST_P(Golden, ConsoleStreamIsByteForByteTheAcceptedOne) {
  const std::string name = GetParam();
  const std::string expected = file(GOLDEN + "/" + name + ".out");
  ASSERT_FALSE(expected.empty()) << "no accepted stream; run tests/golden/accept.sh";
  const Result r = run_sim({"--codes", GOLDEN + "/" + name + ".codes"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, expected) << "if the change is deliberate: tests/golden/accept.sh";
}

INSTANTIATE_TEST_SUITE_P(Scenarios, Golden, ::testing::ValuesIn(golden_scenarios()),
                         [](const auto& info) { return info.param; });

TEST(Golden, ZerosIsElevenEchoesThenFortyFourBytesAnIteration) {
  // The accepted zeros stream itself, checked against its hand-written form.
  std::string expected;
  for (int i = 0; i < 11; ++i)
    expected += "Count: 8388608";
  const std::string iteration = "Count: 8388608Reading: Count: 8388608-0.00\n\r";
  ASSERT_EQ(iteration.size(), 44U);
  for (int i = 0; i < 3; ++i)
    expected += iteration;
  EXPECT_EQ(file(GOLDEN + "/zeros.out"), expected);
}

struct BadInput {
  std::vector<std::string> args;
  const char* file_text;  // written to a codes file named in args as "@", or null
  const char* message;    // must appear in stderr
};

class Rejects : public ::testing::TestWithParam<BadInput> {};

TEST_P(Rejects, WithStatusTwoAMessageAndNoConsoleOutput) {
  BadInput c = GetParam();
  // One file per case: CTest runs the cases in parallel.
  const std::string path =
      testing::TempDir() + "pondus_sim_bad_" + std::to_string(getpid()) + ".codes";
  if (c.file_text != nullptr) {
    std::ofstream(path, std::ios::binary) << c.file_text;
  }
  for (std::string& a : c.args) {
    if (a == "@") a = path;
  }
  const Result r = run_sim(c.args);
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.out, "");
  EXPECT_NE(r.err.find(c.message), std::string::npos) << "stderr: " << r.err;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Rejects,
    ::testing::Values(BadInput{{"--frobnicate"}, nullptr, "--frobnicate"},
                      BadInput{{"--readings"}, nullptr, "--readings"},
                      BadInput{{"--readings", "many"}, nullptr, "--readings"},
                      BadInput{{"--noise", "-3"}, nullptr, "--noise"},
                      BadInput{
                          {"--codes", "/nonexistent/x.codes"}, nullptr, "/nonexistent/x.codes"},
                      BadInput{{"--codes", "@"}, "0x000000\n# fine\n0x1000000\n", ":3"},
                      BadInput{{"--codes", "@"}, "12abc\n", ":1"},
                      BadInput{{"--codes", "@", "--absent"}, "0\n", "--absent"},
                      BadInput{{"--report", "/nonexistent/dir/r.json"}, nullptr, "--report"}),
    [](const auto& info) { return std::to_string(info.index); });

TEST(Cli, HelpDocumentsItsOwnFlags) {
  const Result r = run_sim({"--help"});
  EXPECT_EQ(r.status, 0);
  for (const char* flag : {"--report", "--realtime", "--pty", "--codes", "--seconds"}) {
    EXPECT_NE(r.out.find(flag), std::string::npos) << flag;
  }
}

}  // namespace
