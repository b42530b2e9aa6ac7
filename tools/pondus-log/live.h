// The live view of a scale: what a person watching the bench wants on one screen. LiveView
// keeps the state from the records and draws it as lines of text for a terminal of any size;
// run_live() is the terminal around it (alternate screen, redraw in place, resize, a port that
// goes away and comes back, a clean terminal on exit).
//
// The screen, top to bottom: a title line (source, link state, counts of lines); the current
// weight in large digits; a status line (stable or settling, the reading, the raw count, the
// noise over the last NOISE_WINDOW readings, the time since the last line); the notice banner
// while the chip does not answer; a running plot of the last PLOT_SECONDS; a help line. Parts
// that do not fit a small terminal are left out from the plot up.
#ifndef PONDUS_TOOLS_PONDUS_LOG_LIVE_H
#define PONDUS_TOOLS_PONDUS_LOG_LIVE_H

#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "decoder.h"
#include "reading.h"

namespace pondus_log {

class LiveView {
 public:
  static constexpr size_t NOISE_WINDOW = 20;
  static constexpr double PLOT_SECONDS = 180;
  // A file has no time: its plot is of the last PLOT_READINGS readings (3 minutes of lines).
  static constexpr size_t PLOT_READINGS = 900;
  // The readings kept, whatever the input: 3 minutes of the fastest chip's lines and more.
  static constexpr size_t MAX_HISTORY = 20000;

  explicit LiveView(std::string source) : source_(std::move(source)) {}

  // A record of the stream, stamped with its arrival time in seconds.
  void add(const Record& record);

  // The link: connected, or lost and being reopened.
  void set_connected(bool connected) { connected_ = connected; }
  void set_input_ended() { ended_ = true; }
  // The input carries no time (a file): the plot is against the reading's number.
  void set_untimed() { untimed_ = true; }

  // True while the last MIN_SETTLED readings agree within the noise (as for a settled stretch).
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

  std::string source_;
  bool connected_ = true;
  bool ended_ = false;
  bool untimed_ = false;
  size_t readings_ = 0;
  std::deque<Point> history_;
  std::string reading_ = "-";
  std::optional<int32_t> raw_;
  std::optional<double> last_line_s_;
  bool not_responding_ = false;
  size_t lines_ = 0, notices_ = 0, malformed_ = 0, restarts_ = 0;
  bool in_startup_ = false;
};

struct LiveOptions {
  std::string source;    // the port's path, or the name of the input
  bool is_port = false;  // reopened by path when it goes away
  int fd = -1;           // the input, open
  float scale = SCALE;
  std::string (*open_again)(const std::string& path, int& fd) = nullptr;  // for a port
};

// Runs the live view on the terminal at standard output until SIGINT, SIGTERM or SIGHUP.
// `each_record` sees every record (for --csv); returns false to stop (an output lost).
// Returns 0, or 1 when the terminal could not be used or went away (message on stderr).
int run_live(LiveOptions options, const std::function<bool(const Record&)>& each_record);

}  // namespace pondus_log

#endif  // PONDUS_TOOLS_PONDUS_LOG_LIVE_H
