#include "model/line.h"

#include <cmath>

namespace pondus::model {

std::optional<double> crossing_delay_ns(double from, double to, double threshold, double tau_ns) {
  if (tau_ns < 0.0) return from == threshold ? std::optional<double>(0.0) : std::nullopt;
  const bool rising = to > from;
  if (rising ? from >= threshold : from <= threshold) return 0.0;
  // Strictly beyond the level it is driven to, or exactly at it (reached only in the limit).
  if (rising ? threshold >= to : threshold <= to) return std::nullopt;
  if (tau_ns == 0.0) return 0.0;
  return tau_ns * std::log((from - to) / (threshold - to));
}

void RcLine::drive(uint64_t t_ns, double level, double tau_ns) {
  v0_ = voltage(t_ns);
  t0_ = t_ns;
  level_ = level;
  tau_ = tau_ns;
}

double RcLine::voltage(uint64_t t_ns) const {
  if (tau_ == 0.0) return level_;
  if (tau_ < 0.0 || t_ns <= t0_) return v0_;
  const double dt = static_cast<double>(t_ns - t0_);
  return level_ + (v0_ - level_) * std::exp(-dt / tau_);
}

std::optional<uint64_t> RcLine::crossing(double threshold) const {
  const std::optional<double> d = crossing_delay_ns(v0_, level_, threshold, tau_);
  if (!d) return std::nullopt;
  // A hair of tolerance so that a delay that is a whole number in exact arithmetic (0, or a
  // hand-picked case) is not pushed to the next nanosecond by rounding.
  return t0_ + static_cast<uint64_t>(std::ceil(*d - 1e-9));
}

}  // namespace pondus::model
