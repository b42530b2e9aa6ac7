#include "calibration.h"

#include <cmath>
#include <cstdio>

namespace pondus_log {
namespace {

constexpr double TARE_CONVERSIONS = 10.0;  // the firmware's tare averages ten

std::string format(const char* f, double v) {
  char text[64];
  std::snprintf(text, sizeof text, f, v);
  return text;
}

}  // namespace

Calibration calibrate(const std::vector<Record>& records, const Figures& figures, double mass_kg) {
  Calibration c;
  c.mass_kg = mass_kg;
  std::optional<std::pair<int32_t, int32_t>> offsets;
  for (const Record& r : records) {
    if (r.kind == Kind::Reading && r.offset_min && r.offset_max) {
      offsets = {*r.offset_min, *r.offset_max};
      break;
    }
  }
  if (!offsets) {
    c.error = "no reading line with a known tare offset in the stream";
    return c;
  }
  c.tare_offset = (static_cast<double>(offsets->first) + offsets->second) / 2;
  c.tare_spread = static_cast<double>(offsets->second) - offsets->first;

  const auto& stretches = figures.stretches;
  for (size_t k = 0; k < stretches.size(); ++k) {
    if (std::fabs(stretches[k].mean_raw - c.tare_offset) <= figures.threshold + c.tare_spread) {
      continue;
    }
    if (!c.loaded || stretches[k].count > stretches[*c.loaded].count) c.loaded = k;
  }
  if (!c.loaded) {
    c.error = "no settled stretch with a load on it (" + std::to_string(figures.stretches.size()) +
              " settled, all at the tare): put the mass on and leave it still for at least " +
              std::to_string(MIN_SETTLED) + " readings";
    return c;
  }
  const Stretch& s = stretches[*c.loaded];
  for (const Stretch& other : stretches) {
    if (std::fabs(other.mean_raw - c.tare_offset) <= figures.threshold) continue;
    if (std::fabs(other.mean_raw - s.mean_raw) > figures.threshold) ++c.other_loads;
  }
  c.counts_per_kg = (s.mean_raw - c.tare_offset) / mass_kg;
  // The load's mean over its readings, the zero over the ten tare conversions (the next
  // power-up tares anew), an inferred offset as uniform over its range.
  const double n = static_cast<double>(s.count);
  const double var = s.sd_raw * s.sd_raw / n + s.sd_raw * s.sd_raw / TARE_CONVERSIONS +
                     c.tare_spread * c.tare_spread / 12;
  c.uncertainty = std::sqrt(var) / std::fabs(mass_kg);
  c.noise_sd = s.sd_raw;
  c.noise_peak_to_peak = s.peak_to_peak;
  c.resolution_g = s.sd_raw / std::fabs(c.counts_per_kg) * 1000;
  c.peak_to_peak_g = s.peak_to_peak / std::fabs(c.counts_per_kg) * 1000;
  return c;
}

std::string calibration_text(const Calibration& c, const Figures& f, float current_scale) {
  if (!c.error.empty()) return "calibration failed: " + c.error + "\n";
  std::string out = "calibration with " + format("%g", c.mass_kg) + " kg\n";
  auto row = [&](const char* name, const std::string& value) {
    char line[200];
    std::snprintf(line, sizeof line, "  %-22s %s\n", name, value.c_str());
    out += line;
  };
  row("tare offset", format("%.1f counts", c.tare_offset) +
                         (c.tare_spread > 0 ? format(" (inferred, a range of %.0f)", c.tare_spread)
                                            : std::string(" (from the start-up echoes)")));
  const Stretch& s = f.stretches.at(*c.loaded);
  row("loaded stretch", "readings " + std::to_string(f.samples[s.first].reading) + " to " +
                            std::to_string(f.samples[s.last].reading) + " (" +
                            std::to_string(s.count) + "), mean " +
                            format("%.1f counts", s.mean_raw));
  row("counts per kg", format("%.1f", c.counts_per_kg) + format(" +- %.1f", c.uncertainty) +
                           format(" (the stream's scale: %.1f)", current_scale));
  row("noise over the stretch",
      format("%.2f counts sd", c.noise_sd) + format(", %.0f peak to peak", c.noise_peak_to_peak));
  row("resolution", format("%.2f g (one sd)", c.resolution_g) +
                        format(", %.2f g peak to peak; the reading shows 10 g", c.peak_to_peak_g));
  if (c.other_loads > 0) {
    row("left out", std::to_string(c.other_loads) + " settled stretch(es) at another load");
  }
  out += "build an image for this cell:\n";
  out += "  cmake --preset device-scale -DPONDUS_SCALE=" + format("%.1f", c.counts_per_kg) +
         " && cmake --build --preset device-scale\n";
  return out;
}

}  // namespace pondus_log
