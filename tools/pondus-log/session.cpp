#include "tools/pondus-log/session.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>

namespace pondus::log {
namespace {

constexpr double INF = std::numeric_limits<double>::infinity();
constexpr int MATCH_ROUNDS = 3;  // the matching again with the line through its own steps

struct LevelWork {
  std::vector<size_t> samples;  // in order
  double sum = 0;
  double last_mean = 0;  // of its latest stretch's last readings
};

std::string reading_range(const Figures& f, size_t first, size_t last) {
  return "readings " + std::to_string(f.samples[first].reading) + " to " +
         std::to_string(f.samples[last].reading);
}

std::string step_name(const Plan& plan, size_t j) {
  return "step " + std::to_string(j + 1) + " \"" + plan.steps[j].text + "\"";
}

// Least squares of raw counts against kg: z + s kg.
struct Line {
  double z = 0, s = 0;
  bool ok = false;
};

Line fit_line(const std::vector<double>& kg, const std::vector<double>& raw) {
  Line l;
  const double n = static_cast<double>(kg.size());
  if (kg.size() < 2) return l;
  double mx = 0, my = 0;
  for (size_t i = 0; i < kg.size(); ++i) {
    mx += kg[i];
    my += raw[i];
  }
  mx /= n;
  my /= n;
  double sxx = 0, sxy = 0;
  for (size_t i = 0; i < kg.size(); ++i) {
    sxx += (kg[i] - mx) * (kg[i] - mx);
    sxy += (kg[i] - mx) * (raw[i] - my);
  }
  if (sxx <= 0) return l;
  l.s = sxy / sxx;
  l.z = my - l.s * mx;
  l.ok = l.s != 0;
  return l;
}

// Which level each step takes, and whether it shares the level of the step before.
struct Match {
  std::vector<size_t> level;
  std::vector<bool> shared;
  bool ok = false;
};

Match match(const Plan& plan, const std::vector<LevelWork>& levels, const Line& line,
            double tolerance) {
  const size_t m = plan.steps.size(), k_count = levels.size();
  auto cost = [&](size_t j, size_t k) {
    const double mean = levels[k].sum / static_cast<double>(levels[k].samples.size());
    const double off = (mean - (line.z + line.s * plan.steps[j].kg)) / tolerance;
    return off * off;
  };
  constexpr double SKIP = 1.0;  // a level left out costs a step MATCH_TOLERANCE off
  // own[j][k]: steps 0..j placed, step j on level k of its own; shared: on step j-1's level.
  std::vector<std::vector<double>> own(m, std::vector<double>(k_count, INF)),
      shared(m, std::vector<double>(k_count, INF));
  std::vector<std::vector<size_t>> from(m, std::vector<size_t>(k_count, 0));
  std::vector<std::vector<bool>> from_shared(m, std::vector<bool>(k_count, false));
  for (size_t k = 0; k < k_count; ++k)
    own[0][k] = static_cast<double>(k) * SKIP + cost(0, k);
  for (size_t j = 1; j < m; ++j) {
    double best = INF;
    size_t best_k = 0;
    bool best_shared = false;
    for (size_t k = 0; k < k_count; ++k) {
      if (k > 0) {
        // Each level before k: the step before on it, the ones between left out.
        const size_t p = k - 1;
        const double base = -static_cast<double>(p) * SKIP;
        if (own[j - 1][p] + base < best) {
          best = own[j - 1][p] + base;
          best_k = p;
          best_shared = false;
        }
        if (shared[j - 1][p] + base < best) {
          best = shared[j - 1][p] + base;
          best_k = p;
          best_shared = true;
        }
        own[j][k] = best + static_cast<double>(k - 1) * SKIP + cost(j, k);
        from[j][k] = best_k;
        from_shared[j][k] = best_shared;
      }
      if (plan.steps[j].extra_kg) shared[j][k] = own[j - 1][k];
    }
  }
  double best = INF;
  size_t k_end = 0;
  bool end_shared = false;
  for (size_t k = 0; k < k_count; ++k) {
    const double tail = static_cast<double>(k_count - 1 - k) * SKIP;
    if (own[m - 1][k] + tail < best) {
      best = own[m - 1][k] + tail;
      k_end = k;
      end_shared = false;
    }
    if (shared[m - 1][k] + tail < best) {
      best = shared[m - 1][k] + tail;
      k_end = k;
      end_shared = true;
    }
  }
  Match out;
  if (!std::isfinite(best)) return out;
  out.level.assign(m, 0);
  out.shared.assign(m, false);
  size_t k = k_end;
  bool is_shared = end_shared;
  for (size_t j = m; j-- > 0;) {
    out.level[j] = k;
    out.shared[j] = is_shared;
    if (j == 0) break;
    if (is_shared) {
      is_shared = false;  // the step before has the level of its own
    } else {
      const size_t p = from[j][k];
      is_shared = from_shared[j][k];
      k = p;
    }
  }
  out.ok = true;
  return out;
}

void take_value(StepReadings& s, const Figures& f, double noise) {
  s.used = std::min(STEP_READINGS, s.samples.size());
  double sum = 0;
  for (size_t i = 0; i < s.used; ++i)
    sum += f.samples[s.samples[i]].raw;
  s.raw = sum / static_cast<double>(s.used);
  s.u_raw = noise / std::sqrt(static_cast<double>(s.used));
}

}  // namespace

Session find_steps(const Figures& f, const Plan& plan) {
  Session session;
  std::vector<bool> jump(f.samples.size(), false);
  for (const Event& e : f.jumps)
    jump[e.sample] = true;

  // Settled stretches one after another, each starting where the one before ended (the mean of
  // their STRETCH_WINDOW readings at the two ends within the threshold), are one level.
  auto end_mean = [&](const std::vector<size_t>& members, bool tail) {
    const size_t n = std::min(STRETCH_WINDOW, members.size());
    double sum = 0;
    for (size_t k = 0; k < n; ++k)
      sum += f.samples[members[tail ? members.size() - 1 - k : k]].raw;
    return sum / static_cast<double>(n);
  };
  std::vector<LevelWork> work;
  std::vector<bool> claimed(f.samples.size(), false);
  for (const Stretch& st : f.stretches) {
    std::vector<size_t> members;
    for (size_t i = st.first; i <= st.last; ++i)
      if (!jump[i]) members.push_back(i);
    if (members.empty()) continue;
    if (work.empty() || std::fabs(end_mean(members, false) - work.back().last_mean) > f.threshold) {
      work.emplace_back();
    }
    LevelWork& w = work.back();
    w.samples.insert(w.samples.end(), members.begin(), members.end());
    w.last_mean = end_mean(members, true);
    for (size_t i : members)
      claimed[i] = true;
  }
  // A level also holds the readings next to it that no stretch took, one after another, while
  // each lies within the threshold of the mean of the STRETCH_WINDOW readings beside it: between
  // its stretches, and before and after them (the first minutes of a creeping load, which
  // bend away from any one straight line). Never across a break, a rail or another level.
  auto joins = [&](size_t i, const std::vector<size_t>& beside) {
    if (claimed[i] || f.samples[i].at_rail) return false;
    double sum = 0;
    for (size_t k : beside)
      sum += f.samples[k].raw;
    return std::fabs(f.samples[i].raw - sum / static_cast<double>(beside.size())) <= f.threshold;
  };
  for (LevelWork& w : work) {
    std::vector<size_t> grown;
    std::vector<size_t> window;  // the latest readings taken, at most STRETCH_WINDOW
    auto take = [&](size_t i) {
      grown.push_back(i);
      claimed[i] = true;
      window.push_back(i);
      if (window.size() > STRETCH_WINDOW) window.erase(window.begin());
    };
    for (size_t k = 0; k < w.samples.size(); ++k) {
      const size_t i = w.samples[k];
      if (!grown.empty()) {
        // The readings between two stretches of the level, from the earlier one on.
        for (size_t g = grown.back() + 1; g < i; ++g) {
          if (f.samples[g].after_break || (!jump[g] && !joins(g, window))) break;
          if (!jump[g]) take(g);
        }
      }
      grown.push_back(i);
      window.push_back(i);
      if (window.size() > STRETCH_WINDOW) window.erase(window.begin());
    }
    // Onward from its last reading.
    for (size_t g = grown.back() + 1; g < f.samples.size(); ++g) {
      if (f.samples[g].after_break || (!jump[g] && !joins(g, window))) break;
      if (!jump[g]) take(g);
    }
    // Back from its first reading.
    std::vector<size_t> before;
    window.assign(grown.begin(), grown.begin() + static_cast<std::ptrdiff_t>(
                                                     std::min(STRETCH_WINDOW, grown.size())));
    for (size_t g = grown.front(); g-- > 0;) {
      if (f.samples[g + 1].after_break || (!jump[g] && !joins(g, window))) break;
      if (jump[g]) continue;
      before.push_back(g);
      claimed[g] = true;
      window.insert(window.begin(), g);
      if (window.size() > STRETCH_WINDOW) window.pop_back();
    }
    std::sort(grown.begin(), grown.end());
    w.samples.assign(before.rbegin(), before.rend());
    w.samples.insert(w.samples.end(), grown.begin(), grown.end());
    w.sum = 0;
    for (size_t i : w.samples)
      w.sum += f.samples[i].raw;
  }
  for (const LevelWork& w : work) {
    session.levels.push_back({w.samples.front(), w.samples.back(),
                              w.sum / static_cast<double>(w.samples.size()), false});
  }
  const size_t m = plan.steps.size();
  if (work.size() < 2) {
    session.error = "the stream holds " + std::to_string(work.size()) +
                    " settled level(s) and the plan " + std::to_string(m) +
                    " steps: leave each load still for at least " + std::to_string(MIN_SETTLED) +
                    " readings";
    return session;
  }

  // The rough line: the level farthest from the first against the step farthest from the
  // first.
  auto level_mean = [&](size_t k) { return session.levels[k].mean_raw; };
  size_t far_level = 0, far_step = 0;
  for (size_t k = 0; k < work.size(); ++k)
    if (std::fabs(level_mean(k) - level_mean(0)) > std::fabs(level_mean(far_level) - level_mean(0)))
      far_level = k;
  for (size_t j = 0; j < m; ++j)
    if (std::fabs(plan.steps[j].kg - plan.steps[0].kg) >
        std::fabs(plan.steps[far_step].kg - plan.steps[0].kg))
      far_step = j;
  Line line;
  line.s = (level_mean(far_level) - level_mean(0)) / (plan.steps[far_step].kg - plan.steps[0].kg);
  line.z = level_mean(0) - line.s * plan.steps[0].kg;
  double min_kg = plan.steps[0].kg, max_kg = plan.steps[0].kg;
  for (const PlanStep& p : plan.steps) {
    min_kg = std::min(min_kg, p.kg);
    max_kg = std::max(max_kg, p.kg);
  }
  auto tolerance = [&](const Line& l) {
    return std::max(MATCH_THRESHOLDS * f.threshold,
                    MATCH_SPAN_SHARE * std::fabs(l.s) * (max_kg - min_kg));
  };

  Match best;
  for (int round = 0; round < MATCH_ROUNDS && line.s != 0; ++round) {
    best = match(plan, work, line, tolerance(line));
    if (!best.ok) break;
    std::vector<double> kg, raw;
    for (size_t j = 0; j < m; ++j) {
      if (best.shared[j]) continue;
      kg.push_back(plan.steps[j].kg);
      raw.push_back(level_mean(best.level[j]));
    }
    const Line refit = fit_line(kg, raw);
    if (!refit.ok) break;
    line = refit;
  }
  if (!best.ok || line.s == 0) {
    session.error = "the stream holds " + std::to_string(work.size()) +
                    " settled levels, too few for the plan's " + std::to_string(m) + " steps";
    return session;
  }
  session.rough_counts_per_kg = line.s;
  for (size_t j = 0; j < m; ++j) {
    if (best.shared[j]) continue;
    const size_t k = best.level[j];
    const double off = level_mean(k) - (line.z + line.s * plan.steps[j].kg);
    if (std::fabs(off) > tolerance(line)) {
      char text[200];
      std::snprintf(text, sizeof text, "%.3g kg", off / line.s);
      session.error = step_name(plan, j) + " matched the settled level at " +
                      reading_range(f, session.levels[k].first, session.levels[k].last) + ", " +
                      text +
                      " off the line through the other steps: the stream does not follow the "
                      "plan (a load missing, one too many, or not left still)";
      return session;
    }
  }

  // The noise from successive readings: blind to what drifts or steps inside a level.
  session.noise_counts = f.noise_estimate;
  session.steps.resize(m);
  for (size_t j = 0; j < m; ++j) {
    StepReadings& s = session.steps[j];
    s.level = best.level[j];
    s.increasing = j == 0 || plan.steps[j].kg > plan.steps[j - 1].kg;
    session.levels[s.level].matched = true;
    if (best.shared[j]) continue;
    const std::vector<size_t>& all = work[s.level].samples;
    const size_t trim = all.size() >= MIN_SETTLED + 2 * EDGE_READINGS ? EDGE_READINGS : 0;
    s.samples.assign(all.begin() + static_cast<std::ptrdiff_t>(trim),
                     all.end() - static_cast<std::ptrdiff_t>(trim));
  }
  // The added masses inside the level before: cut where the readings move most their way.
  for (size_t j = 1; j < m; ++j) {
    if (!best.shared[j]) continue;
    StepReadings& before = session.steps[j - 1];
    StepReadings& added = session.steps[j];
    added.cut = true;
    const std::vector<size_t> all = before.samples;
    const size_t n = all.size();
    const size_t lo = MIN_CUT_READINGS + EDGE_READINGS;
    if (n < 2 * lo + 1) {
      session.error =
          step_name(plan, j) + " adds a mass inside the settled level at " +
          reading_range(f, session.levels[added.level].first, session.levels[added.level].last) +
          ", which holds too few readings to find where: leave each load still for "
          "longer";
      session.steps.clear();
      return session;
    }
    std::vector<double> prefix(n + 1, 0);
    for (size_t i = 0; i < n; ++i)
      prefix[i + 1] = prefix[i] + f.samples[all[i]].raw;
    const double toward = line.s > 0 ? 1.0 : -1.0;
    double best_stat = -INF;
    size_t cut = lo;
    for (size_t c = lo; c + lo <= n; ++c) {
      const double left = prefix[c] / static_cast<double>(c);
      const double right = (prefix[n] - prefix[c]) / static_cast<double>(n - c);
      const double stat =
          toward * (right - left) *
          std::sqrt(static_cast<double>(c) * static_cast<double>(n - c) / static_cast<double>(n));
      if (stat > best_stat) {
        best_stat = stat;
        cut = c;
      }
    }
    before.samples.assign(all.begin(),
                          all.begin() + static_cast<std::ptrdiff_t>(cut - EDGE_READINGS));
    added.samples.assign(all.begin() + static_cast<std::ptrdiff_t>(cut + EDGE_READINGS), all.end());
  }
  double noise = session.noise_counts;
  for (StepReadings& s : session.steps) {
    if (noise <= 0) {
      // No pooled figure: the step's own spread.
      double mean = 0, ss = 0;
      for (size_t i : s.samples)
        mean += f.samples[i].raw;
      mean /= static_cast<double>(s.samples.size());
      for (size_t i : s.samples)
        ss += (f.samples[i].raw - mean) * (f.samples[i].raw - mean);
      noise = s.samples.size() > 1 ? std::sqrt(ss / static_cast<double>(s.samples.size() - 1)) : 0;
      session.noise_counts = noise;
    }
    take_value(s, f, noise);
  }
  return session;
}

std::vector<size_t> readings_between(const Figures& figures, const StepReadings& step, double from,
                                     double to) {
  std::vector<size_t> out;
  for (size_t i : step.samples) {
    const double x = figures.samples[i].x;
    if (x >= from && x <= to) out.push_back(i);
  }
  return out;
}

}  // namespace pondus::log
