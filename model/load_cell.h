// The load cell's own errors, as a load cell datasheet states them: non-linearity, hysteresis,
// creep and the temperature effect on zero. Given the mass on the cell over time, LoadCell says
// which load its output stands for: the mass itself on an ideal cell, the mass plus the cell's
// errors otherwise (in kilograms, so the bridge arithmetic in sources.cpp stays that of the ideal
// cell). It knows nothing of the ADC or the firmware.
//
// The figures, and the model behind each (docs/workbench.md, "The simulated cell"):
// - Non-linearity, % of rated output: the increasing-load curve bows away from the straight line
//   through zero and the rated capacity by nonlinearity_pct of the rated output at half capacity,
//   4 u (1 - u) times that at u = load / capacity (a parabola: it goes on past the capacity).
// - Hysteresis, % of rated output: after a load cycle from zero to the capacity and back, the
//   decreasing-load curve lies hysteresis_pct of the rated output above the increasing one at
//   half capacity, 4 u (1 - u) times that elsewhere. Increasing loads follow the bare curve (so
//   non-linearity is the datasheet's, read on increasing loads), decreasing ones the curve plus
//   that loop. A reversal part-way leaves the output where it was and moves it toward the other
//   branch as the load travels, exponentially over HYSTERESIS_MEMORY of the capacity: a small
//   reversal shows a small loop, and a load that only grows or only shrinks stays on its branch.
//   The output depends on the path of the load, never on its speed.
// - Creep, % of the load over 30 min: a first-order lag. A load put on a cell that was at rest
//   and then held moves the output by creep_pct of the load over the first 30 minutes, toward
//   creep_pct / (1 - exp(-30 / creep_minutes)) of it, with time constant creep_minutes; taking
//   the load off recovers with the same time constant (the creep recovery the zero return
//   shows). The cell starts at rest with its first load.
// - Temperature effect on zero, % of rated output per 10 K: the zero moves by tc_zero_pct of the
//   rated output for every 10 K the cell is away from REFERENCE_CELSIUS; the temperature over
//   time is a profile like the load's.
#ifndef PONDUS_MODEL_LOAD_CELL_H
#define PONDUS_MODEL_LOAD_CELL_H

#include <cstddef>
#include <vector>

namespace pondus::model {

struct WeightPoint {
  double t_s;
  double kg;
};
struct TemperaturePoint {
  double t_s;
  double celsius;
};

// A reversal's output reaches the other branch over this share of the capacity (to 1/e).
inline constexpr double HYSTERESIS_MEMORY = 0.1;
// The temperature at which the zero carries no temperature effect.
inline constexpr double REFERENCE_CELSIUS = 20.0;
// The creep figure is stated over this time.
inline constexpr double CREEP_FIGURE_MINUTES = 30.0;

struct LoadCellErrors {
  double capacity_kg = 0;  // rated capacity: the % of rated output figures need it (> 0)
  double nonlinearity_pct = 0;
  double hysteresis_pct = 0;
  double creep_pct = 0;
  double creep_minutes = 5;                   // time constant of the creep (> 0)
  double tc_zero_pct = 0;                     // per 10 K
  std::vector<TemperaturePoint> temperature;  // empty: REFERENCE_CELSIUS throughout

  bool ideal() const {
    return nonlinearity_pct == 0 && hysteresis_pct == 0 && creep_pct == 0 && tc_zero_pct == 0;
  }
};

// The mass on a profile at a time: linear between the points, held before the first and after
// the last.
double mass_at(const std::vector<WeightPoint>& profile, double t_s);
double temperature_at(const std::vector<TemperaturePoint>& profile, double t_s);

class LoadCell {
 public:
  LoadCell(std::vector<WeightPoint> profile, LoadCellErrors errors);

  // The load the output stands for at `t_s`, in kg: the mass on the profile plus the errors.
  // Times never go backwards from one call to the next (the creep and the hysteresis carry
  // state); the result is the same whatever the times asked in between.
  double output_kg(double t_s);

  // The parts, for tests: each in kg at the last output_kg() time.
  double mass_kg() const { return mass_; }
  double hysteresis_kg() const { return loop_; }
  double creep_kg() const { return creep_; }

 private:
  void travel_to(double t_s);  // one stretch on which the mass changes linearly
  double bow(double m) const;  // 4 u (1 - u), u = m / capacity
  double down_branch(double m) const;

  std::vector<WeightPoint> profile_;
  LoadCellErrors e_;
  double creep_gain_ = 0;  // the creep's equilibrium, per kg of load
  double t_ = 0;
  double mass_ = 0;
  double loop_ = 0;    // above the increasing-load curve
  int direction_ = 0;  // of the mass's last change: +1, -1, 0 before any
  double turn_mass_ = 0, turn_loop_ = 0;
  double creep_ = 0;
  size_t next_point_ = 0;  // the profile's first point after t_
};

}  // namespace pondus::model

#endif  // PONDUS_MODEL_LOAD_CELL_H
