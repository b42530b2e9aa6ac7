// The bench session in pondus-log: the plan as a person writes it, its steps found in a stream,
// the multi-mass calibration of simulated cells against the non-linearity, hysteresis and
// scale they were given, the class evaluation's figures against the load cell model's own
// output, and the verdicts for cells that meet class III and cells that do not.
//
// Every figure is held to its truth within four of its stated standard uncertainties: a correct
// tool fails a case with odds below 1 in 10^4 for a random seed.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <future>
#include <set>
#include <sstream>

#include "model/load_cell.h"
#include "tests/support/program.h"
#include "tests/tools/pondus-log/model_session.h"
#include "tools/pondus-log/bench.h"
#include "tools/pondus-log/class_evaluation.h"
#include "tools/pondus-log/console_log.h"
#include "tools/pondus-log/error_plot.h"
#include "tools/pondus-log/mass_calibration.h"
#include "tools/pondus-log/plan.h"
#include "tools/pondus-log/session.h"

namespace {

namespace model = pondus::model;
using pondus::log::Figures;
using pondus::log::Plan;
using pondus::test::ProgramRun;
using pondus::test::run_program;

constexpr double G = 1e-3;
constexpr double K = 4;  // standard uncertainties a figure may lie off its truth

Plan plan_of(const std::string& text) {
  Plan p;
  EXPECT_EQ(pondus::log::parse_plan(text, "", p), "") << text;
  return p;
}

TEST(Plan, StepsAreReadAsWritten) {
  struct Step {
    double kg;
    std::optional<double> extra, celsius;
  };
  struct Case {
    const char* text;
    std::vector<Step> steps;
  };
  const Case cases[] = {
      {"0,1,2", {{0, {}, {}}, {1, {}, {}}, {2, {}, {}}}},
      {" 0 , 500g,1.5kg , 2e0 ", {{0, {}, {}}, {0.5, {}, {}}, {1.5, {}, {}}, {2, {}, {}}}},
      {"0,1,+1.4g,1", {{0, {}, {}}, {1, {}, {}}, {1.0014, 0.0014, {}}, {1, {}, {}}}},
      {"0@20C, 3 ,0@-5.5C", {{0, {}, 20}, {3, {}, {}}, {0, {}, -5.5}}},
      {"# a plan\n0\n1   # one kg\n\n2,3\r\n",
       {{0, {}, {}}, {1, {}, {}}, {2, {}, {}}, {3, {}, {}}}},
      {"0,\n1", {{0, {}, {}}, {1, {}, {}}}},
  };
  for (const Case& c : cases) {
    const Plan p = plan_of(c.text);
    ASSERT_EQ(p.steps.size(), c.steps.size()) << c.text;
    for (size_t i = 0; i < p.steps.size(); ++i) {
      EXPECT_NEAR(p.steps[i].kg, c.steps[i].kg, 1e-12) << c.text << " step " << i + 1;
      EXPECT_EQ(p.steps[i].extra_kg.has_value(), c.steps[i].extra.has_value()) << c.text;
      if (c.steps[i].extra) {
        EXPECT_NEAR(*p.steps[i].extra_kg, *c.steps[i].extra, 1e-12);
      }
      EXPECT_EQ(p.steps[i].celsius, c.steps[i].celsius) << c.text;
    }
  }
}

TEST(Plan, RefusalsNameTheStep) {
  std::string long_plan;
  for (int i = 0; i <= 1000; ++i)
    long_plan += (i ? "," : "") + std::to_string(i % 2);
  struct Case {
    std::string text;
    std::vector<const char*> says;
  };
  const Case cases[] = {
      {"0,,1", {"step 2", "empty"}},
      {"0,1,", {"step 3", "empty"}},
      {"0,1,1", {"step 3 \"1\"", "the load of the step before"}},
      {"0,1kg,1000g", {"step 3", "the load of the step before"}},
      {"+1g,2", {"step 1", "no load before it"}},
      {"0,-1", {"step 2", "below zero"}},
      {"0,+0g", {"step 2", "adds no mass"}},
      {"0,1lb", {"step 2 \"1lb\"", "not a mass"}},
      {"0@20F,1", {"step 1", "degrees Celsius"}},
      {"0@300C,1", {"step 1", "-100 to 200"}},
      {"0,1e7", {"step 2", "out of range"}},
      {"1", {"at least two steps"}},
      {long_plan, {"step 1001", "at most 1000"}},
  };
  for (const Case& c : cases) {
    Plan p;
    const std::string e = pondus::log::parse_plan(c.text, "", p);
    for (const char* part : c.says)
      EXPECT_NE(e.find(part), std::string::npos) << c.text.substr(0, 40) << ": " << e;
  }
  // In a file, the line too.
  const std::string path = testing::TempDir() + "pondus_plan_" + std::to_string(::getpid());
  std::ofstream(path) << "0\n\n# the loads\n1,x\n";
  Plan p;
  const std::string e = pondus::log::load_plan_file(path, p);
  std::filesystem::remove(path);
  EXPECT_NE(e.find(path + ":4: step 3 \"x\""), std::string::npos) << e;
}

// --- the steps in a stream ---

Figures figures_of(const std::vector<pondus::log::Record>& records) {
  pondus::log::FigureOptions o;
  o.line_period_s = model_session::LINE_PERIOD_S;
  return pondus::log::compute_figures(records, o);
}

double time_of(const Figures& f, size_t sample) {
  return model_session::reading_time(f.samples[sample].x);
}

TEST(Session, StepsInOrderAStrayLoadLeftOutAnAddedMassFoundInsideItsLevel) {
  // 1.6 kg rests on the cell for 6 s between 1 and 2 kg, which the plan does not say; 1.4 g
  // on 2 kg moves the counts by 135, well inside the threshold of noise 40.
  const auto session =
      model_session::session({{0, 12}, {1, 12}, {1.6, 6}, {2, 12}, {2.0014, 12}, {0, 12}});
  const double added_from = 12 + 12 + 6 + 12 + 3, added_to = added_from + 1;
  const auto records = model_session::records(session, {}, -96650, 40, 11);
  const Figures f = figures_of(records);
  const Plan plan = plan_of("0,1,2,+1.4g,0");
  const pondus::log::Session s = pondus::log::find_steps(f, plan);
  ASSERT_EQ(s.error, "");
  ASSERT_EQ(s.steps.size(), 5u);
  size_t left_out = 0;
  for (const pondus::log::Level& l : s.levels) {
    if (l.matched) continue;
    ++left_out;
    EXPECT_NEAR((l.mean_raw - model_session::ZERO) / -96650, 1.6, 0.001);
  }
  EXPECT_EQ(left_out, 1u);
  EXPECT_TRUE(s.steps[3].cut);
  for (size_t i : s.steps[2].samples)
    EXPECT_LE(time_of(f, i), added_to) << "2 kg: reading " << f.samples[i].reading;
  for (size_t i : s.steps[3].samples)
    EXPECT_GE(time_of(f, i), added_from) << "2.0014 kg: reading " << f.samples[i].reading;
  for (size_t j = 0; j < plan.steps.size(); ++j) {
    const double want = model_session::ZERO - 96650 * plan.steps[j].kg;
    EXPECT_NEAR(s.steps[j].raw, want, K * s.steps[j].u_raw) << "step " << j + 1;
    EXPECT_EQ(s.steps[j].increasing, j != 4) << "step " << j + 1;
  }
}

TEST(Session, AHeldLoadKeepsTheReadingsItsStretchesLeaveOut) {
  // 3 kg creeping 1.5 g over half an hour: the cutter, which follows straight lines, leaves its
  // first minutes out and cuts the rest where it bends.
  model::LoadCellErrors creeping;
  creeping.creep_pct = 0.05;
  const auto records = model_session::records(model_session::session({{0, 20}, {3, 1860}, {0, 60}}),
                                              creeping, -96650, 10, 5);
  const Figures f = figures_of(records);
  // The load is on from 21 s (reading 99) to 1881 s (reading 9399).
  const size_t first = 99, last = 9399;
  size_t held_in_stretches = 0;
  for (const pondus::log::Stretch& st : f.stretches) {
    if (st.first >= first && st.last <= last) held_in_stretches += st.count;
  }
  ASSERT_LT(held_in_stretches + 500, last - first + 1) << "the stretches hold nearly all of it";
  const pondus::log::Session s = pondus::log::find_steps(f, plan_of("0,3,0"));
  ASSERT_EQ(s.error, "");
  const std::vector<size_t>& held = s.steps[1].samples;
  EXPECT_EQ(held.front(), first + pondus::log::EDGE_READINGS);
  EXPECT_EQ(held.back(), last - pondus::log::EDGE_READINGS);
  EXPECT_EQ(held.size(), last - first + 1 - 2 * pondus::log::EDGE_READINGS);
}

TEST(Session, AStreamThatDoesNotFollowThePlanIsRefused) {
  const auto four = model_session::records(
      model_session::session({{0, 12}, {1, 12}, {2, 12}, {0, 12}}), {}, -96650, 40, 4);
  const auto flat = model_session::records(model_session::session({{0, 30}}), {}, -96650, 40, 4);
  struct Case {
    const char* what;
    const std::vector<pondus::log::Record>& records;
    const char* plan;
    const char* says;
  };
  const Case cases[] = {
      {"a step too many", four, "0,1,2,3,0", "too few for the plan's 5 steps"},
      {"a load that is not there", four, "0,1,5,0", "does not follow the plan"},
      {"nothing put on", flat, "0,1", "1 settled level(s)"},
  };
  for (const Case& c : cases) {
    const pondus::log::Session s = pondus::log::find_steps(figures_of(c.records), plan_of(c.plan));
    EXPECT_NE(s.error.find(c.says), std::string::npos) << c.what << ": " << s.error;
  }
}

// --- the multi-mass calibration of simulated cells ---

ProgramRun sim(const std::string& args) {
  return run_program(PONDUS_SIM_EXE, args);
}

// A cycle from zero to 3 kg in half kilograms and back, each load held 8 s, as pondus-sim's
// --weight profile.
const char* const CYCLE_PLAN = "0,0.5,1,1.5,2,2.5,3,2.5,2,1.5,1,0.5,0";
std::string cycle_profile(double* seconds) {
  std::string p;
  double t = 0;
  bool first = true;
  for (double kg : {0.0, 0.5, 1.0, 1.5, 2.0, 2.5, 3.0, 2.5, 2.0, 1.5, 1.0, 0.5, 0.0}) {
    char point[80];
    if (first) {
      std::snprintf(point, sizeof point, "%g@0s,%g@8s", kg, kg);
      t = 8;
    } else {
      std::snprintf(point, sizeof point, ",%g@%gs,%g@%gs", kg, t + 1, kg, t + 9);
      t += 9;
    }
    p += point;
    first = false;
  }
  *seconds = t;
  return p;
}

// The datasheet's bow, 4 u (1 - u), of a 3 kg cell.
double bow(double kg) {
  const double u = kg / 3;
  return 4 * u * (1 - u);
}

TEST(MultiMassCalibration, SimulatedCellsShowTheScaleBowAndLoopTheyWereGiven) {
  struct Case {
    const char* what;
    std::string args;
    double counts_per_kg, nonlinearity_pct, hysteresis_pct;
  };
  const Case cases[] = {
      {"an ideal cell", "--counts-per-kg -80000 --noise 40 --seed 5", -80000, 0, 0},
      {"a bowed cell", "--capacity 3 --nonlinearity 0.05 --noise 20 --seed 6", -96650, 0.05, 0},
      {"a cell with a loop", "--capacity 3 --hysteresis 0.04 --noise 20 --seed 7", -96650, 0, 0.04},
      {"both, wired the other way",
       "--counts-per-kg 120000 --capacity 3 --nonlinearity -0.03 --hysteresis 0.02 --noise 30 "
       "--seed 8",
       120000, -0.03, 0.02},
  };
  double seconds = 0;
  const std::string profile = cycle_profile(&seconds);
  std::vector<std::future<ProgramRun>> runs;
  for (const Case& c : cases) {
    runs.push_back(std::async(std::launch::async, [&c, &profile, seconds] {
      return sim("--weight " + profile + " --seconds " + std::to_string(seconds) + " " + c.args);
    }));
  }
  const Plan plan = plan_of(CYCLE_PLAN);
  for (size_t k = 0; k < std::size(cases); ++k) {
    const Case& c = cases[k];
    SCOPED_TRACE(c.what);
    const ProgramRun run = runs[k].get();
    ASSERT_EQ(run.status, 0) << run.err;
    const auto records = pondus::log::decode(run.out);
    const Figures f = pondus::log::compute_figures(records, {});
    const pondus::log::Session s = pondus::log::find_steps(f, plan);
    ASSERT_EQ(s.error, "");
    const pondus::log::MassCalibration cal = pondus::log::calibrate_masses(s, plan, f);
    ASSERT_EQ(cal.error, "");
    // The bow on the way up and the loop, load by load, against the figures given.
    const double n = c.nonlinearity_pct / 100 * 3, h = c.hysteresis_pct / 100 * 3;
    ASSERT_EQ(cal.nonlinearity.size(), 5u);
    for (const pondus::log::LoadFigure& x : cal.nonlinearity)
      EXPECT_NEAR(x.value_kg, n * bow(x.kg), K * x.u_kg) << "non-linearity at " << x.kg;
    ASSERT_EQ(cal.hysteresis.size(), 5u);
    for (const pondus::log::LoadFigure& x : cal.hysteresis)
      EXPECT_NEAR(x.value_kg, h * bow(x.kg), K * x.u_kg) << "hysteresis at " << x.kg;
    // The scale: the straight line's slope through the cell's true outputs.
    double mx = 0, my = 0;
    std::vector<double> out;
    for (size_t j = 0; j < plan.steps.size(); ++j) {
      const double kg = plan.steps[j].kg;
      out.push_back(kg + n * bow(kg) + (s.steps[j].increasing ? 0 : h * bow(kg)));
      mx += kg;
      my += out.back();
    }
    mx /= 13;
    my /= 13;
    double sxx = 0, sxy = 0;
    for (size_t j = 0; j < plan.steps.size(); ++j) {
      sxx += (plan.steps[j].kg - mx) * (plan.steps[j].kg - mx);
      sxy += (plan.steps[j].kg - mx) * (out[j] - my);
    }
    EXPECT_NEAR(cal.counts_per_kg, c.counts_per_kg * sxy / sxx, K * cal.u_counts_per_kg);
    if (n == 0 && h == 0) {
      // A straight cell leaves residuals of its noise alone.
      EXPECT_LT(cal.birge_ratio, 2.0);
      EXPECT_NEAR(cal.u_counts_per_kg, 40 / std::sqrt(30 * sxx), 0.3 * cal.u_counts_per_kg);
    }
    char build[64];
    std::snprintf(build, sizeof build, "-DPONDUS_SCALE=%.1f", cal.counts_per_kg);
    const std::string text = pondus::log::mass_calibration_text(cal, s, plan, f, -96650.0F);
    EXPECT_NE(text.find(build), std::string::npos) << text;
  }
}

// --- the class evaluation ---

struct Evaluated {
  std::vector<pondus::log::Record> records;
  Figures figures;
  Plan plan;
  pondus::log::Session session;
  pondus::log::MassCalibration calibration;
};

Evaluated evaluated(const model_session::Session& session, const model::LoadCellErrors& errors,
                    double noise, uint64_t seed, const std::string& plan) {
  Evaluated ev;
  ev.records = model_session::records(session, errors, -96650, noise, seed);
  ev.figures = figures_of(ev.records);
  ev.plan = plan_of(plan);
  ev.session = pondus::log::find_steps(ev.figures, ev.plan);
  EXPECT_EQ(ev.session.error, "");
  ev.calibration = pondus::log::calibrate_masses(ev.session, ev.plan, ev.figures);
  return ev;
}

pondus::log::Evaluation at(const Evaluated& ev, std::optional<double> e_kg) {
  pondus::log::EvaluationOptions o;
  o.e_kg = e_kg;
  return pondus::log::evaluate_class(ev.session, ev.calibration, ev.plan, ev.figures, o);
}

std::set<std::string> failing(const pondus::log::ClassVerdict& v) {
  std::set<std::string> out;
  for (const pondus::log::TestResult& t : v.tests)
    if (t.outcome == pondus::log::Outcome::Fail) out.insert(t.name);
  return out;
}

// The full session of a class III cell at e = 1 g: a weighing cycle with a discrimination step
// at 1 kg, 3 kg put on the empty cell three times, the zero read at 20 C and, after 1.5 kg
// while the cell warms to 30 C, at 30 C; then 3 kg held 31 minutes and the empty cell again.
const char* const FULL_PLAN =
    "0@20C,0.5,1,+1.4g,1.5,2,2.5,3,2.5,2,1.5,1,0.5,0,3,0,3,0@20C,1.5,0@30C,3,0";
model_session::Session full_session() {
  std::vector<model_session::Step> steps;
  for (double kg : {0.0, 0.5, 1.0, 1.0014, 1.5, 2.0, 2.5, 3.0, 2.5, 2.0, 1.5, 1.0, 0.5, 0.0, 3.0,
                    0.0, 3.0, 0.0})
    steps.push_back({kg, 9});
  steps.push_back({1.5, 30});
  steps.push_back({0, 9});
  steps.push_back({3, 1860});
  steps.push_back({0, 60});
  return model_session::session(steps);
}
// The warming: 20 C until 1.5 kg has been on 5 s, 30 C 10 s later.
std::vector<model::TemperaturePoint> warming() {
  const double on = 18 * 9 + 17 * model_session::RAMP_S + model_session::RAMP_S + 5;
  return {{0, 20}, {on, 20}, {on + 10, 30}};
}

model::LoadCellErrors class_iii_cell() {
  model::LoadCellErrors e;
  e.capacity_kg = 3;
  e.nonlinearity_pct = 0.01;
  e.hysteresis_pct = 0.01;
  e.creep_pct = 0.01;
  e.creep_minutes = 5;
  e.tc_zero_pct = 0.005;
  e.temperature = warming();
  return e;
}

TEST(ClassEvaluation, FiguresAgreeWithTheModelsOwnOutput) {
  const model_session::Session session = full_session();
  const model::LoadCellErrors errors = class_iii_cell();
  const Evaluated ev = evaluated(session, errors, 10, 21, FULL_PLAN);
  ASSERT_EQ(ev.calibration.error, "");
  const pondus::log::Evaluation result = at(ev, 1 * G);
  ASSERT_EQ(result.error, "");
  // The noise-free output at a reading's time, and a step's mean over the readings it used.
  model::LoadCell cell(session.profile, errors);
  std::vector<double> truth_at;  // per sample: the output in kg
  for (const pondus::log::Sample& s : ev.figures.samples)
    truth_at.push_back(cell.output_kg(model_session::reading_time(s.x)));
  auto step_truth = [&](size_t j) {
    const pondus::log::StepReadings& s = ev.session.steps[j];
    double sum = 0;
    for (size_t i = 0; i < s.used; ++i)
      sum += truth_at[s.samples[i]];
    return sum / static_cast<double>(s.used);
  };
  auto output = [&](double x) {
    model::LoadCell fresh(session.profile, errors);
    return fresh.output_kg(model_session::reading_time(x));
  };

  // The weighing test's errors, step by step, against the output's own through the scale the
  // build is adjusted with. Left out: the added mass, the steps while the cell warmed (1.5 kg
  // and the zero at 30 C) and the empty cell after the held load.
  const pondus::log::ClassVerdict& v = result.candidates.at(0);
  const double adjust = -96650 / ev.calibration.counts_per_kg;
  std::optional<size_t> zero;
  std::vector<size_t> checked;
  for (size_t j = 0; j < ev.plan.steps.size(); ++j) {
    for (const pondus::log::StepError& x : v.errors) {
      if (x.step != j) continue;
      const double truth = (step_truth(j) - step_truth(*zero)) * adjust - x.kg;
      EXPECT_NEAR(x.error_kg, truth, K * x.u_kg) << "step " << j + 1;
      checked.push_back(j + 1);
    }
    if (ev.plan.steps[j].kg == 0) zero = j;
  }
  const std::vector<size_t> weighed = {2, 3, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 21};
  EXPECT_EQ(checked, weighed);
  // Creep over the held load's first 30 minutes and from 15 to 30, and the zero's return.
  ASSERT_TRUE(result.hold.has_value()) << result.hold_missing;
  const pondus::log::HoldFigures& h = *result.hold;
  EXPECT_EQ(h.step, 20u);
  EXPECT_NEAR(h.creep_30_kg, output(h.x30) - output(h.x0), K * h.u_creep_kg);
  EXPECT_NEAR(h.creep_15_30_kg, output(h.x30) - output(h.x15), K * h.u_creep_kg);
  ASSERT_TRUE(h.zero_return_kg.has_value());
  EXPECT_NEAR(*h.zero_return_kg, output(h.x_zero_after) - output(h.x_zero_before),
              K * *h.u_zero_return_kg);
  // The zero from 20 C to 30 C: 0.005 % of 3 kg per 10 K is 0.15 g.
  ASSERT_EQ(result.zero_temperatures.size(), 1u);
  const auto& zt = result.zero_temperatures[0];
  EXPECT_NEAR(zt.change_kg, step_truth(zt.to_step) - step_truth(zt.from_step), K * zt.u_kg);
  EXPECT_NEAR(zt.change_kg, 0.00015, K * zt.u_kg + 0.00002);
  // The power-up tare (ten conversions) against the first empty step (30 readings): both the
  // empty cell, apart by their noise alone.
  ASSERT_TRUE(result.tare_error_kg.has_value());
  EXPECT_NEAR(*result.tare_error_kg, step_truth(0), K * 10 * std::sqrt(0.1 + 1.0 / 30) / 96650);
}

TEST(ClassEvaluation, AClassIIICellMeetsItAtThreeThousandDivisions) {
  const Evaluated ev = evaluated(full_session(), class_iii_cell(), 10, 21, FULL_PLAN);
  const pondus::log::Evaluation given = at(ev, 1 * G);
  ASSERT_EQ(given.error, "");
  const pondus::log::ClassVerdict& v = given.candidates.at(0);
  for (const pondus::log::TestResult& t : v.tests)
    EXPECT_EQ(t.outcome, pondus::log::Outcome::Pass) << t.name << ": " << t.figure << t.reason;
  EXPECT_EQ(v.verdict, "meets class III at n = 3000 divisions (Max 3 kg, e = 1 g)");
  // Asked for the best e: 1 g, the 0.5 g below it fails.
  const pondus::log::Evaluation best = at(ev, std::nullopt);
  ASSERT_TRUE(best.chosen.has_value());
  EXPECT_NEAR(best.candidates[*best.chosen].e_kg, 1 * G, 1e-12);
  ASSERT_GT(*best.chosen, 0u);
  const pondus::log::ClassVerdict& finer = best.candidates[*best.chosen - 1];
  EXPECT_NEAR(finer.e_kg, 0.5 * G, 1e-12);
  EXPECT_EQ(failing(finer).count("stability"), 1u) << finer.verdict;
  EXPECT_EQ(finer.verdict.find("does not meet class III at n = 6000 divisions"), 0u)
      << finer.verdict;
}

TEST(ClassEvaluation, CellsThatDoNotMeetClassIIISayWhichTestFailsAndByHowMuch) {
  auto cell = [](double nonlinearity, double creep, double tc_zero) {
    model::LoadCellErrors e;
    e.capacity_kg = 3;
    e.nonlinearity_pct = nonlinearity;
    e.creep_pct = creep;
    e.tc_zero_pct = tc_zero;
    if (tc_zero != 0) e.temperature = warming();
    return e;
  };
  // Short sessions where the hold is not what fails: the cycle alone, the zero at two
  // temperatures; the creeping cell gets the full session.
  const char* const SHORT_PLAN = "0@20C,0.5,1,1.5,2,2.5,3,2.5,2,1.5,1,0.5,0,3,0,3,0@20C,1.5,0@30C";
  std::vector<model_session::Step> steps;
  for (double kg :
       {0.0, 0.5, 1.0, 1.5, 2.0, 2.5, 3.0, 2.5, 2.0, 1.5, 1.0, 0.5, 0.0, 3.0, 0.0, 3.0, 0.0})
    steps.push_back({kg, 9});
  steps.front().hold_s = 9 + 9 + model_session::RAMP_S;  // as long as the full plan's first two
  steps.push_back({1.5, 30});
  steps.push_back({0, 9});
  const model_session::Session short_session = model_session::session(steps);
  // A load held on a cell at rest: the creep figure as its datasheet means it.
  const model_session::Session hold = model_session::session({{0, 20}, {3, 1860}, {0, 60}});
  struct Case {
    const char* what;
    model::LoadCellErrors errors;
    double noise;
    const model_session::Session& session;
    const char* plan;
    std::set<std::string> fails;
    std::vector<const char*> says;
  };
  const Case cases[] = {
      {"a bowed cell",
       cell(0.05, 0, 0),
       10,
       short_session,
       SHORT_PLAN,
       {"weighing"},
       {"weighing: at ", " over"}},
      {"a noisy cell",
       cell(0, 0, 0),
       50,
       short_session,
       SHORT_PLAN,
       {"stability", "zero setting"},
       {"stability: 2.", "zero setting: the tare spreads"}},
      {"a creeping cell",
       cell(0, 0.05, 0),
       10,
       hold,
       "0,3,0",
       {"creep", "zero return"},
       {"creep: +1.", "over 30 min against 0.50 e", "zero return: +1."}},
      {"a zero that follows the temperature",
       cell(0, 0, 0.1),
       10,
       short_session,
       SHORT_PLAN,
       {"temperature on zero"},
       {"temperature on zero: 1.5"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Evaluated ev = evaluated(c.session, c.errors, c.noise, 31, c.plan);
    const pondus::log::Evaluation result = at(ev, 1 * G);
    ASSERT_EQ(result.error, "");
    const pondus::log::ClassVerdict& v = result.candidates.at(0);
    EXPECT_FALSE(v.meets);
    EXPECT_EQ(failing(v), c.fails);
    EXPECT_EQ(v.verdict.find("does not meet class III at n = 3000 divisions (Max 3 kg, e = 1 g): "),
              0u)
        << v.verdict;
    for (const char* part : c.says)
      EXPECT_NE(v.verdict.find(part), std::string::npos) << part << " in " << v.verdict;
    if (result.hold) {
      // 0.05 % of 3 kg over 30 min from rest, less the creep before the first readings (a
      // few seconds of a 5 min time constant).
      EXPECT_NEAR(result.hold->creep_30_kg, 0.0015, 0.0015 * 0.06 + K * result.hold->u_creep_kg);
    }
  }
}

// --- the command line, end to end ---

class Scratch {
 public:
  Scratch() {
    char name[] = "/tmp/pondus-bench-test-XXXXXX";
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

ProgramRun log_tool(const std::string& args) {
  return run_program(PONDUS_LOG_EXE, args);
}

TEST(BenchCommandLine, ABowedCellsVerdictTableAndPicture) {
  double seconds = 0;
  const std::string profile = cycle_profile(&seconds);
  const ProgramRun run = sim("--weight " + profile + " --seconds " + std::to_string(seconds) +
                             " --capacity 3 --nonlinearity 0.05 --noise 10 --seed 2");
  ASSERT_EQ(run.status, 0) << run.err;
  Scratch dir;
  const std::string stream = dir.write("s.txt", run.out);
  const ProgramRun l = log_tool(stream + " --plan " + CYCLE_PLAN + " --e 1g --plan-csv " +
                                dir.file("steps.csv") + " --error-plot " + dir.file("errors.png"));
  ASSERT_EQ(l.status, 0) << l.err;
  EXPECT_NE(l.out.find("\nverdict: does not meet class III at n = 3000 divisions (Max 3 kg, e = "
                       "1 g): weighing: at "),
            std::string::npos)
      << l.out;
  EXPECT_NE(l.out.find("non-linearity          +1.5"), std::string::npos) << l.out;
  // One row a step; the errors of the weighing test where it has one.
  std::istringstream csv(Scratch::read(dir.file("steps.csv")));
  std::string header, row;
  std::getline(csv, header);
  EXPECT_EQ(header.rfind(",error_e,mpe_e"), header.size() - 14) << header;
  size_t rows = 0, with_error = 0;
  while (std::getline(csv, row)) {
    ++rows;
    if (row.back() != ',') ++with_error;
  }
  EXPECT_EQ(rows, 13u);
  EXPECT_EQ(with_error, 12u);
  const std::string png = Scratch::read(dir.file("errors.png"));
  ASSERT_GT(png.size(), 1000u);
  EXPECT_EQ(png.substr(1, 3), "PNG");
}

TEST(BenchCommandLine, BadOptionsAreRefusedBeforeTheStreamIsRead) {
  Scratch dir;
  const std::string stream = dir.write("s.txt", "");
  struct Case {
    std::string args;
    const char* says;
  };
  const Case cases[] = {
      {"--class III", "--class needs --plan or --plan-file"},
      {"--error-plot " + dir.file("e.png"), "--error-plot needs --plan"},
      {"--plan 0,1 --calibrate 1", "--calibrate cannot be combined with a plan"},
      {"--plan 0,1 --plan-file " + stream, "exclude each other"},
      {"--plan 0,1 --class IV", "--class: \"IV\" is not a class"},
      {"--plan 0,1 --e 0.05g", "--e: class III takes e of 0.1 g to 2 g or 5 g or more"},
      {"--plan 0,200 --e 1g", "Max 200 kg / 1 g is 200000"},
      {"--plan 0,1 --max 0.001", "allows no e for Max 1 g"},
      {"--plan 0,1 --e heavy", "--e: \"heavy\" is not a mass"},
      {"--plan 0,1,1", "--plan: step 3"},
      {"--plan-file " + dir.file("missing"), "--plan-file: cannot read"},
      {"--plan 0,1 --error-plot " + stream, "--error-plot"},
      {"--plan 0,1 --plan-csv " + dir.file("x.png") + " --error-plot " + dir.file("x.png"),
       "--error-plot"},
  };
  for (const Case& c : cases) {
    const ProgramRun r = log_tool(stream + " " + c.args);
    EXPECT_EQ(r.status, 2) << c.args;
    EXPECT_EQ(r.out, "") << c.args;
    EXPECT_NE(r.err.find(c.says), std::string::npos) << c.args << ": " << r.err;
  }
  // A stream the plan does not fit fails the run, saying why.
  const ProgramRun run = sim("--weight 0@0s,0@6s,1@7s --seconds 15");
  ASSERT_EQ(run.status, 0);
  const ProgramRun r = log_tool(dir.write("one.txt", run.out) + " --plan 0,1,2,0");
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("--plan: the stream holds 2 settled levels, too few for the plan's 4 "
                       "steps"),
            std::string::npos)
      << r.err;
}

TEST(ErrorPlot, PointsAndEnvelopeWhereTheEvaluationPutsThem) {
  auto errors = model::LoadCellErrors{};
  errors.capacity_kg = 3;
  errors.hysteresis_pct = 0.03;
  const Evaluated ev =
      evaluated(model_session::session({{0, 12}, {1, 9}, {2.5, 9}, {3, 9}, {2, 9}, {0, 9}}), errors,
                10, 9, "0,1,2.5,3,2,0");
  const pondus::log::Evaluation result = at(ev, 1 * G);
  ASSERT_EQ(result.error, "");
  const std::string script = pondus::log::error_plot_script(result);
  auto block = [&](const std::string& name) {
    std::vector<std::vector<double>> rows;
    std::istringstream in(script.substr(script.find(name + " << EOD\n") + name.size() + 8));
    for (std::string line; std::getline(in, line) && line != "EOD";) {
      std::istringstream cols(line);
      std::vector<double> r;
      for (double v; cols >> v;)
        r.push_back(v);
      rows.push_back(r);
    }
    return rows;
  };
  // The envelope: 0.5 e to 500 e (0.5 kg), 1 e to 2000 e (2 kg), 1.5 e to Max.
  const std::vector<std::vector<double>> envelope = {{0, 0.5, 0}, {0.5, 0.5, 0}, {0.5, 1, 0},
                                                     {2, 1, 0},   {2, 1.5, 0},   {3, 1.5, 0}};
  EXPECT_EQ(block("$envelope"), envelope);
  const auto up = block("$up"), down = block("$down");
  const std::vector<double> up_loads = {1, 2.5, 3}, down_loads = {0, 2};
  ASSERT_EQ(up.size(), up_loads.size());
  ASSERT_EQ(down.size(), down_loads.size());
  const pondus::log::ClassVerdict& v = result.candidates[0];
  for (const pondus::log::StepError& x : v.errors) {
    const auto& rows = x.increasing ? up : down;
    const auto it = std::find_if(rows.begin(), rows.end(),
                                 [&](const std::vector<double>& r) { return r[0] == x.kg; });
    ASSERT_NE(it, rows.end()) << x.kg;
    EXPECT_NEAR((*it)[1], x.error_kg / G, 1e-4);
    EXPECT_NEAR((*it)[2], x.u_kg / G, 1e-4);
  }
  EXPECT_NE(script.find(pondus::log::evaluation_verdict(result).substr(0, 60)), std::string::npos);
}

// The simulator's own session, start to end: too long for the sanitizers (44 minutes of a
// board's time, half a minute there), so the release build runs it.
TEST(BenchCommandLine, TheSimulatedClassIIICellMeetsItThroughTheTools) {
  if (!PONDUS_HEAVY) GTEST_SKIP() << "the release build runs the full session";
  const model_session::Session s = full_session();
  std::string weight, temperature;
  for (const model::WeightPoint& p : s.profile) {
    char point[64];
    std::snprintf(point, sizeof point, "%s%.9g@%.9gs", weight.empty() ? "" : ",", p.kg, p.t_s);
    weight += point;
  }
  for (const model::TemperaturePoint& p : warming()) {
    char point[64];
    std::snprintf(point, sizeof point, "%s%g@%gs", temperature.empty() ? "" : ",", p.celsius,
                  p.t_s);
    temperature += point;
  }
  const ProgramRun run = sim("--weight " + weight + " --seconds " + std::to_string(s.seconds) +
                             " --noise 10 --seed 4 --capacity 3 --nonlinearity 0.01 --hysteresis "
                             "0.01 --creep 0.01 --tc-zero 0.005 --temperature " +
                             temperature);
  ASSERT_EQ(run.status, 0) << run.err;
  size_t lines = 0;
  for (size_t at = run.out.find("\n\r"); at != std::string::npos; at = run.out.find("\n\r", at + 1))
    ++lines;
  Scratch dir;
  const ProgramRun l = log_tool(dir.write("s.txt", run.out) + " --line-period " +
                                std::to_string(s.seconds / static_cast<double>(lines)) +
                                " --plan " + FULL_PLAN + " --class III --max 3kg --e best");
  ASSERT_EQ(l.status, 0) << l.err;
  EXPECT_NE(l.out.find("\nverdict: meets class III at n = 3000 divisions (Max 3 kg, e = 1 g)\n"),
            std::string::npos)
      << l.out;
}

}  // namespace
