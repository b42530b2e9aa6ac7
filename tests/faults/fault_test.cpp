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
#include "hx711/hx711.h"
#include "tests/faults/console_lines.h"
#include "tools/common/scenario.h"

namespace pondus {
namespace {

constexpr uint64_t kSecond = 1'000'000'000ULL;

struct Outcome {
  sim::RunSummary summary;
  model::TimingReport timing;
  test::ConsoleStream console;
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
  sim::ChipWires wires(*chip);
  sim::StringSink sink;
  sim::RunLimits limits;
  if (const auto end = scenario.end_seconds()) {
    limits.end_ns = static_cast<uint64_t>(*end * static_cast<double>(kSecond));
  }
  if (scenario.readings) limits.readings = *scenario.readings;
  Outcome r{sim::run_firmware(wires, sink, limits), chip->timing(), {}, sink.text};
  r.console = test::split_console(sink.text, sink.times);
  return r;
}

// The reading of a well-formed line, cut with the tare offset of the start-up.
double reading_of(const test::ConsoleLine& line, int64_t offset) {
  const std::string tail = line.text.substr(line.text.rfind("Count: ") + 7);
  for (const test::Cut& cut : test::cuts(tail)) {
    char buf[16];
    const float units = static_cast<float>(static_cast<double>(cut.raw - offset) / -96650.0);
    std::snprintf(buf, sizeof buf, "%.2f", static_cast<double>(units));
    if (cut.reading == buf) return std::atof(buf);
  }
  ADD_FAILURE() << "no cut of \"" << tail << "\" fits the tare offset " << offset;
  return NAN;
}

int64_t tare_offset(const test::ConsoleStream& c) {
  EXPECT_EQ(c.startup_echoes.size(), 11U);
  int64_t sum = 0;
  for (size_t i = 1; i < c.startup_echoes.size(); ++i)
    sum += c.startup_echoes[i];
  return sum / 10;
}

void expect_well_formed(const test::ConsoleStream& c) {
  for (const test::ConsoleLine& line : c.lines) {
    EXPECT_TRUE(line.well_formed) << "\"" << line.text << "\"";
  }
}

TEST(Faults, AbsentChipGetsOneNoticeWithinASecondAndAHalf) {
  const Outcome r = run({"--absent", "--seconds", "5"});
  ASSERT_EQ(r.console.notice_ns.size(), 1U) << r.text;
  EXPECT_LE(r.console.notice_ns[0], kSecond * 3 / 2);
  EXPECT_TRUE(r.console.startup_echoes.empty());
  EXPECT_EQ(r.text, HX711_NOT_RESPONDING_NOTICE);
  EXPECT_EQ(r.timing.violations, 0U);
}

TEST(Faults, UnpluggedChipIsNoticedAndReadingsResumeWithTheSameTare) {
  // 1 kg on the scale from the start; the chip is unplugged at 5 s and back at 9 s.
  const Outcome r = run({"--weight", "1@0s", "--noise", "0", "--disconnect-at", "5",
                         "--reconnect-at", "9", "--seconds", "16"});
  ASSERT_EQ(r.console.notice_ns.size(), 1U) << r.text;
  EXPECT_GE(r.console.notice_ns[0], 5 * kSecond);
  EXPECT_LE(r.console.notice_ns[0], 5 * kSecond + kSecond * 3 / 2);
  expect_well_formed(r.console);
  const int64_t offset = tare_offset(r.console);
  size_t before = 0, after = 0;
  for (const test::ConsoleLine& line : r.console.lines) {
    // Every line, the one the outage cut through included, reads the 1 kg (minus the tare).
    EXPECT_EQ(reading_of(line, offset), reading_of(r.console.lines.front(), offset));
    if (line.end_ns < 5 * kSecond) ++before;
    if (line.end_ns > 9 * kSecond) ++after;
  }
  EXPECT_GT(before, 5U);
  EXPECT_GT(after, 5U);
  // No line lost or doubled: one line per loop, each with its two echoes (checked by the form),
  // and the board counted as many reading lines as reached the console.
  EXPECT_EQ(r.console.lines.size(), r.summary.counters.readings);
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
  EXPECT_EQ(r.summary.reason, sim::EndReason::ReadingsDone);
  ASSERT_EQ(r.console.lines.size(), 5U);
  for (int64_t echo : r.console.startup_echoes)
    EXPECT_EQ(echo, 8388608);
  for (const test::ConsoleLine& line : r.console.lines) {
    EXPECT_EQ(line.text, "Count: 8388608Reading: Count: 8388608-0.00");
  }
  EXPECT_TRUE(r.console.notice_ns.empty());
}

class Glitches : public ::testing::TestWithParam<const char*> {};

TEST_P(Glitches, NeverHangNorBreakALine) {
  const Outcome r = run({"--glitch-rate", GetParam(), "--seed", "7", "--seconds", "20"});
  EXPECT_EQ(r.summary.reason, sim::EndReason::TimeUp);
  EXPECT_GT(r.console.lines.size(), 50U);  // the loop kept running
  EXPECT_EQ(r.console.startup_echoes.size(), 11U);
  expect_well_formed(r.console);
  EXPECT_TRUE(r.console.notice_ns.empty());
}

INSTANTIATE_TEST_SUITE_P(Rates, Glitches, ::testing::Values("0.001", "0.05", "0.5", "1"));

TEST(Faults, OscillatorOffsetChangesTheCadenceOnly) {
  // The loop waits for conversions: a chip 20 % fast completes more of them in the same time
  // and the loop keeps pace; the weight read stays the same.
  const Outcome slow =
      run({"--weight", "2@0s", "--noise", "0", "--rate-ppm", "-200000", "--seconds", "30"});
  const Outcome fast =
      run({"--weight", "2@0s", "--noise", "0", "--rate-ppm", "200000", "--seconds", "30"});
  const double ratio =
      static_cast<double>(fast.timing.conversions) / static_cast<double>(slow.timing.conversions);
  EXPECT_NEAR(ratio, 1.2 / 0.8, 0.05);
  expect_well_formed(slow.console);
  expect_well_formed(fast.console);
  const double w_slow = reading_of(slow.console.lines.back(), tare_offset(slow.console));
  const double w_fast = reading_of(fast.console.lines.back(), tare_offset(fast.console));
  EXPECT_EQ(w_slow, w_fast);
}

TEST(Faults, DriftingLoadReadsItsDrift) {
  // 360 kg an hour is 0.1 kg a second: over 20 s the reading climbs by about 2 kg from the tare.
  const Outcome r = run({"--weight", "0@0s", "--noise", "0", "--drift", "360", "--seconds", "21"});
  expect_well_formed(r.console);
  const int64_t offset = tare_offset(r.console);
  const test::ConsoleLine& last = r.console.lines.back();
  // The tare's ten conversions lie around 1 s into the run (after the chip's settling).
  const double expected = 0.1 * (static_cast<double>(last.end_ns) / kSecond - 1.0);
  EXPECT_NEAR(reading_of(last, offset), expected, 0.05) << last.text;
}

}  // namespace
}  // namespace pondus
