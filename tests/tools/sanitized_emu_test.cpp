// The sanitized pondus-emu as a user runs it by hand: no LSAN_OPTIONS in the environment, and a
// run long enough for Unicorn's own leak to happen still exits 0 with the right console.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "tests/support/program.h"

namespace {

TEST(SanitizedEmulator, ExitsCleanWithoutAnyLeakOptions) {
  ASSERT_EQ(std::getenv("LSAN_OPTIONS"), nullptr) << "the test must run as a user would";
  const std::string golden = PONDUS_GOLDEN_DIR;
  const pondus::test::ProgramRun r =
      pondus::test::run_program(PONDUS_EMU, "--codes " + golden + "/zeros.codes");
  std::ifstream in(golden + "/zeros.out", std::ios::binary);
  std::stringstream expected;
  expected << in.rdbuf();
  EXPECT_EQ(r.status, 0) << r.err.substr(0, 2000);
  EXPECT_EQ(r.err.find("LeakSanitizer"), std::string::npos);
  EXPECT_EQ(r.err.find("Suppressions used"), std::string::npos) << "the sanitizer's table";
  EXPECT_EQ(r.out, expected.str());
}

}  // namespace
