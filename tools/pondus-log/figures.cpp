#include "tools/pondus-log/figures.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace pondus::log {
namespace {

// Median |second difference| of Gaussian noise over its sigma: x[i+1] - 2 x[i] + x[i-1] has
// the variance 6 sigma^2, and the median of |N(0, 1)| is 0.6745.
constexpr double MEDIAN_ABS_SECOND_DIFF_PER_SIGMA = 0.6744897501960817 * 2.449489742783178;

// The k-th smallest (from 0) of whole numbers below 2^32 that `each(visit)` hands to visit()
// one by one, found without keeping them: one pass counts them by their upper 16 bits, a second
// counts the lower 16 bits of those in the bucket that holds the k-th. Memory: two tables of
// 65536 counts, whatever the number of values.
template <typename Each>
uint32_t select_kth(const Each& each, uint64_t k) {
  std::vector<uint64_t> count(65536, 0);
  each([&](uint32_t v) { ++count[v >> 16]; });
  uint32_t high = 0;
  for (; k >= count[high]; ++high)
    k -= count[high];
  std::fill(count.begin(), count.end(), 0);
  each([&](uint32_t v) {
    if ((v >> 16) == high) ++count[v & 0xFFFFU];
  });
  uint32_t low = 0;
  for (; k >= count[low]; ++low)
    k -= count[low];
  return high << 16 | low;
}

// The median of `n` such values: the middle one, or the mean of the two middle ones.
template <typename Each>
double median_of(const Each& each, uint64_t n) {
  if (n == 0) return 0;
  const double upper = select_kth(each, n / 2);
  if (n % 2 == 1) return upper;
  return (static_cast<double>(select_kth(each, n / 2 - 1)) + upper) / 2;
}

// The bit whose flip explains `raw` off `level` by more than the threshold: the count with that
// bit flipped back lies within BIT_MATCH_SIGMAS of `sd` (the noise of raw against the level). A
// slipped read changes the count by exactly 2^bit, up when the bit reads 1 and down when it
// reads 0, so the raw count's own bit says which way; a size near a power of two with the wrong
// bit, or off it by more than the noise, is no flip. The nearest match when several would do.
std::optional<int> flipped_bit(int32_t raw, double level, double sd, double threshold) {
  std::optional<int> best;
  double best_off = 0;
  for (int bit = 0; bit < 24; ++bit) {
    const double flip = std::ldexp(1.0, bit);
    if (flip <= threshold) continue;  // a flip this small is no jump
    const double off = std::fabs((raw ^ (int32_t{1} << bit)) - level);
    if (off <= BIT_MATCH_SIGMAS * sd && (!best || off < best_off)) {
      best = bit;
      best_off = off;
    }
  }
  return best;
}

// Least squares over one stretch's members.
struct Fit {
  double n = 0, mean_x = 0, mean_y = 0, sxx = 0, sxy = 0, syy = 0;
  double slope() const { return sxx > 0 ? sxy / sxx : 0; }
  double residual_ss() const { return std::max(0.0, syy - (sxx > 0 ? sxy * sxy / sxx : 0)); }
  double at(double x) const { return mean_y + slope() * (x - mean_x); }
};

Fit fit(const Spill<Sample>& samples, const Spill<size_t>& members, size_t from, size_t to) {
  Fit f;
  f.n = static_cast<double>(to - from);
  for (size_t k = from; k < to; ++k) {
    const Sample s = samples[members[k]];
    f.mean_x += s.x;
    f.mean_y += s.raw;
  }
  f.mean_x /= f.n;
  f.mean_y /= f.n;
  for (size_t k = from; k < to; ++k) {
    const Sample s = samples[members[k]];
    const double dx = s.x - f.mean_x;
    const double dy = s.raw - f.mean_y;
    f.sxx += dx * dx;
    f.sxy += dx * dy;
    f.syy += dy * dy;
  }
  return f;
}

// The line the stretch under way follows, kept as running sums about its first member (so that
// counts near 2^23 and long time axes lose no precision).
class RunningLine {
 public:
  void clear() { n_ = sx_ = sy_ = sxx_ = sxy_ = 0; }
  void add(double x, double y) {
    if (n_ == 0) {
      x0_ = x;
      y0_ = y;
    }
    x -= x0_;
    y -= y0_;
    n_ += 1;
    sx_ += x;
    sy_ += y;
    sxx_ += x * x;
    sxy_ += x * y;
  }
  double n() const { return n_; }
  // Where the line is at x, and the variance of that estimate in units of the noise's.
  double at(double x) const {
    const double mx = sx_ / n_, my = sy_ / n_;
    const double cxx = sxx_ - n_ * mx * mx;
    const double slope = cxx > 0 ? (sxy_ - n_ * mx * my) / cxx : 0;
    return y0_ + my + slope * (x - x0_ - mx);
  }
  double variance_factor(double x) const {
    const double mx = sx_ / n_;
    const double cxx = sxx_ - n_ * mx * mx;
    const double dx = x - x0_ - mx;
    return 1 / n_ + (cxx > 0 ? dx * dx / cxx : 0);
  }

