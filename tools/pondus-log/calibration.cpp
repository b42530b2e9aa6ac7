/*
 * Turns a recorded stream and its figures into a factor in counts per kg, then prints the result.
 * Both calibrate overloads run one template, which works in stages: it limits the stream to the
 * first power-up, takes a reference from the firmware's tare, sorts the settled stretches into
 * zero and load by their distance from that reference, and fits both with a common slope. A stage
 * that cannot go on fills the error text and returns at once, so the later fields keep their
 * defaults. The text function looks at that error first and otherwise resolves the stored stretch
 * indices against the same figures.
 */
#include "tools/pondus-log/calibration.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace pondus::log {
namespace {

// Also the divisor that turns a jump in one conversion into its share of the firmware's zero, so
// it has to stay the number of conversions the firmware averages.
constexpr size_t TARE_CONVERSIONS = 10;  // the firmware's tare averages ten
constexpr size_t STARTUP_ECHOES = 11;    // and the arming conversion before them
// Lines that follow no split under the stream's scale: this many, and one in ten of the lines,
// mean an image built with another scale.
constexpr size_t UNSPLIT_LINES = 3;
// Without time, the tare's middle is placed this many line periods before the first reading,
// give or take TARE_LEAD_SPREAD: 0.6 periods at 80 conversions a second, 3.3 at 10.
constexpr double TARE_LEAD_LINES = 2.0;
// The span of 0.5 to 3.5 periods holds both figures above. It enters the uncertainty as the
// variance of a uniform distribution with this half-width, the square over three.
constexpr double TARE_LEAD_SPREAD = 1.5;

// The pattern must hold exactly one conversion, for a double: messages with two numbers join two
// calls. Text beyond 95 characters is cut.
std::string format(const char* f, double v) {
  char text[96];
  std::snprintf(text, sizeof text, f, v);
  return text;
}

// Least-squares sums of a group of points about its own means.
struct Group {
  // Because the sums are taken about the group's own means, those of two groups can be added to
  // fit one slope while each group keeps its own level.
  double n = 0, mean_x = 0, mean_y = 0, sxx = 0, sxy = 0, syy = 0;
};

// The means must be complete before the second pass, which measures deviations from them. Points
// (0, 10) and (2, 14) give means 1 and 12, sxx 2, sxy 4 and syy 8, hence a slope of 2. No points
// give a group of zeros, whose n must not be divided by.
Group group_of(const std::vector<std::pair<double, double>>& points) {
  Group g;
  g.n = static_cast<double>(points.size());
  if (points.empty()) return g;
  for (const auto& [x, y] : points) {
    g.mean_x += x;
    g.mean_y += y;
  }
  g.mean_x /= g.n;
  g.mean_y /= g.n;
  for (const auto& [x, y] : points) {
    g.sxx += (x - g.mean_x) * (x - g.mean_x);
    g.sxy += (x - g.mean_x) * (y - g.mean_y);
    g.syy += (y - g.mean_y) * (y - g.mean_y);
  }
  return g;
}

// The stretch's readings (x, raw): its samples but the jumps inside it.
std::vector<std::pair<double, double>> points_of(const Figures& f, const Stretch& s) {
  std::vector<std::pair<double, double>> out;
  for (size_t i = s.first; i <= s.last; ++i) {
    // A jump is matched by its sample's index. Left in, a single glitch would pull the level and,
    // near an end of the stretch, the slope as well.
    const bool jumped =
        std::any_of(f.jumps.begin(), f.jumps.end(), [&](const Event& e) { return e.sample == i; });
    if (!jumped) out.emplace_back(f.samples[i].x, f.samples[i].raw);
  }
  return out;
}

// Halfway between the end samples, not the mean of all x: enough to place a stretch for the drift
// term in the zero test, while the fit uses the true means.
double middle_x(const Figures& f, const Stretch& s) {
  return (f.samples[s.first].x + f.samples[s.last].x) / 2;
}

}  // namespace

