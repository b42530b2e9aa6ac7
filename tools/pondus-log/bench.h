// pondus-log's bench session: the options that give a plan and ask for a class, and the report
// they produce once the stream has ended (the multi-mass calibration, the class evaluation, the
// steps as CSV, the error plot). The command line only lists the options and calls in here.
#ifndef PONDUS_TOOLS_PONDUS_LOG_BENCH_H
#define PONDUS_TOOLS_PONDUS_LOG_BENCH_H

#include <optional>
#include <string>
#include <vector>

#include "tools/cli/cli.h"
#include "tools/pondus-log/class_evaluation.h"
#include "tools/pondus-log/figures.h"
#include "tools/pondus-log/mass_calibration.h"
#include "tools/pondus-log/plan.h"
#include "tools/pondus-log/session.h"

namespace pondus::log {

struct BenchArgs {
  std::optional<std::string> plan_text;  // --plan
  std::optional<std::string> plan_file;  // --plan-file
  std::optional<std::string> class_name;
  std::optional<double> max_kg;
  std::optional<double> e_kg;
  bool best_e = false;  // --e best
  std::optional<std::string> error_plot;
  std::optional<std::string> plan_csv;
  // Settled by finish_bench_args().
  Plan plan;
  bool evaluate = false;
  EvaluationOptions evaluation;
  bool active() const { return plan_text || plan_file; }
};

// The options, filling `out`, for pondus-log's command line.
std::vector<pondus::tools::Option> bench_options(BenchArgs& out);

// After the command line was read: the plan loaded and every value checked against the others
// ("" or the message, which names the option). `given` is the command line's options.
std::string finish_bench_args(BenchArgs& args, const pondus::tools::CliResult& given);

struct BenchReport {
  std::string error;  // not empty: no calibration ("--plan: ...")
  std::string text;   // the calibration and, if asked, the class evaluation
  std::string csv;    // the steps (--plan-csv)
  Session session;
  MassCalibration calibration;
  std::optional<Evaluation> evaluation;
};

BenchReport bench_report(const Figures& figures, const BenchArgs& args, float current_scale);

// The steps as CSV, one row a step: step, load_kg, way (up, down or add), first_reading,
// last_reading, readings (used), mean_raw_count, u_raw_count, residual_g, and with a class
// evaluation the weighing test's error_g, u_error_g, error_e and mpe_e at the e shown (empty
// for the first step and the added masses, and without an evaluation).
std::string steps_csv(const BenchReport& report, const Plan& plan, const Figures& figures);

}  // namespace pondus::log

#endif  // PONDUS_TOOLS_PONDUS_LOG_BENCH_H
