// The load cell's errors, each measured the way its datasheet defines it: non-linearity on
// increasing loads against the line through zero and the capacity, hysteresis as decreasing
// minus increasing loads after a full cycle, creep as the change over 30 minutes of a held load,
// the zero's temperature effect per 10 K. Then what the figures do not say but a bench relies
// on: the output follows the load's path whatever the times it is asked at, and a small
// reversal shows a small loop.
#include "model/load_cell.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "model/hx711_chip.h"

namespace pondus::model {
namespace {

constexpr double CAPACITY = 3.0;  // kg
constexpr double MINUTE = 60.0;

// A step profile: each load put on over one second and held `hold_s`; the reading of a step is
// taken at its end.
struct Steps {
  std::vector<WeightPoint> profile{{0.0, 0.0}};
  std::vector<double> read_at;  // one per load
  void add(double kg, double hold_s) {
    const double t = profile.back().t_s;
    profile.push_back({t + 1.0, kg});
    profile.push_back({t + 1.0 + hold_s, kg});
    read_at.push_back(t + 1.0 + hold_s);
  }
};

std::vector<double> outputs(const Steps& steps, const LoadCellErrors& errors) {
  LoadCell cell(steps.profile, errors);
  std::vector<double> out;
  for (double t : steps.read_at)
    out.push_back(cell.output_kg(t));
  return out;
}

LoadCellErrors errors(double nonlinearity, double hysteresis, double creep = 0,
                      double creep_minutes = 5) {
  LoadCellErrors e;
  e.capacity_kg = CAPACITY;
  e.nonlinearity_pct = nonlinearity;
  e.hysteresis_pct = hysteresis;
  e.creep_pct = creep;
  e.creep_minutes = creep_minutes;
  return e;
}

TEST(LoadCell, NonLinearityAndHysteresisAreTheDatasheetsFigures) {
  struct Case {
    const char* what;
    LoadCellErrors errors;
  };
  const Case cases[] = {{"a bow alone", errors(0.03, 0)},
                        {"a loop alone", errors(0, 0.05)},
                        {"both, the bow the other way", errors(-0.02, 0.04)},
                        {"a loop below the increasing curve", errors(0.01, -0.03)}};
  // Zero to the capacity in tenths and back, 10 s a step.
  Steps cycle;
  cycle.add(0, 10);
  for (int i = 1; i <= 10; ++i)
    cycle.add(CAPACITY * i / 10, 10);
  for (int i = 9; i >= 0; --i)
    cycle.add(CAPACITY * i / 10, 10);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::vector<double> out = outputs(cycle, c.errors);
    const double rated = CAPACITY;  // the output at the capacity, in kg
    // Increasing loads against the straight line through their zero and their capacity.
    const double zero = out[0], top = out[10];
    double worst_bow = 0, worst_loop = 0;
    for (int i = 0; i <= 10; ++i) {
      const double line = zero + (top - zero) * i / 10;
      const double bow = out[i] - line;
      if (std::fabs(bow) > std::fabs(worst_bow)) worst_bow = bow;
      // Decreasing minus increasing at the same load.
      const double loop = out[20 - i] - out[i];
      if (std::fabs(loop) > std::fabs(worst_loop)) worst_loop = loop;
      if (i == 0 || i == 10) {
        EXPECT_NEAR(loop, 0, 1e-12) << "the loop closes at " << i;
      }
    }
    EXPECT_NEAR(worst_bow / rated * 100, c.errors.nonlinearity_pct, 1e-9);
    EXPECT_NEAR(worst_loop / rated * 100, c.errors.hysteresis_pct, 1e-9);
    EXPECT_NEAR(out[5] - out[15] + worst_loop, 0, 1e-12) << "the widest at half the capacity";
  }
}

TEST(LoadCell, CreepIsTheChangeOverThirtyMinutesAndRecoversTheSameWay) {
  struct Case {
    double pct, minutes, load;
  };
  const Case cases[] = {{0.02, 5, 3.0}, {0.05, 20, 1.0}, {-0.03, 2, 2.5}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.pct) + " % over " + std::to_string(c.minutes) + " min");
    // Put on at once (a profile point in the same second) after ten minutes empty.
    const std::vector<WeightPoint> profile = {{0, 0},
                                              {600, 0},
                                              {600.001, c.load},
                                              {600 + 30 * MINUTE, c.load},
                                              {600 + 30 * MINUTE + 0.001, 0}};
    LoadCell cell(profile, errors(0, 0, c.pct, c.minutes));
    EXPECT_NEAR(cell.output_kg(600), 0, 1e-15) << "at rest before the load";
    const double on = cell.output_kg(600.001);
    const double after_30 = cell.output_kg(600 + 30 * MINUTE);
    // Within 0.01 % of the figure: the load takes a millisecond to go on.
    EXPECT_NEAR((after_30 - on) / c.load * 100, c.pct, 1e-4 * std::fabs(c.pct));
    // Unloaded: the zero starts at the creep gathered and returns within the time constant.
    const double crept = after_30 - c.load;
    const double off = cell.output_kg(600 + 30 * MINUTE + 0.001);
    EXPECT_NEAR(off, crept, 1e-4 * std::fabs(crept));
    const double one_tau = cell.output_kg(600 + 30 * MINUTE + 0.001 + c.minutes * MINUTE);
    EXPECT_NEAR(one_tau / crept, std::exp(-1.0), 1e-4);
    EXPECT_LT(std::fabs(cell.output_kg(1e6)), 1e-9) << "back to zero in the end";
  }
}

