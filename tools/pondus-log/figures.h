// Noise and drift figures of a console stream: the stretches of the readings, the noise in
// counts over them, the bits it leaves, the drift of the level over time, the jumps and steps
// larger than the noise and the raw counts at the rails.
//
// The readings' raw counts are cut into stretches that each follow one straight line within the
// noise. The threshold is THRESHOLD_SIGMAS times the noise estimated from the whole stream (the
// median of the absolute second differences of successive raw counts, over 0.6745 * sqrt(6):
// blind to steady ramps, robust against steps and glitches as long as most of the stream is not
// one). A reading joins the stretch under way when it lies within the threshold of where the
// stretch expects it: the mean of its readings for its first LINE_AFTER, then the straight line
// fitted to all of them, extrapolated (so a drift or a slow ramp stays one stretch, with no lag
// that would let its readings stray past the threshold). A single reading beyond the threshold
// whose successor is back within half of it is a jump (a glitch: a read that slipped a bit is a
// jump by a power of two); a reading beyond it otherwise starts a new stretch. A closed stretch
// loses, from either end, the last few readings (1 to STRETCH_WINDOW) whose mean lies off the
// line of the rest by more than TRIM_SIGMAS standard errors: the edges of a ramp the cut let in.
// A stretch of at least MIN_SETTLED readings is settled when its line moves less than the
// threshold over MIN_SETTLED readings, and moving otherwise (a load going on
// slowly, a drift faster than the noise hides); a settled stretch followed at once by another at
// another level is a step. A notice, a malformed piece, an undecided split, a restart or a
// reading at a rail (saturated: no noise to see) ends the stretch under way.
//
// The noise is the spread of the raw counts around the line of every stretch, settled or
// moving, pooled; the drift is the slope the settled stretches share, pooled over them.
#ifndef PONDUS_TOOLS_PONDUS_LOG_FIGURES_H
#define PONDUS_TOOLS_PONDUS_LOG_FIGURES_H

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tools/pondus-log/decoder.h"
#include "tools/pondus-log/reading.h"
#include "tools/pondus-log/spill.h"

namespace pondus::log {

inline constexpr size_t MIN_SETTLED = 10;
inline constexpr size_t STRETCH_WINDOW = 10;
inline constexpr double THRESHOLD_SIGMAS = 6.0;
// The threshold never falls below this many counts: a noise-free stream still rounds.
inline constexpr double MIN_THRESHOLD_COUNTS = 2.0;
inline constexpr double FULL_SCALE_COUNTS = 16777216.0;  // 2^24
// Readings at a stretch's end that lie off the line of the rest by more than this many standard
// errors, together, leave the stretch.
inline constexpr double TRIM_SIGMAS = 4.0;
// A stretch follows its line once it holds this many readings; before, their mean.
inline constexpr size_t LINE_AFTER = 5;
// A flipped bit explains a jump when the count with that bit flipped back lies within this many
// standard deviations of the level.
inline constexpr double BIT_MATCH_SIGMAS = 3.0;
// Noise-free bits take the peak to peak as this many standard deviations (99.9 % of Gaussian
// noise lies within +-3.3 sd): a figure of the noise, not of the record's length, which the
// measured peak to peak grows with.
inline constexpr double NOISE_FREE_SIGMAS = 6.6;

// One reading with a known raw count.
struct Sample {
  size_t record = 0;   // index of its record
  size_t reading = 0;  // reading number in the stream, from 0
  double x = 0;        // seconds (timed stream or a line period) or the reading number
  int32_t raw = 0;
  ShortText text;             // as printed; empty when the split was undecided
  bool at_rail = false;       // raw 0 or RAW_COUNT_MAX: in no stretch
  bool after_break = false;   // a notice, malformed piece, undecided split or restart before it
  bool break_before = false;  // after_break, or at or after a rail: no stretch goes on into it
};

struct Stretch {
  size_t first = 0, last = 0;  // indices into Figures::samples, inclusive
  size_t count = 0;            // readings in it (jumps left out)
  double mean_raw = 0;
  double sd_raw = 0;        // around the stretch's straight line
  double peak_to_peak = 0;  // of the residuals around that line
  double slope = 0;         // raw counts per unit of x
  bool moving = false;      // the line moves the threshold or more over MIN_SETTLED readings
};

struct Event {
  enum class Kind { Jump, Step, Rail };
  Kind kind = Kind::Jump;
  size_t sample = 0;       // Jump, Step: index into samples (the first of the new level)
  size_t record = 0;       // the record it is in
  double size_counts = 0;  // Jump: off the stretch's level; Step: new level minus old
  std::optional<int> bit;  // Jump: a flip of this bit explains it (flipped_bit in figures.cpp)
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

// The sequences of a stream's figures grow with the stream: they keep a bounded part in memory
// and the rest in a temporary file (spill.h).
struct Figures {
  Spill<Sample> samples;
  Spill<Stretch> stretches;  // settled ones
  Spill<Stretch> moving;     // long enough, but their level moves
  Spill<Event> jumps, steps, rails;
  Spill<EchoJump> echo_jumps;
  size_t readings = 0, undecided = 0, notices = 0, malformed = 0, restarts = 0;
  size_t raw_counts = 0;  // every raw count in the stream: echoes and both per line
  std::optional<int32_t> tare_offset;
  bool x_is_time = false;     // x in seconds; else the reading number
  bool x_is_arrival = false;  // x is the records' arrival time (a port)
  double noise_estimate = 0;  // from successive differences, counts
  double threshold = 0;       // counts
  size_t settled_readings = 0, moving_readings = 0;
  size_t degrees_of_freedom = 0;             // of the pooled noise: readings minus 2 per stretch
  std::optional<double> sd_counts;           // pooled
  std::optional<double> sd_uncertainty;      // its standard error, sd / sqrt(2 dof)
  std::optional<double> peak_to_peak;        // measured: the largest over the stretches
  std::optional<double> effective_bits;      // log2(2^24 / sd)
  std::optional<double> noise_free_bits;     // log2(2^24 / (NOISE_FREE_SIGMAS sd))
  std::optional<double> drift_counts_per_x;  // pooled slope
  std::optional<double> drift_uncertainty;   // its standard error
  float scale = SCALE;

  // In kilograms through the scale; the drift per hour needs x in seconds.
  std::optional<double> drift_kg_per_hour() const;
  std::optional<double> resolution_g() const;  // one standard deviation
};

// From the records of a stream, in memory or kept out of it (a long capture's).
Figures compute_figures(const std::vector<Record>& records, const FigureOptions& options);
Figures compute_figures(const Spill<Kept>& records, const FigureOptions& options);

// The figures as a table for the terminal, one figure a line, and the stretches, jumps and
// echoes off the others (the first TABLE_STRETCHES of each; a line says how many more).
inline constexpr size_t TABLE_STRETCHES = 1000;
std::string figures_table(const Figures& figures);

// The figures as CSV: "figure,value,unit" and one row a figure (empty value when unknown).
std::string figures_csv(const Figures& figures);

}  // namespace pondus::log

#endif  // PONDUS_TOOLS_PONDUS_LOG_FIGURES_H
