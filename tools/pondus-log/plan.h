// The plan of a bench session: the loads put on the cell, in the order they were, as the person
// at the bench wrote them down. Given on the command line (--plan 0,1,2,3,2,1,0) or in a small
// file (--plan-file), one step after another, separated by commas or line ends; '#' starts a
// comment that runs to the end of its line; blanks around a step are ignored.
//
// A step is a mass: a decimal number of kilograms, or with its unit ("1.5", "1.5kg", "250g").
// A step that starts with '+' adds that small mass to the load before it: a discrimination
// step ("+1.4g": the extra 1.4 e at e = 1 g). A step may end with the temperature noted at it,
// "@" and degrees Celsius with a C ("0@35C"), for the temperature effect on the zero.
//
// Refused, with the step's number: a load below zero, a load the same as the step's before (the
// stream shows the two as one), an added mass of zero or less, an added mass with no step before
// it, fewer than two steps, more than MAX_PLAN_STEPS.
#ifndef PONDUS_TOOLS_PONDUS_LOG_PLAN_H
#define PONDUS_TOOLS_PONDUS_LOG_PLAN_H

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pondus::log {

inline constexpr size_t MAX_PLAN_STEPS = 1000;
// A plan file is small: a line per step and its comments.
inline constexpr size_t MAX_PLAN_FILE_BYTES = 64 * 1024;
// Loads this close are the same load (a plan may write 1 kg as 1000g).
inline constexpr double SAME_LOAD_KG = 1e-9;

struct PlanStep {
  double kg = 0;                   // the load on the cell at this step
  std::optional<double> extra_kg;  // a discrimination step: the mass added to the step before
  std::optional<double> celsius;   // the temperature noted at the step
  std::string text;                // as written, for messages
};

struct Plan {
  std::vector<PlanStep> steps;
  double max_kg() const;
};

// Reads a plan; "" or the message, which names the step ("step 4 \"1,5\": ..."). `origin`
// starts a file's messages ("plan.txt:3: ..." with its line), empty for the command line.
std::string parse_plan(std::string_view text, const std::string& origin, Plan& out);

// Reads a plan file of at most MAX_PLAN_FILE_BYTES.
std::string load_plan_file(const std::string& path, Plan& out);

// The plan as it is read, one step after another ("0, 1, 2, +0.0014, 2, 0@30C").
std::string plan_text(const Plan& plan);

}  // namespace pondus::log

#endif  // PONDUS_TOOLS_PONDUS_LOG_PLAN_H
