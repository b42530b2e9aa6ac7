// The firmware on the host board under faults on the two wires, each scenario set up through
// the same command-line options the simulator and the emulator take. What a user must see:
//   - a chip that stops answering gets "HX711 not responding" within 1.5 s, once per outage;
//   - when it answers again the readings resume, with the tare offset of the start-up;
//   - a DOUT held low reads as ready at once: raw count 8388608, no hang;
//   - bit errors never hang the firmware nor break the form of a line;
//   - an oscillator off by some ppm and a drifting load change only the cadence and the weight.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "board/sim/firmware.h"
#include "console/protocol.h"
#include "tests/faults/console.h"
#include "tests/faults/slow_edges.h"
#include "tools/run/run_control.h"
#include "tools/run/scenario.h"

namespace pondus {
namespace {

constexpr uint64_t kSecond = 1'000'000'000ULL;

using pondus::log::Record;
using test::Console;
using test::read_console;

struct Outcome {
  sim::RunSummary summary;
  uint64_t readings;  // reading lines queued, counted as the programs count them
  tools::RunControl::Stop stop;
  model::TimingReport timing;
  Console console;
  std::string text;
};

Outcome run(std::vector<std::string> args) {
  args.insert(args.begin(), "pondus-sim");
  std::vector<const char*> argv;
  for (const std::string& a : args)
    argv.push_back(a.c_str());
  tools::Scenario scenario;
  const tools::ParseResult parsed =
      tools::parse_scenario(static_cast<int>(argv.size()), argv.data(), scenario, {});
  EXPECT_TRUE(parsed.ok) << parsed.error;
  std::unique_ptr<model::Hx711> chip = tools::make_chip(scenario);
  sim::ChipWires chip_wires(*chip);
  model::ElectricalWires wires(chip_wires, scenario.electrical);
  sim::StringSink sink;
  // Ended as the programs end it: at the readings, or on a complete line past the time limit.
  sim::RunLimits limits;
  tools::RunControl control(scenario.readings);
  if (const auto end = scenario.end_seconds()) {
    limits.end_ns = static_cast<uint64_t>(*end * static_cast<double>(kSecond));
  }
  limits.on_console = control.console_hook();
  limits.on_limit = control.limit_hook();
  const sim::RunSummary summary = sim::run_firmware(wires, sink, limits);
  Outcome r{summary, control.readings(), control.stop(), chip->timing(), {}, sink.text};
  r.console = read_console(sink.text, &sink.times);
  return r;
}

// Every line well formed: pondus-log found nothing malformed, every reading split with the
// tare offset of the ten start-up echoes after the first.
void expect_well_formed(const Console& c) {
  EXPECT_EQ(c.echoes.size(), 11U);
  for (const Record& m : c.malformed) {
    ADD_FAILURE() << "malformed at byte " << m.byte << ": " << m.note;
  }
  for (const Record& r : c.readings) {
    EXPECT_FALSE(r.reading.empty()) << "undecided split at byte " << r.byte << ": " << r.note;
  }
}

TEST(Faults, AbsentChipGetsOneNoticeWithinASecondAndAHalf) {
  const Outcome r = run({"--absent", "--seconds", "5"});
  ASSERT_EQ(r.console.notice_ns.size(), 1U) << r.text;
  EXPECT_LE(r.console.notice_ns[0], kSecond * 3 / 2);
  EXPECT_EQ(r.text, pondus::console::NOT_RESPONDING_NOTICE);
  EXPECT_EQ(r.timing.violations, 0U);
}

TEST(Faults, UnpluggedChipIsNoticedAndReadingsResumeWithTheSameTare) {
  // Tared empty, 1 kg put on at 2 s; the chip is unplugged at 5 s and back at 9 s.
  const Outcome r = run({"--weight", "0@0s,0@1.8s,1@2s", "--noise", "0", "--disconnect-at", "5",
                         "--reconnect-at", "9", "--seconds", "16"});
  ASSERT_EQ(r.console.notice_ns.size(), 1U) << r.text;
  EXPECT_GE(r.console.notice_ns[0], 5 * kSecond);
  EXPECT_LE(r.console.notice_ns[0], 5 * kSecond + kSecond * 3 / 2);
  expect_well_formed(r.console);
  size_t before = 0, after = 0;
  for (size_t i = 0; i < r.console.readings.size(); ++i) {
    const uint64_t t = r.console.reading_ns[i];
    // With the load on, every line reads the kilogram, the one the outage cut through and those
    // after the re-plug included: the tare of the start holds.
    if (t > 3 * kSecond) {
      EXPECT_EQ(r.console.readings[i].reading, "1.00") << "at " << t << " ns";
    }
    if (t > 3 * kSecond && t < 5 * kSecond) ++before;
    if (t > 9 * kSecond) ++after;
  }
  EXPECT_GT(before, 5U);
  EXPECT_GT(after, 5U);
  // No line lost or doubled: every line pondus-log found is a whole one (two echoes and a
  // reading), and the board counted as many reading lines as reached the console.
  EXPECT_EQ(r.console.readings.size(), r.readings);
  EXPECT_EQ(r.timing.violations, 0U);
}

TEST(Faults, OutagesEachGetTheirOwnNotice) {
  // Two runs with outages of different length: the notice comes once per outage, never for a
  // wait the chip answers within a second.
  const Outcome shortgap =
      run({"--weight", "0@0s", "--disconnect-at", "4", "--reconnect-at", "4.5", "--seconds", "8"});
  EXPECT_TRUE(shortgap.console.notice_ns.empty()) << shortgap.text;
  const Outcome longgap =
      run({"--weight", "0@0s", "--disconnect-at", "4", "--reconnect-at", "7", "--seconds", "10"});
  EXPECT_EQ(longgap.console.notice_ns.size(), 1U);
}

TEST(Faults, DoutStuckLowReadsMidScaleAtOnce) {
  const Outcome r = run({"--dout-stuck-low", "--readings", "5"});
  EXPECT_EQ(r.summary.reason, sim::EndReason::Stopped);
  EXPECT_EQ(r.stop, tools::RunControl::Stop::Readings);
  expect_well_formed(r.console);
  for (const Record& echo : r.console.echoes)
    EXPECT_EQ(echo.raw, 8388608);
  ASSERT_EQ(r.console.readings.size(), 5U);
  for (const Record& line : r.console.readings) {
    EXPECT_EQ(line.rearm_raw, 8388608);
    EXPECT_EQ(line.raw, 8388608);
    EXPECT_EQ(line.reading, "-0.00");
  }
  EXPECT_TRUE(r.console.notice_ns.empty());
}

class Glitches : public ::testing::TestWithParam<const char*> {};

TEST_P(Glitches, NeverHangNorBreakALine) {
  const Outcome r = run({"--glitch-rate", GetParam(), "--seed", "7", "--seconds", "20"});
  // It ran to the time limit and ended there on a complete line.
  EXPECT_GE(r.summary.device_ns, 20 * kSecond);
  EXPECT_TRUE(r.summary.reason == sim::EndReason::TimeUp ||
              r.stop == tools::RunControl::Stop::LineComplete);
  EXPECT_TRUE(r.text.ends_with("\n\r"));
  EXPECT_GT(r.console.readings.size(), 50U);  // the loop kept running
  expect_well_formed(r.console);
  EXPECT_TRUE(r.console.notice_ns.empty());
}

INSTANTIATE_TEST_SUITE_P(Rates, Glitches, ::testing::Values("0.001", "0.05", "0.5", "1"));

TEST(Faults, OscillatorOffsetChangesTheCadenceOnly) {
  // The loop waits for conversions: a chip 20 % fast completes more of them in the same time
  // and the loop keeps pace; the 2 kg put on after the tare reads the same.
  const std::vector<std::string> load = {"--weight", "0@0s,0@1.8s,2@2s", "--noise",
                                         "0",        "--seconds",        "30"};
  std::vector<std::string> slow_args = load, fast_args = load;
  slow_args.insert(slow_args.end(), {"--rate-ppm", "-200000"});
  fast_args.insert(fast_args.end(), {"--rate-ppm", "200000"});
  const Outcome slow = run(slow_args);
  const Outcome fast = run(fast_args);
  const double ratio =
      static_cast<double>(fast.timing.conversions) / static_cast<double>(slow.timing.conversions);
  EXPECT_NEAR(ratio, 1.2 / 0.8, 0.05);
  expect_well_formed(slow.console);
  expect_well_formed(fast.console);
  ASSERT_FALSE(slow.console.readings.empty());
  ASSERT_FALSE(fast.console.readings.empty());
  EXPECT_EQ(slow.console.readings.back().reading, "2.00");
  EXPECT_EQ(fast.console.readings.back().reading, "2.00");
}

TEST(Faults, DriftingLoadReadsItsDrift) {
  // 360 kg an hour is 0.1 kg a second: over 20 s the reading climbs by about 2 kg from the tare.
  const Outcome r = run({"--weight", "0@0s", "--noise", "0", "--drift", "360", "--seconds", "21"});
  expect_well_formed(r.console);
  ASSERT_FALSE(r.console.readings.empty());
  const Record& last = r.console.readings.back();
  // The tare's ten conversions lie around 1 s into the run (after the chip's settling).
  const double t = static_cast<double>(r.console.reading_ns.back()) / kSecond;
  EXPECT_NEAR(std::stod(last.reading), 0.1 * (t - 1.0), 0.05) << last.reading;
}

class SlowEdges : public ::testing::TestWithParam<test::SlowEdgeCase> {};

TEST_P(SlowEdges, TheConsoleShowsWhatTheTypicalCornerReads) {
  const test::SlowEdgeCase& c = GetParam();
  const std::string codes =
      test::write_slow_edge_codes(::testing::TempDir(), "sim_" + std::string(c.name));
  ASSERT_FALSE(codes.empty());
  std::vector<std::string> args = {"--codes", codes};
  for (const char* p = c.flags; *p != '\0';) {
    const char* end = p;
    while (*end != '\0' && *end != ' ')
      ++end;
    args.emplace_back(p, end);
    p = *end == ' ' ? end + 1 : end;
  }
  const Outcome r = run(args);
  std::remove(codes.c_str());
  std::vector<uint32_t> expected;
  for (uint32_t code : test::SLOW_EDGE_CODES)
    expected.push_back(test::echoed_count(code, c.read));
  EXPECT_EQ(test::echoed_counts(r.text), expected) << r.text;
}

INSTANTIATE_TEST_SUITE_P(Boards, SlowEdges, ::testing::ValuesIn(test::SLOW_EDGE_CASES));

}  // namespace
}  // namespace pondus
