// Noise and drift figures on small fixtures of reading records whose noise, levels, glitches and
// slopes are known.
#include "tools/pondus-log/figures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>

namespace {

using pondus::log::compute_figures;
using pondus::log::Event;
using pondus::log::FigureOptions;
using pondus::log::Figures;
using pondus::log::Kind;
using pondus::log::Record;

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
  glitched[30].raw = *glitched[30].raw ^ 4096;   // bit 12 flipped
  glitched[45].raw = *glitched[45].raw ^ 65536;  // bit 16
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

// Levels that move: a load put on slowly (0.1 kg/min at -96650 counts/kg and 0.2 s a line: 32
// counts a reading) between two still levels, a zero drifting 5 kg/h (27 counts a reading), a
// slow 2 kg/h drift (11), all at the design's noise of 40 counts. Each moving level is one
// stretch along its line, the noise is what was put in, and no reading of it is a jump: a level
// trailing the readings (the mean of the last ten) let them stray past the threshold.
TEST(Figures, RampsAndDriftsAreFollowedNotCutIntoFalseJumps) {
  struct Case {
    const char* name;
    std::vector<Record> records;
    size_t settled, moving;
  };
  std::mt19937 rng(12);
  std::vector<Record> ramp;
  add_level(ramp, 50, ZERO, 40, rng);
  add_level(ramp, 600, ZERO, 40, rng, -32.2);
  add_level(ramp, 450, ZERO - 600 * 32.2, 40, rng);
  std::vector<Record> drift, slow;
  add_level(drift, 3000, ZERO, 40, rng, -26.8);
  add_level(slow, 3000, ZERO, 40, rng, 10.7);
  const Case cases[] = {{"a load put on at 0.1 kg/min", ramp, 2, 1},
                        {"a zero drifting 5 kg/h", drift, 0, 1},
                        {"a zero drifting 2 kg/h", slow, 1, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Figures f = compute_figures(c.records, {});
    EXPECT_EQ(f.stretches.size(), c.settled);
    EXPECT_EQ(f.moving.size(), c.moving);
    EXPECT_TRUE(f.jumps.empty()) << f.jumps.size() << " false jumps";
    EXPECT_TRUE(f.steps.empty());
    ASSERT_TRUE(f.sd_counts);
    const double expected = std::sqrt(40.0 * 40.0 + 1.0 / 12);
    EXPECT_NEAR(*f.sd_counts, expected, 4 * expected / std::sqrt(2.0 * f.degrees_of_freedom));
    // Each stretch's own noise too: its ends hold no reading of the ramp next to it.
    for (const auto* list : {&f.stretches, &f.moving}) {
      for (const auto& s : *list) {
        EXPECT_NEAR(s.sd_raw, expected, 4 * expected / std::sqrt(2.0 * (s.count - 2)))
            << "readings " << s.first << " to " << s.last;
      }
    }
  }
  // Nearly every reading is in a stretch; the ramp's two ends lose a few.
  const Figures f = compute_figures(ramp, {});
  EXPECT_GT(f.settled_readings + f.moving_readings, ramp.size() - 4 * pondus::log::STRETCH_WINDOW);
}

// A noisy cell (sd 2000) and a load put on in half a second, a few readings: wherever the ramp's
// last reading falls, it is no part of the loaded level, whose noise and mean stay true.
TEST(Figures, ALoadedStretchLeavesTheEdgesOfItsRampOut) {
  const double sigma = 2000, load = -193300;  // 2 kg
  const double expected = std::sqrt(sigma * sigma + 1.0 / 12);
  std::mt19937 rng(8);
  std::uniform_real_distribution<double> phase(0, 1);
  std::normal_distribution<double> noise(0, sigma);
  double sd_sum = 0, z_sum = 0;
  const int runs = 40;
  for (int run = 0; run < runs; ++run) {
    // The load goes on over 2.5 readings, starting anywhere between two of them.
    const double start = 40 + phase(rng);
    std::vector<Record> records;
    for (int i = 0; i < 100; ++i) {
      const double on = std::clamp((i - start) / 2.5, 0.0, 1.0);
      records.push_back(reading(static_cast<int32_t>(std::lround(ZERO + on * load + noise(rng)))));
    }
    const Figures f = compute_figures(records, {});
    ASSERT_EQ(f.stretches.size(), 2u) << "run " << run;
    const auto& loaded = f.stretches[1];
    sd_sum += loaded.sd_raw;
    z_sum += (loaded.mean_raw - (ZERO + load)) / (expected / std::sqrt(loaded.count));
    EXPECT_NEAR(loaded.mean_raw, ZERO + load, 4 * expected / std::sqrt(loaded.count))
        << "run " << run;
  }
  // Over the runs, the loaded stretch's sd is the noise (an edge left in adds up to 6 sd to one
  // reading of about 55) and its mean shows no bias toward the ramp.
  EXPECT_NEAR(sd_sum / runs, expected, 4 * expected / std::sqrt(2.0 * 55 * runs));
  EXPECT_NEAR(z_sum / runs, 0, 4 / std::sqrt(runs));
}

// A jump is named after a bit only where the raw count with that bit flipped back lies within the
// noise of the level: a slipped read moves the count by exactly 2^bit, the way the bit's own value
// says. A knock of 3.5 g (338 counts) is no bit 9, and a move by 2^13 against the bit's value no
// flip of it.
TEST(Figures, BitsAreNamedOnlyWhereAFlipExplainsTheJump) {
  struct Case {
    const char* name;
    int32_t jumped;  // the jump's raw count; the level is LEVEL
    std::optional<int> bit;
  };
  constexpr int32_t LEVEL = 0x7E2800 - 338;
  const Case cases[] = {
      {"a knock of 3.5 g", LEVEL + 338, {}},
      {"bit 9 set", LEVEL ^ (1 << 9), 9},
      {"bit 13 set", LEVEL ^ (1 << 13), 13},
      {"bit 13 moved the wrong way", LEVEL + ((LEVEL >> 13) & 1 ? 1 : -1) * (1 << 13), {}},
      {"bit 20 cleared", LEVEL ^ (1 << 20), 20},
      {"bit 17 and a few counts of noise", (LEVEL ^ (1 << 17)) + 60, 17},
      {"a knock between two powers of two", LEVEL + 3000, {}},
  };
  for (const Case& c : cases) {
    std::mt19937 rng(6);
    std::vector<Record> records;
    add_level(records, 100, LEVEL, 40, rng);
    records.push_back(reading(c.jumped));
    add_level(records, 100, LEVEL, 40, rng);
    const Figures f = compute_figures(records, {});
    ASSERT_EQ(f.jumps.size(), 1u) << c.name;
    EXPECT_EQ(f.jumps[0].bit, c.bit) << c.name << ": " << f.jumps[0].size_counts << " counts";
  }
}

// Noise-free bits take the peak to peak as 6.6 standard deviations: the same figure for a short
// and a long record of the same noise, where the measured peak to peak grows with the length.
TEST(Figures, NoiseFreeBitsDoNotGrowWithTheRecord) {
  std::mt19937 rng(21);
  std::vector<Record> short_record, long_record;
  add_level(short_record, 60, ZERO, 40, rng);
  add_level(long_record, 20000, ZERO, 40, rng);
  const Figures s = compute_figures(short_record, {});
  const Figures l = compute_figures(long_record, {});
  ASSERT_TRUE(s.noise_free_bits && l.noise_free_bits);
  // Four standard errors of the long record's sd (0.2 counts) are 0.03 bits.
  EXPECT_NEAR(*l.noise_free_bits, std::log2(16777216.0 / (6.6 * std::sqrt(1600 + 1.0 / 12))), 0.03);
  // The short record's sd has a standard error of 1/sqrt(2 * 58): 0.13 bits at four of them.
  EXPECT_NEAR(*s.noise_free_bits, *l.noise_free_bits, 0.14);
  EXPECT_GT(*l.peak_to_peak, *s.peak_to_peak * 1.3) << "the measured peak to peak grows";
  EXPECT_NE(pondus::log::figures_table(l).find("noise-free bits (p-p as 6.6 sd)"),
            std::string::npos);
}

// The start-up's echoes are the conversions the tare averages: one that slipped a bit moves
// every reading after it, and no reading shows it as a jump.
TEST(Figures, AStartUpEchoOffTheOthersIsNamed) {
  // How the echo is off: a slipped read flips `bit` (up when it reads 1, down when 0); a move by
  // 2^bit the other way, which no flip makes; or `by` counts added.
  enum class Off { None, Flip, AgainstTheBit, Add };
  struct Case {
    const char* name;
    size_t off_echo;
    Off off;
    int bit_or_by;
    size_t echo_jumps;
    std::optional<int> bit;
  };
  const Case cases[] = {{"a clean start-up", 0, Off::None, 0, 0, {}},
                        {"bit 21 in the tare", 5, Off::Flip, 21, 1, 21},
                        {"bit 12 in the last tare conversion", 11, Off::Flip, 12, 1, 12},
                        {"by 2^14 the way no flip goes", 6, Off::AgainstTheBit, 14, 1, {}},
                        {"the arming conversion still settling", 1, Off::Add, 30000, 1, {}},
                        {"an echo within the noise", 7, Off::Add, 60, 0, {}}};
  // The level sits at 8388608 +- noise, just below or above 0x800000: a flip goes either way.
  for (const Case& c : cases) {
    for (unsigned seed : {2U, 3U, 4U}) {
      std::mt19937 rng(seed);
      std::normal_distribution<double> noise(0, 20);
      std::vector<Record> records;
      int32_t by = 0;
      for (size_t e = 1; e <= 11; ++e) {
        Record echo = of_kind(Kind::StartupEcho);
        const int32_t raw = ZERO + static_cast<int32_t>(std::lround(noise(rng)));
        const int32_t power = c.off == Off::Add ? 0 : int32_t{1} << c.bit_or_by;
        const bool set = (raw & power) != 0;
        echo.raw = e != c.off_echo               ? raw
                   : c.off == Off::Flip          ? raw ^ power
                   : c.off == Off::AgainstTheBit ? (set ? raw + power : raw - power)
                                                 : raw + c.bit_or_by;
        if (e == c.off_echo) by = *echo.raw - raw;
        records.push_back(echo);
      }
      add_level(records, 40, ZERO, 20, rng);
      const Figures f = compute_figures(records, {});
      SCOPED_TRACE(std::string(c.name) + ", seed " + std::to_string(seed));
      ASSERT_EQ(f.echo_jumps.size(), c.echo_jumps);
      EXPECT_TRUE(f.jumps.empty());
      if (c.echo_jumps == 0) continue;
      EXPECT_EQ(f.echo_jumps[0].echo, c.off_echo);
      EXPECT_EQ(f.echo_jumps[0].record, c.off_echo - 1);
      EXPECT_NEAR(f.echo_jumps[0].size_counts, by, 100);
      EXPECT_EQ(f.echo_jumps[0].bit, c.bit);
      EXPECT_NE(pondus::log::figures_table(f).find("start-up echo " + std::to_string(c.off_echo)),
                std::string::npos);
    }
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
  const Figures none = compute_figures(std::vector<pondus::log::Record>{}, {});
  EXPECT_FALSE(none.sd_counts);
  EXPECT_FALSE(none.effective_bits);
  std::vector<Record> still(30, reading(ZERO));
  const Figures f = compute_figures(still, {});
  ASSERT_EQ(f.stretches.size(), 1u);
  EXPECT_EQ(*f.sd_counts, 0.0);
  EXPECT_FALSE(f.effective_bits) << "no noise: the bits are not a number";
  EXPECT_FALSE(pondus::log::figures_table(f).empty());
}

}  // namespace