 private:
  double n_ = 0, x0_ = 0, y0_ = 0, sx_ = 0, sy_ = 0, sxx_ = 0, sxy_ = 0;
};

// Cuts the samples into stretches that follow one straight line each (see figures.h).
class Cutter {
 public:
  Cutter(Figures& f, Spill<Fit>& settled_fits, Spill<Fit>& moving_fits)
      : f_(f), settled_fits_(settled_fits), moving_fits_(moving_fits) {}

  void add(size_t i) {
    const double y = f_.samples[i].raw;
    if (members_.empty()) {
      take(i);
      return;
    }
    if (pending_) {
      // The reading before was off the line: this one back on it (well within the threshold)
      // means that one was a jump; else the line has been left.
      const size_t p = *pending_;
      pending_.reset();
      if (std::fabs(y - expected(f_.samples[i].x)) <= f_.threshold / 2) {
        jump(p);
        take(i);
        return;
      }
      close();
      take(p);
      add(i);
      return;
    }
    if (std::fabs(y - expected(f_.samples[i].x)) <= f_.threshold) {
      take(i);
    } else {
      pending_ = i;  // a jump or the start of a new level: the next reading tells
    }
  }

  // The stream broke (notice, malformed piece, restart) or ended.
  void end() {
    if (pending_) {
      const size_t p = *pending_;
      pending_.reset();
      close();
      take(p);
    }
    close();
    last_settled_.reset();
  }

 private:
  void take(size_t i) {
    members_.push_back(i);
    line_.add(f_.samples[i].x, f_.samples[i].raw);
  }

  // The level the stretch under way expects at x: the mean of its first readings, then its
  // line (a drift or a slow ramp stays one stretch, with no lag behind it).
  double expected(double x) const {
    if (members_.size() < LINE_AFTER) {
      double sum = 0;
      for (size_t k : members_)
        sum += f_.samples[k].raw;
      return sum / static_cast<double>(members_.size());
    }
    return line_.at(x);
  }

  // The noise of a reading against expected(x), in counts.
  double expected_sd(double x) const {
    const double factor = members_.size() < LINE_AFTER ? 1 / static_cast<double>(members_.size())
                                                       : line_.variance_factor(x);
    return f_.noise_estimate * std::sqrt(1 + factor);
  }

  void jump(size_t p) {
    const Sample& s = f_.samples[p];
    Event e;
    e.kind = Event::Kind::Jump;
    e.sample = p;
    e.record = s.record;
    const double level = expected(s.x);
    e.size_counts = s.raw - level;
    e.bit = flipped_bit(s.raw, level, expected_sd(s.x), f_.threshold);
    f_.jumps.push_back(e);
    ++held_jumps_;
  }

