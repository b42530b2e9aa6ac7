// The whole firmware on the host board: the reading lines it prints, its pin traffic judged by
// the chip model's timing rules, the "not responding" notice, and how runs end.
#include <gtest/gtest.h>

#include <cctype>
#include <cmath>
#include <string>
#include <vector>

#include "board/sim/firmware.h"
#include "board/sim/sim_board.h"
#include "model/hx711_chip.h"
#include "tests/board/sim/script_wires.h"
#include "tools/run/run_control.h"

namespace pondus::sim {
namespace {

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

// The limits of a run ended as the programs end it (tools::RunControl, which also counts the
// reading lines).
RunLimits limits_of(tools::RunControl& control, uint64_t end_ns = UINT64_MAX) {
  return RunLimits{
      .end_ns = end_ns, .on_console = control.console_hook(), .on_limit = control.limit_hook()};
}

std::string run_codes(std::vector<uint32_t> codes, RunSummary* summary = nullptr,
                      uint64_t* readings = nullptr) {
  test::ScriptWires wires(std::move(codes));
  StringSink sink;
  tools::RunControl control;
  const RunSummary s = run_firmware(wires, sink, limits_of(control));
  if (summary != nullptr) *summary = s;
  if (readings != nullptr) *readings = control.readings();
  return sink.text;
}

std::string echo(int32_t raw) {
  return "Count: " + std::to_string(raw);
}

// "%.2f" worked out without printf: the float widened, times 100 (exact in double for every
// float), rounded to the nearest integer with ties to even.
std::string two_decimals(float units) {
  const double hundredths = std::nearbyint(static_cast<double>(units) * 100.0);
  const auto n = static_cast<long long>(std::fabs(hundredths));
  std::string digits = std::to_string(n % 100);
  if (digits.size() < 2) digits.insert(0, "0");
  return (std::signbit(units) ? "-" : "") + std::to_string(n / 100) + "." + digits;
}

float units_of(int32_t raw, int32_t tare) {
  return static_cast<float>(static_cast<double>(raw - tare) / -96650.0);
}

TEST(Readings, PrintTheirValueWithTwoDecimals) {
  struct Case {
    int32_t tare, raw;
    const char* reading;
  };
  const int32_t T = 8388608;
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
    if (eighths == std::floor(eighths) && std::fmod(std::fabs(eighths), 2.0) == 1.0) {
      const double frac8 = std::fmod(std::fabs(eighths), 8.0);
      if (frac8 == 1.0 && ties_down.size() < 3) ties_down.push_back(raw);  // .125
      if (frac8 == 3.0 && ties_up.size() < 3) ties_up.push_back(raw);      // .375
    }
    const double q = std::fabs(static_cast<double>(raw - T) / 96650.0) * 100.0;
    const double f = std::fabs(static_cast<double>(u)) * 100.0;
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
  uint64_t readings = 0;
  EXPECT_EQ(run_codes(session(T, raws), &s, &readings), expected);
  EXPECT_EQ(s.reason, EndReason::InputUsedUp);
  EXPECT_EQ(readings, raws.size());
  for (int32_t raw : ties_down)
    EXPECT_TRUE(two_decimals(units_of(raw, T)).ends_with("12"));
  for (int32_t raw : ties_up)
    EXPECT_TRUE(two_decimals(units_of(raw, T)).ends_with("38"));
}

TEST(Runs, EndAtTheRequestedReadingAndRepeatInOneProcess) {
  const std::vector<uint32_t> codes = session(8388608, {1, 2, 3, 4, 5});
  RunSummary first{}, second{};
  uint64_t readings = 0;
  const std::string a = run_codes(codes, &first, &readings);
  EXPECT_EQ(readings, 5U);
  EXPECT_EQ(run_codes(codes, &second), a) << "driver statics left over from the first run";
  EXPECT_EQ(second.device_ns, first.device_ns);

  test::ScriptWires wires(codes);
  StringSink sink;
  tools::RunControl control(2);
  const RunSummary s = run_firmware(wires, sink, limits_of(control));
  EXPECT_EQ(s.reason, EndReason::Stopped);
  EXPECT_EQ(control.stop(), tools::RunControl::Stop::Readings);
  EXPECT_EQ(control.readings(), 2U);
  EXPECT_TRUE(sink.text.ends_with("\n\r"));
  EXPECT_EQ(a.substr(0, sink.text.size()), sink.text);
}

// The stream ends on a complete line: a reading line's end or the not-responding notice's.
bool ends_on_a_complete_line(const std::string& text) {
  const size_t n = text.size();
  const bool reading_end = n >= 5 && text.ends_with("\n\r") && text[n - 5] == '.' &&
                           std::isdigit(static_cast<unsigned char>(text[n - 4])) != 0 &&
                           std::isdigit(static_cast<unsigned char>(text[n - 3])) != 0;
  return reading_end || text.ends_with("HX711 not responding\n\r");
}

// A timed run ends on a complete line: when its limit falls inside a line, the line is let
// finish. The same run cut at the limit is a prefix of it, and the line is done well within a
// second.
TEST(Runs, TimedRunsEndOnACompleteLine) {
  constexpr uint64_t NEVER = UINT64_MAX;
  const struct Case {
    const char* what;
    uint64_t limit_ns, unplugged_ns;
  } cases[] = {
      {"inside the start-up echoes", 900'000'000, NEVER},
      {"inside a reading line", 3'000'000'000, NEVER},
      {"inside a line whose chip is unplugged", 3'000'000'000, 2'950'000'000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string text[2];
    RunSummary summary[2];
    for (int graced = 0; graced < 2; ++graced) {
      model::LoadCellConfig cell;
      cell.profile = {{0.0, 0.0}, {2.0, 0.0}, {3.0, 2.5}};
      cell.noise_counts = 30;
      model::ChipConfig config;
      config.disconnect_at_ns = c.unplugged_ns;
      model::Hx711 chip(config, model::load_cell_source(cell));
      ChipWires wires(chip);
      StringSink sink;
      tools::RunControl control(std::nullopt, graced ? tools::LINE_GRACE_NS : 0);
      summary[graced] = run_firmware(wires, sink, limits_of(control, c.limit_ns));
      text[graced] = sink.text;
    }
    ASSERT_FALSE(ends_on_a_complete_line(text[0])) << "the limit is not inside a line";
    EXPECT_TRUE(ends_on_a_complete_line(text[1])) << text[1];
    EXPECT_EQ(text[1].substr(0, text[0].size()), text[0]);
    EXPECT_GE(summary[1].device_ns, c.limit_ns);
    EXPECT_LT(summary[1].device_ns, c.limit_ns + 1'500'000'000);
  }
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
    tools::RunControl control(std::nullopt, 0);  // ends at the limit, mid-line or not
    const RunSummary s = run_firmware(wires, sink, limits_of(control, 5'000'000'000));
    const model::TimingReport& t = chip.timing();
    EXPECT_EQ(s.reason, EndReason::TimeUp);
    EXPECT_GT(control.readings(), 5U);
    EXPECT_EQ(t.violations, 0U) << (t.first_violations.empty() ? "" : t.first_violations[0]);
    EXPECT_EQ(t.power_downs, 0U);
    EXPECT_GE(t.high_ns_min, model::T3_MIN_NS);
    EXPECT_LT(t.high_ns_max, model::T3_MAX_NS);
    EXPECT_GE(t.low_ns_min, model::T4_MIN_NS);
    EXPECT_EQ(chip.input(), model::Input::A128);
    EXPECT_EQ(t.reads, 11 + 2 * control.readings() + (sink.text.ends_with("\n\r") ? 0 : 1))
        << "every conversion read is echoed: " << sink.text.substr(sink.text.size() - 60);
    EXPECT_NE(sink.text.find("2.50\n\r"), std::string::npos) << "2.5 kg reads 2.50";
  }
}

size_t count_of(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + 1))
    ++n;
  return n;
}

constexpr const char* NOTICE = "\n\rHX711 not responding\n\r";

TEST(Notice, ComesOnceWithinASecondAndAHalfWhenNoChipAnswers) {
  model::ChipConfig config;
  config.absent = true;
  model::Hx711 chip(config, model::scripted_source({0}));
  ChipWires wires(chip);
  StringSink sink;
  tools::RunControl control;
  const RunSummary s = run_firmware(wires, sink, limits_of(control, 4'000'000'000));
  EXPECT_EQ(sink.text, NOTICE) << "one outage, one notice, nothing else";
  ASSERT_FALSE(sink.times.empty());
  EXPECT_LE(sink.times.front(), 1'500'000'000U);
  EXPECT_EQ(control.readings(), 0U) << "the notice is not a reading";
  EXPECT_EQ(s.counters.edges, 0U) << "no clock pulse while DOUT reads high";
}

TEST(Notice, ReadingsResumeWithTheSameTareWhenTheChipComesBack) {
  model::LoadCellConfig cell;
  cell.profile = {{0.0, 0.0}, {2.0, 0.0}, {2.5, 1.0}};  // 1 kg on after the tare
  model::ChipConfig config;
  config.disconnect_at_ns = 4'000'000'000;
  config.reconnect_at_ns = 6'500'000'000;
  model::Hx711 chip(config, model::load_cell_source(cell));
  ChipWires wires(chip);
  StringSink sink;
  tools::RunControl control;
  run_firmware(wires, sink, limits_of(control, 10'000'000'000));
  const std::string& text = sink.text;
  EXPECT_EQ(count_of(text, NOTICE), 1U);
  const size_t notice = text.find(NOTICE);
  ASSERT_NE(notice, std::string::npos);
  const std::string before = text.substr(0, notice), after = text.substr(notice + 24);
  EXPECT_GE(count_of(before, "1.00\n\r"), 5U) << before;
  EXPECT_GE(count_of(after, "1.00\n\r"), 5U) << "readings after the reconnect: " << after;
  EXPECT_EQ(count_of(text, "\n\r") - 2, control.readings());
  EXPECT_EQ(chip.timing().violations, 0U);
}

}  // namespace
}  // namespace pondus::sim
