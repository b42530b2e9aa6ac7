// The device image with the loop fast-forward on and off (--no-fast-paths): the same console
// bytes, the same exit status, the same PD_SCK edges, console FIFO writes and DOUT level changes
// at the same cycles and times (--trace, which ends with the run's cycles and instructions), the
// same DOUT poll count. The scenarios cover the ways a run ends (codes used up, a reading count, a time limit
// inside a wait) and the fault options, so each of the image's busy waits is skipped somewhere.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "tests/support/program.h"
#include "tests/support/scratch.h"

namespace pondus::emu {
namespace {

namespace fs = std::filesystem;

std::string file_text(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The number after "name": in a report ("" when absent).
std::string report_field(const std::string& report, const std::string& name) {
  const size_t at = report.find("\"" + name + "\": ");
  if (at == std::string::npos) return "";
  const size_t from = at + name.size() + 4;
  return report.substr(from, report.find_first_of(",\n}", from) - from);
}

struct Scenario {
  const char* name;
  std::string args;
  bool heavy;  // release build only: the plain core under the sanitizers takes 20 s over it
};

// Thirteen zeros and a one: the last read ends on an odd code, inside the 24th clock pulse.
std::string odd_last_code_file() {
  const std::string path = pondus::test::scratch_dir() + "odd_last_code.codes";
  std::ofstream out(path);
  for (int i = 0; i < 13; ++i)
    out << "0\n";
  out << "1\n";
  return path;
}

const Scenario SCENARIOS[] = {
    {"codes_used_up", "--codes " PONDUS_GOLDEN_DIR "/extremes.codes", true},
    {"odd_last_code", "--codes " + odd_last_code_file(), true},
    {"fast_oscillator", "--rate-ppm 30000 --readings 3", true},
    {"stuck_low", "--dout-stuck-low --readings 3", false},
    {"time_limit_inside_a_wait", "--seconds 0.5371", false},
    {"fast_rate", "--rate 80 --readings 4", false},
    {"weighing", "--readings 3", true},
    {"absent_chip_notice", "--absent --seconds 1.3", true},
    {"unplugged_and_back", "--disconnect-at 0.5 --reconnect-at 1.5 --seconds 2.4", true},
    {"glitches", "--glitch-rate 0.02 --seed 7 --readings 3", true},
};

TEST(DeviceFastPaths, SameBytesTraceAndCyclesAsThePlainCore) {
  ASSERT_TRUE(fs::exists(PONDUS_DEVICE_IMAGE_PATH)) << "build the device image first";
  const std::string& dir = pondus::test::scratch_dir();
  for (const Scenario& s : SCENARIOS) {
    if (s.heavy && !PONDUS_HEAVY) continue;
    SCOPED_TRACE(s.name);
    test::ProgramRun run[2];
    std::string trace[2], report[2];
    for (int fast = 0; fast < 2; ++fast) {
      const std::string base = dir + s.name + (fast ? ".fast" : ".plain");
      run[fast] = test::run_program(PONDUS_EMU_BINARY,
                                    s.args + (fast ? "" : " --no-fast-paths") +
                                        " --image " PONDUS_DEVICE_IMAGE_PATH " --trace " + base +
                                        ".trace --report " + base + ".json");
      trace[fast] = file_text(base + ".trace");
      report[fast] = file_text(base + ".json");
    }
    EXPECT_EQ(run[1].status, run[0].status) << run[1].err;
    EXPECT_EQ(run[1].out, run[0].out);
    EXPECT_EQ(run[1].err, run[0].err);
    ASSERT_FALSE(trace[0].empty());
    EXPECT_EQ(trace[1], trace[0]);  // ends with the cycles and instructions of the run
    EXPECT_EQ(report_field(report[1], "dout_polls"), report_field(report[0], "dout_polls"));
    EXPECT_EQ(report_field(report[1], "device_seconds"), report_field(report[0], "device_seconds"));
    EXPECT_EQ(report_field(report[0], "skips"), "0");
    EXPECT_NE(report_field(report[1], "skips"), "0");
  }
}

}  // namespace
}  // namespace pondus::emu