  // The readings at one end of members_[from, to) that leave the line the others follow: the k
  // (1 to STRETCH_WINDOW) whose mean lies furthest off the others' line, in standard errors,
  // when that is beyond TRIM_SIGMAS; 0 when none is. `tail`: the end, else the start.
  size_t leaving(size_t from, size_t to, bool tail) const {
    size_t best = 0;
    double best_z = TRIM_SIGMAS;
    const size_t most = std::min(STRETCH_WINDOW, to - from - std::min(to - from, MIN_SETTLED));
    for (size_t k = 1; k <= most; ++k) {
      const Fit rest =
          tail ? fit(f_.samples, members_, from, to - k) : fit(f_.samples, members_, from + k, to);
      double off = 0, x = 0;
      for (size_t j = 0; j < k; ++j) {
        const Sample& m = f_.samples[members_[tail ? to - 1 - j : from + j]];
        off += m.raw - rest.at(m.x);
        x += m.x;
      }
      off /= static_cast<double>(k);
      const double dx = x / static_cast<double>(k) - rest.mean_x;
      const double se = f_.noise_estimate * std::sqrt(1 / static_cast<double>(k) + 1 / rest.n +
                                                      (rest.sxx > 0 ? dx * dx / rest.sxx : 0));
      if (se > 0 && std::fabs(off) / se > best_z) {
        best_z = std::fabs(off) / se;
        best = k;
      }
    }
    return best;
  }

  // Ends the stretch under way: from either end, the readings that leave its line go (the edges
  // of a ramp the cut let in); then settled, moving or too short.
  void close() {
    size_t from = 0, to = members_.size();
    for (bool trimmed = true; trimmed && to - from > MIN_SETTLED;) {
      const size_t tail = leaving(from, to, true);
      to -= tail;
      const size_t head = leaving(from, to, false);
      from += head;
      trimmed = tail + head > 0;
    }
    const size_t count = to - from;
    if (count >= MIN_SETTLED) {
      const Fit fitted = fit(f_.samples, members_, from, to);
      Stretch s;
      s.first = members_[from];
      s.last = members_[to - 1];
      s.count = count;
      s.mean_raw = fitted.mean_y;
      s.slope = fitted.slope();
      s.sd_raw = std::sqrt(fitted.residual_ss() / (fitted.n - 2));
      double lo = 0, hi = 0;
      for (size_t k = from; k < to; ++k) {
        const Sample& m = f_.samples[members_[k]];
        const double r = m.raw - fitted.at(m.x);
        lo = std::min(lo, r);
        hi = std::max(hi, r);
      }
      s.peak_to_peak = hi - lo;
      // Settled: the line moves less than the threshold over MIN_SETTLED readings.
      const double spacing =
          (f_.samples[s.last].x - f_.samples[s.first].x) / static_cast<double>(count - 1);
      s.moving = std::fabs(s.slope) * spacing * static_cast<double>(MIN_SETTLED) > f_.threshold;
      if (s.moving) {
        f_.moving.push_back(s);
        moving_fits_.push_back(fitted);
        last_settled_.reset();
      } else {
        if (last_settled_ && *last_settled_ + 1 == members_.front()) {
          const Stretch& before = f_.stretches.back();
          Event e;
          e.kind = Event::Kind::Step;
          e.sample = s.first;
          e.record = f_.samples[s.first].record;
          e.size_counts = s.mean_raw - before.mean_raw;
          f_.steps.push_back(e);
        }
        f_.stretches.push_back(s);
        settled_fits_.push_back(fitted);
        last_settled_ = members_.back();
      }
    } else {
      // Jumps inside a stretch that never settled were no jumps off a level: they are the last
      // ones found.
      f_.jumps.resize_down(f_.jumps.size() - held_jumps_);
      last_settled_.reset();
    }
    held_jumps_ = 0;
    members_.clear();
    line_.clear();
  }

