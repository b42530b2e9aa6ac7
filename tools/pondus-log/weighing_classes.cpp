/*
 * Answers questions about class limits by lookup, keeping nothing between calls but one constant
 * table. class_refuses finds the row for a class and e through class_range, then holds Max / e
 * against it and returns a sentence, empty when the pair is allowed. allowed_e puts a ladder of
 * candidate intervals through that same check, so the two cannot disagree. Masses are in
 * kilograms, while loads and errors are in intervals of e.
 */
#include "tools/pondus-log/weighing_classes.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace pondus::log {
namespace {

constexpr double G = 1e-3;  // kg

// `format` must take exactly one double. A result longer than 63 characters is cut short.
std::string text(const char* format, double v) {
  char out[64];
  std::snprintf(out, sizeof out, format, v);
  return out;
}

}  // namespace

std::string mass_text(double kg) {
  // The magnitude picks the unit and the sign stays in the text: 5e-6 gives "5 mg", -0.002 gives
  // "-2 g". Zero is kept out of the mg branch and reads "0 g".
  const double a = std::fabs(kg);
  if (a != 0 && a < 1e-4) return text("%.6g mg", kg * 1e6);
  if (a < 1) return text("%.6g g", kg * 1e3);
  return text("%.6g kg", kg);
}

const char* class_name(AccuracyClass c) {
  switch (c) {
    case AccuracyClass::I:
      return "I";
    case AccuracyClass::II:
      return "II";
    case AccuracyClass::III:
      return "III";
    case AccuracyClass::IIII:
      return "IIII";
  }
  return "?";
}

std::optional<AccuracyClass> class_from_name(const std::string& name) {
  for (AccuracyClass c :
       {AccuracyClass::I, AccuracyClass::II, AccuracyClass::III, AccuracyClass::IIII}) {
    if (name == class_name(c)) return c;
  }
  return std::nullopt;
}

// Row order matters: class_range returns the first match. The two class II rows leave a gap, so an
// e of 0.07 g matches neither and is refused.
const std::vector<ClassRange>& class_ranges() {
  // R76-1 Table 3.
  static const std::vector<ClassRange> ROWS = {
      {AccuracyClass::I, 0.001 * G, 0, 50'000, 0, 100},
      {AccuracyClass::II, 0.001 * G, 0.05 * G, 100, 100'000, 20},
      {AccuracyClass::II, 0.1 * G, 0, 5'000, 100'000, 50},
      {AccuracyClass::III, 0.1 * G, 2 * G, 100, 10'000, 20},
      {AccuracyClass::III, 5 * G, 0, 500, 10'000, 20},
      {AccuracyClass::IIII, 5 * G, 0, 100, 1'000, 10},
  };
  return ROWS;
}

std::optional<ClassRange> class_range(AccuracyClass cls, double e_kg) {
  // A relative margin: e = 0.1 g read from text is 1.0000000000000001e-4 kg or a hair below.
  constexpr double SLACK = 1e-9;
  for (const ClassRange& r : class_ranges()) {
    if (r.cls != cls) continue;
    if (e_kg < r.e_min_kg * (1 - SLACK)) continue;
    if (r.e_max_kg > 0 && e_kg > r.e_max_kg * (1 + SLACK)) continue;
    return r;
  }
  return std::nullopt;
}

std::string class_refuses(AccuracyClass cls, double max_kg, double e_kg) {
  const std::string name = std::string("class ") + class_name(cls);
  const auto row = class_range(cls, e_kg);
  if (!row) {
    std::string ranges;
    for (const ClassRange& r : class_ranges()) {
      if (r.cls != cls) continue;
      ranges += (ranges.empty() ? "" : " or ") + mass_text(r.e_min_kg) +
                (r.e_max_kg > 0 ? " to " + mass_text(r.e_max_kg) : std::string(" or more"));
    }
    return name + " takes e of " + ranges + ", not " + mass_text(e_kg);
  }
  // An e of zero or less never gets here, as it is below the smallest e of each row. Class III
  // with Max 3 kg and e = 1 g gives n = 3000, which lies within 100 to 10000.
  const double n = max_kg / e_kg;
  if (n < row->n_min * (1 - 1e-9) || (row->n_max > 0 && n > row->n_max * (1 + 1e-9))) {
    return name + " at e = " + mass_text(e_kg) + " allows n = Max / e from " +
           text("%.0f", row->n_min) +
           (row->n_max > 0 ? " to " + text("%.0f", row->n_max) : std::string(" up")) +
           ", and Max " + mass_text(max_kg) + " / " + mass_text(e_kg) + " is " + text("%.6g", n);
  }
  return "";
}

std::vector<double> mpe_edges_e(AccuracyClass cls) {
  // R76-1 Table 6.
  switch (cls) {
    case AccuracyClass::I:
      return {50'000, 200'000};
    case AccuracyClass::II:
      return {5'000, 20'000};
    case AccuracyClass::III:
      return {500, 2'000};
    case AccuracyClass::IIII:
      return {50, 200};
  }
  return {};
}

double mpe_e(AccuracyClass cls, double m_e) {
  const std::vector<double> edges = mpe_edges_e(cls);
  const double m = std::fabs(m_e);
  // A load exactly on an edge keeps the smaller error: for class III, 500 e gives 0.5, 501 e gives
  // 1 and 2001 e gives 1.5.
  if (m <= edges[0]) return 0.5;
  if (m <= edges[1]) return 1.0;
  return 1.5;
}

std::vector<double> allowed_e(AccuracyClass cls, double max_kg) {
  std::vector<double> out;
  // Powers outside, multipliers inside keep the result ascending. Class III with Max 3 kg yields
  // 0.5, 1, 2 and 5 g: 0.2 g would make 15000 intervals, too many, and 10 g only 300, too few for
  // its row.
  for (int power = -7; power <= 5; ++power) {
    for (double k : {1.0, 2.0, 5.0}) {
      // Decimal powers from text, so 0.1 g is the double "1e-4" reads as.
      char value[32];
      std::snprintf(value, sizeof value, "%ge%d", k, power);
      const double e = std::strtod(value, nullptr);
      if (class_refuses(cls, max_kg, e).empty()) out.push_back(e);
    }
  }
  return out;
}

double zero_temperature_kelvin(AccuracyClass cls) {
  return cls == AccuracyClass::I ? 1.0 : 5.0;
}

bool creep_applies(AccuracyClass cls) {
  return cls != AccuracyClass::I;
}

}  // namespace pondus::log
