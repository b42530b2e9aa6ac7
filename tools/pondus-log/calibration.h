// Calibration from a stream: the scale empty at power-up (the firmware tares on it), then a
// known mass put on and left still, taken off again or not. Only the first power-up of the
// stream counts.
//
// The zero is the level of the empty scale that the stream shows: the settled stretches at the
// tare's level (before the load, after it, or both), or, when the mass went on before an empty
// stretch settled, the ten conversions the firmware tared on. The load is the longest settled
// stretch away from the zero. A drift of the zero is removed: the zero's and the load's
// readings are fitted with one slope and a level each (least squares), and the load's signal
// is the difference of the two levels at the same moment; the slope's uncertainty goes into the
// factor's. What cannot give a right factor is refused, with the reason:
//   - reading lines that follow no split under the stream's scale: an image built with another
//     scale (the scale their readings follow from is named);
//   - a glitched tare: one of the ten tare conversions off the others by a flipped bit;
//   - an unsteady start-up: a tare conversion off the others by more than the noise allows (a
//     mass put on during the tare, a cell not yet still);
//   - settled levels on both sides of the zero: a load moves the counts one way, so the tare
//     was not of an empty scale;
//   - drift beyond DRIFT_BOUND: the zero moving, between the zero's readings and the load's, by
//     more than that share of the load's signal; or a load that never settles (its level moving
//     faster than the noise hides, a moving stretch);
//   - no reading line, no settled load, no zero.
#ifndef PONDUS_TOOLS_PONDUS_LOG_CALIBRATION_H
#define PONDUS_TOOLS_PONDUS_LOG_CALIBRATION_H

#include <optional>
#include <string>
#include <vector>

#include "tools/pondus-log/figures.h"

namespace pondus::log {

// The largest drift of the zero a calibration removes: its move between the zero's readings
// and the load's, as a share of the load's signal.
inline constexpr double DRIFT_BOUND = 0.01;

struct Calibration {
  std::string error;  // not empty: no calibration, and why
  double mass_kg = 0;
  std::optional<double> tare_offset;  // the firmware's, when the stream shows its start-up
  double tare_spread = 0;             // width of the offset range when it was inferred, else 0
  std::vector<size_t> empty;          // indices into the figures' stretches: the zero's
  bool zero_from_tare = false;        // no empty stretch: the zero is the ten tare conversions
  std::optional<size_t> loaded;       // index into the figures' stretches
  double load_level = 0;              // the loaded stretch's mean, counts
  double zero_level = 0;              // the zero at the load's moment (drift removed), counts
  double drift_per_x = 0;             // the slope the zero and the load share, counts per x
  double drift_uncertainty = 0;       // its standard error
  double drift_removed = 0;           // counts the zero moved from its readings to the load's
  double counts_per_kg = 0;           // the scale for PONDUS_SCALE
  double uncertainty = 0;             // standard error of counts_per_kg
  double noise_sd = 0;                // over the loaded stretch, counts
  double noise_peak_to_peak = 0;
  double resolution_g = 0;  // one standard deviation through the new scale
  double peak_to_peak_g = 0;
  size_t other_loads = 0;     // settled stretches at another load, left out
  size_t jumps_left_out = 0;  // glitches inside the zero's and the load's stretches
  size_t after_restart = 0;   // readings after a second power-up, left out
  // The firmware's tare minus the empty level at the tare's moment, when the two differ by more
  // than four standard errors: the console's readings of this power-up carry it, the factor not.
  std::optional<double> tare_off_zero;
};

// `records` are the stream's, `figures` computed from them.
Calibration calibrate(const std::vector<Record>& records, const Figures& figures, double mass_kg);
Calibration calibrate(const Spill<Kept>& records, const Figures& figures, double mass_kg);

// What a person reads: the figures and the command that builds an image for this cell.
// `current_scale`: the scale the stream was printed with.
std::string calibration_text(const Calibration& c, const Figures& figures, float current_scale);

}  // namespace pondus::log

#endif  // PONDUS_TOOLS_PONDUS_LOG_CALIBRATION_H
