// The plot's gnuplot script on a small stream whose load, glitch, notice and rail are known: the
// marks where they belong and inside the picture, the traces broken where the stream broke, the
// raw trace clear of the zero line, the figures in the title and a key of what is drawn.
#include "tools/pondus-log/plot.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <sstream>

namespace {

using pondus::log::compute_figures;
using pondus::log::Figures;
using pondus::log::Kind;
using pondus::log::Record;

constexpr int32_t ZERO = 8388608;
constexpr int32_t LOADED = ZERO - 120812;  // 1.25 kg through -96650 counts per kg

Record reading(double t, int32_t raw) {
  Record r;
  r.kind = Kind::Reading;
  r.received_s = t;
  r.raw = raw;
  r.rearm_raw = raw;
  char text[32];
  std::snprintf(text, sizeof text, "%.2f", (raw - ZERO) / -96650.0);
  r.reading = text;
  r.offset_min = r.offset_max = ZERO;
  return r;
}

// 30 readings empty, 30 with 1.25 kg on (one of them glitched: bit 23 flipped, far off the scale),
// the chip lost for 3 s (a notice), 30 empty again (the re-arming conversion of one at the rail).
struct Fixture {
  std::vector<Record> records;
  Figures figures;
  std::string script;
  double glitch_x = 0, notice_x = 0, rail_x = 0;

  Fixture() {
    std::mt19937 rng(7);
    std::normal_distribution<double> noise(0, 40);
    double t = 0;
    auto add = [&](int32_t level) {
      records.push_back(reading(t, level + static_cast<int32_t>(std::lround(noise(rng)))));
      t += 0.2;
    };
    for (int i = 0; i < 30; ++i)
      add(ZERO);
    for (int i = 0; i < 30; ++i) {
      if (i == 15) glitch_x = t;
      add(i == 15 ? LOADED ^ (1 << 23) : LOADED);
    }
    t += 1;
    Record notice;
    notice.kind = Kind::Notice;
    notice.received_s = notice_x = t;
    records.push_back(notice);
    t += 2;
    for (int i = 0; i < 30; ++i) {
      if (i == 20) rail_x = t;
      add(ZERO);
      if (i == 20) records.back().rearm_raw = 0;
    }
    pondus::log::FigureOptions timed;
    timed.timed = true;
    figures = compute_figures(records, timed);
    script = pondus::log::plot_script(records, figures);
  }

  // The lines of an inline data block ("$data", "$marks").
  std::vector<std::string> block(const std::string& name) const {
    std::vector<std::string> rows;
    const size_t start = script.find(name + " << EOD\n");
    if (start == std::string::npos) return rows;
    std::istringstream in(script.substr(script.find('\n', start) + 1));
    for (std::string row; std::getline(in, row) && row != "EOD";)
      rows.push_back(row);
    return rows;
  }