  Figures& f_;
  Spill<Fit>& settled_fits_;
  Spill<Fit>& moving_fits_;
  Spill<size_t> members_;
  RunningLine line_;
  std::optional<size_t> pending_;
  std::optional<size_t> last_settled_;  // last member of the settled stretch just closed
  size_t held_jumps_ = 0;               // the last of f_.jumps, found in the stretch under way
};

std::string number(std::optional<double> v, const char* format) {
  if (!v) return "";
  char text[64];
  std::snprintf(text, sizeof text, format, *v);
  return text;
}

}  // namespace

std::optional<double> Figures::drift_kg_per_hour() const {
  if (!drift_counts_per_x || !x_is_time) return std::nullopt;
  return *drift_counts_per_x * 3600.0 / static_cast<double>(scale);
}

std::optional<double> Figures::resolution_g() const {
  if (!sd_counts) return std::nullopt;
  return *sd_counts / std::fabs(static_cast<double>(scale)) * 1000.0;
}

namespace {

template <typename Records>
Figures figures_of(const Records& records, const FigureOptions& options) {
  Figures f;
  f.scale = options.scale;
  f.x_is_time = options.timed || options.line_period_s.has_value();
  f.x_is_arrival = options.timed;

  // Samples, and where the stream breaks.
  bool broken = true;
  bool gap = false;  // the stream broke since the last sample (a rail breaks stretches only)
  bool seen_reading = false;
  for (size_t r = 0; r < records.size(); ++r) {
    const auto& rec = records[r];
    for (const auto& raw : {rec.rearm_raw, rec.raw}) {
      if (!raw) continue;
      ++f.raw_counts;
      if (*raw == 0 || *raw == RAW_COUNT_MAX) {
        Event e;
        e.kind = Event::Kind::Rail;
        e.record = r;
        e.raw = *raw;
        e.sample = f.samples.size();
        f.rails.push_back(e);
      }
    }
    switch (rec.kind) {
      case Kind::StartupEcho:
        if (seen_reading && !broken) ++f.restarts;
        broken = gap = true;
        break;
      case Kind::Notice:
        ++f.notices;
        broken = gap = true;
        break;
      case Kind::Malformed:
        ++f.malformed;
        broken = gap = true;
        break;
      case Kind::Reading: {
        seen_reading = true;
        if (!f.tare_offset && rec.offset_min && rec.offset_min == rec.offset_max) {
          f.tare_offset = rec.offset_min;
        }
        const size_t number = f.readings++;
        if (!rec.raw) {
          ++f.undecided;
          broken = gap = true;
          break;
        }
        Sample s;
        s.record = r;
        s.reading = number;
        s.raw = *rec.raw;
        s.text = rec.reading;
        if (options.timed) {
          s.x = rec.received_s;
        } else if (options.line_period_s) {
          s.x = static_cast<double>(number) * *options.line_period_s;
        } else {
          s.x = static_cast<double>(number);
        }
        // At a rail the ADC is saturated: a level it cannot show, no noise to measure. Such a
        // reading is drawn but belongs to no stretch.
        s.at_rail = *rec.raw == 0 || *rec.raw == RAW_COUNT_MAX;
        s.after_break = gap && !f.samples.empty();
        s.break_before = broken || s.at_rail;
        gap = false;
        f.samples.push_back(s);
        broken = s.at_rail;
        break;
      }
    }
  }

  // Second differences: a steady ramp (a load going on) leaves none, a step only two. (Whole
  // numbers below 3 * 2^24: a median found in passes over the samples.)
  uint64_t diffs = 0;
  auto each_diff = [&](const auto& visit) {
    Sample a, b = f.samples.size() > 0 ? f.samples[0] : Sample{},
              c = f.samples.size() > 1 ? f.samples[1] : Sample{};
    for (size_t i = 2; i < f.samples.size(); ++i) {
      a = b;
      b = c;
      c = f.samples[i];
      if (c.break_before || b.break_before || c.at_rail) continue;
      const int64_t d2 = static_cast<int64_t>(c.raw) - 2 * static_cast<int64_t>(b.raw) + a.raw;
      visit(static_cast<uint32_t>(d2 < 0 ? -d2 : d2));
    }
  };
  each_diff([&](uint32_t) { ++diffs; });
  f.noise_estimate = median_of(each_diff, diffs) / MEDIAN_ABS_SECOND_DIFF_PER_SIGMA;
  f.threshold = std::max(THRESHOLD_SIGMAS * f.noise_estimate, MIN_THRESHOLD_COUNTS);

  // The start-ups' echoes against their median (the arming conversion included: it is read
  // like the others).
  for (size_t r = 0; r < records.size();) {
    if (records[r].kind != Kind::StartupEcho) {
      ++r;
      continue;
    }
    size_t end = r;
    uint64_t raws = 0;
    while (end < records.size() && records[end].kind == Kind::StartupEcho) {
      if (records[end].raw) ++raws;
      ++end;
    }
    if (raws >= 3) {
      auto each_raw = [&](const auto& visit) {
        for (size_t e = r; e < end; ++e) {
          if (const auto raw = records[e].raw) visit(static_cast<uint32_t>(*raw));
        }
      };
      const double mid = median_of(each_raw, raws);
      // The median of n readings has a standard error of about 1.25 sigma / sqrt(n).
      const double sd = f.noise_estimate * std::sqrt(1 + 1.57 / static_cast<double>(raws));
      for (size_t e = r; e < end; ++e) {
        const std::optional<int32_t> raw = records[e].raw;
        if (!raw || std::fabs(*raw - mid) <= f.threshold) continue;
        EchoJump j;
        j.record = e;
        j.echo = e - r + 1;
        j.size_counts = *raw - mid;
        j.bit = flipped_bit(*raw, mid, sd, f.threshold);
        f.echo_jumps.push_back(j);
      }
    }
    r = end;
  }

  Spill<Fit> settled_fits, moving_fits;
  Cutter cutter(f, settled_fits, moving_fits);
  for (size_t i = 0; i < f.samples.size(); ++i) {
    const Sample s = f.samples[i];
    if (s.break_before) cutter.end();
    if (!s.at_rail) cutter.add(i);
  }
  cutter.end();

  // The noise around every stretch's line, settled or moving; the drift from the settled ones.
  double rss = 0, sxy = 0, sxx = 0;
  auto pool_noise = [&](const Stretch& s, const Fit& fitted) {
    f.degrees_of_freedom += s.count - 2;
    rss += fitted.residual_ss();
    f.peak_to_peak = std::max(f.peak_to_peak.value_or(0), s.peak_to_peak);
  };
  for (size_t k = 0; k < f.stretches.size(); ++k) {
    const Stretch st = f.stretches[k];
    const Fit fitted = settled_fits[k];
    f.settled_readings += st.count;
    pool_noise(st, fitted);
    sxy += fitted.sxy;
    sxx += fitted.sxx;
  }
  for (size_t k = 0; k < f.moving.size(); ++k) {
    const Stretch st = f.moving[k];
    f.moving_readings += st.count;
    pool_noise(st, moving_fits[k]);
  }
  if (f.degrees_of_freedom > 0) {
    const double dof = static_cast<double>(f.degrees_of_freedom);
    const double sd = std::sqrt(rss / dof);
    f.sd_counts = sd;
    f.sd_uncertainty = sd / std::sqrt(2 * dof);
    if (sd > 0) {
      f.effective_bits = std::log2(FULL_SCALE_COUNTS / sd);
      f.noise_free_bits = std::log2(FULL_SCALE_COUNTS / (NOISE_FREE_SIGMAS * sd));
    }
    if (sxx > 0) {
      f.drift_counts_per_x = sxy / sxx;
      // The common slope's residual spread is at least the per-stretch one: near enough.
      f.drift_uncertainty = sd / std::sqrt(sxx);
    }
  }
  return f;
}

}  // namespace