namespace {

// Needs just size() and indexing from the records, which lets the vector and the Spill share one
// body. The figures must have been computed from these same records, since samples and echo jumps
// refer to them by index.
template <typename Records>
Calibration calibrate_of(const Records& records, const Figures& figures, double mass_kg) {
  Calibration c;
  c.mass_kg = mass_kg;
  const Figures& f = figures;

  // The first power-up: from the stream's start to the start-up after its first line.
  size_t first_line = records.size();
  size_t session_end = records.size();
  bool past_startup = false;
  for (size_t r = 0; r < records.size(); ++r) {
    const Kind kind = records[r].kind;
    // Echoes before any line belong to the first start-up, so an echo ends the session once a line
    // has been seen. With echoes at records 0 to 10, readings at 11 to 40 and an echo at 41,
    // first_line is 11 and session_end 41. Without a second start-up session_end stays at the
    // number of records.
    if (kind == Kind::StartupEcho && past_startup) {
      session_end = r;
      break;
    }
    // A line that follows no split also proves the start-up is over, though it does not count as
    // the first reading line.
    if (kind == Kind::Reading || records[r].implied_scale) past_startup = true;
    if (kind == Kind::Reading && first_line == records.size()) first_line = r;
  }
  // Judged by the stretch's last sample, so a stretch that reaches into the second power-up is
  // dropped whole.
  auto in_session = [&](const Stretch& s) { return f.samples[s.last].record < session_end; };
  for (const Sample& s : f.samples)
    c.after_restart += s.record >= session_end ? 1 : 0;

  // Lines that follow no split under this scale: an image built with another one.
  size_t lines = 0;
  std::vector<double> implied;
  for (size_t r = 0; r < session_end; ++r) {
    if (records[r].kind == Kind::Reading) ++lines;
    if (records[r].implied_scale) implied.push_back(*records[r].implied_scale);
  }
  // Both limits must be met: 3 such lines beside 27 good ones are refused (30 >= 30), beside 28
  // they are tolerated (30 >= 31 fails). This comes before the test for a missing reading line, so
  // that a stream where no line splits is reported as a wrong scale.
  if (implied.size() >= UNSPLIT_LINES && implied.size() * 10 >= lines + implied.size()) {
    // The median keeps a few damaged lines from moving the suggested scale. For an even count it
    // is the upper of the two middle values.
    std::nth_element(implied.begin(),
                     implied.begin() + static_cast<std::ptrdiff_t>(implied.size() / 2),
                     implied.end());
    const double scale = implied[implied.size() / 2];
    c.error = std::to_string(implied.size()) + " of " + std::to_string(lines + implied.size()) +
              " reading lines follow no split under the scale " +
              format("%.1f", static_cast<double>(f.scale)) +
              ": the stream comes from an image built with another scale, and their readings "
              "follow from about " +
              format("%.0f", scale) +
              " counts per kg; read it with --scale and the image's PONDUS_SCALE (--scale " +
              format("%.0f", scale) + " if you do not know it)";
    return c;
  }
  if (first_line == records.size()) {
    c.error = "no reading line in the stream";
    return c;
  }

  // The firmware's tare: the last ten echoes before the first line, when it shows them all.
  const auto& first = records[first_line];
  std::vector<size_t> tare;
  for (size_t r = 0; r < first_line; ++r) {
    if (records[r].kind == Kind::StartupEcho && records[r].raw) tare.push_back(r);
  }
  // Eleven echoes are not enough by themselves: the first line's offset must also be pinned to one
  // value, or the tare is treated as inferred.
  const bool tare_seen =
      tare.size() >= STARTUP_ECHOES && first.offset_min && first.offset_min == first.offset_max;
  if (tare_seen) {
    // Keeps the last ten. With exactly eleven echoes this drops the arming conversion, which the
    // firmware does not average.
    tare.erase(tare.begin(), tare.end() - TARE_CONVERSIONS);
    c.tare_offset = *first.offset_min;
  } else {
    // An empty list is how the steps below know that there is no tare to check for jumps, to place
    // in time or to use as the zero.
    tare.clear();
    if (!first.offset_min || !first.offset_max) {
      c.error = "no reading line with a known tare offset in the stream";
      return c;
    }
    c.tare_spread = static_cast<double>(*first.offset_max) - *first.offset_min;
  }
  const double reference =
      tare_seen ? *c.tare_offset : (static_cast<double>(*first.offset_min) + *first.offset_max) / 2;

  // A tare conversion off the others: a slipped bit, or the scale not empty and still.
  for (const EchoJump& e : f.echo_jumps) {
    // A jump in an echo outside the ten, such as the arming conversion, did not enter the
    // firmware's zero and is no reason to refuse.
    if (std::find(tare.begin(), tare.end(), e.record) == tare.end()) continue;
    // The average spreads one bad conversion over ten: bit 12 flipped is 4096 counts, which moves
    // the zero by about 410.
    const double g = std::fabs(e.size_counts) / TARE_CONVERSIONS;
    if (e.bit) {
      c.error = "the tare is glitched: start-up echo " + std::to_string(e.echo) +
                ", one of the ten conversions the firmware tared on, is off the others by " +
                format("%+.0f", e.size_counts) + " counts, bit " + std::to_string(*e.bit) +
                " flipped (a slipped read), and the firmware's zero carries a tenth of it (" +
                format("%.0f", g) +
                " counts); power up again, and look for what flips bits (DOUT's and PD_SCK's "
                "wiring)";
    } else {
      c.error = "the start-up is unsteady: start-up echo " + std::to_string(e.echo) +
                ", one of the ten conversions the firmware tared on, is off the others by " +
                format("%+.0f", e.size_counts) + " counts where the noise allows " +
                format("%.0f", f.threshold) +
                ": the scale was not empty and still while it tared (a mass put on during the "
                "tare, a cell still settling); power up again with the scale empty and still";
    }
    return c;
  }

  // Where the tare lies on the readings' axis: its conversions' arrival, or, without time, a
  // little before the first reading.
  double period = 1;
  // The length of one line on the x axis. It takes two samples with different reading numbers;
  // otherwise the period stays 1 and the division by zero is avoided.
  if (f.samples.size() >= 2 && f.samples.back().reading > f.samples.front().reading) {
    period = (f.samples.back().x - f.samples.front().x) /
             static_cast<double>(f.samples.back().reading - f.samples.front().reading);
  }
  double tare_x = 0, tare_x_variance = 0;
  if (!f.samples.empty()) {
    const Sample& s0 = f.samples.front();
    // Steps back over the readings before the first sample as well as the lead. With reading 0 at
    // x = 5 and a period of 0.2 the tare lies at 4.6, with a variance of 0.3 * 0.3 / 3 = 0.03.
    tare_x = s0.x - (static_cast<double>(s0.reading) + TARE_LEAD_LINES) * period;
    tare_x_variance = TARE_LEAD_SPREAD * TARE_LEAD_SPREAD * period * period / 3;
  }
  // Measured arrivals replace the estimate, and the position then adds nothing to the uncertainty.
  if (f.x_is_arrival && !tare.empty()) {
    tare_x = 0;
    for (size_t r : tare)
      tare_x += records[r].received_s;
    tare_x /= static_cast<double>(tare.size());
    tare_x_variance = 0;
  }

  // The zero expected at x: the tare's level, moving with the drift the stretches share.
  const double shared_drift = f.drift_counts_per_x.value_or(0);
  // An inferred offset may be wrong by part of its range, so the range widens the band; with a
  // tare that was seen the spread is 0 and the noise threshold alone decides.
  const double band = f.threshold + c.tare_spread;
  auto at_zero = [&](const Stretch& s) {
    return std::fabs(s.mean_raw - (reference + shared_drift * (middle_x(f, s) - tare_x))) <= band;
  };

  // The load: the longest settled stretch away from the zero.
  for (size_t k = 0; k < f.stretches.size(); ++k) {
    const Stretch& s = f.stretches[k];
    if (!in_session(s) || at_zero(s)) continue;
    // The strict comparison keeps the earlier of two stretches with equal counts.
    if (!c.loaded || s.count > f.stretches[*c.loaded].count) c.loaded = k;
  }
  if (!c.loaded) {
    // A moving stretch explains the missing load better than the general message below, so it is
    // looked for first. The kg/h figure uses the stream's scale: 10 counts per second at 100000
    // counts per kg is 0.36 kg/h.
    for (const Stretch& m : f.moving) {
      if (f.samples[m.last].record >= session_end) continue;
      c.error =
          "the load never settled: in readings " + std::to_string(f.samples[m.first].reading) +
          " to " + std::to_string(f.samples[m.last].reading) + " the level moves " +
          format("%+.4g counts per ", m.slope) + (f.x_is_time ? "second" : "reading") +
          (f.x_is_time ? format(" (%+.3g kg/h)", m.slope * 3600 / static_cast<double>(f.scale))
                       : std::string()) +
          ", faster than the noise hides (a settled level moves less than " +
          format("%.0f", f.threshold) + " counts over " + std::to_string(MIN_SETTLED) +
          " readings): a drift beyond the bound, or the mass still moving; let the cell "
          "settle and leave the mass still";
      return c;
    }
    size_t settled = 0;
    // No settled stretch of this session was away from the zero, or a load would have been chosen,
    // so this count is indeed "all at the tare".
    for (const Stretch& s : f.stretches)
      settled += in_session(s) ? 1 : 0;
    c.error = "no settled stretch with a load on it (" + std::to_string(settled) +
              " settled, all at the tare): put the mass on and leave it still for at least " +
              std::to_string(MIN_SETTLED) +
              " readings (a mass already on at power-up is tared away: power up empty)";
    return c;
  }
  const Stretch& loaded = f.stretches[*c.loaded];

  // A load moves the counts one way. Settled levels on both sides of the zero mean the zero is
  // no empty scale: a mass on while the firmware tared, taken off later, reads as a load the
  // other way, and the factor would have the wrong sign.
  const double load_side = loaded.mean_raw - reference;
  for (const Stretch& s : f.stretches) {
    if (!in_session(s) || at_zero(s)) continue;
    const double side = s.mean_raw - (reference + shared_drift * (middle_x(f, s) - tare_x));
    if (side * load_side < 0) {
      c.error = "settled levels on both sides of the zero (readings " +
                std::to_string(f.samples[s.first].reading) + " to " +
                std::to_string(f.samples[s.last].reading) +
                format(" lie %+.0f counts off it,", side) + " the load " +
                format("%+.0f", load_side) +
                "): the scale was not empty when the firmware tared (a mass on at power-up, taken "
                "off later); power up again with the scale empty";
      return c;
    }
  }

  // The zero: the empty stretches, or the tare.
  for (size_t k = 0; k < f.stretches.size(); ++k) {
    if (k != *c.loaded && in_session(f.stretches[k]) && at_zero(f.stretches[k]))
      c.empty.push_back(k);
  }
  // Empty stretches from before and after the load are pooled about one mean. The drift between
  // them thereby enters the slope, over a longer base than one stretch offers.
  std::vector<std::pair<double, double>> zero_points;
  for (size_t k : c.empty) {
    const auto p = points_of(f, f.stretches[k]);
    zero_points.insert(zero_points.end(), p.begin(), p.end());
  }
  std::vector<std::pair<double, double>> tare_points;
  // The conversions share one x, so they give a level and its scatter but no slope. The raw count
  // is present because echoes without one were not collected.
  for (size_t r : tare)
    tare_points.emplace_back(tare_x, *records[r].raw);
  if (zero_points.empty()) {
    if (tare_points.empty()) {
      c.error =
          "no zero: no settled stretch of the empty scale and no start-up in the stream (it was "
          "joined after the power-up, and the mass was never off for " +
          std::to_string(MIN_SETTLED) + " readings)";
      return c;
    }
    c.zero_from_tare = true;
  }

  // One slope, a level each for the zero and the load. The tare's conversions give a level
  // only: ten points a tenth of a second apart say nothing of a drift.
  const Group load = group_of(points_of(f, loaded));
  const Group zero = group_of(c.zero_from_tare ? tare_points : zero_points);
  // The pooled slope is the sum of the sxy over the sum of the sxx. The difference between the two
  // levels does not enter it, so the load's own step is not taken for drift.
  const double sxx = load.sxx + (c.zero_from_tare ? 0 : zero.sxx);
  const double sxy = load.sxy + (c.zero_from_tare ? 0 : zero.sxy);
  const double slope = sxx > 0 ? sxy / sxx : 0;
  // The scatter that the slope does not explain. Rounding could take the difference just below
  // zero, and the square roots further down need it not negative.
  const double rss = std::max(0.0, load.syy + zero.syy - (sxx > 0 ? sxy * sxy / sxx : 0));
  // Two levels and a slope cost three degrees of freedom, or two when there is no spread in x to
  // fit a slope. 40 load points and 10 tare points leave 47.
  const double dof = load.n + zero.n - (sxx > 0 ? 3 : 2);
  const double variance = dof > 0 ? rss / dof : 0;
  const double dx = load.mean_x - zero.mean_x;
  c.drift_per_x = slope;
  c.drift_uncertainty = sxx > 0 ? std::sqrt(variance / sxx) : 0;
  // Moves the zero to the load's moment. A slope of 0.5 counts per second over 60 s is 30 counts:
  // a zero of 1000 becomes 1030, and a load level of 101030 leaves a signal of 100000.
  c.drift_removed = slope * dx;
  c.load_level = load.mean_y;
  c.zero_level = zero.mean_y + c.drift_removed;
  const double signal = c.load_level - c.zero_level;
  // Adds the errors of the two means to the slope's error, which grows with the distance it is
  // carried. A tare whose moment is uncertain adds that uncertainty times the slope.
  double var =
      variance * (1 / load.n + 1 / zero.n) + dx * dx * c.drift_uncertainty * c.drift_uncertainty;
  if (c.zero_from_tare) var += slope * slope * tare_x_variance;
  // An inferred offset only places the zero; its level comes from the readings.

  if (std::fabs(signal) <= f.threshold) {
    c.error =
        "no load once the drift is removed: the loaded stretch's level lies within the "
        "noise of the zero moved to it (" +
        format("%+.0f counts", signal) + ")";
    return c;
  }
  // For a signal of 100000 counts the limit is 1000, so a drift of 1200 is refused as 1.2 %.
  if (std::fabs(c.drift_removed) > DRIFT_BOUND * std::fabs(signal)) {
    c.error = "the zero drifts beyond the bound: " + format("%+.4g counts per ", slope) +
              (f.x_is_time ? "second" : "reading") + format(" (+- %.2g)", c.drift_uncertainty) +
              ", and between the zero's readings and the load's it moved " +
              format("%+.0f counts, ", c.drift_removed) +
              format("%.2g %% of the load's signal", 100 * std::fabs(c.drift_removed / signal)) +
              format(" (at most %.0f %% is removed)", 100 * DRIFT_BOUND) +
              ": let the cell warm up and settle, then calibrate again";
    return c;
  }

  // Keeps its sign: a cell whose counts fall under load gets a negative factor, while the
  // uncertainty and the figures in grams use magnitudes. The mass must not be zero.
  c.counts_per_kg = signal / mass_kg;
  c.uncertainty = std::sqrt(var) / std::fabs(mass_kg);
  c.noise_sd = loaded.sd_raw;
  c.noise_peak_to_peak = loaded.peak_to_peak;
  // 20 counts of noise at 100000 counts per kg are 0.2 g.
  c.resolution_g = loaded.sd_raw / std::fabs(c.counts_per_kg) * 1000;
  c.peak_to_peak_g = loaded.peak_to_peak / std::fabs(c.counts_per_kg) * 1000;
  for (size_t k = 0; k < f.stretches.size(); ++k) {
    const Stretch& s = f.stretches[k];
    if (k == *c.loaded || !in_session(s) ||
        std::find(c.empty.begin(), c.empty.end(), k) != c.empty.end())
      continue;
    // A further stretch at the loaded level, such as the same mass put on again, is not counted as
    // another load. It does not enter the fit either, which uses the longest stretch alone.
    if (std::fabs(s.mean_raw - loaded.mean_raw) > f.threshold) ++c.other_loads;
  }
  for (const Event& e : f.jumps) {
    auto inside = [&](size_t k) {
      return f.stretches[k].first <= e.sample && e.sample <= f.stretches[k].last;
    };
    // Counts jumps in the stretches the fit used, the same samples points_of left out.
    if (inside(*c.loaded) || std::any_of(c.empty.begin(), c.empty.end(), inside))
      ++c.jumps_left_out;
  }
  if (!c.zero_from_tare && !tare_points.empty()) {
    const Group t = group_of(tare_points);
    // The empty level carried back along the fitted slope to the tare's moment, so that drift
    // since power-up is not mistaken for a bad tare. A positive difference means the firmware
    // tared above the empty scale.
    const double at_tare = zero.mean_y + slope * (tare_x - zero.mean_x);
    const double off = t.mean_y - at_tare;
    const double d = tare_x - zero.mean_x;
    const double se = std::sqrt(variance / t.n + variance / zero.n +
                                d * d * c.drift_uncertainty * c.drift_uncertainty +
                                slope * slope * tare_x_variance);
    if (std::fabs(off) > 4 * se) c.tare_off_zero = off;
  }
  return c;
}

}  // namespace

