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

#include "calibration.h"
#include "codes_writer.h"
#include "console_log.h"
#include "figures.h"
#include "firmware_stream.h"
#include "tests/support/program.h"
#include "tools/common/codes_file.h"

namespace {

using pondus::test::ProgramRun;
using pondus::test::run_program;
using pondus_log::Kind;
using pondus_log::Record;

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
    const auto records = pondus_log::decode(stream_of(raws, ZERO));
    const auto figures = pondus_log::compute_figures(records, {});
    const auto cal = pondus_log::calibrate(records, figures, c.mass_kg);
    ASSERT_EQ(cal.error, "") << c.name;
    EXPECT_EQ(cal.tare_offset, ZERO) << c.name;
    // Within four of its standard errors; and the error is what the noise allows.
    EXPECT_NEAR(cal.counts_per_kg, c.counts_per_kg, 4 * cal.uncertainty) << c.name;
    EXPECT_NEAR(cal.uncertainty, c.sigma * std::sqrt(1.0 / 60 + 1.0 / 10) / c.mass_kg,
                0.3 * cal.uncertainty)
        << c.name;
    EXPECT_NEAR(cal.resolution_g, c.sigma / std::fabs(c.counts_per_kg) * 1000,
                0.3 * cal.resolution_g)
        << c.name;
    const std::string text = pondus_log::calibration_text(cal, figures, -96650.0F);
    char build[64];
    std::snprintf(build, sizeof build, "-DPONDUS_SCALE=%.1f", cal.counts_per_kg);
    EXPECT_NE(text.find(build), std::string::npos) << text;
  }
}

TEST(Calibration, StreamsThatCannotCalibrateSayWhy) {
  std::mt19937 rng(9);
  const auto empty_scale = pondus_log::decode(stream_of(level(80, ZERO, 40, rng), ZERO));
  struct Case {
    const char* name;
    std::vector<Record> records;
    const char* says;
  };
  const Case cases[] = {
      {"nothing put on", empty_scale, "no settled stretch with a load"},
      {"no line", pondus_log::decode(firmware::startup(ZERO, ZERO)), "no reading line"},
      {"never still",
       [&] {
         std::vector<int32_t> ramp;
         for (int i = 0; i < 80; ++i)
           ramp.push_back(ZERO - 5000 * i);
         return pondus_log::decode(stream_of(ramp, ZERO));
       }(),
       "no settled stretch"},
  };
  for (const Case& c : cases) {
    const auto cal =
        pondus_log::calibrate(c.records, pondus_log::compute_figures(c.records, {}), 1.0);
    EXPECT_NE(cal.error.find(c.says), std::string::npos) << c.name << ": " << cal.error;
  }
}

TEST(CodesWriter, EveryRawCountInReadOrderAsTheChipSentIt) {
  const std::vector<int32_t> raws = {0, 1, 8388607, 8388608, 8388609, 16777215, 8290000};
  const std::string stream = stream_of(raws, ZERO);
  const auto file = pondus_log::codes_file(pondus_log::decode(stream), "fixture");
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
      pondus_log::codes_file(pondus_log::decode(stream + "Count: 12x" + firmware::NOTICE), "x");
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
