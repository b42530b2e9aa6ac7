// The bench session over many seeds: does each figure of the multi-mass calibration and the class
// evaluation lie within its stated uncertainty of the truth as often as a standard uncertainty
// should (about 95 % within 2, all but a few in 10^4 within 4), and does each cell get its
// verdict whatever the noise draws? A program that prints the figures, not a test: the sessions
// come straight from the load cell model (tests/tools/pondus-log/model_session.h), as the tests'
// do.
//
//   build/host-release/bench/pondus_bench_session_sweep [SEEDS]     (default 200)
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "model/load_cell.h"
#include "tests/tools/pondus-log/model_session.h"
#include "tools/pondus-log/class_evaluation.h"
#include "tools/pondus-log/mass_calibration.h"
#include "tools/pondus-log/plan.h"
#include "tools/pondus-log/session.h"

namespace {

namespace model = pondus::model;
constexpr double G = 1e-3;

// One figure's errors over the seeds, each divided by its own stated uncertainty. An honest
// standard uncertainty gives a mean near 0 and a standard deviation near 1.
struct Z {
  std::vector<double> z;
  void add(double measured, double truth, double u) {
    // A value without a positive uncertainty is left out, which also keeps the division defined.
    if (u > 0) z.push_back((measured - truth) / u);
  }
};

std::vector<model_session::Step> cycle_steps() {
  std::vector<model_session::Step> steps;
  for (double kg : {0.0, 0.5, 1.0, 1.5, 2.0, 2.5, 3.0, 2.5, 2.0, 1.5, 1.0, 0.5, 0.0})
    steps.push_back({kg, 9});
  return steps;
}

// The model's deviation shape scaled to a peak of 1: zero at 0 and 3 kg, 1 at 1.5 kg. At 1 kg, u
// is 1/3 and the result 4 x 1/3 x 2/3 = 0.89.
double bow(double kg) {
  const double u = kg / 3;
  return 4 * u * (1 - u);
}

// Every stage's result is kept, because evaluate_class needs the session, calibration, plan and
// figures of the same run together.
struct Run {
  pondus::log::Figures figures;
  pondus::log::Plan plan;
  pondus::log::Session session;
  pondus::log::MassCalibration cal;
};

// Takes one simulated session through the whole chain, each stage feeding the next: records,
// figures, steps matched to the plan, calibration. The caller must check cal.error before using
// the calibration.
Run run(const model_session::Session& s, const model::LoadCellErrors& e, double noise,
        uint64_t seed, const char* plan) {
  Run r;
  const auto records = model_session::records(s, e, -96650, noise, seed);
  pondus::log::FigureOptions o;
  o.line_period_s = model_session::LINE_PERIOD_S;
  r.figures = pondus::log::compute_figures(records, o);
  pondus::log::parse_plan(plan, "", r.plan);
  r.session = pondus::log::find_steps(r.figures, r.plan);
  r.cal = pondus::log::calibrate_masses(r.session, r.plan, r.figures);
  return r;
}

}  // namespace

