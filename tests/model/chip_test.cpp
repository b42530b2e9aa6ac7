// The chip on its wires: conversion cadence, the serial read, input selection, the no-read
// window, power-down and the T1..T4 rules.
#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "model/hx711_chip.h"
#include "tests/model/clocking.h"

namespace pondus::model {
namespace {

using test::clock_read;
using test::Pulse;
using test::pulses;
using test::wait_ready;

std::unique_ptr<Hx711> chip_with_codes(std::vector<uint32_t> codes, ChipConfig config = {}) {
  return std::make_unique<Hx711>(config, scripted_source(std::move(codes)));
}

std::unique_ptr<Hx711> chip_with_load(double kg, ChipConfig config = {}) {
  LoadCellConfig cell;
  cell.profile = {{0.0, kg}};
  return std::make_unique<Hx711>(config, load_cell_source(cell));
}

int32_t signed_code(uint32_t code) {
  return static_cast<int32_t>(code << 8) >> 8;
}

struct CadenceCase {
  Rate rate;
  bool measured;
  double ppm;
  uint64_t period_ns;
};

void PrintTo(const CadenceCase& c, std::ostream* os) {
  *os << (c.rate == Rate::Low ? "RATE low" : "RATE high") << (c.measured ? " measured" : "") << " "
      << c.ppm << " ppm";
}

class Cadence : public ::testing::TestWithParam<CadenceCase> {};

// Settling after power-on, then one result per period; each result is read at once.
TEST_P(Cadence, FirstResultAfterSettlingThenOnePerPeriod) {
  const CadenceCase c = GetParam();
  ChipConfig config;
  config.rate = c.rate;
  config.measured_oscillator = c.measured;
  config.oscillator_ppm = c.ppm;
  auto chip = chip_with_codes({1, 2, 3}, config);
  EXPECT_EQ(chip->period_ns(), c.period_ns);

  // A poller that trusts dout_steady_until is told the exact moment of the first result.
  EXPECT_EQ(chip->dout_steady_until(0), SETTLING_CONVERSIONS * c.period_ns);
  uint64_t t = 0;
  for (uint64_t k = 0; k < 3; ++k) {
    const uint64_t due = (SETTLING_CONVERSIONS + k) * c.period_ns;
    EXPECT_EQ(chip->dout(due - 1), Level::High);
    t = wait_ready(*chip, t);
    EXPECT_EQ(t, due);
    t = clock_read(*chip, t + 1000, pulses(25)).end_ns;
  }
  EXPECT_EQ(chip->timing().violations, 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Rates, Cadence,
    ::testing::Values(CadenceCase{Rate::Low, false, 0.0, 100'000'000},
                      CadenceCase{Rate::High, false, 0.0, 12'500'000},
                      CadenceCase{Rate::Low, true, 0.0, 85'600'000},
                      CadenceCase{Rate::High, true, 0.0, 10'700'000},
                      // 1000 ppm fast: 100 ms / 1.001; 2000 ppm slow: 12.5 ms / 0.998
                      CadenceCase{Rate::Low, false, 1000.0, 99'900'100},
                      CadenceCase{Rate::High, false, -2000.0, 12'525'050}));

// Bits leave MSB first, the 25th edge drives DOUT high, and a clean read breaks no rule.
TEST(Read, ShiftsMsbFirstAndTheTwentyFifthEdgeDrivesDoutHigh) {
  const std::vector<uint32_t> codes = {0x000000, 0x7FFFFF, 0x800000, 0xFFFFFF, 0xA5C3E1, 0x000001};
  auto chip = chip_with_codes(codes);
  uint64_t t = 0;
  for (uint32_t code : codes) {
    t = wait_ready(*chip, t);
    const auto out = clock_read(*chip, t + 1000, pulses(25));
    EXPECT_EQ(out.code, code);
    EXPECT_EQ(out.after_25th, Level::High);
    EXPECT_EQ(chip->dout(out.end_ns + 1), Level::High) << "nothing ready after the read";
    t = out.end_ns;
  }
  const TimingReport& r = chip->timing();
  EXPECT_EQ(r.reads, codes.size());
  EXPECT_EQ(r.violations, 0u);
  EXPECT_TRUE(r.first_violations.empty());
  EXPECT_EQ(r.high_ns_min, 1000u);
  EXPECT_EQ(r.high_ns_max, 1000u);
  EXPECT_EQ(r.low_ns_min, 1000u);
  EXPECT_EQ(r.t1_ns_min, 1000u);
  EXPECT_EQ(r.read_clocking_ns_max, 24u * 2000u + 1000u);
  EXPECT_EQ(r.edges, codes.size() * 50u);
}

struct SelectionCase {
  int pulses;
  Input input;
  int32_t code_at_1kg;  // channel B has nothing connected
  bool settles;         // the input changes from A/128
};

void PrintTo(const SelectionCase& c, std::ostream* os) {
  *os << c.pulses << " pulses";
}

class Selection : public ::testing::TestWithParam<SelectionCase> {};

// The pulse count of a read picks input and gain for the conversions after it.
TEST_P(Selection, PulseCountPicksTheNextInput) {
  const SelectionCase c = GetParam();
  auto chip = chip_with_load(1.0);
  const uint64_t period = chip->period_ns();
  uint64_t t = wait_ready(*chip, 0);
  const auto first = clock_read(*chip, t + 1000, pulses(c.pulses));
  EXPECT_EQ(signed_code(first.code), -96650) << "taken on A/128 from reset";
  EXPECT_EQ(chip->input(), c.input);

  t = wait_ready(*chip, first.end_ns);
  const uint64_t expected = c.settles
                                ? first.end_ns + READ_END_LOW_NS + SETTLING_CONVERSIONS * period
                                : (SETTLING_CONVERSIONS + 1) * period;
  EXPECT_EQ(t, expected);
  EXPECT_EQ(signed_code(clock_read(*chip, t + 1000, pulses(c.pulses)).code), c.code_at_1kg);
  EXPECT_EQ(chip->timing().violations, 0u);
}

INSTANTIATE_TEST_SUITE_P(Pulses, Selection,
                         ::testing::Values(SelectionCase{25, Input::A128, -96650, false},
                                           SelectionCase{26, Input::B32, 0, true},
                                           SelectionCase{27, Input::A64, -48325, true}));

// Fewer than 25 or more than 27 pulses: one violation, and the input chosen before stays.
TEST(Selection, BadPulseCountKeepsThePreviousInput) {
  for (int n : {1, 24, 28, 31}) {
    SCOPED_TRACE(n);
    auto chip = chip_with_load(1.0);
    const uint64_t period = chip->period_ns();
    uint64_t t = wait_ready(*chip, 0);
    t = clock_read(*chip, t + 1000, pulses(26)).end_ns;  // now B/32: nothing connected, code 0
    t = wait_ready(*chip, t);
    const auto bad = clock_read(*chip, t + 1000, pulses(n));
    const uint64_t read_over = bad.end_ns + READ_END_LOW_NS;
    EXPECT_EQ(chip->dout(read_over), Level::High);
    EXPECT_EQ(chip->input(), Input::B32);
    EXPECT_EQ(chip->timing().pulse_count_violations, 1u);
    EXPECT_EQ(chip->timing().violations, 1u);
    // No restart: the next result comes one period later, still on channel B.
    const uint64_t next = wait_ready(*chip, read_over);
    EXPECT_EQ(next, t + period);
    EXPECT_EQ(signed_code(clock_read(*chip, next + 1000, pulses(26)).code), 0);
  }
}

// An unread result is withdrawn for the no-read window before the next conversion completes;
// the read that follows gets the codes in order.
TEST(Read, UnreadResultIsReplacedAfterTheNoReadWindow) {
  auto chip = chip_with_codes({0x111111, 0x222222});
  const uint64_t period = chip->period_ns();
  const uint64_t first = SETTLING_CONVERSIONS * period;
  const uint64_t second = first + period;
  EXPECT_EQ(chip->dout(first), Level::Low);
  EXPECT_EQ(chip->dout_steady_until(first), second - NO_READ_WINDOW_NS);
  EXPECT_EQ(chip->dout(second - NO_READ_WINDOW_NS - 1), Level::Low);
  EXPECT_EQ(chip->dout(second - NO_READ_WINDOW_NS), Level::High);
  EXPECT_EQ(chip->dout_steady_until(second - NO_READ_WINDOW_NS), second);
  EXPECT_EQ(chip->dout(second - 1), Level::High);
  EXPECT_EQ(chip->dout(second), Level::Low);
  EXPECT_EQ(chip->timing().conversions, 2u);

  EXPECT_EQ(clock_read(*chip, second + 1000, pulses(25)).code, 0x111111u);
  const uint64_t t = wait_ready(*chip, second + 100'000);
  EXPECT_EQ(t, second + period);
  EXPECT_EQ(clock_read(*chip, t + 1000, pulses(25)).code, 0x222222u);
}

// A conversion that completes during a slow read does not disturb it: its result follows once
// the read has ended.
TEST(Read, ConversionDuringAReadWaitsForTheReadToEnd) {
  auto chip = chip_with_codes({0x0F0F0F, 0x123456});
  const uint64_t period = chip->period_ns();
  const uint64_t next_tick = (SETTLING_CONVERSIONS + 1) * period;
  // Start reading just before the no-read window would open, with 10 us per pulse.
  const uint64_t start = next_tick - NO_READ_WINDOW_NS - 1000;
  const auto out = clock_read(*chip, start, pulses(25, Pulse{5000, 5000, 2500}));
  ASSERT_GT(out.end_ns, next_tick);
  EXPECT_EQ(out.code, 0x0F0F0Fu);
  EXPECT_EQ(chip->dout(out.end_ns + READ_END_LOW_NS - 1), Level::High);
  EXPECT_EQ(chip->dout(out.end_ns + READ_END_LOW_NS), Level::Low);
  EXPECT_EQ(clock_read(*chip, out.end_ns + READ_END_LOW_NS + 1000, pulses(25)).code, 0x123456u);
  EXPECT_EQ(chip->timing().violations, 0u);
}

// PD_SCK high for more than 60 us powers the chip down; the falling edge resets it to A/128 and
// it settles again.
TEST(PowerDown, LongHighPowersDownAndPowerUpResetsAndSettles) {
  for (uint64_t high : {POWER_DOWN_NS, POWER_DOWN_NS + 1, uint64_t{5'000'000}}) {
    SCOPED_TRACE(high);
    const bool down = high > POWER_DOWN_NS;
    auto chip = chip_with_load(1.0);
    const uint64_t period = chip->period_ns();
    uint64_t t = wait_ready(*chip, 0);
    t = clock_read(*chip, t + 1000, pulses(27)).end_ns;  // A/64 from here
    const uint64_t rise = t + READ_END_LOW_NS + 10'000;  // nothing ready: a power-down request
    chip->pd_sck(true, rise);
    EXPECT_EQ(chip->dout(rise + high), Level::High);
    EXPECT_EQ(chip->powered_down(), down);
    chip->pd_sck(false, rise + high);
    EXPECT_EQ(chip->timing().power_downs, down ? 1u : 0u);
    EXPECT_EQ(chip->powered_down(), false);
    EXPECT_EQ(chip->input(), down ? Input::A128 : Input::A64);
    if (down) {
      EXPECT_EQ(chip->timing().violations, 0u);
      const uint64_t ready = wait_ready(*chip, rise + high);
      EXPECT_EQ(ready, rise + high + SETTLING_CONVERSIONS * period);
      EXPECT_EQ(signed_code(clock_read(*chip, ready + 1000, pulses(25)).code), -96650);
    } else {
      EXPECT_EQ(chip->timing().read_before_ready_violations, 1u);
    }
  }
}

// A read pulse held into power-down: the read is lost (DOUT high while down), T3 max is broken.
TEST(PowerDown, DuringAReadLosesTheResultAndBreaksT3) {
  auto chip = chip_with_codes({0x000000, 0x000001});
  uint64_t t = wait_ready(*chip, 0);
  std::vector<Pulse> train = pulses(25);
  train[9].high_ns = 70'000;  // an interrupt inside the tenth high phase
  const auto out = clock_read(*chip, t + 1000, train);
  EXPECT_EQ(out.code & 0x3FFFu, 0x3FFFu) << "bits after the power-down read high";
  const TimingReport& r = chip->timing();
  EXPECT_EQ(r.power_downs, 1u);
  EXPECT_EQ(r.t3_max_violations, 1u);
  // The lost result is served again after settling.
  const uint64_t ready = wait_ready(*chip, out.end_ns);
  EXPECT_EQ(clock_read(*chip, ready + 1000, pulses(25)).code, 0x000000u);
}

struct RuleCase {
  const char* name;
  uint64_t start_after_ready_ns;
  int pulse;  // index of the pulse that breaks the rule
  Pulse bad;
  uint64_t TimingReport::*counter;
  const char* text;  // in the first violation line
};

void PrintTo(const RuleCase& c, std::ostream* os) {
  *os << c.name;
}

class Rules : public ::testing::TestWithParam<RuleCase> {};

TEST_P(Rules, EachRuleIsCountedByName) {
  const RuleCase c = GetParam();
  auto chip = chip_with_codes({0x800000});
  const uint64_t ready = wait_ready(*chip, 0);
  std::vector<Pulse> train = pulses(25);
  train[c.pulse] = c.bad;
  const auto out = clock_read(*chip, ready + c.start_after_ready_ns, train);
  const TimingReport& r = chip->timing();
  EXPECT_EQ(r.*c.counter, 1u);
  EXPECT_EQ(r.violations, 1u);
  ASSERT_EQ(r.first_violations.size(), 1u);
  EXPECT_NE(r.first_violations[0].find(c.text), std::string::npos) << r.first_violations[0];
  EXPECT_EQ(r.first_violations[0].rfind("t=", 0), 0u);
  // A T2 sample sees DOUT as it was before the edge (low: ready); the others get the data.
  EXPECT_EQ(out.code, c.counter == &TimingReport::t2_violations ? 0x000000u : 0x800000u);
}

INSTANTIATE_TEST_SUITE_P(
    Timing, Rules,
    ::testing::Values(
        RuleCase{"T1", 50, 0, Pulse{}, &TimingReport::t1_violations, "T1: DOUT low 50 ns < 100 ns"},
        RuleCase{"T2", 1000, 0, Pulse{1000, 1000, 50}, &TimingReport::t2_violations, "T2:"},
        RuleCase{"T3min", 1000, 5, Pulse{150, 1000, 100}, &TimingReport::t3_min_violations,
                 "T3: high 150 ns < 200 ns"},
        RuleCase{"T3max", 1000, 5, Pulse{55'000, 1000, 500}, &TimingReport::t3_max_violations,
                 "T3: high 55000 ns > 50000 ns"},
        RuleCase{"T4", 1000, 5, Pulse{1000, 150, 500}, &TimingReport::t4_violations,
                 "T4: low 150 ns < 200 ns"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Rules, PulseWhileNothingIsReadyIsReadBeforeReady) {
  auto chip = chip_with_codes({0x123456});
  clock_read(*chip, 1'000'000, pulses(1));
  const TimingReport& r = chip->timing();
  EXPECT_EQ(r.read_before_ready_violations, 1u);
  EXPECT_EQ(r.violations, 1u);
  EXPECT_EQ(r.reads, 0u);
  // The chip is undisturbed: the first result still comes after settling and reads whole.
  const uint64_t ready = wait_ready(*chip, 2'000'000);
  EXPECT_EQ(ready, SETTLING_CONVERSIONS * chip->period_ns());
  EXPECT_EQ(clock_read(*chip, ready + 1000, pulses(25)).code, 0x123456u);
}

// Pulses sent before ready, with the result coming in the middle of them: the rest of the
// train is a read the chip opens on a clock already running, and its short pulse count (and a
// T1 broken by it) are the train's, not a read's of its own. A short read after a pause of
// READ_END_LOW_NS or more is judged as any read.
struct JoinedCase {
  const char* name;
  int early_pulses;         // 2 us pulses, the last one ending before the result
  uint64_t pause_ns;        // from the falling edge of the last early pulse to the next rising one
  int read_pulses;          // pulses from the result on
  uint64_t first_after_ns;  // the first of them this long after the result
  uint64_t read_before_ready, joined, pulse_count, t1;
};

void PrintTo(const JoinedCase& c, std::ostream* os) {
  *os << c.name;
}

class Joined : public ::testing::TestWithParam<JoinedCase> {};

TEST_P(Joined, ReadOpenedMidTrainIsCountedAsJoined) {
  const JoinedCase& c = GetParam();
  auto chip = chip_with_codes({0x123456});
  const uint64_t ready = SETTLING_CONVERSIONS * chip->period_ns();
  const uint64_t read_at = ready + c.first_after_ns;
  const uint64_t early_at = read_at - c.pause_ns - c.early_pulses * 2000 + 1000;
  const uint64_t early_end = clock_read(*chip, early_at, pulses(c.early_pulses)).end_ns;
  ASSERT_LT(early_end, ready);
  ASSERT_EQ(read_at - early_end, c.pause_ns);
  clock_read(*chip, read_at, pulses(c.read_pulses));
  (void)chip->dout(read_at + 1'000'000);  // the read is over
  const TimingReport& r = chip->timing();
  EXPECT_EQ(r.read_before_ready_violations, c.read_before_ready);
  EXPECT_EQ(r.joined_read_violations, c.joined);
  EXPECT_EQ(r.pulse_count_violations, c.pulse_count);
  EXPECT_EQ(r.t1_violations, c.t1);
  EXPECT_EQ(r.violations, c.read_before_ready + c.joined + c.pulse_count + c.t1);
}

INSTANTIATE_TEST_SUITE_P(
    Trains, Joined,
    ::testing::Values(JoinedCase{"mid_train", 20, 1000, 5, 500, 20, 1, 0, 0},
                      JoinedCase{"mid_train_t1_too", 20, 1000, 5, 50, 20, 2, 0, 0},
                      JoinedCase{"just_inside_the_read_end", 3, READ_END_LOW_NS - 1, 5, 500, 3, 1,
                                 0, 0},
                      JoinedCase{"after_a_pause", 3, READ_END_LOW_NS, 5, 500, 3, 0, 1, 0},
                      JoinedCase{"after_a_pause_t1_too", 1, 100'000, 5, 50, 1, 0, 1, 1}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Rules, OnlyTheFirstTenViolationsAreWrittenOut) {
  auto chip = chip_with_codes({0});
  const uint64_t ready = wait_ready(*chip, 0);
  clock_read(*chip, ready + 1000, pulses(25, Pulse{150, 1000, 100}));
  EXPECT_EQ(chip->timing().t3_min_violations, 25u);
  EXPECT_EQ(chip->timing().first_violations.size(), 10u);
}

// The i-th result read is the i-th code, whatever the reader skips; the run is over once the
// last code has been read.
TEST(Scripted, CodesArriveInOrderAndThenTheChipStaysBusy) {
  auto chip = chip_with_codes({0xAAAAAA, 0x555555, 0x0000FF});
  const uint64_t period = chip->period_ns();
  uint64_t t = SETTLING_CONVERSIONS * period;
  std::vector<uint32_t> got;
  for (int i = 0; i < 3; ++i) {
    t = wait_ready(*chip, t + 3 * period);  // two results go unread before each read
    EXPECT_FALSE(chip->exhausted(t));
    std::vector<Pulse> train = pulses(25);
    const auto out = clock_read(*chip, t + 1000, train);
    got.push_back(out.code);
    t = out.end_ns;
  }
  EXPECT_EQ(got, (std::vector<uint32_t>{0xAAAAAA, 0x555555, 0x0000FF}));
  EXPECT_TRUE(chip->exhausted(t));
  EXPECT_EQ(wait_ready(*chip, t, t + 10 * period), UINT64_MAX);
  EXPECT_EQ(chip->dout_steady_until(t + 10 * period), UINT64_MAX);
}

TEST(Scripted, ExhaustedFromTheLastReadsTwentyFourthEdge) {
  auto chip = chip_with_codes({0x000001});
  const uint64_t t = wait_ready(*chip, 0);
  auto data = clock_read(*chip, t + 1000, pulses(23));
  EXPECT_FALSE(chip->exhausted(data.end_ns));
  chip->pd_sck(true, data.end_ns + 1000);
  EXPECT_TRUE(chip->exhausted(data.end_ns + 1000));

  auto empty = chip_with_codes({});
  EXPECT_TRUE(empty->exhausted(0));
}

// A poller that trusts dout_steady_until sees exactly what a poller asking every 400 ns sees,
// and asks only around the moments DOUT changes.
TEST(SteadyUntil, NeverHidesAChange) {
  ChipConfig config;
  config.rate = Rate::High;
  config.measured_oscillator = true;
  LoadCellConfig cell;
  cell.noise_counts = 50.0;
  Hx711 cached(config, load_cell_source(cell));
  Hx711 dense(config, load_cell_source(cell));
  Level level = Level::Floating;
  uint64_t until = 0;
  uint64_t asked = 0;
  int reads = 0;
  for (uint64_t t = 0; t < 300'000'000; t += 400) {
    if (t >= until) {
      level = cached.dout(t);
      until = cached.dout_steady_until(t);
      ASSERT_GT(until, t);
      ++asked;
    }
    ASSERT_EQ(level, dense.dout(t)) << "t=" << t;
    // Read every third result, so others are replaced through the no-read window.
    if (level == Level::Low && t / 30'000'000 % 3 == 0) {
      const auto a = clock_read(cached, t + 400, pulses(25));
      const auto b = clock_read(dense, t + 400, pulses(25));
      ASSERT_EQ(a.code, b.code);
      ++reads;
      t = a.end_ns;
      until = 0;
    }
  }
  EXPECT_GT(reads, 2);
  EXPECT_LT(asked, 200u);
  EXPECT_EQ(cached.timing().conversions, dense.timing().conversions);
}

}  // namespace
}  // namespace pondus::model
