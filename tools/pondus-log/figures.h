// Noise and drift figures of a console stream: the settled stretches of the readings, the noise
// in counts over them, the bits it leaves, the drift of the level over time, the jumps and
// steps larger than the noise and the raw counts at the rails.
//
// The readings' raw counts are cut into settled stretches: a reading joins the stretch under
// way when it lies within the threshold of the mean of the stretch's last STRETCH_WINDOW
// readings, so that a slow drift stays one stretch. The threshold is THRESHOLD_SIGMAS times the
// noise estimated from the whole stream (the median of the absolute second differences of
// successive raw counts, over 0.6745 * sqrt(6): blind to steady ramps, robust against steps and
// glitches as long as most of the stream is not one). A single reading beyond the threshold whose
// successor is back within it is a jump (a glitch: a read that slipped a bit is a jump by a power
// of two); a reading beyond it starts a new stretch. A stretch of at least MIN_SETTLED readings is
// settled; a settled stretch followed at once by another settled one at another level is a step. A
// notice, a malformed piece, an undecided split, a restart or a reading at a rail (saturated: no
// noise to see) ends the stretch under way.
//
// Over each settled stretch the raw counts are fitted with a straight line against time (or
// the reading number when the stream has no time); the noise is the spread around those lines,
// pooled; the drift is the slope they share, pooled over the stretches.
#ifndef PONDUS_TOOLS_PONDUS_LOG_FIGURES_H
#define PONDUS_TOOLS_PONDUS_LOG_FIGURES_H

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "decoder.h"
#include "reading.h"

namespace pondus_log {

inline constexpr size_t MIN_SETTLED = 10;
inline constexpr size_t STRETCH_WINDOW = 10;
inline constexpr double THRESHOLD_SIGMAS = 6.0;
// The threshold never falls below this many counts: a noise-free stream still rounds.
inline constexpr double MIN_THRESHOLD_COUNTS = 2.0;
inline constexpr double FULL_SCALE_COUNTS = 16777216.0;  // 2^24

// One reading with a known raw count.
struct Sample {
  size_t record = 0;   // index of its record
  size_t reading = 0;  // reading number in the stream, from 0
  double x = 0;        // seconds (timed stream or a line period) or the reading number
  int32_t raw = 0;
  std::string text;          // as printed; empty when the split was undecided
  bool at_rail = false;      // raw 0 or RAW_COUNT_MAX: in no stretch
  bool after_break = false;  // a notice, malformed piece, undecided split or restart before it
};

struct Stretch {
  size_t first = 0, last = 0;  // indices into Figures::samples, inclusive
  size_t count = 0;            // readings in it (jumps left out)
  double mean_raw = 0;
  double sd_raw = 0;        // around the stretch's straight line
  double peak_to_peak = 0;  // of the residuals around that line
  double slope = 0;         // raw counts per unit of x
};

struct Event {
  enum class Kind { Jump, Step, Rail };
  Kind kind = Kind::Jump;
  size_t sample = 0;       // Jump, Step: index into samples (the first of the new level)
  size_t record = 0;       // the record it is in
  double size_counts = 0;  // Jump: off the stretch's level; Step: new level minus old
  std::optional<int> bit;  // Jump: a flip of this bit explains it (size 2^bit within noise)
  int32_t raw = 0;         // Rail: the count (0 or RAW_COUNT_MAX)
};

// A start-up echo off the others beyond the threshold: a slipped bit in a conversion the tare
// averages moves every reading after it by a tenth of the slip.
struct EchoJump {
  size_t record = 0;       // the echo's record
  size_t echo = 0;         // its number in the start-up, from 1 (1 is the arming conversion)
  double size_counts = 0;  // off the median of the start-up's echoes
  std::optional<int> bit;  // a flip of this bit explains it
};

struct FigureOptions {
  float scale = SCALE;                  // raw counts per kg of the image
  bool timed = false;                   // the records carry arrival times (a port)
  std::optional<double> line_period_s;  // else: seconds between readings, for a file
};

struct Figures {
  std::vector<Sample> samples;
  std::vector<Stretch> stretches;  // settled ones only
  std::vector<Event> jumps, steps, rails;
  std::vector<EchoJump> echo_jumps;
  size_t readings = 0, undecided = 0, notices = 0, malformed = 0, restarts = 0;
  size_t raw_counts = 0;  // every raw count in the stream: echoes and both per line
  std::optional<int32_t> tare_offset;
  bool x_is_time = false;     // x in seconds; else the reading number
  bool x_is_arrival = false;  // x is the records' arrival time (a port)
  double noise_estimate = 0;  // from successive differences, counts
  double threshold = 0;       // counts
  size_t settled_readings = 0;
  size_t degrees_of_freedom = 0;             // of the pooled noise: readings minus 2 per stretch
  std::optional<double> sd_counts;           // pooled
  std::optional<double> sd_uncertainty;      // its standard error, sd / sqrt(2 dof)
  std::optional<double> peak_to_peak;        // the largest over the stretches
  std::optional<double> effective_bits;      // log2(2^24 / sd)
  std::optional<double> noise_free_bits;     // log2(2^24 / peak-to-peak)
  std::optional<double> drift_counts_per_x;  // pooled slope
  std::optional<double> drift_uncertainty;   // its standard error
  float scale = SCALE;

  // In kilograms through the scale; the drift per hour needs x in seconds.
  std::optional<double> drift_kg_per_hour() const;
  std::optional<double> resolution_g() const;  // one standard deviation
};

Figures compute_figures(const std::vector<Record>& records, const FigureOptions& options);

// The figures as a table for the terminal, one figure a line, and the settled stretches.
std::string figures_table(const Figures& figures);

// The figures as CSV: "figure,value,unit" and one row a figure (empty value when unknown).
std::string figures_csv(const Figures& figures);

}  // namespace pondus_log

#endif  // PONDUS_TOOLS_PONDUS_LOG_FIGURES_H
