/*
 * Reads the options of a bench session, settles them once the command line is complete, and builds
 * the report when the stream has ended. The option callbacks store or refuse one value at a time;
 * finish_bench_args() then checks the values against each other and loads the plan that
 * bench_report() works from. The report is a chain: the steps found in the figures feed the
 * calibration, both feed the class evaluation if one was asked for, and the CSV is written from
 * all three. A failure ends the chain with a message that starts with an option's name.
 */
#include "tools/pondus-log/bench.h"

#include <cmath>
#include <cstdio>

#include "tools/pondus-log/weighing_classes.h"

namespace pondus::log {
namespace {

namespace tools = pondus::tools;

// Largest Max accepted: far beyond any cell the ADC reads.
constexpr double MAX_CAPACITY_KG = 1e6;

// A mass on the command line: kg, or with its unit ("3", "3kg", "500g").
std::string mass_value(const std::string& v, double& kg) {
  std::string number = v;
  double unit = 1;
  // "kg" is tested before "g" because "3kg" ends in g too and would leave "3k" to the parser. The
  // size tests ask for at least one character before the unit. "500g" becomes 500 * 1e-3 = 0.5 kg.
  if (number.size() > 2 && number.compare(number.size() - 2, 2, "kg") == 0) {
    number.resize(number.size() - 2);
  } else if (number.size() > 1 && number.back() == 'g') {
    number.pop_back();
    unit = 1e-3;
  }
  double value = 0;
  if (!tools::parse_decimal(number, value).empty()) {
    return tools::quote(v) + " is not a mass (kg, or with its unit: 3kg, 500g)";
  }
  kg = value * unit;
  // kg has been written by now, so callers may use it only after an empty return.
  if (kg <= 0 || kg > MAX_CAPACITY_KG) {
    return tools::quote(v) + " is out of range (more than 0, up to 1000000 kg)";
  }
  return "";
}

// `f` must hold exactly one conversion for a double. Text beyond 63 characters is cut off.
std::string format(const char* f, double v) {
  char text[64];
  std::snprintf(text, sizeof text, f, v);
  return text;
}

}  // namespace

// The callbacks keep references into `out`, so it must outlive the returned options and stay at
// its address until the command line has been read.
std::vector<tools::Option> bench_options(BenchArgs& out) {
  auto into = [](std::optional<std::string>& field) {
    return [&field](const std::string& v) {
      if (v.empty()) return std::string("the value is empty");
      field = v;
      return std::string();
    };
  };
  return {
      {"--plan", "LOADS",
       "Calibrate over several masses: the loads put on the cell in the order they were, "
       "comma-separated kilograms or with a unit (0,1,2,3,2,1,0 or 0,500g,1kg); '+1.4g' adds a "
       "small mass to the load before it (a discrimination step), '0@35C' notes the "
       "temperature at a step. Each load left still for at least 10 readings. Prints each "
       "step with its residual off the fitted line, the counts per kg with their uncertainty, "
       "the non-linearity and the hysteresis (docs/workbench.md).",
       into(out.plan_text), "the bench session:"},
      {"--plan-file", "FILE",
       "The plan from FILE: steps separated by commas or line ends, '#' comments.",
       into(out.plan_file)},
      {"--class", "I|II|III|IIII",
       "Evaluate the plan's session for this accuracy class (default III): the weighing test, "
       "repeatability, discrimination, creep, zero return, zero setting, stability and the "
       "temperature effect on zero against the class's limits, and the verdict.",
       [&out](const std::string& v) {
         if (!class_from_name(v)) return tools::quote(v) + " is not a class (I, II, III, IIII)";
         out.class_name = v;
         return std::string();
       }},
      {"--max", "KG",
       "The capacity Max of the evaluation (default: the plan's largest load), in kg or with "
       "a unit.",
       [&out](const std::string& v) {
         double kg = 0;
         if (std::string e = mass_value(v, kg); !e.empty()) return e;
         out.max_kg = kg;
         return std::string();
       }},
      {"--e", "KG|best",
       "The verification scale interval e of the evaluation, in kg or with a unit (1g), or "
       "'best' (the default): the smallest of 1, 2 and 5 times a power of ten that the class "
       "allows for Max and every test in the stream passes at.",
       [&out](const std::string& v) {
         // Leaves e_kg alone: an empty e_kg is what hands the choice of e to the evaluation, and
         // best_e just makes finish_bench_args() turn the evaluation on.
         if (v == "best") {
           out.best_e = true;
           return std::string();
         }
         double kg = 0;
         if (std::string e = mass_value(v, kg); !e.empty()) return e;
         out.e_kg = kg;
         return std::string();
       }},
      {"--error-plot", "OUT.png",
       "Draw the weighing test's errors in e against the load with gnuplot into OUT.png: "
       "increasing and decreasing loads apart, the permissible errors around them, the verdict "
       "in the title.",
       into(out.error_plot)},
      {"--plan-csv", "OUT.csv", "Write the plan's steps as CSV, one row a step.",
       into(out.plan_csv)},
  };
}

std::string finish_bench_args(BenchArgs& a, const tools::CliResult& given) {
  // Any one of these options asks for the class evaluation; --plan-csv does not, since the steps
  // can be written from the calibration alone.
  const bool evaluation_flag = a.class_name || a.max_kg || a.e_kg || a.best_e || a.error_plot;
  if (!a.active()) {
    for (const char* flag : {"--class", "--max", "--e", "--error-plot", "--plan-csv"}) {
      if (given.has(flag)) return std::string(flag) + " needs --plan or --plan-file";
    }
    return "";
  }
  if (a.plan_text && a.plan_file) return "--plan and --plan-file exclude each other";
  if (given.has("--calibrate")) {
    return "--calibrate cannot be combined with a plan: the plan's calibration covers its "
           "masses";
  }
  if (given.has("--live"))
    return "--live cannot be combined with a plan: it is for a finished "
           "stream";
  // active() holds here and both sources together were refused above, so without plan_text the
  // file name is set and may be dereferenced.
  if (a.plan_text) {
    if (std::string e = parse_plan(*a.plan_text, "", a.plan); !e.empty()) return "--plan: " + e;
  } else if (std::string e = load_plan_file(*a.plan_file, a.plan); !e.empty()) {
    return "--plan-file: " + e;
  }
  if (a.plan.max_kg() <= 0) return "--plan: no step puts a load on the cell";
  a.evaluate = evaluation_flag;
  if (!a.evaluate) return "";
  // value() cannot fail on a name from the command line, because the --class callback refused
  // those class_from_name() does not know.
  a.evaluation.cls = class_from_name(a.class_name.value_or("III")).value();
  a.evaluation.max_kg = a.max_kg;
  a.evaluation.e_kg = a.e_kg;
  const double max = a.max_kg.value_or(a.plan.max_kg());
  // A given e is tested against the class and Max directly. Without one it is enough that the
  // class allows some e for this Max, so an impossible request is refused before the stream is
  // read.
  if (a.e_kg) {
    if (std::string e = class_refuses(a.evaluation.cls, max, *a.e_kg); !e.empty()) {
      return "--e: " + e;
    }
  } else if (allowed_e(a.evaluation.cls, max).empty()) {
    return std::string("--max: class ") + class_name(a.evaluation.cls) + " allows no e for Max " +
           mass_text(max);
  }
  return "";
}

// On an error the parts finished so far stay in the report: after a refused evaluation, text holds
// the calibration while csv is empty. steps_csv() comes last because it reads the session, the
// calibration and the evaluation out of `r`.
BenchReport bench_report(const Figures& figures, const BenchArgs& args, float current_scale) {
  BenchReport r;
  r.session = find_steps(figures, args.plan);
  if (!r.session.error.empty()) {
    r.error = std::string(args.plan_text ? "--plan" : "--plan-file") + ": " + r.session.error;
    return r;
  }
  r.calibration = calibrate_masses(r.session, args.plan, figures);
  if (!r.calibration.error.empty()) {
    r.error = "--plan: " + r.calibration.error;
    return r;
  }
  r.text = mass_calibration_text(r.calibration, r.session, args.plan, figures, current_scale);
  if (args.evaluate) {
    r.evaluation = evaluate_class(r.session, r.calibration, args.plan, figures, args.evaluation);
    if (!r.evaluation->error.empty()) {
      r.error = "--class: " + r.evaluation->error;
      return r;
    }
    r.text += evaluation_text(*r.evaluation);
  }
  r.csv = steps_csv(r, args.plan, figures);
  return r;
}

std::string steps_csv(const BenchReport& r, const Plan& plan, const Figures& f) {
  std::string out =
      "step,load_kg,way,first_reading,last_reading,readings,mean_raw_count,u_raw_count,"
      "residual_g,error_g,u_error_g,error_e,mpe_e\n";
  const ClassVerdict* shown = r.evaluation ? shown_candidate(*r.evaluation) : nullptr;
  // One index serves the plan's steps, the session's steps and the calibration's points, so the
  // three must run parallel. Each step also needs at least one sample, for front() and back().
  for (size_t j = 0; j < plan.steps.size(); ++j) {
    const StepReadings& s = r.session.steps[j];
    const CalibrationPoint& p = r.calibration.points[j];
    // An added mass is marked "add" whatever its direction. The residual is turned from counts
    // into grams: 50 counts at 100000 counts per kg are 0.0005 kg, printed as 0.5000.
    out += std::to_string(j + 1) + "," + format("%.9g", p.kg) + "," +
           (plan.steps[j].extra_kg ? "add"
            : p.increasing         ? "up"
                                   : "down") +
           "," + std::to_string(f.samples[s.samples.front()].reading) + "," +
           std::to_string(f.samples[s.samples.back()].reading) + "," + std::to_string(s.used) +
           "," + format("%.3f", s.raw) + "," + format("%.3f", s.u_raw) + "," +
           format("%.4f", p.residual / r.calibration.counts_per_kg * 1000) + ",";
    const StepError* error = nullptr;
    // Errors are matched by step index, because not every step has one; a step without a match
    // leaves its four columns empty.
    if (shown) {
      for (const StepError& x : shown->errors)
        if (x.step == j) error = &x;
    }
    // The errors belong to the evaluation's e: empty without one.
    std::string g, u, in_e, mpe;
    if (error) {
      g = format("%.4f", error->error_kg * 1000);
      u = format("%.4f", error->u_kg * 1000);
      // Errors and limits are also given as multiples of e: 0.0005 kg at an e of 0.001 kg is
      // 0.5000.
      in_e = format("%.4f", error->error_kg / shown->e_kg);
      mpe = format("%.2f", error->mpe_kg / shown->e_kg);
    }
    out += g + "," + u + "," + in_e + "," + mpe + "\n";
  }
  return out;
}

}  // namespace pondus::log
