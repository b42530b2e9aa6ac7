// Calibration from a stream: the scale empty at power-up (the firmware tares on it), then a
// known mass put on and left still. The longest settled stretch away from the tare offset is the
// load; its mean minus the tare offset, over the mass, is the raw counts per kilogram with the
// sign the firmware's scale needs.
#ifndef PONDUS_TOOLS_PONDUS_LOG_CALIBRATION_H
#define PONDUS_TOOLS_PONDUS_LOG_CALIBRATION_H

#include <optional>
#include <string>

#include "figures.h"

namespace pondus_log {

struct Calibration {
  std::string error;  // not empty: no calibration, and why
  double mass_kg = 0;
  double tare_offset = 0;        // the firmware's, in counts
  double tare_spread = 0;        // width of the offset range when it was inferred, else 0
  std::optional<size_t> loaded;  // index into the figures' stretches
  double counts_per_kg = 0;      // the scale for PONDUS_SCALE
  double uncertainty = 0;        // standard error of counts_per_kg
  double noise_sd = 0;           // over the loaded stretch, counts
  double noise_peak_to_peak = 0;
  double resolution_g = 0;  // one standard deviation through the new scale
  double peak_to_peak_g = 0;
  size_t other_loads = 0;  // settled stretches at another load, left out
};

// `records` are the stream's (for the tare offset), `figures` computed from them.
Calibration calibrate(const std::vector<Record>& records, const Figures& figures, double mass_kg);

// What a person reads: the figures and the command that builds an image for this cell.
// `current_scale`: the scale the stream was printed with.
std::string calibration_text(const Calibration& c, const Figures& figures, float current_scale);

}  // namespace pondus_log

#endif  // PONDUS_TOOLS_PONDUS_LOG_CALIBRATION_H