Figures compute_figures(const std::vector<Record>& records, const FigureOptions& options) {
  return figures_of(records, options);
}

Figures compute_figures(const Spill<Kept>& records, const FigureOptions& options) {
  return figures_of(records, options);
}

std::string figures_table(const Figures& f) {
  std::string out;
  auto row = [&](const std::string& name, const std::string& value) {
    char line[160];
    std::snprintf(line, sizeof line, "  %-34s %s\n", name.c_str(), value.c_str());
    out += line;
  };
  auto or_none = [](const std::string& s, const char* none = "none") {
    return s.empty() ? std::string(none) : s;
  };
  const char* per = f.x_is_time ? "s" : "reading";
  out += "noise and drift\n";
  row("readings", std::to_string(f.readings) + " (" + std::to_string(f.undecided) +
                      " undecided), " + std::to_string(f.raw_counts) + " raw counts");
  row("notices, malformed, restarts", std::to_string(f.notices) + ", " +
                                          std::to_string(f.malformed) + ", " +
                                          std::to_string(f.restarts));
  row("tare offset", f.tare_offset ? std::to_string(*f.tare_offset) : "unknown");
  row("settled stretches", std::to_string(f.stretches.size()) + " with " +
                               std::to_string(f.settled_readings) + " readings");
  if (!f.moving.empty()) {
    row("moving stretches", std::to_string(f.moving.size()) + " with " +
                                std::to_string(f.moving_readings) +
                                " readings (their level moves: not settled)");
  }
  row("threshold (6 x noise estimate)", number(f.threshold, "%.1f counts"));
  row("noise, standard deviation",
      or_none(number(f.sd_counts, "%.2f counts") + number(f.sd_uncertainty, " +- %.2f") +
                  number(f.resolution_g(), " (%.3f g)"),
              "none: no settled stretch"));
  row("noise, peak to peak", or_none(number(f.peak_to_peak, "%.0f counts")));
  row("effective bits", or_none(number(f.effective_bits, "%.2f")));
  row("noise-free bits (p-p as 6.6 sd)", or_none(number(f.noise_free_bits, "%.2f")));
  std::string drift = number(f.drift_counts_per_x, "%.4g counts/");
  if (!drift.empty()) drift += per + number(f.drift_uncertainty, " +- %.2g");
  if (auto kg = f.drift_kg_per_hour()) {
    drift += number(kg, " (%+#.4g") +
             number(*f.drift_uncertainty * 3600 / std::fabs(static_cast<double>(f.scale)),
                    " +- %.2g kg/h)");
  }
  row("drift of the settled level", or_none(drift));
  std::string jumps = std::to_string(f.jumps.size());
  size_t bits = 0;
  for (const Event& e : f.jumps)
    bits += e.bit ? 1 : 0;
  if (!f.jumps.empty()) jumps += " (" + std::to_string(bits) + " by a power of two: a slipped bit)";
  row("jumps beyond the threshold", jumps);
  row("start-up echoes off the others", std::to_string(f.echo_jumps.size()));
  row("steps between settled levels", std::to_string(f.steps.size()));
  row("raw counts at the rails", std::to_string(f.rails.size()) + " (0 or 16777215)");
  // Lists a sequence's first TABLE_STRETCHES entries and says how many more there are.
  auto more = [&](size_t n) {
    if (n > TABLE_STRETCHES) out += "  ... and " + std::to_string(n - TABLE_STRETCHES) + " more\n";
  };
  auto list = [&](const Spill<Stretch>& stretches, const char* title) {
    if (stretches.empty()) return;
    out += title;
    for (size_t k = 0; k < stretches.size() && k < TABLE_STRETCHES; ++k) {
      const Stretch s = stretches[k];
      char line[240];
      std::snprintf(line, sizeof line,
                    "  %6zu-%-6zu %5zu readings  mean %10.1f  sd %7.2f  p-p %6.0f counts  "
                    "slope %+.4g counts/%s\n",
                    f.samples[s.first].reading, f.samples[s.last].reading, s.count, s.mean_raw,
                    s.sd_raw, s.peak_to_peak, s.slope, per);
      out += line;
    }
    more(stretches.size());
  };
  list(f.stretches, "settled stretches (reading numbers)\n");
  list(f.moving, "moving stretches (reading numbers)\n");
  for (size_t k = 0; k < f.jumps.size() && k < TABLE_STRETCHES; ++k) {
    const Event e = f.jumps[k];
    char line[160];
    std::snprintf(line, sizeof line, "  jump at reading %zu: %+.0f counts%s\n",
                  f.samples[e.sample].reading, e.size_counts,
                  e.bit ? (" (bit " + std::to_string(*e.bit) + ")").c_str() : "");
    out += line;
  }
  more(f.jumps.size());
  for (size_t k = 0; k < f.echo_jumps.size() && k < TABLE_STRETCHES; ++k) {
    const EchoJump e = f.echo_jumps[k];
    char line[200];
    std::snprintf(line, sizeof line, "  start-up echo %zu: %+.0f counts%s%s\n", e.echo,
                  e.size_counts, e.bit ? (" (bit " + std::to_string(*e.bit) + ")").c_str() : "",
                  e.echo > 1 ? ", in the tare: the readings carry a tenth of it"
                             : ", the arming conversion (not in the tare)");
    out += line;
  }
  more(f.echo_jumps.size());
  return out;
}

