/*
 * Turns a load profile into the kilograms that a cell with errors would show. The constructor puts
 * the cell at rest under the mass at time zero. Each query then walks the profile stretch by
 * stretch, advancing hysteresis and creep, and adds the memoryless bow and temperature terms last.
 * Mass, loop and creep carry over between queries, so these must come in time order.
 */
#include "model/load_cell.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace pondus::model {
namespace {

template <typename Point, typename Value>
double along(const std::vector<Point>& p, double t_s, Value value, double empty) {
  if (p.empty()) return empty;
  if (t_s <= p.front().t_s) return value(p.front());
  if (t_s >= p.back().t_s) return value(p.back());
  // Needs points sorted by time; the end checks above guarantee a neighbour on both sides.
  const auto after =
      std::upper_bound(p.begin(), p.end(), t_s, [](double t, const Point& w) { return t < w.t_s; });
  const auto before = after - 1;
  const double span = after->t_s - before->t_s;
  return span > 0.0 ? value(*before) + (value(*after) - value(*before)) * (t_s - before->t_s) / span
                    : value(*after);
}

}  // namespace

double mass_at(const std::vector<WeightPoint>& profile, double t_s) {
  return along(
      profile, t_s, [](const WeightPoint& w) { return w.kg; }, 0.0);
}

double temperature_at(const std::vector<TemperaturePoint>& profile, double t_s) {
  return along(
      profile, t_s, [](const TemperaturePoint& p) { return p.celsius; }, REFERENCE_CELSIUS);
}

LoadCell::LoadCell(std::vector<WeightPoint> profile, LoadCellErrors errors)
    : profile_(std::move(profile)), e_(std::move(errors)) {
  const double creep_fraction = e_.creep_pct / 100.0;
  if (creep_fraction != 0.0) {
    // Scales the 30-minute figure up to the equilibrium: 0.03 % with a 5-minute constant gives
    // 0.0003 / (1 - exp(-6)), about 0.000301 per kg.
    creep_gain_ = creep_fraction / (1.0 - std::exp(-CREEP_FIGURE_MINUTES / e_.creep_minutes));
  }
  mass_ = mass_at(profile_, 0.0);
  creep_ = creep_gain_ * mass_;  // at rest with its first load
  while (next_point_ < profile_.size() && profile_[next_point_].t_s <= 0.0)
    ++next_point_;
}

double LoadCell::bow(double m) const {
  const double u = m / e_.capacity_kg;
  return 4.0 * u * (1.0 - u);
}

double LoadCell::down_branch(double m) const {
  const double u = std::clamp(m / e_.capacity_kg, 0.0, 1.0);
  return e_.hysteresis_pct / 100.0 * e_.capacity_kg * 4.0 * u * (1.0 - u);
}

void LoadCell::travel_to(double t_s) {
  const double m = mass_at(profile_, t_s);
  if (e_.hysteresis_pct != 0.0) {
    const int direction = m > mass_ ? 1 : m < mass_ ? -1 : 0;
    if (direction != 0 && direction != direction_) {
      direction_ = direction;
      // Taken before mass_ and loop_ move on, so the fade starts at 1 and a reversal causes no
      // jump. A held load keeps the turn point.
      turn_mass_ = mass_;
      turn_loop_ = loop_;
    }
    if (direction != 0) {
      const double memory = HYSTERESIS_MEMORY * e_.capacity_kg;
      const double fade = std::exp(-std::fabs(m - turn_mass_) / memory);
      // Increasing loads head for the bare curve, decreasing ones for the loop's upper branch.
      loop_ = direction_ > 0 ? turn_loop_ * fade
                             : down_branch(m) + (turn_loop_ - down_branch(turn_mass_)) * fade;
    }
  }
  if (creep_gain_ != 0.0 && t_s > t_) {
    // The lag's exact answer to a load that changes linearly over the stretch.
    const double tau = e_.creep_minutes * 60.0;
    const double dt = t_s - t_;
    const double rate = (m - mass_) / dt;
    const double lagging = creep_gain_ * (mass_ - rate * tau);
    // With a constant load the rate is 0 and creep_ decays towards creep_gain_ * m. This must
    // precede the update of mass_ and t_, which still describe the stretch's start.
    creep_ = creep_gain_ * (m - rate * tau) + (creep_ - lagging) * std::exp(-dt / tau);
  }
  mass_ = m;
  t_ = t_s;
}

double LoadCell::output_kg(double t_s) {
  if (e_.ideal()) {
    mass_ = mass_at(profile_, t_s);
    return mass_;
  }
  t_s = std::max(t_s, t_);
  // The mass is linear between the profile's points: one stretch at a time.
  while (next_point_ < profile_.size() && profile_[next_point_].t_s < t_s) {
    // Stopping at each point keeps a peak between two queries from being skipped, along with its
    // reversal and creep.
    travel_to(profile_[next_point_].t_s);
    ++next_point_;
  }
  travel_to(t_s);
  double out = mass_ + loop_ + creep_;
  if (e_.nonlinearity_pct != 0.0) out += e_.nonlinearity_pct / 100.0 * e_.capacity_kg * bow(mass_);
  if (e_.tc_zero_pct != 0.0) {
    const double kelvin = temperature_at(e_.temperature, t_s) - REFERENCE_CELSIUS;
    // For 0.02 % on a 10 kg cell at 30 degrees this adds 0.002 kg.
    out += e_.tc_zero_pct / 100.0 * e_.capacity_kg * kelvin / 10.0;
  }
  return out;
}

}  // namespace pondus::model