TEST(LoadCell, ZeroMovesWithTemperatureByItsCoefficientWhateverTheLoad) {
  LoadCellErrors e;
  e.capacity_kg = 10;
  e.tc_zero_pct = 0.02;  // of 10 kg per 10 K: 2 g
  e.temperature = {{0, 20}, {100, 20}, {200, 30}, {300, 30}, {400, -5}};
  for (double load : {0.0, 7.5}) {
    LoadCell cell({{0, load}}, e);
    EXPECT_NEAR(cell.output_kg(50) - load, 0, 1e-15) << "at the reference temperature";
    EXPECT_NEAR(cell.output_kg(150) - load, 0.001, 1e-12) << "halfway to 30 C";
    EXPECT_NEAR(cell.output_kg(250) - load, 0.002, 1e-12);
    EXPECT_NEAR(cell.output_kg(500) - load, -0.005, 1e-12) << "25 K below";
  }
}

// Every error at once on a load that goes up, down, up again, with ramps and holds.
std::vector<WeightPoint> busy_profile() {
  return {{0, 0},      {5, 0},      {7, 2.2},    {60, 2.2},  {61, 0.7},
          {200, 0.7},  {203, 3.0},  {900, 3.0},  {901, 1.5}, {901.5, 1.5014},
          {1000, 1.5}, {1500, 0.2}, {1501, 0.0}, {3000, 0.0}};
}

TEST(LoadCell, OutputFollowsThePathWhateverTheTimesItIsAskedAt) {
  LoadCellErrors e = errors(0.02, 0.03, 0.02, 4);
  e.tc_zero_pct = 0.01;
  e.temperature = {{0, 18}, {3000, 27}};
  LoadCell coarse(busy_profile(), e), fine(busy_profile(), e);
  double t_fine = 0;
  for (double t = 0; t <= 3000; t += 37.3) {
    for (; t_fine < t; t_fine += 0.1)
      fine.output_kg(t_fine);
    EXPECT_NEAR(coarse.output_kg(t), fine.output_kg(t), 1e-12) << "at " << t << " s";
  }
}

TEST(LoadCell, HysteresisFollowsTheLoadNotTheClock) {
  // The same path at two speeds, no creep: the same output at every load.
  auto path = [](double seconds_a_kg) {
    std::vector<WeightPoint> p{{0, 0}};
    for (double kg : {3.0, 1.0, 2.0, 0.5}) {
      const double t = p.back().t_s + std::fabs(kg - p.back().kg) * seconds_a_kg;
      p.push_back({t, kg});
    }
    return p;
  };
  const LoadCellErrors e = errors(0.01, 0.05);
  LoadCell slow(path(1000), e), fast(path(1), e);
  EXPECT_NEAR(slow.output_kg(1e5), fast.output_kg(1e5), 1e-12);
}

TEST(LoadCell, ASmallReversalShowsASmallLoop) {
  // Down from the capacity to half of it, then 1.4 g on: the output rises by nearly the 1.4 g,
  // not by the width of the loop (a tenth of the capacity moves a tenth of the way over).
  const LoadCellErrors e = errors(0, 0.05);
  const double loop = 0.05 / 100 * CAPACITY;  // at half the capacity
  LoadCell cell({{0, 0}, {10, CAPACITY}, {20, 1.5}, {30, 1.5}, {31, 1.5014}}, e);
  const double before = cell.output_kg(30);
  EXPECT_NEAR(before - 1.5, loop, 1e-12) << "on the decreasing curve";
  const double rise = cell.output_kg(40) - before;
  EXPECT_NEAR(rise, 0.0014 - loop * (1 - std::exp(-0.0014 / (0.1 * CAPACITY))), 1e-12);
  EXPECT_GT(rise, 0.0014 * 0.95);
  // And a reversal at mid-range stays inside the major loop.
  LoadCell minor({{0, 0}, {10, 1.5}, {20, 0.75}}, e);
  const double mid = minor.output_kg(20) - 0.75;
  EXPECT_GT(mid, 0);
  EXPECT_LT(mid, 0.05 / 100 * CAPACITY * 4 * 0.25 * 0.75);
}

TEST(LoadCell, TheSourceTurnsTheErrorsIntoCounts) {
  LoadCellConfig c;
  c.profile = {{0, 1.5}};
  c.errors = errors(0.04, 0);
  auto source = load_cell_source(c);
  const uint32_t code = *source->convert(0, Input::A128, false);
  const int32_t counts = static_cast<int32_t>(code << 8) >> 8;
  // 1.5 kg and 0.04 % of 3 kg at half the capacity, through -96650 counts per kg.
  EXPECT_NEAR(counts, (1.5 + 0.0012) * -96650.0, 1);
}

}  // namespace
}  // namespace pondus::model
