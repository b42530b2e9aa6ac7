// Board acceptance from the console stream: whether a board prints what the design prints, and
// if not, what is wrong, in terms a person at the bench can act on.
//
// The stream is read as the reader reads it (line ends restored first when the capture
// translated them, then the framer and the decoder with their split rules) and held to the
// design:
//   - the start-up: exactly 11 echoes before the first line, the first the arming conversion,
//     the floor mean of the other ten the tare offset;
//   - every reading recomputed from its raw count and that offset by the firmware's arithmetic
//     (reading.h); every echo, line and notice well formed;
//   - with arrival times (a port, a timed capture): the loop's cadence. Two figures of the
//     board's own clock are measured, whatever the ADC's rate: the console's character time
//     (inside a line the characters leave back to back: the head of a line up to "Reading: "
//     and its tail from the reading's echo on) and the pause after a line (the 100 ms delay
//     less the eight characters the FIFO still sends during it, plus the shift register's one:
//     PAUSE_AFTER_LINE_S). The line period then shows the ADC: at 10 SPS the loop waits for
//     the conversions and a line takes two conversion periods; at 80 SPS it never waits and a
//     line takes the pause and its own characters (the console-bound period).
// Every way the stream departs from the design is a finding with its evidence and what to check;
// a departure no named diagnosis explains is the finding "unexplained". The board passes when
// there is no finding and the stream holds enough to judge (MIN_LINES reading lines after a
// complete start-up).
#ifndef PONDUS_TOOLS_PONDUS_LOG_BOARD_CHECK_H
#define PONDUS_TOOLS_PONDUS_LOG_BOARD_CHECK_H

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tools/pondus-log/framer.h"
#include "tools/pondus-log/line_ends.h"
#include "tools/pondus-log/reading.h"

namespace pondus::log {

// The design's loop, as the check holds a stream to it.
inline constexpr size_t STARTUP_CONVERSIONS = 11;     // the arming conversion and ten for the tare
inline constexpr size_t MIN_LINES = 10;               // fewer reading lines: too little to judge
inline constexpr double CHAR_TIME_S = 10.0 / 9600.0;  // start, 8 data bits, stop at 9600 baud
inline constexpr double LOOP_DELAY_S = 0.100;         // CyDelay(100) after each line
inline constexpr size_t FIFO_PLACES = 9;              // 8 FIFO entries and the shift register
// From a line's last character on the wire to the next line's first: the delay starts when the
// line's last character is queued, with the FIFO full, and the next line's first character
// leaves one character time after the delay; what the FIFO held left during the delay.
inline constexpr double PAUSE_AFTER_LINE_S = LOOP_DELAY_S - (FIFO_PLACES - 1) * CHAR_TIME_S;
// The nominal conversion periods of the HX711's internal oscillator.
inline constexpr double PERIOD_10_SPS_S = 0.100;
inline constexpr double PERIOD_80_SPS_S = 0.0125;
// How far the ADC's conversion period may be from its nominal one before it is a finding: the
// internal oscillator is not trimmed (one bench part ran 17 % fast).
inline constexpr double ADC_PERIOD_TOLERANCE = 0.25;
// How far the board's clock may be off (character time or pause) before it is a finding, and
// how many standard errors the measurement must stand clear of that.
inline constexpr double CLOCK_TOLERANCE = 0.02;
inline constexpr double CLOCK_SIGMAS = 4.0;
// Line periods needed to judge the cadence.
inline constexpr size_t MIN_PERIODS = 8;
// A line period this many times the steady one, with no notice, is a pause of the chip.
inline constexpr double PAUSE_FACTOR = 1.5;
// A conversion off both its neighbours (which agree with each other) by this many times the
// noise, and by at least SPIKE_MIN_COUNTS, is a spike; one by a power of two is a slipped bit.
inline constexpr double SPIKE_SIGMAS = 12.0;
inline constexpr double SPIKE_MIN_COUNTS = 100.0;
// A reading's raw count this far from its line's re-arming conversion (about 10.8 kg at the
// design's scale) is no conversion of the same load: the line's bytes were changed on the way.
inline constexpr int32_t PLAUSIBLE_STEP = 1 << 20;
// Reading lines judged (about five and a half hours at 10 SPS): the rest of a longer capture is
// counted, and the report says so.
inline constexpr size_t KEPT_LINES = 100000;
// Conversions (two a line and the echoes) and notices or malformed pieces kept to judge; more
// are counted.
inline constexpr size_t KEPT_CONVERSIONS = 2 * KEPT_LINES + 1000;
inline constexpr size_t KEPT_EVENTS = 10000;
// Arrivals that bring more bytes than this at once, as a rule, are chunks: no character is timed.
inline constexpr double CHUNKED_BYTES = 2;
// The arrivals looked at to tell.
inline constexpr size_t KEPT_ARRIVALS = 20000;

struct CheckOptions {
  float scale = SCALE;          // the raw counts per kg of the image
  std::optional<int> rate_sps;  // 10 or 80: the ADC rate the board is built for; none: either
  bool timed = false;           // the arrival times are the device's (a port, a timed capture)
};

// One way the stream departs from the design.
struct Finding {
  std::string id;     // "late_samples", "not_responding", ..., "unexplained"
  std::string title;  // "samples read one clock late"
  std::vector<std::string> evidence;
  std::string bench;  // what to check on the bench
  // The finding's measured figures, by name ("char_time_error": -0.029), for the JSON report.
  std::vector<std::pair<std::string, double>> figures = {};
};

struct Cadence {
  bool measured = false;
  std::string why_not;       // when not measured
  size_t periods = 0;        // line periods used
  double line_period_s = 0;  // median
  // "adc": the loop waits for conversions (two a line); "console": it never waits.
  std::string bound_by;
  std::optional<double> conversion_period_s;        // "adc"
  std::optional<int> rate_sps;                      // the rate the cadence shows (10 or 80)
  std::optional<double> char_time_s, char_time_se;  // a character on the line
  std::optional<double> delay_s, delay_se;          // the loop's delay, from the pause
  // The bytes arrive a few at a time (a USB adapter's packets): their times are the packets',
  // too coarse for a character or the pause.
  bool chunked = false;
  double chunk_bytes = 0;       // the median piece
  double chunk_interval_s = 0;  // the median time between pieces inside a line
};

struct CheckResult {
  bool pass = false;
  std::vector<Finding> findings;
  std::vector<std::string> notes;  // what was not checked, or what does not count against it
  uint64_t bytes = 0;
  std::string line_ends = "firmware";  // the form the capture's line ends came in
  size_t lines = 0, notices = 0, malformed = 0, startups = 0;
  size_t lines_not_judged = 0;  // beyond KEPT_LINES
  size_t startup_echoes = 0;    // before the first line
  std::optional<int32_t> tare_offset;
  size_t readings_checked = 0, readings_agree = 0, readings_ambiguous = 0;
  size_t conversions = 0;  // raw counts seen
  Cadence cadence;
  float scale = SCALE;
  bool timed = false;
};

class BoardCheck {
 public:
  explicit BoardCheck(const CheckOptions& options);
  ~BoardCheck();
  BoardCheck(const BoardCheck&) = delete;
  BoardCheck& operator=(const BoardCheck&) = delete;

