// The live view of a scale: what a person watching the bench wants on one screen. LiveView
// keeps the state from the records and draws it as lines of text for a terminal of any size;
// run_live() is the terminal around it (alternate screen, redraw in place, resize, a port that
// is not there yet, goes away and comes back, a clean terminal on exit).
//
// The screen, top to bottom: a title line (link state, counts of lines, source); the current
// weight in large digits, or dashes while there is none (no chip, no link, a silent link); a
// status line (STABLE, SETTLING, NO CHIP, NO LINK or SILENT, the reading, the raw count, the
// noise over the last NOISE_WINDOW readings, the time since the last reading line); a banner
// while the chip does not answer or the link is lost, awaited or silent; a running plot of the
// last PLOT_SECONDS; a help line. Parts that do not fit a small terminal are left out from the
// plot up.
#ifndef PONDUS_TOOLS_PONDUS_LOG_LIVE_H
#define PONDUS_TOOLS_PONDUS_LOG_LIVE_H

#include <algorithm>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "tools/pondus-log/decoder.h"
#include "tools/pondus-log/reading.h"

namespace pondus::log {

class LiveView {
 public:
  static constexpr size_t NOISE_WINDOW = 20;
  static constexpr double PLOT_SECONDS = 180;
  // A file has no time: its plot is of the last PLOT_READINGS readings (3 minutes of lines).
  static constexpr size_t PLOT_READINGS = 900;
  // The readings kept, whatever the input: 3 minutes of the fastest chip's lines and more.
  static constexpr size_t MAX_HISTORY = 20000;
  // A port that sends no byte for this long is silent: ten line periods at 10 conversions a
  // second (a chip that stops answering is announced by the firmware after about 1 s).
  static constexpr double SILENT_AFTER_S = 2.0;

  // The input's link: open; lost and being reopened; not there yet (the path does not exist:
  // the board not plugged in, the simulator not started); gone for good until something
  // changes (a pseudo-terminal that may not be reopened: `why` says); ended (a file).
  enum class Link { Connected, Lost, Waiting, Gone, Ended };

  explicit LiveView(std::string source) : source_(std::move(source)) {}

  // A record of the stream, stamped with its arrival time in seconds.
  void add(const Record& record);
  // Bytes arrived from the input at `t` (seconds).
  void bytes_arrived(double t) { last_byte_s_ = t; }

  void set_link(Link link, std::string why = {});
  // The input is a port: a stretch without bytes is a silent link.
  void watch_silence() { watch_silence_ = true; }
  // The input carries no time (a file): the plot is against the reading's number.
  void set_untimed() { untimed_ = true; }

  // The status at time `now_s`: "STABLE", "SETTLING", "NO CHIP", "NO LINK", "SILENT".
  std::string status(double now_s) const;
  // True while the last NOISE_WINDOW readings (at least MIN_SETTLED since the link, the chip or
  // the firmware last broke off) lie within the noise threshold of their mean.
  bool stable() const;

  // The screen at time `now_s`, `rows` lines of at most `cols` columns. `utf8`: block
  // characters for the large digits and the plot, else '#' and '*'.
  std::vector<std::string> render(double now_s, int rows, int cols, bool utf8) const;

 private:
  struct Point {
    double t;  // arrival in seconds, or the reading's number when untimed
    int32_t raw;
    double kg;  // NaN when the split was undecided
  };
  double noise_threshold() const;
  bool silent(double now_s) const;
  // Readings since the link, the chip or the firmware last broke off, newest last.
  size_t window() const { return std::min({history_.size(), fresh_, NOISE_WINDOW}); }

  std::string source_;
  Link link_ = Link::Connected;
  std::string link_why_;
  bool watch_silence_ = false;
  bool untimed_ = false;
  size_t readings_ = 0;
  size_t fresh_ = 0;
  std::deque<Point> history_;
  std::string reading_ = "-";
  std::optional<int32_t> raw_;
  std::optional<double> last_line_s_;  // the last reading line's arrival
  std::optional<double> last_byte_s_;
  bool not_responding_ = false;
  size_t lines_ = 0, notices_ = 0, malformed_ = 0, restarts_ = 0;
  bool in_startup_ = false;
};

struct LiveOptions {
  std::string source;    // the port's path, or the name of the input
  bool is_port = false;  // reopened by path when it goes away (reopen_refusal permitting)
  int fd = -1;           // the input, open; -1: a port whose path does not exist yet
  float scale = SCALE;
  // Opens a port: the descriptor, or -1 with `error` set and `error_number` its errno.
  int (*open)(const std::string& path, std::string& error, int* error_number) = nullptr;
};

// Runs the live view on the terminal at standard output until SIGINT, SIGTERM or SIGHUP.
// `each_record` sees every record (for --csv); returns false to stop (an output lost).
// Returns 0, or 1 when the terminal could not be used or went away (message on stderr).
int run_live(LiveOptions options, const std::function<bool(const Record&)>& each_record);

}  // namespace pondus::log

#endif  // PONDUS_TOOLS_PONDUS_LOG_LIVE_H
