/*
 * Judges a recorded weighing session against an accuracy class, for one given scale interval e or
 * for each e the class allows. evaluate_class first works out, in kg, the figures that do not
 * depend on e, and stores them in the Evaluation and in a Shared struct. judge then runs eight
 * tests for each e, each dividing those figures by e and comparing them with a limit. The figures
 * must come first, and in order: weighing_errors reads the hold that hold_figures found. The
 * remaining public functions turn the stored verdicts into text and calculate no test again.
 */
#include "tools/pondus-log/class_evaluation.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "tools/pondus-log/normal_range.h"

namespace pondus::log {
namespace {

// The format must take exactly one double. Text beyond 95 characters is cut.
std::string format(const char* f, double v) {
  char text[96];
  std::snprintf(text, sizeof text, f, v);
  return text;
}

std::string in_e(double v) {
  return format("%.2f e", v);
}

std::string signed_e(double v) {
  return format("%+.2f e", v);
}

// Takes kg but prints signed grams: 0.0125 gives "+12.5 g".
std::string grams(double kg) {
  return format("%+.3g g", kg * 1000);
}

// n is a quotient of two doubles, so 2999.9999999 must still print as 3000. Anything further than
// 1e-6 from a whole number keeps six significant digits.
std::string count_text(double n) {
  return std::fabs(n - std::round(n)) < 1e-6 ? format("%.0f", n) : format("%.6g", n);
}

std::string way(bool increasing) {
  return increasing ? "increasing" : "decreasing";
}

// Empty means within SAME_LOAD_KG of nothing, not exactly 0, so a load that small is treated as
// the empty cell everywhere below.
bool is_zero(const PlanStep& s) {
  return s.kg <= SAME_LOAD_KG;
}

// The mean raw count of some readings.
double mean_raw(const Figures& f, const std::vector<size_t>& samples) {
  double sum = 0;
  for (size_t i : samples)
    sum += f.samples[i].raw;
  // Needs at least one index: an empty list gives 0 / 0, a NaN that would spread into the figures.
  return sum / static_cast<double>(samples.size());
}

double mean_x(const Figures& f, const std::vector<size_t>& samples) {
  double sum = 0;
  for (size_t i : samples)
    sum += f.samples[i].x;
  return sum / static_cast<double>(samples.size());
}

// What every e shares: the steps' errors in kg, the hold, the zero's figures.
struct Shared {
  // The references borrow from evaluate_class, so a Shared must not outlive that call. A const
  // Shared still lets out be written, but the tests only read it.
  const Session& session;
  const MassCalibration& cal;
  const Plan& plan;
  const Figures& f;
  AccuracyClass cls;
  double max_kg = 0;
  double s = 0;  // counts per kg
  // Filled by weighing_errors in step order, without limits, since those depend on e.
  std::vector<StepError> errors;
  Evaluation& out;
};

void other_figures(Shared& sh) {
  const Plan& plan = sh.plan;
  const Session& ses = sh.session;
  const Figures& f = sh.f;
  Evaluation& ev = sh.out;
  const double s = sh.s, abs_s = std::fabs(s);
  // The scale factor may be negative when a load lowers the count. Noise and uncertainties divide
  // by its size so they stay positive, while differences divide by the signed value so that a
  // heavier load comes out positive.
  ev.noise_kg = ses.noise_counts / abs_s;
  // The line period: the median gap between successive readings of the stream.
  ev.line_period_s = NOMINAL_LINE_PERIOD_S;
  if (f.x_is_time && f.samples.size() > 2) {
    std::vector<double> gaps;
    for (size_t i = 1; i < f.samples.size(); ++i)
      gaps.push_back(f.samples[i].x - f.samples[i - 1].x);
    // Only the middle element has to be in its place, so a full sort is not needed. The median
    // ignores a pause in the stream: gaps of 0.1, 0.1, 0.1 and 5 s give 0.1 s. With an even count
    // it is the upper of the two middle gaps.
    std::nth_element(gaps.begin(), gaps.begin() + static_cast<std::ptrdiff_t>(gaps.size() / 2),
                     gaps.end());
    // A median of 0, from repeated times, keeps the nominal period, as the next step divides by
    // it.
    if (gaps[gaps.size() / 2] > 0) {
      ev.line_period_s = gaps[gaps.size() / 2];
      ev.line_period_measured = true;
    }
  }
  // The + 1 counts the readings at both ends of the interval: 5 s at 0.1 s a reading is 50 gaps,
  // so 51 readings. At least 2 are kept because a range needs two values.
  ev.stability_readings = std::max<size_t>(
      2, static_cast<size_t>(std::lround(STABILITY_SECONDS / ev.line_period_s)) + 1);
  ev.stability_range_sigmas = normal_range_quantile(ev.stability_readings, STABILITY_SHARE);

  // Without a known tare the error stays unset, and zero_setting then reports that it could not be
  // tested.
  if (sh.cal.tare_offset && is_zero(plan.steps[0])) {
    ev.tare_error_kg = (static_cast<double>(*sh.cal.tare_offset) - ses.steps[0].raw) / s;
  }
  // The tare is a mean of TARE_CONVERSIONS readings, so its spread is the noise over the root of
  // that number. With 1.96 sd and 10 conversions it is 0.62 times the noise.
  ev.tare_spread_kg = ZERO_SPREAD_SIGMAS * ev.noise_kg / std::sqrt(TARE_CONVERSIONS);

  // The zero over time and with temperature.
  std::vector<size_t> zeros;
  for (size_t j = 0; j < plan.steps.size(); ++j)
    if (is_zero(plan.steps[j])) zeros.push_back(j);
  // A slope needs real times and at least two empty steps. Otherwise the drift stays unset and
  // evaluation_text leaves its row out.
  if (f.x_is_time && zeros.size() >= 2) {
    double mt = 0, my = 0;
    std::vector<double> t, y, u;
    for (size_t j : zeros) {
      const StepReadings& z = ses.steps[j];
      // The time of an empty step is the mean over its first z.used readings, in hours, so the
      // slope comes out in kg per hour.
      const std::vector<size_t> used(z.samples.begin(),
                                     z.samples.begin() + static_cast<std::ptrdiff_t>(z.used));
      t.push_back(mean_x(f, used) / 3600);
      y.push_back(z.raw / s);
      u.push_back(z.u_raw / abs_s);
      mt += t.back();
      my += y.back();
    }
    mt /= static_cast<double>(t.size());
    my /= static_cast<double>(t.size());
    // Least-squares line through the zeros: the slope is sty / stt. Zeros of 0, 1 and 2 g at 0, 1
    // and 2 h give 2 / 2 = 1 g/h.
    double stt = 0, sty = 0;
    for (size_t i = 0; i < t.size(); ++i) {
      stt += (t[i] - mt) * (t[i] - mt);
      sty += (t[i] - mt) * (y[i] - my);
    }
    // If all the zeros share one mean time, no slope exists and the division would be by 0.
    if (stt > 0) {
      ev.zero_drift_kg_per_hour = sty / stt;
      double var = 0;
      // The slope is a sum of the zeros weighted by (t - mt) / stt, so its variance is the sum of
      // the squared weights times u squared. With u = 1 g at 0, 1 and 2 h it is 1/4 + 0 + 1/4, or
      // 0.71 g/h after the root.
      for (size_t i = 0; i < t.size(); ++i)
        var += (t[i] - mt) * (t[i] - mt) / (stt * stt) * u[i] * u[i];
      ev.u_zero_drift_kg_per_hour = std::sqrt(var);
    }
  }
  std::optional<size_t> noted;
  for (size_t j : zeros) {
    if (!plan.steps[j].celsius) continue;
    // Each zero with a noted temperature is compared with the one noted just before it. The 0.1
    // degree minimum also keeps the divisor in zero_temperature away from 0.
    if (noted && std::fabs(*plan.steps[j].celsius - *plan.steps[*noted].celsius) >= 0.1) {
      Evaluation::ZeroTemperature zt;
      zt.from_step = *noted;
      zt.to_step = j;
      zt.from_c = *plan.steps[*noted].celsius;
      zt.to_c = *plan.steps[j].celsius;
      const StepReadings& a = ses.steps[*noted];
      const StepReadings& b = ses.steps[j];
      zt.change_kg = (b.raw - a.raw) / s;
      zt.u_kg = std::sqrt(a.u_raw * a.u_raw + b.u_raw * b.u_raw) / abs_s;
      ev.zero_temperatures.push_back(zt);
    }
    noted = j;
  }
}

// Ends with either out.hold or out.hold_missing set, not both. creep and zero_return show
// hold_missing as their reason when there is no hold.
void hold_figures(Shared& sh) {
  const Plan& plan = sh.plan;
  const Session& ses = sh.session;
  const Figures& f = sh.f;
  Evaluation& ev = sh.out;
  const double s = sh.s, abs_s = std::fabs(s);
  // The load held longest, and the empty cell after it.
  if (!creep_applies(sh.cls)) {
    ev.hold_missing = std::string("class ") + class_name(sh.cls) + " has no creep test";
    return;
  }
  if (!f.x_is_time) {
    ev.hold_missing = "the stream carries no time: give --line-period for a file, or read a --port";
    return;
  }
  std::optional<size_t> held;
  double longest = 0;
  for (size_t j = 0; j < plan.steps.size(); ++j) {
    // A step with a small added mass is not a candidate for the hold, nor is the empty cell.
    if (plan.steps[j].extra_kg || is_zero(plan.steps[j])) continue;
    const StepReadings& r = ses.steps[j];
    const double d = f.samples[r.samples.back()].x - f.samples[r.samples.front()].x;
    // The test on held lets a load with a single reading, 0 s long, be chosen, so the message
    // below can still name a load. On a tie the earlier load stays.
    if (!held || d > longest) {
      held = j;
      longest = d;
    }
  }
  if (!held || longest < CREEP_HOLD_S) {
    ev.hold_missing = held ? "the load held longest, " + mass_text(plan.steps[*held].kg) +
                                 ", stayed " + format("%.1f min", longest / 60) + " of 30 min"
                           : std::string("the plan holds no load");
    return;
  }
  HoldFigures h;
  h.step = *held;
  h.kg = plan.steps[*held].kg;
  h.held_s = longest;
  const StepReadings& r = ses.steps[*held];
  // All creep times count from the first reading of the held load.
  const double t0 = f.samples[r.samples.front()].x;
  const auto w0 = readings_between(f, r, t0, t0 + HOLD_WINDOW_S);
  // The first window starts at t0, the middle one is centred on 15 min and the last ends at 30
  // min, so a hold of exactly CREEP_HOLD_S still covers it. With a window of 60 s they would be 0
  // to 60, 870 to 930 and 1740 to 1800 s.
  const auto w15 = readings_between(f, r, t0 + CREEP_MIDPOINT_S - HOLD_WINDOW_S / 2,
                                    t0 + CREEP_MIDPOINT_S + HOLD_WINDOW_S / 2);
  const auto w30 = readings_between(f, r, t0 + CREEP_HOLD_S - HOLD_WINDOW_S, t0 + CREEP_HOLD_S);
  // A hold can be long enough and still have a gap in the stream. Without readings in a window its
  // mean would be NaN.
  if (w0.empty() || w15.empty() || w30.empty()) {
    ev.hold_missing = "the load held longest has no readings at 0, 15 or 30 min";
    return;
  }
  const double p0 = mean_raw(f, w0), p15 = mean_raw(f, w15), p30 = mean_raw(f, w30);
  h.x0 = mean_x(f, w0);
  h.x15 = mean_x(f, w15);
  h.x30 = mean_x(f, w30);
  h.creep_30_kg = (p30 - p0) / s;
  h.creep_15_30_kg = (p30 - p15) / s;
  const double noise = ses.noise_counts;
  // Uncertainty of a difference between two means: the noise times the root of 1/n0 + 1/n30. With
  // 100 readings in each window it is 0.14 times the noise.
  h.u_creep_kg =
      noise *
      std::sqrt(1.0 / static_cast<double>(w0.size()) + 1.0 / static_cast<double>(w30.size())) /
      abs_s;
  // Stops at the first hour without readings, so four entries mean that all of hours 1 to 4 were
  // seen. creep relies on this when it asks for a size of 4.
  for (double hour = 1; hour <= 4; ++hour) {
    const auto w = readings_between(f, r, t0 + hour * 3600 - HOLD_WINDOW_S, t0 + hour * 3600);
    if (w.empty()) break;
    h.hours_kg.push_back((mean_raw(f, w) - p0) / s);
  }
  // The empty cell before the load and right after it.
  std::optional<size_t> before;
  // Keeps the last empty step before the load, which need not be directly before it. The empty
  // step afterwards must follow at once, or the return to zero is not measured.
  for (size_t j = 0; j < *held; ++j)
    if (is_zero(plan.steps[j])) before = j;
  const size_t after = *held + 1;
  if (before && after < plan.steps.size() && is_zero(plan.steps[after])) {
    const StepReadings& zb = ses.steps[*before];
    const StepReadings& za = ses.steps[after];
    const double end_b = f.samples[zb.samples.back()].x;
    const double start_a = f.samples[za.samples.front()].x;
    // Takes the end of the earlier empty step and the start of the later one, the two moments
    // closest to the load, so the difference shows what the load left behind.
    const auto wb = readings_between(f, zb, end_b - HOLD_WINDOW_S, end_b);
    const auto wa = readings_between(f, za, start_a, start_a + HOLD_WINDOW_S);
    h.zero_return_kg = (mean_raw(f, wa) - mean_raw(f, wb)) / s;
    h.u_zero_return_kg =
        noise *
        std::sqrt(1.0 / static_cast<double>(wa.size()) + 1.0 / static_cast<double>(wb.size())) /
        abs_s;
    h.x_zero_before = mean_x(f, wb);
    h.x_zero_after = mean_x(f, wa);
  }
  ev.hold = h;
}

// Must run after hold_figures, because a measured zero return decides whether the step after the
// hold is left out.
void weighing_errors(Shared& sh) {
  const Plan& plan = sh.plan;
  const Session& ses = sh.session;
  const double s = sh.s, abs_s = std::fabs(s);
  // A step read while the temperature changed (between empty steps noted at different
  // temperatures, the later one included) belongs to the temperature test, the empty cell right
  // after the held load to the zero return: neither to the weighing test.
  std::vector<bool> left_out(plan.steps.size(), false);
  std::optional<size_t> previous_zero;
  for (size_t j = 0; j < plan.steps.size(); ++j) {
    std::optional<size_t> next_zero;
    // The search starts at j itself, so an empty step is its own next zero. For 0@20C, 5 kg,
    // 0@35C, 5 kg this leaves out steps 1 and 2, counted from 0, and keeps step 3, which has no
    // later zero.
    for (size_t k = j; k < plan.steps.size() && !next_zero; ++k)
      if (is_zero(plan.steps[k])) next_zero = k;
    if (previous_zero && next_zero && plan.steps[*previous_zero].celsius &&
        plan.steps[*next_zero].celsius &&
        std::fabs(*plan.steps[*previous_zero].celsius - *plan.steps[*next_zero].celsius) >= 0.1) {
      left_out[j] = true;
    }
    if (is_zero(plan.steps[j])) previous_zero = j;
  }
  // The index is within the plan: zero_return_kg is set only when a step follows the held load.
  if (sh.out.hold && sh.out.hold->zero_return_kg) left_out[sh.out.hold->step + 1] = true;
  // The weighing test's errors, each against the empty cell read last before it.
  std::optional<size_t> zero;
  for (size_t j = 0; j < plan.steps.size(); ++j) {
    // Empty steps get an entry too, measured against the empty step before them, so the weighing
    // test also sees how well the cell comes back to zero.
    if (j > 0 && !plan.steps[j].extra_kg && zero && !left_out[j]) {
      const StepReadings& a = ses.steps[j];
      const StepReadings& z = ses.steps[*zero];
      StepError e;
      e.step = j;
      e.kg = plan.steps[j].kg;
      e.increasing = a.increasing;
      // The build divides by this very scale: only the readings' noise is uncertain.
      e.error_kg = (a.raw - z.raw) / s - e.kg;
      // The load and its zero are each uncertain, so they add as squares: 3 and 4 counts make 5
      // counts.
      e.u_kg = std::sqrt(a.u_raw * a.u_raw + z.u_raw * z.u_raw) / abs_s;
      sh.errors.push_back(e);
    }
    // Updated after the error is taken, and also for steps left out. A load after a temperature
    // change is therefore read against the newest zero.
    if (is_zero(plan.steps[j])) zero = j;
  }
}

// mpe_e works in units of e, for the load as well as the limit. At e = 1 g a load of 2 kg goes in
// as 2000, and a result of 1 would come back as 0.001 kg.
double mpe_kg(AccuracyClass cls, double kg, double e) {
  return mpe_e(cls, kg / e) * e;
}

// Settles a test that passed on its figures: inconclusive when its uncertainty is too wide.
void resolve(TestResult& t, double e) {
  // Only a pass can be weakened. A failure stands however wide its uncertainty, and an untested
  // result keeps its own reason.
  if (t.outcome != Outcome::Pass) return;
  if (t.u_e > RESOLUTION_SHARE_E) {
    t.outcome = Outcome::Inconclusive;
    t.reason = "its standard uncertainty, " + in_e(t.u_e) + ", is more than e / 5 (" +
               mass_text(e * RESOLUTION_SHARE_E) + "): hold each load longer or take a larger e";
  }
}

// Copies the shared errors into the caller's list, because the limits written into them hold for
// this e only.
TestResult weighing(const Shared& sh, double e, std::vector<StepError>& errors) {
  TestResult t;
  t.name = "weighing";
  errors = sh.errors;
  if (errors.empty()) {
    t.reason = "the plan has no load after an empty cell";
    return t;
  }
  const StepError* worst = nullptr;
  // Starting at -1 lets an error of exactly 0 become the worst, so a perfect set still has a load
  // to report.
  double worst_ratio = -1, u_max = 0;
  size_t up = 0, down = 0;
  for (StepError& x : errors) {
    x.mpe_kg = mpe_kg(sh.cls, x.kg, e);
    // Loads are ranked by their share of their own limit, not by the size of the error: 0.4 e
    // against 0.5 e is worse than 0.9 e against 1.5 e.
    const double ratio = std::fabs(x.error_kg) / x.mpe_kg;
    if (ratio > worst_ratio) {
      worst_ratio = ratio;
      worst = &x;
    }
    // The largest uncertainty of all the loads is used, which need not be that of the worst load.
    u_max = std::max(u_max, x.u_kg);
    (x.increasing ? up : down)++;
  }
  t.value_e = worst->error_kg / e;
  t.limit_e = worst->mpe_kg / e;
  t.u_e = u_max / e;
  t.figure = std::to_string(up) + " increasing and " + std::to_string(down) +
             " decreasing loads; the worst " + signed_e(t.value_e) + " (" + grams(worst->error_kg) +
             ") at " + mass_text(worst->kg) + " " + way(worst->increasing) + ", limit " +
             in_e(t.limit_e);
  if (worst_ratio > 1) {
    t.outcome = Outcome::Fail;
    t.reason = "at " + mass_text(worst->kg) + " " + way(worst->increasing) + ": " +
               signed_e(t.value_e) + " against +-" + in_e(t.limit_e) + ", " +
               in_e(std::fabs(t.value_e) - t.limit_e) + " over";
    return t;
  }
  t.outcome = Outcome::Pass;
  // Checked after the failure, since an error over the limit at a smaller load already decides.
  // The tolerance absorbs rounding: at 30 kg it is 0.03 g.
  if (sh.plan.max_kg() < sh.max_kg * (1 - 1e-6)) {
    t.outcome = Outcome::Inconclusive;
    t.reason = "the plan goes up to " + mass_text(sh.plan.max_kg()) + ", not to Max " +
               mass_text(sh.max_kg);
    return t;
  }
  resolve(t, e);
  return t;
}

TestResult repeatability(const Shared& sh, double e) {
  TestResult t;
  t.name = "repeatability";
  // A series: the same load put on the empty cell, time after time.
  std::vector<bool> done(sh.errors.size(), false);
  // The index cannot go below 0, as weighing_errors makes no entry for step 0.
  auto onto_empty = [&](const StepError& x) { return is_zero(sh.plan.steps[x.step - 1]); };
  bool any = false;
  double worst_ratio = -1;
  for (size_t i = 0; i < sh.errors.size(); ++i) {
    // Loads already counted in an earlier series are skipped, as are empty steps and loads added
    // on top of another load.
    if (done[i] || sh.errors[i].kg <= SAME_LOAD_KG || !onto_empty(sh.errors[i])) continue;
    double lo = 1e300, hi = -1e300, u = 0;
    size_t count = 0;
    for (size_t k = i; k < sh.errors.size(); ++k) {
      if (std::fabs(sh.errors[k].kg - sh.errors[i].kg) > SAME_LOAD_KG) continue;
      if (!onto_empty(sh.errors[k])) continue;
      done[k] = true;
      lo = std::min(lo, sh.errors[k].error_kg);
      hi = std::max(hi, sh.errors[k].error_kg);
      u = std::max(u, sh.errors[k].u_kg);
      ++count;
    }
    // A series that is too short is ignored here. If no series is long enough, the test stays
    // untested.
    if (count < REPEATABILITY_SERIES) continue;
    any = true;
    const double limit = mpe_kg(sh.cls, sh.errors[i].kg, e);
    const double ratio = (hi - lo) / limit;
    if (ratio > worst_ratio) {
      worst_ratio = ratio;
      t.value_e = (hi - lo) / e;
      t.limit_e = limit / e;
      // The span is a difference of two errors, each with at most the uncertainty u, hence the
      // factor root 2.
      t.u_e = std::sqrt(2.0) * u / e;
      t.figure = mass_text(sh.errors[i].kg) + " put on the empty cell " + std::to_string(count) +
                 " times: the errors span " + in_e(t.value_e) + " (" +
                 format("%.3g g", (hi - lo) * 1000) + "), limit " + in_e(t.limit_e);
      // Written for the worst series even when it is within the limit, and cleared below once the
      // test is known to pass.
      t.reason = "at " + mass_text(sh.errors[i].kg) + ": " + in_e(t.value_e) + " against " +
                 in_e(t.limit_e) + ", " + in_e(t.value_e - t.limit_e) + " over";
    }
  }
  if (!any) {
    t.reason = "no load is put on the empty cell " + std::to_string(REPEATABILITY_SERIES) +
               " times or more";
    return t;
  }
  t.outcome = worst_ratio > 1 ? Outcome::Fail : Outcome::Pass;
  if (t.outcome == Outcome::Pass) t.reason.clear();
  resolve(t, e);
  return t;
}

TestResult discrimination(const Shared& sh, double e) {
  TestResult t;
  t.name = "discrimination";
  // The small factor keeps an e equal to the limit from being ruled out by rounding.
  if (e < DISCRIMINATION_MIN_D_KG * (1 - 1e-9)) {
    t.applies = false;
    t.reason = "applies where e is 5 mg or more";
    return t;
  }
  const Plan& plan = sh.plan;
  const Session& ses = sh.session;
  // Doubles as the mark for "no such step found", which is tested for after the loop.
  double worst = 1e300;
  for (size_t j = 1; j < plan.steps.size(); ++j) {
    if (!plan.steps[j].extra_kg) continue;
    const double extra = *plan.steps[j].extra_kg;
    const StepReadings& a = ses.steps[j - 1];
    const StepReadings& b = ses.steps[j];
    const double rise = (b.raw - a.raw) / sh.s;
    // The rise is scaled as if exactly 1.4 e had been added. With 2 g added at e = 1 g, a rise of
    // 1.8 g counts as 1.8 * 1.4 / 2 = 1.26 e.
    const double scaled = rise * DISCRIMINATION_EXTRA_E * e / extra;  // for 1.4 e
    if (scaled / e < worst) {
      worst = scaled / e;
      t.value_e = worst;
      t.limit_e = DISCRIMINATION_RISE_E;
      // The same scaling applied to the uncertainty; e cancels out, so the result is already in
      // units of e.
      t.u_e = std::sqrt(a.u_raw * a.u_raw + b.u_raw * b.u_raw) / std::fabs(sh.s) *
              DISCRIMINATION_EXTRA_E / extra;
      const double share = extra / e;
      t.figure = "at " + mass_text(plan.steps[j - 1].kg) + ": " + mass_text(extra) +
                 " more raised the reading " + grams(rise) + ", " + in_e(worst) + " for " +
                 in_e(DISCRIMINATION_EXTRA_E) +
                 (std::fabs(share / DISCRIMINATION_EXTRA_E - 1) > 0.1
                      ? " (the added mass is " + in_e(share) + ": its rise scaled to 1.4 e)"
                      : std::string()) +
                 ", needs at least " + in_e(t.limit_e);
      t.reason = "at " + mass_text(plan.steps[j - 1].kg) + ": " + in_e(worst) + " for 1.4 e, " +
                 in_e(t.limit_e - worst) + " short";
    }
  }
  if (worst == 1e300) {
    t.reason = "the plan adds no small mass (a step +1.4e, such as +1.4g at e = 1 g)";
    return t;
  }
  // Unlike the other tests, a larger value is better here, and the smallest scaled rise decides.
  t.outcome = worst < DISCRIMINATION_RISE_E ? Outcome::Fail : Outcome::Pass;
  if (t.outcome == Outcome::Pass) t.reason.clear();
  resolve(t, e);
  return t;
}

TestResult creep(const Shared& sh, double e) {
  TestResult t;
  t.name = "creep";
  const Evaluation& ev = sh.out;
  if (!creep_applies(sh.cls)) {
    t.applies = false;
    t.reason = ev.hold_missing;
    return t;
  }
  if (!ev.hold) {
    t.reason = ev.hold_missing;
    return t;
  }
  const HoldFigures& h = *ev.hold;
  const double c30 = h.creep_30_kg / e, c15 = h.creep_15_30_kg / e;
  t.value_e = c30;
  t.limit_e = CREEP_30_MIN_E;
  t.u_e = h.u_creep_kg / e;
  t.figure = mass_text(h.kg) + " held " + format("%.0f min", h.held_s / 60) + ": " + signed_e(c30) +
             " (" + grams(h.creep_30_kg) + ") over 30 min, limit " + in_e(CREEP_30_MIN_E) + "; " +
             signed_e(c15) + " from 15 to 30 min, limit " + in_e(CREEP_15_30_MIN_E);
  // First way to pass: both the 30 min creep and the part from 15 to 30 min are within their
  // limits. Their signs do not matter.
  const bool a = std::fabs(c30) <= CREEP_30_MIN_E && std::fabs(c15) <= CREEP_15_30_MIN_E;
  if (a) {
    t.outcome = Outcome::Pass;
  } else if (h.held_s >= CREEP_LONG_HOLD_S && h.hours_kg.size() == 4) {
    // (b): within the permissible error at every hour of 4.
    const double limit = mpe_kg(sh.cls, h.kg, e);
    // Second way to pass, tried only when the first one fails and the hold is long enough: the
    // largest hourly change from the start is compared with the permissible error at this load.
    double worst = 0;
    for (double v : h.hours_kg)
      worst = std::max(worst, std::fabs(v));
    t.figure += "; over 4 h at most " + in_e(worst / e) + ", limit " + in_e(limit / e);
    t.outcome = worst <= limit ? Outcome::Pass : Outcome::Fail;
    if (t.outcome == Outcome::Fail) {
      t.reason = "over 4 h " + in_e(worst / e) + " against " + in_e(limit / e) + ", " +
                 in_e((worst - limit) / e) + " over";
    }
  } else {
    // Without a full 4 h the failure stands. The reason names the 30 min figure if that is over,
    // otherwise the one from 15 to 30 min.
    t.outcome = Outcome::Fail;
    t.reason = std::fabs(c30) > CREEP_30_MIN_E
                   ? signed_e(c30) + " over 30 min against " + in_e(CREEP_30_MIN_E) + ", " +
                         in_e(std::fabs(c30) - CREEP_30_MIN_E) + " over"
                   : signed_e(c15) + " from 15 to 30 min against " + in_e(CREEP_15_30_MIN_E) +
                         ", " + in_e(std::fabs(c15) - CREEP_15_30_MIN_E) + " over";
    t.reason += " (a 4 h hold within the permissible error would settle it)";
  }
  // A pass at a load well under Max proves too little and becomes inconclusive, while a failure at
  // that load is kept.
  if (t.outcome == Outcome::Pass && h.kg < CREEP_NEAR_MAX * sh.max_kg) {
    t.outcome = Outcome::Inconclusive;
    t.reason = "the load held, " + mass_text(h.kg) + ", is less than 0.9 Max (" +
               mass_text(CREEP_NEAR_MAX * sh.max_kg) + ")";
  }
  resolve(t, e);
  return t;
}

TestResult zero_return(const Shared& sh, double e) {
  TestResult t;
  t.name = "zero return";
  const Evaluation& ev = sh.out;
  if (!creep_applies(sh.cls)) {
    t.applies = false;
    t.reason = ev.hold_missing;
    return t;
  }
  if (!ev.hold) {
    t.reason = ev.hold_missing;
    return t;
  }
  const HoldFigures& h = *ev.hold;
  if (!h.zero_return_kg) {
    // Steps count from 0 inside and from 1 in the text.
    t.reason = "the held load (step " + std::to_string(h.step + 1) +
               ") is not followed by the empty cell, or has none before it";
    return t;
  }
  t.value_e = *h.zero_return_kg / e;
  t.limit_e = ZERO_RETURN_E;
  t.u_e = *h.u_zero_return_kg / e;
  t.figure = "after " + format("%.0f min", h.held_s / 60) + " at " + mass_text(h.kg) + ": " +
             signed_e(t.value_e) + " (" + grams(*h.zero_return_kg) + "), limit " +
             in_e(ZERO_RETURN_E);
  t.outcome = std::fabs(t.value_e) <= ZERO_RETURN_E ? Outcome::Pass : Outcome::Fail;
  if (t.outcome == Outcome::Fail) {
    t.reason = signed_e(t.value_e) + " against " + in_e(ZERO_RETURN_E) + ", " +
               in_e(std::fabs(t.value_e) - ZERO_RETURN_E) + " over";
  }
  if (t.outcome == Outcome::Pass && h.kg < CREEP_NEAR_MAX * sh.max_kg) {
    t.outcome = Outcome::Inconclusive;
    t.reason = "the load held, " + mass_text(h.kg) + ", is less than 0.9 Max";
  }
  resolve(t, e);
  return t;
}

TestResult zero_setting(const Shared& sh, double e) {
  TestResult t;
  t.name = "zero setting";
  const Evaluation& ev = sh.out;
  if (!ev.tare_error_kg) {
    t.reason =
        "the stream does not start at power-up with the empty cell (its tare is unknown "
        "or the plan starts with a load)";
    return t;
  }
  const double err = *ev.tare_error_kg / e, spread = ev.tare_spread_kg / e;
  t.limit_e = ZERO_SETTING_E;
  // Reports the larger of the measured tare error and the expected spread. The error keeps its
  // sign; the spread has none.
  t.value_e = std::fabs(err) > spread ? err : spread;
  t.u_e = sh.session.steps[0].u_raw / std::fabs(sh.s) / e;
  t.figure = "the power-up tare read the empty cell " + signed_e(err) + " (" +
             grams(*ev.tare_error_kg) + ") off; from one power-up to the next it spreads +-" +
             in_e(spread) + " (1.96 sd of 10 conversions); limit " + in_e(ZERO_SETTING_E);
  // The measured error is checked first, so it gives the reason when both are over the limit.
  if (std::fabs(err) > ZERO_SETTING_E) {
    t.outcome = Outcome::Fail;
    t.reason =
        "the tare " + signed_e(err) + " off, " + in_e(std::fabs(err) - ZERO_SETTING_E) + " over";
  } else if (spread > ZERO_SETTING_E) {
    t.outcome = Outcome::Fail;
    t.reason = "the tare spreads +-" + in_e(spread) + " from one power-up to the next, " +
               in_e(spread - ZERO_SETTING_E) + " over";
  } else {
    t.outcome = Outcome::Pass;
  }
  resolve(t, e);
  return t;
}

TestResult stability(const Shared& sh, double e) {
  TestResult t;
  t.name = "stability";
  const Evaluation& ev = sh.out;
  // The expected range is a number of sigmas times the noise: a factor of 5 at 0.1 g of noise
  // gives 0.5 g. No uncertainty is worked out for it, so resolve is not called.
  const double span = ev.stability_range_sigmas * ev.noise_kg;
  t.value_e = span / e;
  t.limit_e = STABILITY_E;
  t.figure = "noise " + format("%.3g g sd", ev.noise_kg * 1000) + ": 95 % of 5 s of readings (" +
             std::to_string(ev.stability_readings) + ") lie within " +
             format("%.3g g", span * 1000) + " = " + in_e(t.value_e) + ", limit " +
             in_e(STABILITY_E);
  t.outcome = t.value_e <= STABILITY_E ? Outcome::Pass : Outcome::Fail;
  if (t.outcome == Outcome::Fail) {
    t.reason = in_e(t.value_e) + " against " + in_e(STABILITY_E) + ", " +
               in_e(t.value_e - STABILITY_E) + " over";
  }
  return t;
}

TestResult zero_temperature(const Shared& sh, double e) {
  TestResult t;
  t.name = "temperature on zero";
  const Evaluation& ev = sh.out;
  if (ev.zero_temperatures.empty()) {
    t.reason = "no two empty steps noted at different temperatures (a step such as 0@35C)";
    return t;
  }
  const double per = zero_temperature_kelvin(sh.cls);
  double worst = -1;
  for (const Evaluation::ZeroTemperature& z : ev.zero_temperatures) {
    const double dt = std::fabs(z.to_c - z.from_c);
    // Scales the change to the class's temperature step. For instance, 0.6 g over 15 K with a step
    // of 5 K is 0.2 g, or 0.2 e at e = 1 g. The direction of the change does not count.
    const double rate = std::fabs(z.change_kg) / dt * per / e;
    if (rate > worst) {
      worst = rate;
      t.value_e = rate;
      t.limit_e = 1.0;
      t.u_e = z.u_kg / dt * per / e;
      t.figure = "from " + format("%g C", z.from_c) + " to " + format("%g C", z.to_c) + ": " +
                 grams(z.change_kg) + ", " + in_e(rate) + " per " + format("%g K", per) +
                 ", limit 1 e";
      t.reason = in_e(rate) + " per " + format("%g K", per) + " from " + format("%g C", z.from_c) +
                 " to " + format("%g C", z.to_c) + ", " + in_e(rate - 1.0) + " over";
    }
  }
  t.outcome = worst > 1.0 ? Outcome::Fail : Outcome::Pass;
  if (t.outcome == Outcome::Pass) t.reason.clear();
  resolve(t, e);
  return t;
}

ClassVerdict judge(const Shared& sh, double e) {
  ClassVerdict v;
  v.e_kg = e;
  v.max_kg = sh.max_kg;
  v.n = sh.max_kg / e;
  // weighing must stay first: the verdict below reads it as tests[0].
  v.tests.push_back(weighing(sh, e, v.errors));
  v.tests.push_back(repeatability(sh, e));
  v.tests.push_back(discrimination(sh, e));
  v.tests.push_back(creep(sh, e));
  v.tests.push_back(zero_return(sh, e));
  v.tests.push_back(zero_setting(sh, e));
  v.tests.push_back(stability(sh, e));
  v.tests.push_back(zero_temperature(sh, e));
  const std::string what = std::string("class ") + class_name(sh.cls) +
                           " at n = " + count_text(v.n) + " divisions (Max " +
                           mass_text(sh.max_kg) + ", e = " + mass_text(e) + ")";
  std::string fails, unsure, missing;
  for (const TestResult& t : v.tests) {
    auto add = [&](std::string& list, const std::string& item) {
      list += (list.empty() ? "" : "; ") + item;
    };
    if (t.outcome == Outcome::Fail) add(fails, t.name + ": " + t.reason);
    if (t.outcome == Outcome::Inconclusive) add(unsure, t.name + ": " + t.reason);
    // A test that does not apply to the class is not listed as missing.
    if (t.outcome == Outcome::NotTested && t.applies) {
      missing += (missing.empty() ? "" : ", ") + t.name;
    }
  }
  // Other tests may be missing and the class still be met, as the verdict then names them. The
  // weighing test itself must have passed.
  v.meets = fails.empty() && unsure.empty() && v.tests[0].outcome == Outcome::Pass;
  if (!fails.empty()) {
    v.verdict = "does not meet " + what + ": " + fails;
  } else if (!v.meets) {
    // With nothing inconclusive, the only way to get here is a weighing test that was not carried
    // out, so its reason is given.
    v.verdict = "cannot tell whether it meets " + what + ": " +
                (unsure.empty() ? "weighing: " + v.tests[0].reason : unsure);
  } else {
    v.verdict = "meets " + what;
    if (!missing.empty()) v.verdict += " in the tests the stream holds; not in it: " + missing;
  }
  return v;
}

}  // namespace

const char* outcome_name(Outcome o) {
  switch (o) {
    case Outcome::Pass:
      return "passes";
    case Outcome::Fail:
      return "FAILS";
    case Outcome::Inconclusive:
      return "inconclusive";
    case Outcome::NotTested:
      return "not in the stream";
  }
  return "?";
}

// Needs a plan with at least one step. On an error it returns early with no candidates, which the
// text functions rely on.
Evaluation evaluate_class(const Session& session, const MassCalibration& calibration,
                          const Plan& plan, const Figures& figures,
                          const EvaluationOptions& options) {
  Evaluation ev;
  ev.cls = options.cls;
  ev.best_asked = !options.e_kg;
  if (!calibration.error.empty()) {
    ev.error = calibration.error;
    return ev;
  }
  if (!is_zero(plan.steps[0])) {
    ev.error =
        "the plan starts with a load: the errors are read against the empty cell, so the "
        "first step is 0";
    return ev;
  }
  // The fields are filled by position, so their order in Shared matters. The last one binds to ev,
  // so what the figure functions write lands in the returned result.
  Shared sh{session, calibration, plan, figures, options.cls, 0, calibration.counts_per_kg, {}, ev};
  // Without a stated Max the heaviest load of the plan stands in for it, and the weighing test
  // then cannot fall short of Max.
  sh.max_kg = options.max_kg.value_or(plan.max_kg());
  other_figures(sh);
  hold_figures(sh);
  weighing_errors(sh);
  std::vector<double> es;
  if (options.e_kg) {
    es.push_back(*options.e_kg);
  } else {
    es = allowed_e(options.cls, sh.max_kg);
    if (es.empty()) {
      ev.error = std::string("class ") + class_name(options.cls) + " allows no e for Max " +
                 mass_text(sh.max_kg) + " (n = Max / e must lie within its limits)";
      return ev;
    }
  }
  for (double e : es) {
    ev.candidates.push_back(judge(sh, e));
    // The first e that meets the class is chosen, so the "smallest e" in the text depends on
    // allowed_e listing them in rising order. The loop goes on because evaluation_text shows every
    // candidate.
    if (ev.candidates.back().meets && !ev.chosen) ev.chosen = ev.candidates.size() - 1;
  }
  // An e given by the caller is shown whether or not it meets the class.
  if (options.e_kg) ev.chosen = 0;
  return ev;
}

// The pointer leads into ev and is valid only while ev lives and its candidates are unchanged. If
// none was chosen it gives the last candidate; after an error, null.
const ClassVerdict* shown_candidate(const Evaluation& ev) {
  if (ev.candidates.empty()) return nullptr;
  return &ev.candidates[ev.chosen.value_or(ev.candidates.size() - 1)];
}

std::string evaluation_verdict(const Evaluation& ev) {
  if (!ev.error.empty()) return ev.error;
  // Without an error there is at least one candidate, so back() here and the dereference below
  // have something to read.
  if (ev.best_asked && !ev.chosen) {
    const ClassVerdict& last = ev.candidates.back();
    return std::string("no e meets class ") + class_name(ev.cls) + " for Max " +
           mass_text(last.max_kg) + "; at the largest, " + last.verdict;
  }
  return shown_candidate(ev)->verdict;
}

std::string evaluation_text(const Evaluation& ev) {
  if (!ev.error.empty()) return "class evaluation failed: " + ev.error + "\n";
  std::string out;
  auto row = [&](const std::string& name, const std::string& value) {
    // A row longer than the buffer is cut and loses its line break too. The verdict line is added
    // directly and has no such limit.
    char line[600];
    std::snprintf(line, sizeof line, "  %-22s %s\n", name.c_str(), value.c_str());
    out += line;
  };
  if (ev.best_asked) {
    out += std::string("the smallest e for class ") + class_name(ev.cls) + "\n";
    for (const ClassVerdict& v : ev.candidates) {
      std::string failing;
      for (const TestResult& t : v.tests) {
        if (t.outcome == Outcome::Fail || t.outcome == Outcome::Inconclusive) {
          failing += (failing.empty() ? "" : ", ") + t.name +
                     (t.outcome == Outcome::Inconclusive ? " (inconclusive)" : "");
        }
      }
      row("e = " + mass_text(v.e_kg) + ", n = " + count_text(v.n),
          v.meets ? "meets" : "does not: " + failing);
    }
  }
  const ClassVerdict& v = *shown_candidate(ev);
  out += std::string("class ") + class_name(ev.cls) + " at n = " + count_text(v.n) + " (Max " +
         mass_text(v.max_kg) + ", e = " + mass_text(v.e_kg) + ")\n";
  for (const TestResult& t : v.tests) {
    std::string value = std::string(outcome_name(t.outcome));
    if (!t.figure.empty()) value += ": " + t.figure;
    // A passing test shows its figure only.
    if (t.outcome != Outcome::Pass && !t.reason.empty()) {
      value += (t.figure.empty() ? ": " : "; ") + t.reason;
    }
    row(t.name, value);
  }
  row("time", ev.line_period_measured
                  ? format("%.4g s a reading, from the stream", ev.line_period_s)
                  : format("none in the stream: %.2g s a reading taken for the 5 s of readings",
                           ev.line_period_s));
  // The drift and its uncertainty are set together, so testing one is enough. It is shown for
  // information and plays no part in the verdict.
  if (ev.zero_drift_kg_per_hour) {
    row("zero over time", format("%+.3g g/h", *ev.zero_drift_kg_per_hour * 1000) +
                              format(" +- %.2g", *ev.u_zero_drift_kg_per_hour * 1000) + " (" +
                              format("%+.2f e/h", *ev.zero_drift_kg_per_hour / v.e_kg) +
                              ") over the empty steps; no limit of its own");
  }
  out += "verdict: " + evaluation_verdict(ev) + "\n";
  return out;
}

}  // namespace pondus::log