int main(int argc, char** argv) {
  const int seeds = argc > 1 ? std::atoi(argv[1]) : 200;
  std::map<std::string, Z> figures;
  std::map<std::string, int> verdicts, refused;
  const model_session::Session cycle = model_session::session(cycle_steps());
  // Must name the same masses in the same order as cycle_steps.
  const char* const cycle_plan = "0,0.5,1,1.5,2,2.5,3,2.5,2,1.5,1,0.5,0";
  const model_session::Session hold = model_session::session({{0, 20}, {3, 1860}, {0, 60}});

  // The five runs of a seed draw their noise from seed, +1000, +2000, +3000 and +4000. Up to 1000
  // seeds these ranges stay apart; beyond that, runs of different kinds share noise seeds.
  for (int seed = 1; seed <= seeds; ++seed) {
    // The calibration: a bowed and looped cell over the cycle.
    model::LoadCellErrors bowed;
    bowed.capacity_kg = 3;
    bowed.nonlinearity_pct = 0.03;
    bowed.hysteresis_pct = 0.02;
    Run c = run(cycle, bowed, 30, static_cast<uint64_t>(seed), cycle_plan);
    if (!c.cal.error.empty()) {
      ++refused["calibration"];
      // Leaves the whole seed, so the verdict rows below can add up to fewer than the seeds asked
      // for.
      continue;
    }
    // The truth follows from the cell set above: 0.03 % of 3 kg is 0.0009 kg at the peak, and 0.02
    // % is 0.0006 kg for the hysteresis. Change the constants together with the capacity or the
    // percentages.
    for (const auto& x : c.cal.nonlinearity)
      figures["non-linearity"].add(x.value_kg, 0.0009 * bow(x.kg), x.u_kg);
    for (const auto& x : c.cal.hysteresis)
      figures["hysteresis"].add(x.value_kg, 0.0006 * bow(x.kg), x.u_kg);
    model::LoadCellErrors ideal;
    Run straight = run(cycle, ideal, 40, static_cast<uint64_t>(seed) + 1000, cycle_plan);
    if (straight.cal.error.empty()) {
      figures["counts per kg (ideal cell)"].add(straight.cal.counts_per_kg, -96650,
                                                straight.cal.u_counts_per_kg);
    }

    // The creep and zero return of a cell at rest, against the model's own output.
    model::LoadCellErrors creeping;
    creeping.creep_pct = 0.02;
    creeping.creep_minutes = 5;
    Run h = run(hold, creeping, 10, static_cast<uint64_t>(seed) + 2000, "0,3,0");
    pondus::log::EvaluationOptions o;
    o.e_kg = 1 * G;
    const pondus::log::Evaluation ev =
        pondus::log::evaluate_class(h.session, h.cal, h.plan, h.figures, o);
    if (!ev.error.empty() || !ev.hold) {
      ++refused["creep session"];
    } else {
      // The cell's noise-free output at reading position x. Each call builds a new cell, so no
      // state carries over between the two times of a difference, whichever is evaluated first.
      auto out = [&](double x) {
        model::LoadCell cell(hold.profile, creeping);
        return cell.output_kg(model_session::reading_time(x));
      };
      const auto& hf = *ev.hold;
      figures["creep over 30 min"].add(hf.creep_30_kg, out(hf.x30) - out(hf.x0), hf.u_creep_kg);
      figures["creep 15 to 30 min"].add(hf.creep_15_30_kg, out(hf.x30) - out(hf.x15),
                                        hf.u_creep_kg);
      // The zero return is optional; its uncertainty is dereferenced on the strength of this one
      // check.
      if (hf.zero_return_kg) {
        figures["zero return"].add(*hf.zero_return_kg, out(hf.x_zero_after) - out(hf.x_zero_before),
                                   *hf.u_zero_return_kg);
      }
      const auto& v = ev.candidates[0];
      // The label is plain text and must be kept in step with o.e_kg and the candidate chosen. A
      // verdict that depends on the noise shows up as two rows for the same cell.
      verdicts[std::string("creeping cell (0.02 %): ") + (v.meets ? "meets" : "does not meet") +
               " class III at e = 1 g"]++;
    }

    // Verdicts over the cycle: a clean cell at e = 2 g and a bowed one at e = 1 g.
    model::LoadCellErrors clean;
    clean.capacity_kg = 3;
    clean.nonlinearity_pct = 0.005;
    Run a = run(cycle, clean, 20, static_cast<uint64_t>(seed) + 3000, cycle_plan);
    // The options object is shared by the three evaluations, so e_kg has to be set again before
    // each.
    o.e_kg = 2 * G;
    const auto va = pondus::log::evaluate_class(a.session, a.cal, a.plan, a.figures, o);
    if (!va.error.empty()) {
      ++refused["clean cycle"];
    } else {
      verdicts[std::string("clean cell, noise 20: ") +
               (va.candidates[0].meets ? "meets" : "does not meet") + " class III at e = 2 g"]++;
    }
    model::LoadCellErrors bent;
    bent.capacity_kg = 3;
    // A peak of 0.05 % of 3 kg is 1.5 g, or 1.5 e at e = 1 g; the clean cell's 0.005 % is 0.15 g,
    // under a tenth of its e.
    bent.nonlinearity_pct = 0.05;
    Run b = run(cycle, bent, 10, static_cast<uint64_t>(seed) + 4000, cycle_plan);
    o.e_kg = 1 * G;
    const auto vb = pondus::log::evaluate_class(b.session, b.cal, b.plan, b.figures, o);
    if (!vb.error.empty()) {
      ++refused["bowed cycle"];
    } else {
      verdicts[std::string("bowed cell (0.05 %): ") +
               (vb.candidates[0].meets ? "meets" : "does not meet") + " class III at e = 1 g"]++;
    }
  }

  std::printf("%d seeds\n\n", seeds);
  std::printf("| figure | values | mean z | sd of z | within 2 u | within 4 u | largest |z| |\n");
  std::printf("|---|---|---|---|---|---|---|\n");
  for (const auto& [name, z] : figures) {
    double mean = 0, ss = 0, largest = 0;
    size_t two = 0, four = 0;
    for (double v : z.z) {
      mean += v;
      largest = std::max(largest, std::fabs(v));
      // The comparison adds 0 or 1. A z of -1.5 counts in both columns, a z of 3 only within 4.
      two += std::fabs(v) <= 2;
      four += std::fabs(v) <= 4;
    }
    mean /= static_cast<double>(z.z.size());
    // A second pass, since the squared deviations need the finished mean; the sum is then divided
    // by n - 1.
    for (double v : z.z)
      ss += (v - mean) * (v - mean);
    std::printf("| %s | %zu | %+.2f | %.2f | %.1f %% | %.2f %% | %.2f |\n", name.c_str(),
                z.z.size(), mean, std::sqrt(ss / static_cast<double>(z.z.size() - 1)),
                100.0 * static_cast<double>(two) / static_cast<double>(z.z.size()),
                100.0 * static_cast<double>(four) / static_cast<double>(z.z.size()), largest);
  }
  std::printf("\n| verdict | seeds |\n|---|---|\n");
  for (const auto& [name, n] : verdicts)
    std::printf("| %s | %d |\n", name.c_str(), n);
  // A kind of session that was never refused has no entry, and so no row.
  for (const auto& [name, n] : refused)
    std::printf("| %s refused | %d |\n", name.c_str(), n);
  return 0;
}
