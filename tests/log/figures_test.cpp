// Noise and drift figures on small fixtures of reading records whose noise, levels, glitches and
// slopes are known.
#include "figures.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

namespace {

using pondus_log::compute_figures;
using pondus_log::Event;
using pondus_log::FigureOptions;
using pondus_log::Figures;
using pondus_log::Kind;
using pondus_log::Record;

constexpr int32_t ZERO = 8388608;

Record reading(int32_t raw) {
  Record r;
  r.kind = Kind::Reading;
  r.raw = raw;
  r.rearm_raw = raw;
  r.reading = "0.00";
  r.offset_min = r.offset_max = ZERO;
  return r;
}

Record of_kind(Kind kind) {
  Record r;
  r.kind = kind;
  return r;
}

// `n` readings at `level` plus Gaussian noise of `sigma`, rounded like the chip's codes.
void add_level(std::vector<Record>& out, size_t n, double level, double sigma, std::mt19937& rng,
               double slope_per_reading = 0) {
  std::normal_distribution<double> noise(0.0, sigma);
  for (size_t i = 0; i < n; ++i) {
    const double v = level + slope_per_reading * static_cast<double>(i) + noise(rng);
    out.push_back(reading(static_cast<int32_t>(std::lround(v))));
  }
}

TEST(Figures, PooledNoiseOfFlatStretchesIsTheNoisePutIn) {
  // The pooled standard deviation over nu degrees of freedom has a standard error of
  // sigma / sqrt(2 nu); rounding to whole counts adds 1/12 count^2 of variance. Four standard
  // errors: a fixture outside that is wrong with odds below 1 in 10^4.
  for (double sigma : {5.0, 40.0, 400.0}) {
    std::mt19937 rng(static_cast<unsigned>(sigma));
    std::vector<Record> records;
    add_level(records, 600, ZERO, sigma, rng);
    add_level(records, 400, ZERO - 120000, sigma, rng);
    const Figures f = compute_figures(records, {});
    ASSERT_EQ(f.stretches.size(), 2u) << sigma;
    ASSERT_TRUE(f.sd_counts);
    const double expected = std::sqrt(sigma * sigma + 1.0 / 12);
    EXPECT_NEAR(*f.sd_counts, expected, 4 * expected / std::sqrt(2.0 * f.degrees_of_freedom))
        << sigma;
    EXPECT_NEAR(*f.sd_uncertainty, expected / std::sqrt(2.0 * 996), 0.01 * expected);
    EXPECT_NEAR(f.noise_estimate, sigma, 0.15 * sigma);
    EXPECT_NEAR(*f.effective_bits, std::log2(16777216.0 / expected), 0.1);
    // 600 Gaussian draws span about 6 sigma, rarely under 5 or over 8.
    EXPECT_GT(*f.peak_to_peak, 5 * sigma);
    EXPECT_LT(*f.peak_to_peak, 8 * sigma);
    EXPECT_EQ(f.steps.size(), 1u) << "the level changed from one reading to the next";
    EXPECT_NEAR(f.steps.at(0).size_counts, -120000, 2 * sigma);
    EXPECT_TRUE(f.jumps.empty());
  }
}

TEST(Figures, StretchesJumpsAndStepsOfShapedStreams) {
  struct Case {
    const char* name;
    std::vector<Record> records;
    size_t stretches, jumps, steps, rails;
    std::optional<int> first_jump_bit;
  };
  std::mt19937 rng(3);
  auto flat = [&](size_t n, double level) {
    std::vector<Record> r;
    add_level(r, n, level, 20, rng);
    return r;
  };
  auto join = [](std::vector<std::vector<Record>> parts) {
    std::vector<Record> all;
    for (auto& p : parts)
      all.insert(all.end(), p.begin(), p.end());
    return all;
  };
  std::vector<Record> ramp;
  for (int i = 1; i <= 8; ++i)
    ramp.push_back(reading(ZERO - i * 12000));
  std::vector<Record> glitched = flat(60, ZERO);
  glitched[30].raw = *glitched[30].raw + 4096;   // bit 12 flipped
  glitched[45].raw = *glitched[45].raw - 65536;  // bit 16
  std::vector<Record> at_rails = flat(30, ZERO);
  at_rails[5].rearm_raw = 0;
  at_rails[6].raw = 16777215;  // a reading at a rail: the stretch ends, the rest settles anew

  const Case cases[] = {
      {"one level", flat(50, ZERO), 1, 0, 0, 0, {}},
      {"too short to settle", flat(9, ZERO), 0, 0, 0, 0, {}},
      {"ramp between two levels",
       join({flat(30, ZERO), ramp, flat(30, ZERO - 100000)}),
       2,
       0,
       0,
       0,
       {}},
      {"glitches are jumps by a power of two", glitched, 1, 2, 0, 0, 12},
      {"a notice ends the stretch: no step",
       join({flat(30, ZERO), {of_kind(Kind::Notice)}, flat(30, ZERO - 5000)}),
       2,
       0,
       0,
       0,
       {}},
      {"a malformed piece ends it too",
       join({flat(30, ZERO), {of_kind(Kind::Malformed)}, flat(30, ZERO)}),
       2,
       0,
       0,
       0,
       {}},
      {"a jump of no power of two",
       [&] {
         auto r = flat(40, ZERO);
         r[20].raw = *r[20].raw + 3000;
         return r;
       }(),
       1,
       1,
       0,
       0,
       {}},
      {"rails counted in every raw count", at_rails, 1, 0, 0, 2, {}},
      // A load beyond full scale: the count sits at 0, which is no settled level (both
      // conversions of each line at the rail).
      {"saturated readings settle nothing",
       join({flat(30, ZERO), std::vector<Record>(30, reading(0)), flat(30, ZERO)}),
       2,
       0,
       0,
       60,
       {}},
  };
  for (const Case& c : cases) {
    const Figures f = compute_figures(c.records, {});
    EXPECT_EQ(f.stretches.size(), c.stretches) << c.name;
    EXPECT_EQ(f.jumps.size(), c.jumps) << c.name;
    EXPECT_EQ(f.steps.size(), c.steps) << c.name;
    EXPECT_EQ(f.rails.size(), c.rails) << c.name;
    if (!f.jumps.empty()) {
      EXPECT_EQ(f.jumps.front().bit, c.first_jump_bit) << c.name;
    }
    size_t in_stretches = 0;
    for (const auto& s : f.stretches)
      in_stretches += s.count;
    EXPECT_EQ(in_stretches, f.settled_readings) << c.name;
  }
}

// The start-up's echoes are the conversions the tare averages: one that slipped a bit moves
// every reading after it, and no reading shows it as a jump.
TEST(Figures, AStartUpEchoOffTheOthersIsNamed) {
  struct Case {
    const char* name;
    size_t off_echo;  // 0: none
    int32_t by;
    size_t echo_jumps;
    std::optional<int> bit;
  };
  const Case cases[] = {{"a clean start-up", 0, 0, 0, {}},
                        {"bit 21 in the tare", 5, 1 << 21, 1, 21},
                        {"bit 12 down in the last tare conversion", 11, -(1 << 12), 1, 12},
                        {"the arming conversion still settling", 1, 30000, 1, {}},
                        {"an echo within the noise", 7, 60, 0, {}}};
  for (const Case& c : cases) {
    std::mt19937 rng(2);
    std::normal_distribution<double> noise(0, 20);
    std::vector<Record> records;
    for (size_t e = 1; e <= 11; ++e) {
      Record echo = of_kind(Kind::StartupEcho);
      echo.raw =
          ZERO + static_cast<int32_t>(std::lround(noise(rng))) + (e == c.off_echo ? c.by : 0);
      records.push_back(echo);
    }
    add_level(records, 40, ZERO, 20, rng);
    const Figures f = compute_figures(records, {});
    ASSERT_EQ(f.echo_jumps.size(), c.echo_jumps) << c.name;
    EXPECT_TRUE(f.jumps.empty()) << c.name;
    if (c.echo_jumps == 0) continue;
    EXPECT_EQ(f.echo_jumps[0].echo, c.off_echo) << c.name;
    EXPECT_EQ(f.echo_jumps[0].record, c.off_echo - 1) << c.name;
    EXPECT_NEAR(f.echo_jumps[0].size_counts, c.by, 100) << c.name;
    EXPECT_EQ(f.echo_jumps[0].bit, c.bit) << c.name;
    EXPECT_NE(pondus_log::figures_table(f).find("start-up echo " + std::to_string(c.off_echo)),
              std::string::npos)
        << c.name;
  }
}

TEST(Figures, DriftComesOutInKilogramsPerHourGivenTime) {
  // 0.2 s a reading and 0.5 counts a reading: 2.5 counts/s, 9000 counts/h, through the scale
  // -96650 counts/kg -0.0931 kg/h (a falling count reads as a growing load).
  std::mt19937 rng(11);
  std::vector<Record> records;
  add_level(records, 2000, ZERO, 40, rng, 0.5);
  FigureOptions timed_file;
  timed_file.line_period_s = 0.2;
  const Figures f = compute_figures(records, timed_file);
  ASSERT_EQ(f.stretches.size(), 1u) << "a slow drift stays one stretch";
  ASSERT_TRUE(f.drift_counts_per_x && f.drift_kg_per_hour());
  EXPECT_NEAR(*f.drift_counts_per_x, 2.5, 4 * *f.drift_uncertainty);
  EXPECT_NEAR(*f.drift_kg_per_hour(), 9000.0 / -96650.0, 4 * *f.drift_uncertainty * 3600 / 96650);
  // The noise is the spread around the drifting line, not the drift.
  EXPECT_NEAR(*f.sd_counts, 40, 4 * 40 / std::sqrt(2.0 * 1998));

  const Figures untimed = compute_figures(records, {});
  EXPECT_FALSE(untimed.drift_kg_per_hour()) << "no time, no kg per hour";
  EXPECT_NEAR(*untimed.drift_counts_per_x, 0.5, 4 * *untimed.drift_uncertainty);
}

TEST(Figures, EmptyAndNoiseFreeStreamsGiveNoFiguresButNoNonsense) {
  const Figures none = compute_figures({}, {});
  EXPECT_FALSE(none.sd_counts);
  EXPECT_FALSE(none.effective_bits);
  std::vector<Record> still(30, reading(ZERO));
  const Figures f = compute_figures(still, {});
  ASSERT_EQ(f.stretches.size(), 1u);
  EXPECT_EQ(*f.sd_counts, 0.0);
  EXPECT_FALSE(f.effective_bits) << "no noise: the bits are not a number";
  EXPECT_FALSE(pondus_log::figures_table(f).empty());
}

}  // namespace
