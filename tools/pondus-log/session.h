// A bench session: the steps of a plan found in the stream's settled stretches.
//
// Settled stretches (figures.h) one after another, each starting where the one before ended
// (within the threshold), are one level: a notice or a knock between them does not make a new
// step. A level also takes the readings beside it that no stretch holds, one by one while each
// lies within the threshold of the readings next to it: a creeping load bends away from any one
// straight line, and its first minutes, which a stretch may leave out, are its creep test's
// start. The levels are then
// matched to the plan's steps in order. A rough line through the first level and the level
// farthest from it, against the first step and the step farthest from it, predicts each step's
// raw count; the matching that keeps every step in order closest to its prediction wins, and
// may leave a level out (a load the plan does not name: a hand on the pan) at the price of a
// step MATCH_TOLERANCE off. A step that adds a small mass (a discrimination step) may show as
// a level of its own or, below the threshold, inside the level of the step before: that level
// is then cut where the readings change most in the direction the added mass moves them.
//
// Each step's readings leave out the jumps and EDGE_READINGS at each end of its level (and at a
// cut): readings of the load going on or off. The step's raw count is the mean of its first
// STEP_READINGS, read as soon as it is still, as a weighing is; its standard error comes from
// the noise of one reading, estimated from successive readings (Figures::noise_estimate: blind
// to a load that drifts or creeps). A step whose prediction is missed by more than MATCH_TOLERANCE
// after the matching refuses the session: the stream does not follow the plan.
#ifndef PONDUS_TOOLS_PONDUS_LOG_SESSION_H
#define PONDUS_TOOLS_PONDUS_LOG_SESSION_H

#include <cstddef>
#include <string>
#include <vector>

#include "tools/pondus-log/figures.h"
#include "tools/pondus-log/plan.h"

namespace pondus::log {

inline constexpr size_t EDGE_READINGS = 2;
inline constexpr size_t STEP_READINGS = 30;
// Fewest readings on each side of a cut for a discrimination step.
inline constexpr size_t MIN_CUT_READINGS = 5;
// How far a level may lie off its step's prediction: the larger of this many thresholds and
// MATCH_SPAN_SHARE of the plan's span.
inline constexpr double MATCH_THRESHOLDS = 10;
inline constexpr double MATCH_SPAN_SHARE = 0.02;

struct StepReadings {
  std::vector<size_t> samples;  // indices into Figures::samples, in order
  size_t used = 0;              // the first `used` of them give `raw`
  double raw = 0;               // mean raw count
  double u_raw = 0;             // its standard error
  bool increasing = true;       // reached from a lighter load (the first step: from nothing)
  bool cut = false;             // found inside the level of the step before
  size_t level = 0;             // index into Session::levels
};

struct Level {
  size_t first = 0, last = 0;  // samples
  double mean_raw = 0;
  bool matched = false;
};

struct Session {
  std::string error;  // not empty: the stream and the plan could not be matched, and why
  std::vector<StepReadings> steps;  // one per plan step
  std::vector<Level> levels;
  double noise_counts = 0;  // the standard deviation of one reading
  double rough_counts_per_kg = 0;
};

Session find_steps(const Figures& figures, const Plan& plan);

// The readings of `step` whose x lies in [from, to] (x as Figures::samples has it).
std::vector<size_t> readings_between(const Figures& figures, const StepReadings& step, double from,
                                     double to);

}  // namespace pondus::log

#endif  // PONDUS_TOOLS_PONDUS_LOG_SESSION_H