std::string figures_csv(const Figures& f) {
  std::string out = "figure,value,unit\n";
  auto row = [&](const char* name, const std::string& value, const char* unit) {
    out += std::string(name) + "," + value + "," + unit + "\n";
  };
  const char* per = f.x_is_time ? "counts_per_s" : "counts_per_reading";
  row("readings", std::to_string(f.readings), "");
  row("undecided_readings", std::to_string(f.undecided), "");
  row("raw_counts", std::to_string(f.raw_counts), "");
  row("notices", std::to_string(f.notices), "");
  row("malformed", std::to_string(f.malformed), "");
  row("restarts", std::to_string(f.restarts), "");
  row("tare_offset", f.tare_offset ? std::to_string(*f.tare_offset) : "", "counts");
  row("settled_stretches", std::to_string(f.stretches.size()), "");
  row("settled_readings", std::to_string(f.settled_readings), "");
  row("moving_stretches", std::to_string(f.moving.size()), "");
  row("moving_readings", std::to_string(f.moving_readings), "");
  row("noise_degrees_of_freedom", std::to_string(f.degrees_of_freedom), "");
  row("noise_estimate", number(f.noise_estimate, "%.3f"), "counts");
  row("threshold", number(f.threshold, "%.3f"), "counts");
  row("noise_sd", number(f.sd_counts, "%.4f"), "counts");
  row("noise_sd_uncertainty", number(f.sd_uncertainty, "%.4f"), "counts");
  row("noise_peak_to_peak", number(f.peak_to_peak, "%.0f"), "counts");
  row("resolution", number(f.resolution_g(), "%.4f"), "g");
  row("effective_bits", number(f.effective_bits, "%.3f"), "bits");
  row("noise_free_bits", number(f.noise_free_bits, "%.3f"), "bits");
  row("drift", number(f.drift_counts_per_x, "%.6g"), per);
  row("drift_uncertainty", number(f.drift_uncertainty, "%.3g"), per);
  row("drift_kg_per_hour", number(f.drift_kg_per_hour(), "%.6g"), "kg_per_h");
  row("jumps", std::to_string(f.jumps.size()), "");
  row("steps", std::to_string(f.steps.size()), "");
  row("echo_jumps", std::to_string(f.echo_jumps.size()), "");
  row("rail_counts", std::to_string(f.rails.size()), "");
  return out;
}

}  // namespace pondus::log
