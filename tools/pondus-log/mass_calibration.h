// Calibration over several known masses from one session (session.h finds the plan's steps in
// the stream): the straight line of raw counts against the load by least squares, each step's
// residual, the scale factor with its uncertainty, the non-linearity and the hysteresis.
//
// - The scale factor is the line's slope, counts per kg with the firmware's sign: the
//   PONDUS_SCALE to build with. Its uncertainty is what the steps' noise gives it, or, when
//   the residuals are wider than that noise explains (a curved or hysteretic cell), the
//   ordinary least-squares error from the residuals' own spread: then how well one straight
//   line fits, not the noise, limits it.
// - Non-linearity, as a load cell datasheet defines it: on the first run of increasing loads,
//   each step against the straight line through that run's first and last steps, in kg.
// - Hysteresis: at each load reached both from below and from above (the empty cell left out:
//   the zero return says that), the decreasing steps' mean minus the increasing steps' mean, in
//   kg (positive: decreasing loads read heavier).
// Each figure carries its standard uncertainty from the noise of the readings it rests on.
#ifndef PONDUS_TOOLS_PONDUS_LOG_MASS_CALIBRATION_H
#define PONDUS_TOOLS_PONDUS_LOG_MASS_CALIBRATION_H

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "tools/pondus-log/figures.h"
#include "tools/pondus-log/plan.h"
#include "tools/pondus-log/session.h"

namespace pondus::log {

struct CalibrationPoint {
  double kg = 0;
  bool increasing = true;
  double raw = 0, u_raw = 0;  // the step's mean raw count and its standard error
  double residual = 0;        // off the fitted line, counts
};

// A figure at one load, in kg, with its standard uncertainty.
struct LoadFigure {
  double kg = 0;
  double value_kg = 0;
  double u_kg = 0;
};

struct MassCalibration {
  std::string error;
  std::vector<CalibrationPoint> points;  // one per plan step
  double counts_per_kg = 0, u_counts_per_kg = 0;
  double zero_raw = 0, u_zero_raw = 0;  // the line at no load
  double birge_ratio = 0;  // residual spread over the noise's (0: no noise, or two steps)
  double residual_sd_kg = 0;
  std::optional<int32_t> tare_offset;    // the firmware's, from the start-up
  double noise_counts = 0;               // one reading's standard deviation
  std::vector<LoadFigure> nonlinearity;  // the first run of increasing loads
  std::vector<LoadFigure> hysteresis;    // per load
  double span_kg = 0;                    // top of the first run of increasing loads
};

MassCalibration calibrate_masses(const Session& session, const Plan& plan, const Figures& figures);

// The figure of largest magnitude.
std::optional<size_t> largest(const std::vector<LoadFigure>& figures);

// What a person reads: the steps with their residuals, the scale factor and its uncertainty,
// the non-linearity, the hysteresis, the noise, and the command that builds for this cell.
std::string mass_calibration_text(const MassCalibration& c, const Session& session,
                                  const Plan& plan, const Figures& figures, float current_scale);

}  // namespace pondus::log

#endif  // PONDUS_TOOLS_PONDUS_LOG_MASS_CALIBRATION_H