Calibration calibrate(const std::vector<Record>& records, const Figures& figures, double mass_kg) {
  return calibrate_of(records, figures, mass_kg);
}

Calibration calibrate(const Spill<Kept>& records, const Figures& figures, double mass_kg) {
  return calibrate_of(records, figures, mass_kg);
}

// Takes the figures that calibrate was given, because the result holds indices into their
// stretches. Past the error test a load has been chosen, which the loaded stretch's row relies on.
std::string calibration_text(const Calibration& c, const Figures& f, float current_scale) {
  if (!c.error.empty()) return "calibration failed: " + c.error + "\n";
  std::string out = "calibration with " + format("%g", c.mass_kg) + " kg\n";
  auto row = [&](const char* name, const std::string& value) {
    char line[400];
    std::snprintf(line, sizeof line, "  %-22s %s\n", name, value.c_str());
    out += line;
  };
  auto span = [&](const Stretch& s) {
    return std::to_string(f.samples[s.first].reading) + " to " +
           std::to_string(f.samples[s.last].reading) + " (" + std::to_string(s.count) + ")";
  };
  if (c.zero_from_tare) {
    row("zero", format("%.1f counts", c.zero_level) +
                    " from the ten tare conversions (no empty stretch settled before the load)");
  } else {
    std::string from;
    for (size_t k : c.empty)
      from += (from.empty() ? "" : ", ") + span(f.stretches[k]);
    row("zero", format("%.1f counts", c.zero_level) + ", empty readings " + from);
  }
  if (c.tare_offset) {
    std::string tare = format("%.0f counts (from the start-up echoes)", *c.tare_offset);
    if (c.tare_off_zero) {
      // Converted with the new factor: 50 counts off at 100000 counts per kg show as 0.5 g.
      tare += format(", %+.0f counts off the empty readings", *c.tare_off_zero) +
              format(" (%.1f g): the console's readings carry it, the factor not",
                     std::fabs(*c.tare_off_zero / c.counts_per_kg) * 1000);
    }
    row("firmware's tare", tare);
  } else {
    row("firmware's tare",
        format("inferred, a range of %.0f counts (no start-up seen)", c.tare_spread));
  }
  const Stretch& s = f.stretches.at(*c.loaded);
  row("loaded stretch", "readings " + span(s) + ", mean " + format("%.1f counts", c.load_level));
  const char* per = f.x_is_time ? "s" : "reading";
  row("drift",
      format("%+.4g counts/", c.drift_per_x) + per + format(" +- %.2g", c.drift_uncertainty) +
          format(", removed: the zero moved %+.1f counts to the load's readings", c.drift_removed));
  row("counts per kg", format("%.1f", c.counts_per_kg) + format(" +- %.1f", c.uncertainty) +
                           format(" (the stream's scale: %.1f)", current_scale));
  row("noise over the stretch",
      format("%.2f counts sd", c.noise_sd) + format(", %.0f peak to peak", c.noise_peak_to_peak));
  row("resolution", format("%.2f g (one sd)", c.resolution_g) +
                        format(", %.2f g peak to peak; the reading shows 10 g", c.peak_to_peak_g));
  std::string left_out;
  // Zero counts add nothing, and the row is dropped when nothing was left out.
  auto add = [&](size_t n, const std::string& what) {
    if (n == 0) return;
    left_out += (left_out.empty() ? "" : "; ") + std::to_string(n) + " " + what;
  };
  add(c.other_loads, "settled stretch(es) at another load");
  add(c.jumps_left_out, "jump(s) inside the stretches (glitches)");
  add(c.after_restart, "reading(s) after a second power-up");
  if (!left_out.empty()) row("left out", left_out);
  out += "build an image for this cell:\n";
  // Rounded to one decimal like the table's row, so the command carries the factor the person has
  // just read.
  out += "  cmake --preset device-scale -DPONDUS_SCALE=" + format("%.1f", c.counts_per_kg) +
         " && cmake --build --preset device-scale\n";
  return out;
}

}  // namespace pondus::log