  // Takes the next bytes of the capture, all received at `received_s`.
  void feed(std::string_view bytes, double received_s);
  // The capture has ended.
  void finish();
  // The verdict and its figures (after finish()).
  CheckResult result() const;

 private:
  struct Line;
  struct Fragment;
  struct Startup;
  struct Event;
  void feed_restored(std::string_view bytes, double received_s);
  void take_frames();
  void on_frame(const Frame& frame);
  void add_line(const Frame& frame);
  double arrival_of(uint64_t offset) const;
  void analyse(CheckResult& r) const;

  CheckOptions options_;
  LineEndRestorer restorer_;
  Framer framer_;
  uint64_t captured_bytes_ = 0;
  uint64_t pos_ = 0;  // bytes fed to the framer (offsets of the restored stream)
  uint64_t foreign_bytes_ = 0;
  std::deque<std::pair<uint64_t, double>> arrivals_;  // (end offset of a piece, its time)
  std::vector<double> piece_bytes_, piece_steps_;     // the first KEPT_ARRIVALS pieces
  bool finished_ = false;

  // What the frames showed, in order.
  std::vector<Line> lines_;
  std::vector<Fragment> fragments_;
  std::vector<Startup> startups_;
  std::vector<Event> notices_;
  std::vector<int32_t> conversions_;     // every raw count in the order read (decided lines)
  std::vector<uint32_t> conversion_at_;  // the number of lines before each
  size_t lines_not_judged_ = 0;
  size_t echoes_since_line_ = 0;
  bool startup_garbled_ = false;
  bool first_piece_seen_ = false;
  bool seen_good_piece_ = false;
  bool began_with_fragment_ = false;
  uint64_t leading_foreign_ = 0;  // foreign bytes before the first good piece
  uint64_t notices_seen_ = 0, fragments_seen_ = 0;
  std::deque<int32_t> echoes_;  // the last ten echoes since the last line
};

// The short report for the terminal: the verdict, the figures, each finding.
std::string check_text(const CheckResult& result);
// The details as JSON.
std::string check_json(const CheckResult& result);

}  // namespace pondus::log

#endif  // PONDUS_TOOLS_PONDUS_LOG_BOARD_CHECK_H
