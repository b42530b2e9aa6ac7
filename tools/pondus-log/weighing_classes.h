// The accuracy classes of non-automatic weighing instruments and their limits, as OIML R76-1
// gives them (docs/weighing-standard.md, with the clause of each): the verification scale
// interval e and the number of intervals n = Max / e each class allows, the maximum permissible
// errors on initial verification by load, and the limits of the tests a bench can run from a
// stream.
#ifndef PONDUS_TOOLS_PONDUS_LOG_WEIGHING_CLASSES_H
#define PONDUS_TOOLS_PONDUS_LOG_WEIGHING_CLASSES_H

#include <optional>
#include <string>
#include <vector>

namespace pondus::log {

enum class AccuracyClass { I, II, III, IIII };

// "I", "II", "III", "IIII".
const char* class_name(AccuracyClass c);
// A mass as a person reads it: mg below 0.1 g, g below a kilogram, else kg ("0.1 g", "3 kg").
std::string mass_text(double kg);
std::optional<AccuracyClass> class_from_name(const std::string& name);

// One row of R76-1 Table 3: e from e_min_kg to e_max_kg (0: no upper limit), n from n_min to
// n_max (0: no upper limit), Min = min_e intervals.
struct ClassRange {
  AccuracyClass cls;
  double e_min_kg, e_max_kg;
  double n_min, n_max;
  double min_e;
};
const std::vector<ClassRange>& class_ranges();

// The row of `cls` that holds `e_kg`, if any.
std::optional<ClassRange> class_range(AccuracyClass cls, double e_kg);

// Why `cls` does not allow Max / e intervals of e, or "" when it does.
std::string class_refuses(AccuracyClass cls, double max_kg, double e_kg);

// The maximum permissible error on initial verification at a load of `m_e` intervals, in e
// (R76-1 Table 6): 0.5, 1 or 1.5. The same for increasing and decreasing loads.
double mpe_e(AccuracyClass cls, double m_e);

// The loads, in e, at which the permissible error steps up (500 and 2000 for class III).
std::vector<double> mpe_edges_e(AccuracyClass cls);

// The values e takes, 1, 2 or 5 times a power of ten kilograms, that `cls` allows for `max_kg`,
// smallest first.
std::vector<double> allowed_e(AccuracyClass cls, double max_kg);

// Test limits (R76-1).
inline constexpr double ZERO_RETURN_E = 0.5;           // 3.9.4.2: after 30 min near Max
inline constexpr double CREEP_30_MIN_E = 0.5;          // 3.9.4.1 (a): over the first 30 min
inline constexpr double CREEP_15_30_MIN_E = 0.2;       // 3.9.4.1 (a): from 15 to 30 min
inline constexpr double ZERO_SETTING_E = 0.25;         // 4.5.2: zero-setting accuracy
inline constexpr double STABILITY_E = 1.0;             // 4.4.2: readings within 1 e over 5 s
inline constexpr double STABILITY_SECONDS = 5.0;       // 4.4.2
inline constexpr double DISCRIMINATION_EXTRA_E = 1.4;  // 3.8.2.2: an extra 1.4 d
inline constexpr double DISCRIMINATION_RISE_E = 1.0;   // ... must raise the indication by d
inline constexpr double CREEP_HOLD_S = 30 * 60;
inline constexpr double CREEP_MIDPOINT_S = 15 * 60;
inline constexpr double CREEP_LONG_HOLD_S = 4 * 3600;  // 3.9.4.1 (b)
inline constexpr double CREEP_NEAR_MAX = 0.9;          // "close to Max": this share of Max or more
// 3.9.2.3: the zero moves at most 1 e per this many kelvin (class I: 1 K).
double zero_temperature_kelvin(AccuracyClass cls);
// Creep and zero return apply to classes II, III and IIII (3.9.4); discrimination of a digital
// instrument only where d >= 5 mg (3.8.2.2).
bool creep_applies(AccuracyClass cls);
inline constexpr double DISCRIMINATION_MIN_D_KG = 5e-6;

}  // namespace pondus::log

#endif  // PONDUS_TOOLS_PONDUS_LOG_WEIGHING_CLASSES_H