  std::pair<double, double> range(const std::string& axis) const {
    double lo = 0, hi = 0;
    const size_t at = script.find("set " + axis + " [");
    EXPECT_NE(at, std::string::npos) << axis;
    if (at != std::string::npos)
      std::sscanf(script.c_str() + at + axis.size() + 6, "%lf:%lf", &lo, &hi);
    return {lo, hi};
  }
};

TEST(Plot, MarksSitWhereTheStreamHasThemAndInsideThePicture) {
  const Fixture f;
  ASSERT_EQ(f.figures.jumps.size(), 1u);
  ASSERT_EQ(f.figures.rails.size(), 1u);
  const auto [raw_lo, raw_hi] = f.range("y2range");
  // The range spans the levels but not the glitch, which would flatten them.
  EXPECT_LT(raw_lo, LOADED - 100);
  EXPECT_GT(raw_hi, ZERO + 100);
  EXPECT_LT(raw_hi, LOADED ^ (1 << 23));

  bool saw_jump = false, saw_rail = false;
  for (const std::string& row : f.block("$marks")) {
    double x = 0, raw = 0;
    int kind = -1;
    ASSERT_EQ(std::sscanf(row.c_str(), "%lf %lf %d", &x, &raw, &kind), 3) << row;
    // Inside the frame by more than a mark's size (2 % of the axis).
    const double margin = 0.02 * (raw_hi - raw_lo);
    EXPECT_GT(raw, raw_lo + margin) << row;
    EXPECT_LT(raw, raw_hi - margin) << row;
    if (kind == 1) {
      saw_jump = true;
      EXPECT_NEAR(x, f.glitch_x, 1e-3);
      EXPECT_GT(raw, LOADED + 100) << "the glitch went up: its mark is at the top";
    } else {
      saw_rail = true;
      EXPECT_NEAR(x, f.rail_x, 1e-3);
    }
  }
  EXPECT_TRUE(saw_jump && saw_rail);
  EXPECT_NE(f.script.find("set label 'bit 23'"), std::string::npos);

  char notice[64];
  std::snprintf(notice, sizeof notice, "set arrow from %.4f, graph 0 to %.4f, graph 1", f.notice_x,
                f.notice_x);
  EXPECT_NE(f.script.find(notice), std::string::npos) << f.script;
  // The settled stretches: empty, loaded (the glitch a jump inside it), empty again.
  size_t shaded = 0;
  for (size_t at = f.script.find("rect from"); at != std::string::npos;
       at = f.script.find("rect from", at + 1))
    ++shaded;
  EXPECT_EQ(shaded, 3u);
}

TEST(Plot, TracesBreakWhereTheStreamDidAndTheRawTraceKeepsOffTheZeroLine) {
  const Fixture f;
  const auto rows = f.block("$data");
  ASSERT_EQ(rows.size(), 91u) << "90 readings and one break";
  EXPECT_EQ(rows[60], "") << "the break at the notice";

  // Where the two traces lie as fractions of the graph's height: the loaded raw count must not
  // share a line with the zero of the readings (the traces mirror under a negative scale).
  const auto [kg_lo, kg_hi] = f.range("yrange");
  const auto [raw_lo, raw_hi] = f.range("y2range");
  const double zero_at = (0 - kg_lo) / (kg_hi - kg_lo);
  const double loaded_raw_at = (LOADED - raw_lo) / (raw_hi - raw_lo);
  const double empty_raw_at = (ZERO - raw_lo) / (raw_hi - raw_lo);
  const double load_at = (1.25 - kg_lo) / (kg_hi - kg_lo);
  EXPECT_GT(zero_at, 0.03) << "the zero line off the border";
  EXPECT_GT(std::fabs(loaded_raw_at - zero_at), 0.03);
  EXPECT_GT(std::fabs(empty_raw_at - load_at), 0.03);
  EXPECT_LT(load_at, 0.97);
  EXPECT_LT(empty_raw_at, 0.97);

  // The figures in the title, the drift with its standard error; a key of what is there.
  EXPECT_NE(f.script.find("3 settled stretches"), std::string::npos);
  EXPECT_NE(f.script.find("1 notice,"), std::string::npos);
  EXPECT_NE(f.script.find("1 jump,"), std::string::npos);
  EXPECT_NE(f.script.find("kg/h"), std::string::npos);
  EXPECT_NE(f.script.find(" +- "), std::string::npos);
  EXPECT_NE(f.script.find("set xlabel 'time (s)'"), std::string::npos);
  EXPECT_NE(f.script.find("title 'notice'"), std::string::npos);
  EXPECT_NE(f.script.find("title 'jump'"), std::string::npos);

  // A clean stream keys no marks it does not have.
  std::vector<Record> clean(f.records.begin(), f.records.begin() + 30);
  const std::string plain = pondus::log::plot_script(clean, compute_figures(clean, {}));
  EXPECT_EQ(plain.find("title 'jump'"), std::string::npos);
  EXPECT_EQ(plain.find("title 'notice'"), std::string::npos);
  EXPECT_EQ(plain.find("at a rail'"), std::string::npos);
  EXPECT_NE(plain.find("set xlabel 'reading number'"), std::string::npos);
  EXPECT_NE(plain.find("1 settled stretch;"), std::string::npos);

  // A slipped bit in the last reading, which no successor makes a jump, and a spike in a ramp
  // (no stretch to be a jump of) keep out of the range as the jumps do.
  std::vector<Record> spiky(f.records.begin(), f.records.begin() + 30);
  for (int i = 1; i <= 5; ++i)
    spiky.push_back(reading(6 + 0.2 * i, ZERO - 20000 * i));
  spiky[32].raw = *spiky[32].raw + (1 << 21);
  spiky.push_back(reading(8, ZERO - 100000 + (1 << 20)));
  Fixture g;
  g.script = pondus::log::plot_script(spiky, compute_figures(spiky, {}));
  const auto [lo, hi] = g.range("y2range");
  EXPECT_LT(hi, ZERO + 100000) << "the last reading's bit 20 left out";
  EXPECT_GT(lo, ZERO - 200000);
}

}  // namespace
