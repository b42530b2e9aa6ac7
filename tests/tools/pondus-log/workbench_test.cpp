// The workbench in pondus-log: calibration and codes on fixtures, then against the simulator and
// the emulated chip: the noise figures of simulated cells against the noise they were given, and
// streams replayed from their codes into the same bytes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <sstream>

#include "tests/support/program.h"
#include "tests/tools/pondus-log/firmware_stream.h"
#include "tools/pondus-log/calibration.h"
#include "tools/pondus-log/codes_writer.h"
#include "tools/pondus-log/console_log.h"
#include "tools/pondus-log/figures.h"
#include "tools/run/codes_file.h"

namespace {

using pondus::log::Kind;
using pondus::log::Record;
using pondus::test::ProgramRun;
using pondus::test::run_program;

constexpr int32_t ZERO = 8388608;

class Scratch {
 public:
  Scratch() {
    char name[] = "/tmp/pondus-workbench-test-XXXXXX";
    path_ = ::mkdtemp(name);
  }
  ~Scratch() { std::filesystem::remove_all(path_); }
  std::string file(const std::string& name) const { return path_ + "/" + name; }
  std::string write(const std::string& name, const std::string& bytes) const {
    std::ofstream(file(name), std::ios::binary) << bytes;
    return file(name);
  }
  static std::string read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

