// The accuracy class a cell and front end can claim, from a bench session (session.h) and its
// calibration (mass_calibration.h): the tests of OIML R76-1 that a stream of readings can carry,
// each against its class limit at a chosen verification interval e and capacity Max, or the
// smallest e at which every test in the stream passes. docs/weighing-standard.md says what each
// test takes from the stream and why.
//
// The instrument is the build adjusted with the session's fitted scale factor; its indication
// is the reading before rounding (the raw counts resolve far below e / 5, so no changeover
// weights are needed). Every error is relative to the empty cell read last before it (E - E0).
//
// - weighing: every step but the added masses, increasing and decreasing loads, |E| <= mpe(L);
//   the plan must reach Max.
// - repeatability: a load put on the empty cell at least REPEATABILITY_SERIES times;
//   max E - min E <= mpe(L).
// - discrimination: each added mass; the indication's rise, scaled to 1.4 e, must be >= 1 e.
//   Applies where e >= 5 mg.
// - creep: the loaded step held longest, if at least 30 min and at 0.9 Max or more; the change
//   over its first 30 min <= 0.5 e and from 15 to 30 min <= 0.2 e (else, held 4 h, within mpe
//   at each hour). Classes II to IIII; needs the stream's time.
// - zero return: the empty cell after that hold against the one before it, <= 0.5 e.
// - zero setting: the firmware's power-up tare (10 conversions) against the first empty step,
//   and that tare's spread from one power-up to the next (1.96 sd), each <= 0.25 e.
// - stability: the readings of STABILITY_SECONDS span at most 1 e, 95 times in 100 (by the
//   stream's noise and the range of that many Gaussian readings).
// - temperature effect on zero: empty steps noted at different temperatures, <= 1 e per 5 K
//   (class I: per 1 K).
// A test passes, fails (the figure beyond its limit, by how much), is inconclusive (within its
// limit, but its standard uncertainty exceeds e / 5, or its conditions are not met) or is not in
// the stream. The build meets the class at n = Max / e when no test fails or is inconclusive and
// the weighing test passes; the tests not in the stream are named with the verdict.
#ifndef PONDUS_TOOLS_PONDUS_LOG_CLASS_EVALUATION_H
#define PONDUS_TOOLS_PONDUS_LOG_CLASS_EVALUATION_H

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "tools/pondus-log/figures.h"
#include "tools/pondus-log/mass_calibration.h"
#include "tools/pondus-log/plan.h"
#include "tools/pondus-log/session.h"
#include "tools/pondus-log/weighing_classes.h"

namespace pondus::log {

inline constexpr size_t REPEATABILITY_SERIES = 3;
// Readings averaged at each time the creep and the zero return read, in seconds.
inline constexpr double HOLD_WINDOW_S = 20;
// The firmware's pace when the stream carries no time: one line every 0.2 s at RATE 10.
inline constexpr double NOMINAL_LINE_PERIOD_S = 0.2;
inline constexpr double STABILITY_SHARE = 0.95;
inline constexpr double TARE_CONVERSIONS = 10;
inline constexpr double RESOLUTION_SHARE_E = 0.2;  // e / 5
inline constexpr double ZERO_SPREAD_SIGMAS = 1.96;

struct EvaluationOptions {
  AccuracyClass cls = AccuracyClass::III;
  std::optional<double> max_kg;  // default: the plan's largest load
  std::optional<double> e_kg;    // none: the smallest e at which every test passes
};

enum class Outcome { Pass, Fail, Inconclusive, NotTested };
const char* outcome_name(Outcome o);  // "passes", "FAILS", "inconclusive", "not in the stream"

struct TestResult {
  std::string name;  // "weighing", "repeatability", ...
  Outcome outcome = Outcome::NotTested;
  std::string figure;  // what was measured, in g and e, and its limit
  std::string reason;  // a failure's place and margin; why inconclusive or not tested
  double value_e = 0;  // the worst figure in e (Pass, Fail, Inconclusive)
  double limit_e = 0;
  double u_e = 0;       // its standard uncertainty
  bool applies = true;  // false: the class or e has no such test (not named with the verdict)
};

// The load held longest and the empty cell after it: the creep and zero return figures, in kg.
struct HoldFigures {
  size_t step = 0;
  double kg = 0;
  double held_s = 0;
  double x0 = 0, x15 = 0, x30 = 0;  // the mean time of each window's readings
  double creep_30_kg = 0;           // P(30 min) - P(0)
  double creep_15_30_kg = 0;        // P(30 min) - P(15 min)
  double u_creep_kg = 0;
  std::vector<double> hours_kg;  // P(t) - P(0) at 1, 2, 3, 4 h, as far as it was held
  std::optional<double> zero_return_kg, u_zero_return_kg;
  double x_zero_before = 0, x_zero_after = 0;
};

// One step's error as the weighing test sees it.
struct StepError {
  size_t step = 0;
  double kg = 0;
  bool increasing = true;
  double error_kg = 0;  // indication minus load, against the empty cell before
  double u_kg = 0;
  double mpe_kg = 0;
};

struct ClassVerdict {
  double e_kg = 0, max_kg = 0, n = 0;
  std::vector<TestResult> tests;
  std::vector<StepError> errors;  // the weighing test's steps
  bool meets = false;
  std::string verdict;  // one line: "meets class III at n = 3000 divisions (...)" or why not
};

struct Evaluation {
  std::string error;
  AccuracyClass cls = AccuracyClass::III;
  bool best_asked = false;
  std::vector<ClassVerdict> candidates;  // the e given, or every e tried, smallest first
  std::optional<size_t> chosen;          // the e given, or the smallest that meets the class
  // The figures every e shares.
  double noise_kg = 0;
  double line_period_s = 0;
  bool line_period_measured = false;
  size_t stability_readings = 0;
  double stability_range_sigmas = 0;
  std::optional<double> zero_drift_kg_per_hour;  // the empty steps' slope over time
  std::optional<double> u_zero_drift_kg_per_hour;
  std::optional<HoldFigures> hold;      // a load held 30 min or more, on a stream with time
  std::string hold_missing;             // else why not
  std::optional<double> tare_error_kg;  // the power-up tare against the first empty step
  double tare_spread_kg = 0;            // 1.96 sd of a 10-conversion tare
  // Per pair of successive empty steps noted at different temperatures: the zero's change.
  struct ZeroTemperature {
    size_t from_step = 0, to_step = 0;
    double from_c = 0, to_c = 0;
    double change_kg = 0, u_kg = 0;
  };
  std::vector<ZeroTemperature> zero_temperatures;
};

// `options.e_kg` and `max_kg` must be allowed for the class (class_refuses()).
Evaluation evaluate_class(const Session& session, const MassCalibration& calibration,
                          const Plan& plan, const Figures& figures,
                          const EvaluationOptions& options);

// The tests at the chosen e (or, when none meets the class, at the largest tried), the e tried,
// and the verdict.
std::string evaluation_text(const Evaluation& evaluation);

// The verdict a plot or a table shows: the chosen e's, else why no e meets the class.
std::string evaluation_verdict(const Evaluation& evaluation);

// The candidate the text details: the chosen one, else the largest e tried.
const ClassVerdict* shown_candidate(const Evaluation& evaluation);

}  // namespace pondus::log

#endif  // PONDUS_TOOLS_PONDUS_LOG_CLASS_EVALUATION_H
