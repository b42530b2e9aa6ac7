// The whole firmware on the host board: the reading lines it prints, its pin traffic judged by
// the chip model's timing rules, the "not responding" notice, and how runs end.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "board/sim/firmware.h"
#include "board/sim/sim_board.h"
#include "model/hx711_chip.h"
#include "tests/sim/script_wires.h"

namespace pondus::sim {
namespace {

// Flips bit 23, which turns an unsigned count from 0 to 16777215 into a 24-bit two's complement
// code: 8388608 becomes 0, 0 becomes 0x800000 and 16777215 becomes 0x7FFFFF.
uint32_t code_for(int32_t raw) {
  return static_cast<uint32_t>(raw) ^ 0x800000U;
}

// Conversions for a run: the arming read, ten tare reads at `tare`, then a re-arm read (at the
// tare) and a reading read for each of `readings`.
std::vector<uint32_t> session(int32_t tare, const std::vector<int32_t>& readings) {
  std::vector<uint32_t> codes(11, code_for(tare));
  for (int32_t r : readings) {
    codes.push_back(code_for(tare));
    codes.push_back(code_for(r));
  }
  return codes;
}

// No limit is set here, so a session runs until its codes are used up.
std::string run_codes(std::vector<uint32_t> codes, RunSummary* summary = nullptr) {
  test::ScriptWires wires(std::move(codes));
  StringSink sink;
  const RunSummary s = run_firmware(wires, sink, RunLimits{});
  if (summary != nullptr) *summary = s;
  return sink.text;
}

// No line end follows the number, so the next echo or label in the expected text comes straight
// after it.
std::string echo(int32_t raw) {
  return "Count: " + std::to_string(raw);
}

// "%.2f" worked out without printf: the float widened, times 100 (exact in double for every
// float), rounded to the nearest integer with ties to even.
std::string two_decimals(float units) {
  // A float has 24 significant bits and 100 needs 7, so the product fits a double's 53 and a tie
  // stays an exact .5: 0.125 gives 12.5 and rounds to 12, 0.375 gives 37.5 and rounds to 38.
  const double hundredths = std::nearbyint(static_cast<double>(units) * 100.0);
  const auto n = static_cast<long long>(std::fabs(hundredths));
  std::string digits = std::to_string(n % 100);
  if (digits.size() < 2) digits.insert(0, "0");
  // The sign comes from the sign bit, not from a comparison with zero, so negative zero and small
  // negative values that round to nothing print as "-0.00".
  return (std::signbit(units) ? "-" : "") + std::to_string(n / 100) + "." + digits;
}

// The divisor is negative, so counts below the tare give positive units and a difference of 0
// gives -0.0. The division is done in double and rounded to float once, at the end.
float units_of(int32_t raw, int32_t tare) {
  return static_cast<float>(static_cast<double>(raw - tare) / -96650.0);
}

TEST(Readings, PrintTheirValueWithTwoDecimals) {
  struct Case {
    int32_t tare, raw;
    const char* reading;
  };
  const int32_t T = 8388608;
  // Half a hundredth is 483.25 counts: 483 / 96650 is 0.004997 and prints as 0.00, 484 / 96650 is
  // 0.005008 and prints as 0.01. The last two cases span the whole 24-bit range.
  const Case cases[] = {
      {T, T, "-0.00"},         {T, T + 483, "-0.00"},    {T, T + 484, "-0.01"},
      {T, T - 483, "0.00"},    {T, T - 484, "0.01"},     {T, T - 96650, "1.00"},
      {T, T + 96650, "-1.00"}, {0, 16777215, "-173.59"}, {16777215, 0, "173.59"},
  };
  for (const Case& c : cases) {
    std::string expected;
    for (int i = 0; i < 11; ++i)
      expected += echo(c.tare);
    expected += echo(c.tare) + "Reading: " + echo(c.raw) + c.reading + "\n\r";
    EXPECT_EQ(run_codes(session(c.tare, {c.raw})), expected) << c.tare << " " << c.raw;
  }
}

// Every difference within +-3000 counts of the tare, the exact ties (.125 rounds down to even,
// .375 up) and the quotients that lie above a midpoint in double precision but not once rounded
// to single, all in one run.
TEST(Readings, MatchTheRoundingOfTheSinglePrecisionQuotient) {
  const int32_t T = 8388608;
  std::vector<int32_t> raws;
  for (int32_t k = -3000; k <= 3000; ++k)
    raws.push_back(T + k);

  std::vector<int32_t> ties_down, ties_up, single_below_midpoint;
  for (int32_t raw = 0; raw <= 16777215; ++raw) {
    const float u = units_of(raw, T);
    const double eighths = static_cast<double>(u) * 8.0;
    // A tie at two decimals is an odd number of eighths, since k / 8 is 12.5 * k hundredths: .125
    // is one eighth, .375 is three.
    if (eighths == std::floor(eighths) && std::fmod(std::fabs(eighths), 2.0) == 1.0) {
      const double frac8 = std::fmod(std::fabs(eighths), 8.0);
      if (frac8 == 1.0 && ties_down.size() < 3) ties_down.push_back(raw);  // .125
      if (frac8 == 3.0 && ties_up.size() < 3) ties_up.push_back(raw);      // .375
    }
    const double q = std::fabs(static_cast<double>(raw - T) / 96650.0) * 100.0;
    const double f = std::fabs(static_cast<double>(u)) * 100.0;
    // The double lies above the midpoint while the float lies on or below it, within the same
    // hundredth. Equal floors leave out a quotient such as 12.9999999 whose float comes out as
    // 13.0, where the fraction drops to 0 without crossing a midpoint.
    if (q - std::floor(q) > 0.5 && f - std::floor(f) <= 0.5 && std::floor(q) == std::floor(f) &&
        single_below_midpoint.size() < 3) {
      single_below_midpoint.push_back(raw);
    }
  }
  ASSERT_FALSE(ties_down.empty());
  ASSERT_FALSE(ties_up.empty());
  ASSERT_FALSE(single_below_midpoint.empty());
  raws.insert(raws.end(), ties_down.begin(), ties_down.end());
  raws.insert(raws.end(), ties_up.begin(), ties_up.end());
  raws.insert(raws.end(), single_below_midpoint.begin(), single_below_midpoint.end());

  std::string expected;
  for (int i = 0; i < 11; ++i)
    expected += echo(T);
  for (int32_t raw : raws) {
    expected += echo(T) + "Reading: " + echo(raw) + two_decimals(units_of(raw, T)) + "\n\r";
  }
  RunSummary s{};
  EXPECT_EQ(run_codes(session(T, raws), &s), expected);
  EXPECT_EQ(s.reason, EndReason::InputUsedUp);
  EXPECT_EQ(s.counters.readings, raws.size());
  // This checks the helper's own rounding, so that the firmware and the expected text cannot agree
  // on ties rounded the wrong way.
  for (int32_t raw : ties_down)
    EXPECT_TRUE(two_decimals(units_of(raw, T)).ends_with("12"));
  for (int32_t raw : ties_up)
    EXPECT_TRUE(two_decimals(units_of(raw, T)).ends_with("38"));
}

TEST(Runs, EndAtTheRequestedReadingAndRepeatInOneProcess) {
  const std::vector<uint32_t> codes = session(8388608, {1, 2, 3, 4, 5});
  RunSummary first{}, second{};
  const std::string a = run_codes(codes, &first);
  EXPECT_EQ(first.counters.readings, 5U);
  EXPECT_EQ(run_codes(codes, &second), a) << "driver statics left over from the first run";
  EXPECT_EQ(second.device_ns, first.device_ns);

  test::ScriptWires wires(codes);
  StringSink sink;
  const RunSummary s = run_firmware(wires, sink, RunLimits{.readings = 2});
  EXPECT_EQ(s.reason, EndReason::ReadingsDone);
  EXPECT_EQ(s.counters.readings, 2U);
  EXPECT_TRUE(sink.text.ends_with("\n\r"));
  EXPECT_EQ(a.substr(0, sink.text.size()), sink.text);
}

// A load cell through the chip model: the firmware's own pin traffic breaks no datasheet rule.
TEST(ChipModel, FirmwareTrafficKeepsTheDatasheetTiming) {
  for (model::Rate rate : {model::Rate::Low, model::Rate::High}) {
    model::LoadCellConfig cell;
    cell.profile = {{0.0, 0.0}, {2.0, 0.0}, {3.0, 2.5}};
    cell.noise_counts = 30;
    model::ChipConfig config;
    config.rate = rate;
    model::Hx711 chip(config, model::load_cell_source(cell));
    ChipWires wires(chip);
    StringSink sink;
    const RunSummary s = run_firmware(wires, sink, RunLimits{.end_ns = 5'000'000'000});
    const model::TimingReport& t = chip.timing();
    EXPECT_EQ(s.reason, EndReason::TimeUp);
    EXPECT_GT(s.counters.readings, 5U);
    EXPECT_EQ(t.violations, 0U) << (t.first_violations.empty() ? "" : t.first_violations[0]);
    EXPECT_EQ(t.power_downs, 0U);
    EXPECT_GE(t.high_ns_min, model::T3_MIN_NS);
    EXPECT_LT(t.high_ns_max, model::T3_MAX_NS);
    EXPECT_GE(t.low_ns_min, model::T4_MIN_NS);
    EXPECT_EQ(chip.input(), model::Input::A128);
    // Eleven reads come before the first reading and each reading takes two. When time runs out in
    // the middle of a line, one more conversion has been read: 6 readings give 23 reads, or 24 if
    // the text stops mid-line.
    EXPECT_EQ(t.reads, 11 + 2 * s.counters.readings + (sink.text.ends_with("\n\r") ? 0 : 1))
        << "every conversion read is echoed: " << sink.text.substr(sink.text.size() - 60);
    EXPECT_NE(sink.text.find("2.50\n\r"), std::string::npos) << "2.5 kg reads 2.50";
  }
}

// The search resumes one character after the last match began, so overlapping matches count too:
// "aa" occurs twice in "aaa".
size_t count_of(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + 1))
    ++n;
  return n;
}

// The text is 24 characters long and holds two line ends; the reconnect test below relies on both
// numbers.
constexpr const char* NOTICE = "\n\rHX711 not responding\n\r";

TEST(Notice, ComesOnceWithinASecondAndAHalfWhenNoChipAnswers) {
  model::ChipConfig config;
  config.absent = true;
  model::Hx711 chip(config, model::scripted_source({0}));
  ChipWires wires(chip);
  StringSink sink;
  // Four seconds leave room for a second notice, so an exact match with one shows that it is not
  // repeated.
  const RunSummary s = run_firmware(wires, sink, RunLimits{.end_ns = 4'000'000'000});
  EXPECT_EQ(sink.text, NOTICE) << "one outage, one notice, nothing else";
  ASSERT_FALSE(sink.times.empty());
  EXPECT_LE(sink.times.front(), 1'500'000'000U);
  EXPECT_EQ(s.counters.readings, 0U) << "the notice is not a reading";
  EXPECT_EQ(s.counters.edges, 0U) << "no clock pulse while DOUT reads high";
}

TEST(Notice, ReadingsResumeWithTheSameTareWhenTheChipComesBack) {
  model::LoadCellConfig cell;
  cell.profile = {{0.0, 0.0}, {2.0, 0.0}, {2.5, 1.0}};  // 1 kg on after the tare
  model::ChipConfig config;
  // The gap of 2.5 s is longer than the 1.5 s within which the notice has to come.
  config.disconnect_at_ns = 4'000'000'000;
  config.reconnect_at_ns = 6'500'000'000;
  model::Hx711 chip(config, model::load_cell_source(cell));
  ChipWires wires(chip);
  StringSink sink;
  const RunSummary s = run_firmware(wires, sink, RunLimits{.end_ns = 10'000'000'000});
  const std::string& text = sink.text;
  EXPECT_EQ(count_of(text, NOTICE), 1U);
  const size_t notice = text.find(NOTICE);
  ASSERT_NE(notice, std::string::npos);
  const std::string before = text.substr(0, notice), after = text.substr(notice + 24);
  EXPECT_GE(count_of(before, "1.00\n\r"), 5U) << before;
  // A fresh tare taken with the 1 kg on would make these readings 0.00.
  EXPECT_GE(count_of(after, "1.00\n\r"), 5U) << "readings after the reconnect: " << after;
  // Two line ends belong to the notice, the others to one reading each.
  EXPECT_EQ(count_of(text, "\n\r") - 2, s.counters.readings);
  EXPECT_EQ(chip.timing().violations, 0U);
}

}  // namespace
}  // namespace pondus::sim
