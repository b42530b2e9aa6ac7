/*
 * Fits a straight line to the mean raw counts of a plan's steps and renders the outcome as a text
 * report. calibrate_masses pairs plan step j with session step j, fits the slope first, then
 * divides raw differences by that slope to express non-linearity and hysteresis in kg. A failure
 * travels in the result's error field, which mass_calibration_text checks before it uses any
 * figure. The report indexes back into the session, plan and figures, so it needs the same ones
 * the result was computed from.
 */
#include "tools/pondus-log/mass_calibration.h"

#include <cmath>
#include <cstdio>

#include "tools/pondus-log/weighing_classes.h"

namespace pondus::log {
namespace {

// The format must consume exactly one double. Output beyond 63 characters is cut off, not overrun.
std::string format(const char* f, double v) {
  char text[64];
  std::snprintf(text, sizeof text, f, v);
  return text;
}

// A figure in grams with its uncertainty: "+0.90 g +- 0.06".
std::string grams(double kg, double u_kg) {
  return format("%+.3g g", kg * 1000) + format(" +- %.2g", u_kg * 1000);
}

}  // namespace

// Magnitudes are compared, so -0.5 beats +0.3. The strict comparison keeps the earlier of two
// equal figures, and an empty list gives no index.
std::optional<size_t> largest(const std::vector<LoadFigure>& figures) {
  std::optional<size_t> at;
  for (size_t i = 0; i < figures.size(); ++i)
    if (!at || std::fabs(figures[i].value_kg) > std::fabs(figures[*at].value_kg)) at = i;
  return at;
}

// Needs session.steps to hold at least as many entries as plan.steps whenever session.error is
// empty, since both are read with the same index.
MassCalibration calibrate_masses(const Session& session, const Plan& plan, const Figures& figures) {
  MassCalibration c;
  if (!session.error.empty()) {
    c.error = session.error;
    return c;
  }
  c.tare_offset = figures.tare_offset;
  c.noise_counts = session.noise_counts;
  const size_t m = plan.steps.size();
  for (size_t j = 0; j < m; ++j) {
    CalibrationPoint p;
    p.kg = plan.steps[j].kg;
    p.increasing = session.steps[j].increasing;
    p.raw = session.steps[j].raw;
    p.u_raw = session.steps[j].u_raw;
    c.points.push_back(p);
  }

  // Least squares, each step the same weight.
  const double n = static_cast<double>(m);
  double mx = 0, my = 0;
  for (const CalibrationPoint& p : c.points) {
    mx += p.kg;
    my += p.raw;
  }
  // With no steps this divides zero by zero, but the sums below then stay 0 and the sxx test
  // returns the error before the means are used.
  mx /= n;
  my /= n;
  double sxx = 0, sxy = 0;
  // Loads of 0, 1 and 2 kg reading 100, 300 and 500 counts have means 1 and 300, so sxx is 2 and
  // sxy is 400: the slope is 200 counts per kg and the zero is 300 - 200 * 1 = 100.
  for (const CalibrationPoint& p : c.points) {
    sxx += (p.kg - mx) * (p.kg - mx);
    sxy += (p.kg - mx) * (p.raw - my);
  }
  // sxx is 0 when every step has the same load, and sxy is 0 when the fitted line is flat. Both
  // must stop here, because sxx and the slope are divisors from here on.
  if (sxx <= 0 || sxy == 0) {
    c.error = "the steps carry no load to fit a scale to";
    return c;
  }
  c.counts_per_kg = sxy / sxx;
  c.zero_raw = my - c.counts_per_kg * mx;
  double var_s = 0, var_z = 0, chi2 = 0, rss = 0;
  for (CalibrationPoint& p : c.points) {
    p.residual = p.raw - (c.zero_raw + c.counts_per_kg * p.kg);
    // Slope and zero are both weighted sums of the raw means; ws and wz are one step's weights in
    // them, so the variances add as weight squared times u_raw squared. For loads 0, 1 and 2 kg,
    // ws is -0.5, 0, 0.5 and wz is 5/6, 1/3, -1/6.
    const double ws = (p.kg - mx) / sxx;
    const double wz = 1 / n - mx * ws;
    var_s += ws * ws * p.u_raw * p.u_raw;
    var_z += wz * wz * p.u_raw * p.u_raw;
    rss += p.residual * p.residual;
    // A step with no noise estimate would divide by zero, so it is left out of chi2 but still
    // counts in rss.
    if (p.u_raw > 0) chi2 += p.residual * p.residual / (p.u_raw * p.u_raw);
  }
  c.u_counts_per_kg = std::sqrt(var_s);
  c.u_zero_raw = std::sqrt(var_z);
  // A line through two points leaves no degrees of freedom and n - 2 would be 0, so the residual
  // figures then keep their zero defaults.
  if (m > 2) {
    // The residuals' own spread, where it is wider than the noise's (a curve, a loop).
    const double s2 = rss / (n - 2);
    c.residual_sd_kg = std::sqrt(s2) / std::fabs(c.counts_per_kg);
    c.birge_ratio = chi2 > 0 ? std::sqrt(chi2 / (n - 2)) : 0;
    double zz = 0;
    for (const CalibrationPoint& p : c.points) {
      const double wz = 1 / n - mx * (p.kg - mx) / sxx;
      zz += wz * wz;
    }
    // Taking the larger value means that residuals smaller than the noise predicts never shrink
    // the stated uncertainty.
    c.u_counts_per_kg = std::max(c.u_counts_per_kg, std::sqrt(s2 / sxx));
    c.u_zero_raw = std::max(c.u_zero_raw, std::sqrt(s2 * zz));
  }

  const double s = c.counts_per_kg;
  // The first run of increasing loads against the line through its ends.
  size_t top = 0;
  // An equal or smaller load ends the run: for 0, 1, 2, 1 kg, top is 2 and the span is 2 kg.
  // Reading steps[top] is valid because an empty plan has already returned.
  while (top + 1 < m && plan.steps[top + 1].kg > plan.steps[top].kg)
    ++top;
  c.span_kg = plan.steps[top].kg;
  // At least one step must lie between the ends. The strict increase also guarantees that b.kg -
  // a.kg is above zero.
  if (top >= 2) {
    const CalibrationPoint& a = c.points[0];
    const CalibrationPoint& b = c.points[top];
    for (size_t j = 1; j < top; ++j) {
      const CalibrationPoint& p = c.points[j];
      // f is how far the load lies between the ends. With ends of 100 counts at 0 kg and 500 at 2
      // kg, a 1 kg step has f = 0.5 and a line value of 300; reading 304 at a slope of 200, it is
      // off by +0.02 kg. The ends' own noise enters u in the shares 1 - f and f.
      const double f = (p.kg - a.kg) / (b.kg - a.kg);
      const double line = a.raw + f * (b.raw - a.raw);
      const double u = std::sqrt(p.u_raw * p.u_raw + (1 - f) * (1 - f) * a.u_raw * a.u_raw +
                                 f * f * b.u_raw * b.u_raw);
      c.nonlinearity.push_back({p.kg, (p.raw - line) / s, u / std::fabs(s)});
    }
  }
  // Decreasing minus increasing, load by load, in the order the loads first come.
  std::vector<bool> done(m, false);
  for (size_t j = 0; j < m; ++j) {
    if (done[j] || plan.steps[j].kg <= SAME_LOAD_KG) continue;
    double up = 0, down = 0, u_up = 0, u_down = 0;
    size_t n_up = 0, n_down = 0;
    for (size_t i = j; i < m; ++i) {
      // Plan loads are floating point, so they match within a tolerance, measured from the group's
      // first step.
      if (std::fabs(plan.steps[i].kg - plan.steps[j].kg) > SAME_LOAD_KG) continue;
      done[i] = true;
      const CalibrationPoint& p = c.points[i];
      if (p.increasing) {
        up += p.raw;
        u_up += p.u_raw * p.u_raw;
        ++n_up;
      } else {
        down += p.raw;
        u_down += p.u_raw * p.u_raw;
        ++n_down;
      }
    }
    if (n_up == 0 || n_down == 0) continue;
    const double nu = static_cast<double>(n_up), nd = static_cast<double>(n_down);
    // Dividing by the signed slope keeps the sign in terms of load even when counts fall as load
    // rises. An increasing mean of 300 and a decreasing mean of 304 at 200 counts per kg give
    // +0.02 kg.
    const double value = (down / nd - up / nu) / s;
    // The variance of a mean of n steps is the sum of their variances over n squared; the two
    // means' variances then add.
    const double u = std::sqrt(u_up / (nu * nu) + u_down / (nd * nd)) / std::fabs(s);
    c.hysteresis.push_back({plan.steps[j].kg, value, u});
  }
  return c;
}

std::string mass_calibration_text(const MassCalibration& c, const Session& session,
                                  const Plan& plan, const Figures& f, float current_scale) {
  if (!c.error.empty()) return "calibration failed: " + c.error + "\n";
  std::string out =
      "calibration over " + std::to_string(plan.steps.size()) + " steps: " + plan_text(plan) + "\n";
  out += "  step  load         way   readings (used)        mean raw count    residual\n";
  for (size_t j = 0; j < c.points.size(); ++j) {
    const CalibrationPoint& p = c.points[j];
    const StepReadings& s = session.steps[j];
    // s.samples holds indices into f.samples and must not be empty, as front and back are read
    // unchecked. The range shows the first and last reading, while the number in brackets comes
    // from s.used.
    const std::string readings = std::to_string(f.samples[s.samples.front()].reading) + " to " +
                                 std::to_string(f.samples[s.samples.back()].reading) + " (" +
                                 std::to_string(s.used) + ")";
    char line[200];
    std::snprintf(line, sizeof line, "  %4zu  %-11s  %-4s  %-21s  %10.1f +- %4.1f  %+8.3f g\n",
                  j + 1, mass_text(p.kg).c_str(),
                  plan.steps[j].extra_kg ? "add"
                  : p.increasing         ? "up"
                                         : "down",
                  readings.c_str(), p.raw, p.u_raw, p.residual / c.counts_per_kg * 1000);
    out += line;
  }
  auto row = [&](const char* name, const std::string& value) {
    char line[300];
    std::snprintf(line, sizeof line, "  %-22s %s\n", name, value.c_str());
    out += line;
  };
  row("counts per kg", format("%.1f", c.counts_per_kg) + format(" +- %.2g", c.u_counts_per_kg) +
                           format(" (the stream's scale: %.1f)", current_scale));
  std::string zero = format("%.1f", c.zero_raw) + format(" +- %.1f counts", c.u_zero_raw);
  if (c.tare_offset) zero += " (the power-up tare: " + std::to_string(*c.tare_offset) + ")";
  row("zero", zero);
  // Matches the m > 2 condition of the fit: with two steps no residual spread was computed.
  if (c.points.size() > 2) {
    row("residuals",
        format("%.3g g sd", c.residual_sd_kg * 1000) +
            (c.birge_ratio > 0 ? format(", %.2g times what the noise explains", c.birge_ratio)
                               : std::string()));
  }
  const double span = c.span_kg;
  if (const auto w = largest(c.nonlinearity)) {
    const LoadFigure& x = c.nonlinearity[*w];
    row("non-linearity", grams(x.value_kg, x.u_kg) + " at " + mass_text(x.kg) + ": " +
                             format("%.3g %%", std::fabs(x.value_kg) / span * 100) + " of " +
                             mass_text(span) + " (increasing loads against the line through " +
                             mass_text(plan.steps[0].kg) + " and " + mass_text(span) + ")");
  } else {
    row("non-linearity", "none: the plan's first increasing run has no load between its ends");
  }
  if (const auto w = largest(c.hysteresis)) {
    const LoadFigure& x = c.hysteresis[*w];
    row("hysteresis", grams(x.value_kg, x.u_kg) + " at " + mass_text(x.kg) + ": " +
                          format("%.3g %%", std::fabs(x.value_kg) / span * 100) + " of " +
                          mass_text(span) + " (decreasing minus increasing loads)");
  } else {
    row("hysteresis", "none: no load is reached both from below and from above");
  }
  // The magnitude of the slope is used here, since a standard deviation has no sign.
  row("noise",
      format("%.1f counts sd", c.noise_counts) +
          format(" (%.3g g) a reading", c.noise_counts / std::fabs(c.counts_per_kg) * 1000));
  for (const Level& level : session.levels) {
    if (level.matched) continue;
    // The level's load is read back through the fitted line: with a zero of 100 and 200 counts per
    // kg, a mean of 500 shows as 2 kg.
    row("left out",
        "the settled level at readings " + std::to_string(f.samples[level.first].reading) + " to " +
            std::to_string(f.samples[level.last].reading) + " (" +
            mass_text((level.mean_raw - c.zero_raw) / c.counts_per_kg) + "): not in the plan");
  }
  out += "build an image for this cell:\n";
  // The scale goes out with its sign, rounded to one decimal.
  out += "  cmake --preset device-scale -DPONDUS_SCALE=" + format("%.1f", c.counts_per_kg) +
         " && cmake --build --preset device-scale\n";
  return out;
}

}  // namespace pondus::log
