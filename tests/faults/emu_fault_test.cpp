// The device image on the emulated board under the same faults: a chip that never answers and
// a chip unplugged and plugged back, judged like the host build's runs.
#include <gtest/gtest.h>
#include <stdio.h>
#include <sys/wait.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "console/protocol.h"
#include "tests/faults/console.h"
#include "tests/faults/slow_edges.h"
#include "tests/support/json_value.h"
#include "tests/support/program.h"

namespace pondus {
namespace {

using EmuRun = test::ProgramRun;

EmuRun emulate(const std::string& args) {
  return test::run_program(PONDUS_EMU, args);
}

TEST(EmulatedFaults, AbsentChipGetsTheNoticeAfterAboutASecond) {
  // The notice is sent after a second of polling: not yet at 0.9 s, queued by 1.5 s.
  const EmuRun early = emulate("--absent --seconds 0.9");
  EXPECT_EQ(early.status, 0);
  EXPECT_EQ(early.out, "");
  const EmuRun late = emulate("--absent --seconds 1.5");
  EXPECT_EQ(late.status, 0);
  EXPECT_EQ(late.out, pondus::console::NOT_RESPONDING_NOTICE);
}

TEST(EmulatedFaults, UnpluggedChipIsNoticedAndReadingsResumeWithTheSameTare) {
  // Tared empty, 1 kg put on at 2 s, the chip unplugged from 3.5 s to 5.5 s.
  const EmuRun r = emulate(
      "--weight 0@0s,0@1.8s,1@2s --noise 0 --disconnect-at 3.5 --reconnect-at 5.5 --seconds 9");
  ASSERT_EQ(r.status, 0);
  const test::Console c = test::read_console(r.out);
  for (const pondus::log::Record& m : c.malformed) {
    ADD_FAILURE() << "malformed at byte " << m.byte << ": " << m.note;
  }
  // The kilogram reads 1.00 before the outage and, with the tare of the start, after it.
  ASSERT_EQ(c.notices.size(), 1U) << r.out;
  size_t before = 0, after = 0;
  for (const pondus::log::Record& line : c.readings) {
    if (line.reading == "1.00") ++(line.byte < c.notices[0].byte ? before : after);
  }
  EXPECT_EQ(c.echoes.size(), 11U);
  EXPECT_GE(before, 3U);
  EXPECT_GE(after, 5U);
}

TEST(EmulatedFaults, ReadingLimitEndsWhereTheHostBuildEnds) {
  // The chip unplugged at 5 s: the notice splits the 18th reading line. Both builds end after
  // that line's own end, with the same bytes.
  const std::string args =
      "--weight 0@0s --noise 0 --disconnect-at 5 --reconnect-at 7 --readings 18";
  const test::ProgramRun emu = emulate(args);
  const test::ProgramRun sim = test::run_program(PONDUS_SIM, args);
  ASSERT_EQ(emu.status, 0);
  ASSERT_EQ(sim.status, 0);
  ASSERT_NE(sim.out.find("HX711 not responding\n\rCount: "), std::string::npos) << sim.out;
  EXPECT_EQ(emu.out, sim.out);
  EXPECT_EQ(sim.out.substr(sim.out.size() - 7), "-0.00\n\r");
}

// The device image on the same boards: the emulator takes PD_SCK's drive mode from what the
// image wrote, reads at typical figures, judges every corner, and fails the run of a board at
// risk or failing at typical, saying which.
class EmulatedSlowEdges : public ::testing::TestWithParam<test::SlowEdgeCase> {};

TEST_P(EmulatedSlowEdges, TheConsoleShowsWhatTheTypicalCornerReads) {
  const test::SlowEdgeCase& c = GetParam();
  const std::string codes =
      test::write_slow_edge_codes(::testing::TempDir(), "emu_" + std::string(c.name));
  ASSERT_FALSE(codes.empty());
  const std::string report = codes + ".json";
  const EmuRun r = emulate("--codes " + codes + " --report " + report + " " + c.flags);
  std::remove(codes.c_str());
  std::vector<uint32_t> expected;
  for (uint32_t code : test::SLOW_EDGE_CODES)
    expected.push_back(test::echoed_count(code, c.read));
  EXPECT_EQ(test::echoed_counts(r.out), expected) << r.out;
  const bool safe = std::string(c.verdict) == "safe";
  EXPECT_EQ(r.status, safe ? 0 : 1) << r.err;
  if (!safe) {
    const char* says = std::string(c.verdict) == "at_risk" ? "the board is at risk"
                                                           : "the board fails at typical figures";
    EXPECT_NE(r.err.find(says), std::string::npos) << r.err;
  }
  std::ifstream in(report);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::remove(report.c_str());
  const std::optional<test::JsonValue> json = test::parse_json(text);
  ASSERT_TRUE(json) << text;
  const test::JsonValue* verdict = json->get("timing")->get("electrical")->get("verdict");
  ASSERT_NE(verdict, nullptr);
  EXPECT_EQ(verdict->text, c.verdict);
}

INSTANTIATE_TEST_SUITE_P(Boards, EmulatedSlowEdges, ::testing::ValuesIn(test::SLOW_EDGE_CASES));

TEST(EmulatedFaults, TimedRunsEndOnACompleteLineLikeTheHostBuild) {
  // Limits inside the start-up echoes, inside a reading line, inside a line whose chip goes
  // away, and the default 12 s run: both builds let the line finish, with the same bytes.
  const char* cases[] = {"--seconds 0.9", "--seconds 3", "--disconnect-at 2.95 --seconds 3", ""};
  for (const char* args : cases) {
    SCOPED_TRACE(args);
    const test::ProgramRun emu = emulate(args);
    const test::ProgramRun sim = test::run_program(PONDUS_SIM, args);
    ASSERT_EQ(emu.status, 0) << emu.err;
    ASSERT_EQ(sim.status, 0) << sim.err;
    EXPECT_EQ(emu.out, sim.out);
    const bool reading_end = sim.out.size() > 5 && sim.out[sim.out.size() - 5] == '.';
    EXPECT_TRUE(sim.out.ends_with("\n\r") &&
                (reading_end || sim.out.ends_with(pondus::console::NOT_RESPONDING_NOTICE)))
        << sim.out;
    const test::Console c = test::read_console(emu.out);
    EXPECT_TRUE(c.malformed.empty()) << c.malformed.front().note;
  }
}

}  // namespace
}  // namespace pondus