 private:
  std::string path_;
};

// A stream as the firmware prints it: start-up with the tare offset `tare`, then the lines' raw
// counts (each re-arming conversion one count off its reading's).
std::string stream_of(const std::vector<int32_t>& raws, int32_t tare, float scale = -96650.0F) {
  std::string s = firmware::startup(tare + 3, tare);
  for (int32_t raw : raws)
    s += firmware::line(raw ^ 1, raw, tare, scale);
  return s;
}

std::vector<int32_t> level(size_t n, double mean, double sigma, std::mt19937& rng) {
  std::normal_distribution<double> noise(mean, sigma);
  std::vector<int32_t> out;
  for (size_t i = 0; i < n; ++i)
    out.push_back(static_cast<int32_t>(std::lround(noise(rng))));
  return out;
}

TEST(Calibration, CountsPerKilogramFromTheLoadedStretch) {
  struct Case {
    const char* name;
    double counts_per_kg;  // the cell's
    double mass_kg;
    double sigma;
  };
  const Case cases[] = {{"the design's cell", -96650, 1.25, 40},
                        {"a less sensitive cell", -21000, 20, 40},
                        {"a cell wired the other way", 80000, 2, 100},
                        {"a noisy cell", -400000, 0.5, 2000}};
  for (const Case& c : cases) {
    std::mt19937 rng(5);
    std::vector<int32_t> raws = level(25, ZERO, c.sigma, rng);
    for (int i = 1; i <= 6; ++i)
      raws.push_back(static_cast<int32_t>(ZERO + c.counts_per_kg * c.mass_kg * i / 7));
    const auto loaded = level(60, ZERO + c.counts_per_kg * c.mass_kg, c.sigma, rng);
    raws.insert(raws.end(), loaded.begin(), loaded.end());
    const auto records = pondus::log::decode(stream_of(raws, ZERO));
    const auto figures = pondus::log::compute_figures(records, {});
    const auto cal = pondus::log::calibrate(records, figures, c.mass_kg);
    ASSERT_EQ(cal.error, "") << c.name;
    ASSERT_TRUE(cal.tare_offset) << c.name;
    EXPECT_EQ(*cal.tare_offset, ZERO) << c.name;
    EXPECT_EQ(cal.empty.size(), 1u) << c.name << ": the zero from the empty readings";
    // Within four of its standard errors; and the error is what the noise allows: the load's
    // 60 readings, the zero's 25 and the slope the two share (readings 0-24 and 31-90, whose
    // middles lie 48.5 readings apart).
    EXPECT_NEAR(cal.counts_per_kg, c.counts_per_kg, 4 * cal.uncertainty) << c.name;
    const double sxx = (25.0 * (25 * 25 - 1) + 60.0 * (60 * 60 - 1)) / 12;
    EXPECT_NEAR(cal.uncertainty,
                c.sigma * std::sqrt(1.0 / 60 + 1.0 / 25 + 48.5 * 48.5 / sxx) / c.mass_kg,
                0.3 * cal.uncertainty)
        << c.name;
    EXPECT_NEAR(cal.resolution_g, c.sigma / std::fabs(c.counts_per_kg) * 1000,
                0.3 * cal.resolution_g)
        << c.name;
    const std::string text = pondus::log::calibration_text(cal, figures, -96650.0F);
    char build[64];
    std::snprintf(build, sizeof build, "-DPONDUS_SCALE=%.1f", cal.counts_per_kg);
    EXPECT_NE(text.find(build), std::string::npos) << text;
  }
}

// A stream as the firmware of an image with `scale` prints it: the start-up's ten tare
// conversions `tare` (the arming one 3 counts above their first), then a line per raw count.
std::string stream_with_tare(const std::vector<int32_t>& tare, const std::vector<int32_t>& raws,
                             float scale = -96650.0F) {
  std::string s = firmware::echo(tare.front() + 3);
  int64_t sum = 0;
  for (int32_t raw : tare) {
    s += firmware::echo(raw);
    sum += raw;
  }
  const auto offset = static_cast<int32_t>(sum / 10);
  for (int32_t raw : raws)
    s += firmware::line(raw ^ 1, raw, offset, scale);
  return s;
}

// What would give a wrong factor is refused, and the message names it: a bit flipped in one of
// the ten conversions the firmware tares on, a mass put on while it tares, a zero drifting by
// more than the bound allows, a load that never settles, and an image built for another scale
// read without it (its loaded lines follow no split, and the calibration said "put the mass
// on" although the mass was on).
TEST(Calibration, WhatWouldGiveAWrongFactorIsRefusedWithItsReason) {
  std::mt19937 rng(17);
  const std::vector<int32_t> still = level(10, ZERO, 40, rng);
  std::vector<int32_t> empty_then_load = level(30, ZERO, 40, rng);
  for (const int32_t raw : level(60, ZERO - 120812, 40, rng))
    empty_then_load.push_back(raw);

  std::vector<int32_t> glitched = still;
  glitched[4] ^= 1 << 22;
  std::vector<int32_t> mass_on_during_tare = still;
  for (size_t i = 5; i < 10; ++i)
    mass_on_during_tare[i] -= static_cast<int32_t>(24000 * (i - 4));
  std::vector<int32_t> loaded_from_the_tare;
  for (const int32_t raw : level(90, ZERO - 120812, 40, rng))
    loaded_from_the_tare.push_back(raw);

  // 0.2 kg on a zero drifting 9 counts a reading: each level settled (9 x 10 readings stay
  // within the threshold of 240), but the zero moves 400 counts between the empty readings and
  // the loaded ones, 2 % of the load's 19330.
  std::vector<int32_t> drifting;
  for (int i = 0; i < 90; ++i) {
    std::normal_distribution<double> noise(0, 40);
    drifting.push_back(
        static_cast<int32_t>(std::lround(ZERO + 9.0 * i + (i >= 30 ? -19330 : 0) + noise(rng))));
  }
  // The mass put on slowly and never still: 40 counts a reading for 60 readings.
  std::vector<int32_t> creeping = level(30, ZERO, 40, rng);
  for (int i = 0; i < 60; ++i) {
    std::normal_distribution<double> noise(0, 40);
    creeping.push_back(static_cast<int32_t>(std::lround(ZERO - 120812 - 40.0 * i + noise(rng))));
  }

  struct Case {
    const char* name;
    std::string stream;
    float scale;
    std::vector<const char*> says;
  };
  const Case cases[] = {
      {"a bit flipped in the tare",
       stream_with_tare(glitched, empty_then_load),
       -96650.0F,
       {"the tare is glitched", "start-up echo 6", "bit 22 flipped"}},
      {"a mass put on while the firmware tares",
       stream_with_tare(mass_on_during_tare, loaded_from_the_tare),
       -96650.0F,
       {"the start-up is unsteady", "start-up echo 7", "power up again with the scale empty"}},
      {"a zero drifting beyond the bound",
       stream_with_tare(still, drifting),
       -96650.0F,
       {"the zero drifts beyond the bound", "% of the load's signal", "at most 1 %"}},
      {"a load that never settles",
       stream_with_tare(still, creeping),
       -96650.0F,
       {"the load never settled", "faster than the noise hides"}},
      {"an image built for another scale, read without it",
       stream_with_tare(still, empty_then_load, -80000.0F),
       -96650.0F,
       {"60 of 90 reading lines follow no split under the scale -96650.0",
        "their readings follow from about -800", "--scale"}},
      {"0.5 kg on while the firmware tared, taken off, then the 1.25 kg put on",
       stream_with_tare(
           [&] {
             std::vector<int32_t> on = still;
             for (int32_t& raw : on)
               raw -= 48325;
             return on;
           }(),
           empty_then_load),
       -96650.0F,
       {"settled levels on both sides of the zero", "not empty when the firmware tared"}},
      {"the same, the mass on from the first line: no line splits at all",
       stream_with_tare(still, loaded_from_the_tare, -80000.0F),
       -96650.0F,
       {"90 of 90 reading lines follow no split", "their readings follow from about -800"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto records = pondus::log::decode(c.stream, c.scale);
    const auto cal =
        pondus::log::calibrate(records, pondus::log::compute_figures(records, {}), 1.25);
    ASSERT_NE(cal.error, "") << "a factor of " << cal.counts_per_kg;
    for (const char* words : c.says)
      EXPECT_NE(cal.error.find(words), std::string::npos) << cal.error;
    EXPECT_EQ(cal.error.find("put the mass on"), std::string::npos) << cal.error;
  }
  // Read with its image's scale, the last one calibrates.
  const auto records =
      pondus::log::decode(stream_with_tare(still, empty_then_load, -80000.0F), -80000.0F);
  pondus::log::FigureOptions options;
  options.scale = -80000.0F;
  const auto cal =
      pondus::log::calibrate(records, pondus::log::compute_figures(records, options), 1.25);
  ASSERT_EQ(cal.error, "");
  EXPECT_NEAR(cal.counts_per_kg, -96650, 4 * cal.uncertainty);
}

// A drift the bound allows is removed from the factor and its uncertainty is in the error: with
// the zero before and after the load, or only the tare before it.
TEST(Calibration, ADriftWithinTheBoundIsRemovedFromTheFactor) {
  std::mt19937 rng(23);
  std::normal_distribution<double> noise(0, 40);
  const double drift = 4.0;  // counts a reading: 1 kg on a cell of -96650 moves 0.4 % in 100
  struct Case {
    const char* name;
    int empty_before, loaded, empty_after;
  };
  const Case cases[] = {{"empty before and after", 30, 60, 30},
                        {"empty after only", 5, 60, 30},
                        {"the tare before, nothing after", 3, 80, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<int32_t> tare;
    for (int i = 0; i < 10; ++i)
      tare.push_back(
          static_cast<int32_t>(std::lround(ZERO - drift * (3.0 - i * 0.4) + noise(rng))));
    std::vector<int32_t> raws;
    const int n = c.empty_before + c.loaded + c.empty_after;
    for (int i = 0; i < n; ++i) {
      const bool on = i >= c.empty_before && i < c.empty_before + c.loaded;
      raws.push_back(
          static_cast<int32_t>(std::lround(ZERO + drift * i + (on ? -96650 : 0) + noise(rng))));
    }
    const auto records = pondus::log::decode(stream_with_tare(tare, raws));
    const auto figures = pondus::log::compute_figures(records, {});
    const auto cal = pondus::log::calibrate(records, figures, 1.0);
    ASSERT_EQ(cal.error, "");
    EXPECT_EQ(cal.zero_from_tare, c.empty_before < 10 && c.empty_after == 0);
    EXPECT_NEAR(cal.drift_per_x, drift, 4 * cal.drift_uncertainty);
    EXPECT_NEAR(cal.counts_per_kg, -96650, 4 * cal.uncertainty);
    // With the zero on one side of the load only, the drift left in would have moved the factor
    // by more than its error; on both sides, it cancels.
    if (c.empty_after == 0 || c.empty_before < 10) {
      EXPECT_GT(std::fabs(cal.drift_removed), 2 * cal.uncertainty);
    } else {
      EXPECT_LT(std::fabs(cal.drift_removed), 2 * cal.uncertainty);
    }
  }
}

TEST(CodesWriter, EveryRawCountInReadOrderAsTheChipSentIt) {
  const std::vector<int32_t> raws = {0, 1, 8388607, 8388608, 8388609, 16777215, 8290000};
  const std::string stream = stream_of(raws, ZERO);
  const auto file = pondus::log::codes_file(pondus::log::decode(stream), "fixture");
  std::vector<uint32_t> codes;
  ASSERT_EQ(pondus::tools::parse_codes(file.text, "out.codes", codes), "");
  // The fixture's conversions in the order the firmware read them, as two's complement codes:
  // the arming conversion, the ten of the tare, then re-arming and reading per line.
  std::vector<int32_t> read_order = {ZERO + 3};
  read_order.insert(read_order.end(), 10, ZERO);
  for (int32_t raw : raws) {
    read_order.push_back(raw ^ 1);
    read_order.push_back(raw);
  }
  std::vector<uint32_t> want;
  for (int32_t raw : read_order)
    want.push_back(static_cast<uint32_t>(raw - 8388608) & 0xFFFFFFU);
  EXPECT_EQ(codes, want);
  EXPECT_EQ(file.lost, 0u);

  const auto damaged =
      pondus::log::codes_file(pondus::log::decode(stream + "Count: 12x" + firmware::NOTICE), "x");
  EXPECT_EQ(damaged.lost, 1u);
  EXPECT_EQ(damaged.notices, 1u);
  EXPECT_NE(damaged.text.find("the replay differs"), std::string::npos);
}

// The programs, as a person runs them.
ProgramRun sim(const std::string& args) {
  return run_program(PONDUS_SIM_EXE, args);
}
ProgramRun log_tool(const std::string& args) {
  return run_program(PONDUS_LOG_EXE, args);
}

std::map<std::string, std::string> figures_of(const std::string& csv) {
  std::map<std::string, std::string> out;
  std::istringstream in(csv);
  for (std::string row; std::getline(in, row);) {
    const size_t comma = row.find(',');
    out[row.substr(0, comma)] = row.substr(comma + 1, row.find(',', comma + 1) - comma - 1);
  }
  return out;
}

// The three faults of a bench, simulated, as a person runs the tools: slipped bits, a mass put
// on while the firmware tares, a drifting zero. Each run gives a factor within four of its
// standard errors of the cell's, or exit status 1 and the reason; never a wrong factor with
// status 0. The first seed of each is where the calibration went wrong (a factor of the wrong
// sign, a quarter of the true one, 3 of its standard errors off); bench/calibration_sweep.py runs
// hundreds of seeds of each.
TEST(Calibration, SimulatedFaultsGiveARightFactorOrTheirReason) {
  struct Case {
    const char* kind;
    std::string args;  // for pondus-sim, but the seed
    double mass_kg, counts_per_kg;
    std::vector<unsigned> seeds;
    const char* first_seed_says;  // nullptr: the first seed calibrates
  };
  const Case cases[] = {
      {"glitches",
       "--counts-per-kg -80000 --noise 40 --glitch-rate 0.0005 --weight 0@0s,0@4s,2@5s,2@20s "
       "--seconds 20",
       2,
       -80000,
       {131, 3, 4},
       "the tare is glitched"},
      {"a mass put on during the tare",
       "--counts-per-kg -80000 --noise 40 --weight 0@0s,0@0.5s,2@0.9s,2@20s --seconds 20",
       2,
       -80000,
       {1, 2},
       "the start-up is unsteady"},
      {"a drifting zero",
       "--counts-per-kg 150000 --noise 300 --drift -2",
       1.25,
       150000,
       {17, 18, 19},
       nullptr},
  };
  Scratch dir;
  for (const Case& c : cases) {
    for (unsigned seed : c.seeds) {
      SCOPED_TRACE(std::string(c.kind) + ", seed " + std::to_string(seed));
      const ProgramRun s = sim(c.args + " --seed " + std::to_string(seed));
      ASSERT_EQ(s.status, 0) << s.err;
      char mass[32];
      std::snprintf(mass, sizeof mass, "%g", c.mass_kg);
      const ProgramRun l =
          log_tool(dir.write("cal.txt", s.out) + " --calibrate " + std::string(mass));
      if (seed == c.seeds.front() && c.first_seed_says != nullptr) {
        EXPECT_EQ(l.status, 1) << l.out;
        EXPECT_NE(l.err.find(c.first_seed_says), std::string::npos) << l.err;
      }
      if (l.status == 1) {
        EXPECT_NE(l.err.find("pondus-log: --calibrate: "), std::string::npos) << l.err;
        EXPECT_EQ(l.out, "");
        continue;
      }
      ASSERT_EQ(l.status, 0) << l.err;
      double k = 0, u = 0;
      const size_t at = l.out.find("counts per kg");
      ASSERT_NE(at, std::string::npos) << l.out;
      ASSERT_EQ(std::sscanf(l.out.c_str() + at, "counts per kg %lf +- %lf", &k, &u), 2) << l.out;
      EXPECT_NEAR(k, c.counts_per_kg, 4 * u) << l.out;
    }
  }
}

TEST(WorkbenchOptions, BadValuesAreRefusedWithOneMessageNamingTheOption) {
  Scratch dir;
  const std::string stream = dir.write("s.txt", stream_of({ZERO, ZERO}, ZERO));
  struct Case {
    std::string args;
    const char* says;
  };
  const Case cases[] = {
      {"--scale 0", "--scale"},
      {"--scale -0.5", "--scale"},
      {"--scale abc", "--scale"},
      {"--scale 1e9", "--scale"},
      {"--calibrate 0", "--calibrate"},
      {"--calibrate -2", "--calibrate"},
      {"--calibrate heavy", "--calibrate"},
      {"--line-period 0", "--line-period"},
      {"--line-period 1e5", "--line-period"},
      {"--codes-out " + stream, "--codes-out"},
      {"--stats-csv " + dir.file("no/such/dir.csv"), "--stats-csv"},
      {"--codes-out " + dir.file("a") + " --stats-csv " + dir.file("a"), "--stats-csv"},
  };
  for (const Case& c : cases) {
    const ProgramRun r = log_tool(stream + " " + c.args);
    EXPECT_EQ(r.status, 2) << c.args;
    EXPECT_EQ(r.out, "") << c.args;
    EXPECT_NE(r.err.find(c.says), std::string::npos) << c.args << ": " << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 2)
        << "one message and the hint: " << r.err;
  }
  // A stream that cannot calibrate is no usage error: the run fails and says why.
  const ProgramRun r = log_tool(stream + " --calibrate 1");
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("--calibrate: no settled stretch"), std::string::npos) << r.err;
}

// The simulator adds Gaussian noise of the given standard deviation to every conversion, and
// the chip rounds to whole counts (1/12 count^2 more variance). Over nu degrees of freedom the
// pooled standard deviation has the standard error sigma / sqrt(2 nu): the figure must lie
// within four of them (a correct tool fails with odds below 1 in 10^4 for a random seed).
TEST(NoiseFigures, SimulatedCellsShowTheNoiseTheyWereGiven) {
  struct Case {
    const char* args;
    double sigma;
  };
  // The default scenario as it is (32 settled readings: a loose bound) and held for two
  // minutes (570: within 5 counts), the same for a noisy cell, and a quiet one.
  const Case cases[] = {{"", 40},
                        {"--seconds 120", 40},
                        {"--noise 400 --seconds 40 --seed 3", 400},
                        {"--noise 400 --seconds 120 --seed 6", 400},
                        {"--noise 5 --weight 0@0s,0@5s,3@6s,3@30s --seconds 30 --seed 4", 5}};
  Scratch dir;
  for (const Case& c : cases) {
    const ProgramRun s = sim(c.args);
    ASSERT_EQ(s.status, 0) << c.args << s.err;
    const std::string stream = dir.write("stream.txt", s.out);
    const ProgramRun l = log_tool(stream + " --stats --stats-csv " + dir.file("figures.csv"));
    ASSERT_EQ(l.status, 0) << l.err;
    EXPECT_NE(l.out.find("noise, standard deviation"), std::string::npos) << l.out;
    auto f = figures_of(Scratch::read(dir.file("figures.csv")));
    ASSERT_FALSE(f["noise_sd"].empty()) << c.args << "\n" << l.out;
    const double sd = std::stod(f["noise_sd"]);
    const double dof = std::stod(f["noise_degrees_of_freedom"]);
    const double expected = std::sqrt(c.sigma * c.sigma + 1.0 / 12);
    EXPECT_NEAR(sd, expected, 4 * expected / std::sqrt(2 * dof)) << c.args << "\n" << l.out;
    // The error the tool states is that of the noise it was given.
    EXPECT_NEAR(std::stod(f["noise_sd_uncertainty"]), expected / std::sqrt(2 * dof),
                0.25 * expected / std::sqrt(2 * dof))
        << c.args;
    EXPECT_EQ(f["jumps"], "0") << c.args;
    EXPECT_EQ(f["rail_counts"], "0") << c.args;
    EXPECT_EQ(f["echo_jumps"], "0") << c.args;
  }
}

TEST(NoiseFigures, GlitchesShowAsJumpsByAPowerOfTwoAndDriftInKilogramsPerHour) {
  Scratch dir;
  // A 2 kg/h creep over ten minutes, read at the simulator's line period.
  const ProgramRun drifting = sim("--weight 0@0s --drift 2 --seconds 600");
  ASSERT_EQ(drifting.status, 0) << drifting.err;
  const std::string period_probe = dir.write("drift.txt", drifting.out);
  size_t lines = 0;
  for (size_t at = drifting.out.find("\n\r"); at != std::string::npos;
       at = drifting.out.find("\n\r", at + 1))
    ++lines;
  const double line_period = 600.0 / static_cast<double>(lines);
  const ProgramRun l = log_tool(period_probe + " --line-period " + std::to_string(line_period) +
                                " --stats-csv " + dir.file("drift.csv"));
  ASSERT_EQ(l.status, 0) << l.err;
  auto f = figures_of(Scratch::read(dir.file("drift.csv")));
  ASSERT_FALSE(f["drift_kg_per_hour"].empty());
  // Four standard errors of the slope, and the line period is an average over the whole run.
  const double se_kg_h = std::stod(f["drift_uncertainty"]) * 3600 / 96650;
  EXPECT_NEAR(std::stod(f["drift_kg_per_hour"]), 2.0, 4 * se_kg_h + 0.01) << l.err;

  const ProgramRun glitchy = sim("--glitch-rate 0.002 --weight 0@0s --seconds 60 --seed 5");
  ASSERT_EQ(glitchy.status, 0) << glitchy.err;
  const ProgramRun g = log_tool(dir.write("glitch.txt", glitchy.out) + " --stats");
  ASSERT_EQ(g.status, 0) << g.err;
  // Every jump in a stream whose only fault is flipped bits is one bit.
  size_t jumps = 0, bits = 0;
  std::istringstream table(g.out);
  for (std::string row; std::getline(table, row);) {
    if (row.find("jump at reading") == std::string::npos) continue;
    ++jumps;
    if (row.find("(bit ") != std::string::npos) ++bits;
  }
  EXPECT_GT(jumps, 0u) << g.out;
  EXPECT_EQ(bits, jumps) << g.out;
}

// A stream captured, turned into codes and replayed gives the same bytes on the host build and
// on the emulated device image.
void expect_replay_gives_the_same_bytes(bool on_the_emulated_chip) {
  const char* scenarios[] = {"--readings 40", "--readings 30 --glitch-rate 0.003 --seed 8",
                             "--readings 25 --weight 0@0s,0@1s,150@2s --noise 2000 --seed 2"};
  Scratch dir;
  for (const char* args : scenarios) {
    const ProgramRun original = sim(args);
    ASSERT_EQ(original.status, 0) << original.err;
    const std::string stream = dir.write("stream.txt", original.out);
    const std::string codes = dir.file("stream.codes");
    const ProgramRun l = log_tool(stream + " --codes-out " + codes + " --csv /dev/null");
    ASSERT_EQ(l.status, 0) << l.err;
    EXPECT_EQ(l.err, "") << "nothing lost, nothing to warn about";
    const ProgramRun replayed =
        on_the_emulated_chip
            ? run_program(PONDUS_EMU_EXE,
                          "--image " + std::string(PONDUS_DEVICE_IMAGE) + " --codes " + codes)
            : sim("--codes " + codes);
    ASSERT_EQ(replayed.status, 0) << replayed.err;
    EXPECT_EQ(replayed.out, original.out) << args;
  }
}

TEST(Replay, CodesOfASimulatedStreamReplayIntoTheSameBytesOnTheHost) {
  expect_replay_gives_the_same_bytes(false);
}

// The emulator runs every instruction of the image: too slow under the sanitizers, so the
// release build runs it.
TEST(Replay, CodesOfASimulatedStreamReplayIntoTheSameBytesOnTheEmulatedChip) {
  if (!PONDUS_HEAVY) GTEST_SKIP() << "the release build replays on the emulated chip";
  ASSERT_TRUE(std::filesystem::exists(PONDUS_DEVICE_IMAGE))
      << "build the device image first: " PONDUS_DEVICE_IMAGE;
  expect_replay_gives_the_same_bytes(true);
}

}  // namespace
