/*
 * Turns decoded scale records into a full-screen terminal page that is redrawn in place. Bytes
 * read by run_live() go through a ConsoleLog; the records it yields update a LiveView and then
 * reach the caller's callback, and render() builds a frame from that state without changing it.
 * Arrival stamps and drawing times share one steady clock started in run_live(), which is what
 * makes their differences meaningful. Breaks in the stream reset a count of fresh readings but
 * keep the history, so the plot survives a break while stability has to be earned again. Signal
 * handlers just set flags that the main loop polls.
 */
#include "tools/pondus-log/live.h"

#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "tools/pondus-log/console_log.h"
#include "tools/pondus-log/figures.h"
#include "tools/pondus-log/port.h"

namespace pondus::log {
namespace {

// Large digits, 3 pixels wide and 5 high ('#' a pixel); the point is one pixel wide.
const char* glyph(char c, int row) {
  // Indexed by digit, then by row from the top. The rows of one glyph must have equal length,
  // because big_width() measures row 0 and takes it for the whole glyph.
  static const char* const DIGITS[10][5] = {
      {"###", "# #", "# #", "# #", "###"}, {" # ", "## ", " # ", " # ", "###"},
      {"###", "  #", "###", "#  ", "###"}, {"###", "  #", "###", "  #", "###"},
      {"# #", "# #", "###", "  #", "  #"}, {"###", "#  ", "###", "  #", "###"},
      {"###", "#  ", "###", "# #", "###"}, {"###", "  #", "  #", "  #", "  #"},
      {"###", "# #", "###", "# #", "###"}, {"###", "# #", "###", "  #", "###"}};
  static const char* const POINT[5] = {" ", " ", " ", " ", "#"};
  static const char* const MINUS[5] = {"   ", "   ", "###", "   ", "   "};
  if (c >= '0' && c <= '9') return DIGITS[c - '0'][row];
  if (c == '.') return POINT[row];
  if (c == '-') return MINUS[row];
  // Other characters, such as '?', take a blank cell as wide as a digit, so measuring and drawing
  // still agree.
  return "   ";
}

// A line of `text` cut to `cols` columns; every character here is one column wide, UTF-8 ones
// included.
std::string fit(const std::string& text, int cols) {
  // The lead byte gives the length of a sequence, so a cut falls between characters and not inside
  // one: a bullet is three bytes but adds one to `width`. append() stops at the end of the text if
  // the last sequence is short.
  std::string out;
  int width = 0;
  for (size_t i = 0; i < text.size() && width < cols;) {
    const auto c = static_cast<unsigned char>(text[i]);
    const size_t len = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
    out.append(text, i, len);
    i += len;
    ++width;
  }
  return out;
}

std::string format(const char* f, double v) {
  // `f` must consume exactly one double. A result longer than 63 characters is cut by snprintf,
  // not written past the buffer.
  char text[64];
  std::snprintf(text, sizeof text, f, v);
  return text;
}

// The large rendering of `text`: 5 lines, each pixel `scale` columns.
std::vector<std::string> big(const std::string& text, int scale, bool utf8) {
  std::vector<std::string> lines(5);
  const std::string pixel = utf8 ? "\u2588" : "#";
  for (int row = 0; row < 5; ++row) {
    for (char c : text) {
      for (const char* p = glyph(c, row); *p != '\0'; ++p) {
        for (int k = 0; k < scale; ++k)
          lines[row] += *p == '#' ? pixel : " ";
      }
      // The gap follows the last character too; big_width() counts it in the same way.
      lines[row] += std::string(static_cast<size_t>(scale), ' ');
    }
  }
  return lines;
}

// Must mirror big(): glyph width plus one gap, times the scale. "1.25" at scale 2 is (3+1 + 1+1 +
// 3+1 + 3+1) * 2 = 28 columns.
int big_width(const std::string& text, int scale) {
  int w = 0;
  for (char c : text)
    w += (static_cast<int>(std::strlen(glyph(c, 0))) + 1) * scale;
  return w;
}

}  // namespace

void LiveView::add(const Record& r) {
  switch (r.kind) {
    case Kind::StartupEcho:
      // A run of echoes counts as one restart, since in_startup_ stays set until a reading clears
      // it. The test on lines_ keeps the first start-up out: echo, echo, reading, echo, echo gives
      // restarts_ == 1.
      if (!in_startup_ && lines_ > 0) ++restarts_;
      in_startup_ = true;
      // Empties window() without touching history_, so readings from before the restart can't make
      // the new run look stable.
      fresh_ = 0;
      raw_ = r.raw;
      break;
    case Kind::Reading: {
      // A reading is the one record that clears both flags; an echo after a notice leaves the
      // status at NO CHIP until a line is read.
      in_startup_ = false;
      not_responding_ = false;
      last_line_s_ = r.received_s;
      ++lines_;
      // "?" means a line came but its split was undecided; the initial "-" means no line has come
      // yet. render() words the two differently.
      reading_ = r.reading.empty() ? "?" : r.reading;
      if (r.raw) {
        raw_ = r.raw;
        ++fresh_;
        // readings_ advances only for untimed input, where it serves as the time axis: 0, 1, 2 and
        // so on. An undecided reading is stored with NaN, so its raw count still feeds the noise
        // figures while the plot skips it.
        history_.push_back({untimed_ ? static_cast<double>(readings_++) : r.received_s, *r.raw,
                            r.reading.empty() ? NAN : std::strtod(r.reading.c_str(), nullptr)});
      }
      // Timed history reaches back 360 s from the newest reading, twice the plotted span; untimed
      // history is held to 900 entries. The second loop caps the number whatever the stamps say.
      while (!history_.empty() && (untimed_ ? history_.size() > PLOT_READINGS
                                            : history_.front().t < r.received_s - 2 * PLOT_SECONDS))
        history_.pop_front();
      while (history_.size() > MAX_HISTORY)
        history_.pop_front();
      break;
    }
    case Kind::Notice:
      ++notices_;
      not_responding_ = true;
      fresh_ = 0;
      break;
    case Kind::Malformed:
      ++malformed_;
      break;
  }
}

void LiveView::set_link(Link link, std::string why) {
  // Ended keeps the fresh readings, so the last screen of a finished file can still say STABLE.
  // The other broken states require settling anew.
  if (link != Link::Connected && link != Link::Ended) fresh_ = 0;
  link_ = link;
  link_why_ = std::move(why);
}

// Estimates noise from second differences, which cancel a constant load and a steady drift: 100,
// 110, 120 gives 0, while 100, 104, 100 gives 8. A load step disturbs just a few differences, and
// the median ignores those.
double LiveView::noise_threshold() const {
  std::vector<double> d2;
  for (size_t i = 2; i < history_.size(); ++i)
    d2.push_back(std::fabs(static_cast<double>(history_[i].raw) - 2.0 * history_[i - 1].raw +
                           history_[i - 2].raw));
  if (d2.empty()) return MIN_THRESHOLD_COUNTS;
  // Places the middle value (the upper one for an even number) without sorting the rest.
  std::nth_element(d2.begin(), d2.begin() + static_cast<std::ptrdiff_t>(d2.size() / 2), d2.end());
  // For Gaussian noise of deviation s, a second difference has deviation sqrt(1+4+1)*s, and the
  // median of its magnitude is 0.6745 of that. A median of 16.52 therefore gives a sigma of about
  // 10 counts.
  const double sigma = d2[d2.size() / 2] / (0.6744897501960817 * 2.449489742783178);
  // Equal counts give a sigma of 0; the floor keeps the threshold from shrinking with it.
  return std::max(THRESHOLD_SIGMAS * sigma, MIN_THRESHOLD_COUNTS);
}

// The mean is taken over window(), but the threshold comes from the whole history. One reading too
// far from the mean is enough to return false.
bool LiveView::stable() const {
  const size_t n = window();
  if (n < MIN_SETTLED || not_responding_) return false;
  double mean = 0;
  // Can't wrap below zero: window() is never larger than history_.size().
  for (size_t i = history_.size() - n; i < history_.size(); ++i)
    mean += history_[i].raw;
  mean /= static_cast<double>(n);
  const double threshold = noise_threshold();
  for (size_t i = history_.size() - n; i < history_.size(); ++i) {
    if (std::fabs(history_[i].raw - mean) > threshold) return false;
  }
  return true;
}

bool LiveView::silent(double now_s) const {
  if (!watch_silence_ || link_ != Link::Connected || not_responding_) return false;
  // Before the first byte, silence is counted from zero on the clock, the start of run_live():
  // with nothing received, the link turns silent just after 2 s.
  const double since = last_byte_s_ ? *last_byte_s_ : 0.0;
  return now_s - since > SILENT_AFTER_S;
}

// The order is the priority. A chip notice outranks a lost link, and stability is asked about
// last, once the readings are known to be current.
std::string LiveView::status(double now_s) const {
  if (not_responding_) return "NO CHIP";
  if (link_ != Link::Connected && link_ != Link::Ended) return "NO LINK";
  if (silent(now_s)) return "SILENT";
  return stable() ? "STABLE" : "SETTLING";
}

std::vector<std::string> LiveView::render(double now_s, int rows, int cols, bool utf8) const {
  std::vector<std::string> out;
  // These floors keep the size arithmetic below from going negative; on a smaller terminal the
  // lines are wider or more numerous than it can show.
  cols = std::max(cols, 20);
  rows = std::max(rows, 3);
  const char* link = link_ == Link::Ended     ? "input ended"
                     : link_ == Link::Lost    ? "PORT LOST"
                     : link_ == Link::Waiting ? "WAITING FOR THE PORT"
                     : link_ == Link::Gone    ? "PORT GONE"
                     : silent(now_s)          ? "SILENT"
                                              : "connected";
  // The counts before the source's name, which may be a long path that the width cuts off.
  out.push_back(fit("[" + std::string(link) + "]  lines " + std::to_string(lines_) + "  notices " +
                        std::to_string(notices_) + "  malformed " + std::to_string(malformed_) +
                        (restarts_ > 0 ? "  restarts " + std::to_string(restarts_) : "") + "  " +
                        source_,
                    cols));

  // The weight is current only while readings come in; else it is the last one, and says so.
  const std::string state = status(now_s);
  // Compares with the exact words status() returns, so a change of wording there has to be made
  // here too.
  const bool current = state == "STABLE" || state == "SETTLING";
  const std::string since =
      last_line_s_ ? format("%.1f s ago", now_s - *last_line_s_) : std::string();

  // The status, as items wrapped to the width.
  std::vector<std::string> items;
  items.push_back(state);
  // Once reading_ is no longer "-", last_line_s_ is set as well, because add() sets them together;
  // `since` is therefore not empty in the second form.
  items.push_back(current || reading_ == "-" ? "reading " + reading_ + " kg"
                                             : "last reading " + reading_ + " kg, " + since);
  items.push_back("raw " + (raw_ ? std::to_string(*raw_) : std::string("-")));
  // The sample deviation divides by n - 1, so it needs two readings.
  if (history_.size() >= 2) {
    // Counts back over the history regardless of breaks, unlike window(), so this figure may span
    // a restart that the stability test excludes.
    const size_t n = std::min(history_.size(), NOISE_WINDOW);
    double mean = 0, lo = 1e18, hi = -1e18;
    for (size_t i = history_.size() - n; i < history_.size(); ++i) {
      mean += history_[i].raw;
      lo = std::min(lo, static_cast<double>(history_[i].raw));
      hi = std::max(hi, static_cast<double>(history_[i].raw));
    }
    mean /= static_cast<double>(n);
    double ss = 0;
    for (size_t i = history_.size() - n; i < history_.size(); ++i)
      ss += (history_[i].raw - mean) * (history_[i].raw - mean);
    // For counts 10, 12, 14 the mean is 12 and the squares sum to 8, which gives sd sqrt(8/2) =
    // 2.0 and p-p 4.
    items.push_back("noise sd " + format("%.1f", std::sqrt(ss / static_cast<double>(n - 1))) +
                    ", p-p " + format("%.0f", hi - lo) + " counts (last " + std::to_string(n) +
                    ")");
  }
  items.push_back(last_line_s_ ? "last line " + since : "no line yet");
  std::vector<std::string> status(1);
  for (const std::string& item : items) {
    // The 3 is the separator between items. An item wider than the screen gets a line to itself
    // and is cut by fit() later.
    if (!status.back().empty() && static_cast<int>(status.back().size() + 3 + item.size()) > cols) {
      status.emplace_back();
    }
    status.back() += (status.back().empty() ? "" : "   ") + item;
  }

  std::vector<std::string> banners;
  if (not_responding_)
    banners.push_back("!! HX711 not responding: no conversion for a second or more !!");
  if (link_ == Link::Lost) banners.push_back("!! port lost: reopening " + source_ + " !!");
  if (link_ == Link::Waiting) {
    banners.push_back("!! waiting for " + source_ +
                      " to appear (plug the board in, or start the simulator) !!");
  }
  if (link_ == Link::Gone) banners.push_back("!! " + link_why_ + " !!");
  if (silent(now_s)) {
    banners.push_back("!! no byte from the port for " +
                      format("%.0f", now_s - last_byte_s_.value_or(0.0)) +
                      " s: the link is open but silent (the board stopped or was reset, or the "
                      "line is cut) !!");
  }

  // The weight, large if it fits: two columns a pixel, else one, else as text. Dashes in its
  // digits' places while it is not current.
  std::string weight = reading_ == "-" || reading_ == "?" ? "-" : reading_;
  // The point stays and the length is unchanged, so "12.34" becomes "--.--" and the layout doesn't
  // jump when readings stop.
  if (!current) {
    for (char& ch : weight)
      ch = ch == '.' ? '.' : '-';
  }
  std::vector<std::string> large;
  // Rows left after the title, the status lines, the banners and a blank line: 24 rows with one
  // status line and no banner leave 21. The large form needs 6, five of pixels and an empty one
  // above.
  const int budget = rows - 1 - static_cast<int>(status.size() + banners.size()) - 1;
  if (budget >= 6) {
    const int scale = big_width(weight, 2) + 3 <= cols   ? 2
                      : big_width(weight, 1) + 3 <= cols ? 1
                                                         : 0;
    if (scale > 0) {
      large = big(weight, scale, utf8);
      large.back() += " kg";
      large.insert(large.begin(), "");
    }
  }
  if (large.empty()) large.push_back("weight " + weight + " kg");
  for (std::string& l : large)
    out.push_back(fit(" " + l, cols));
  out.push_back("");
  for (const std::string& s : status)
    out.push_back(fit(s, cols));
  for (const std::string& b : banners)
    out.push_back(fit(b, cols));

  // The running plot of the last PLOT_SECONDS in what is left, less a help line.
  const int plot_rows = rows - static_cast<int>(out.size()) - 3;
  // A column of labels and the axis on the left, " now" on the right of the time axis.
  const int width = cols - 14;
  // plot_rows has already given up three rows for the heading, the time axis and the help line.
  // The 14 columns taken from the width are the 8 of a label, 2 for " |" and 4 for " now".
  if (plot_rows >= 3 && width >= 10) {
    std::vector<double> sum(static_cast<size_t>(width), 0.0);
    std::vector<int> count(static_cast<size_t>(width), 0);
    // The window ends now, or at the last reading of an untimed input.
    const double window = untimed_ ? static_cast<double>(PLOT_READINGS) : PLOT_SECONDS;
    // May be negative while fewer than 900 readings have come: after 100 of them it is -800, so
    // they fill the right end of the plot.
    const double from = untimed_ ? static_cast<double>(readings_) - window : now_s - PLOT_SECONDS;
    for (const Point& p : history_) {
      if (p.t < from || std::isnan(p.kg)) continue;
      // With 66 columns, a reading 90 s old lands in column 90 / 180 * 66 = 33. One stamped
      // exactly now would give 66, which the clamp brings back to 65.
      const int c = std::clamp(static_cast<int>((p.t - from) / window * width), 0, width - 1);
      sum[static_cast<size_t>(c)] += p.kg;
      ++count[static_cast<size_t>(c)];
    }
    double lo = 1e18, hi = -1e18;
    for (int c = 0; c < width; ++c) {
      if (count[static_cast<size_t>(c)] == 0) continue;
      const double v = sum[static_cast<size_t>(c)] / count[static_cast<size_t>(c)];
      lo = std::min(lo, v);
      hi = std::max(hi, v);
    }
    out.push_back(fit(untimed_ ? "kg, last " + std::to_string(PLOT_READINGS) + " readings"
                               : "kg, last " + format("%.0f", PLOT_SECONDS / 60) + " min",
                      cols));
    // The sentinels are still crossed when no column holds a reading; the axis then gets a small
    // range around zero.
    if (lo > hi) {
      lo = -0.025;
      hi = 0.025;
    }
    // A minimum span of 0.05 kg keeps tiny noise from filling the plot and the division below from
    // being by zero. Means from 1.00 to 1.01 are drawn on an axis from 0.98 to 1.03.
    if (hi - lo < 0.05) {
      const double mid = (hi + lo) / 2;
      lo = mid - 0.025;
      hi = mid + 0.025;
    }
    std::vector<std::string> grid(static_cast<size_t>(plot_rows), std::string());
    std::vector<std::vector<bool>> mark(static_cast<size_t>(plot_rows),
                                        std::vector<bool>(static_cast<size_t>(width), false));
    for (int c = 0; c < width; ++c) {
      if (count[static_cast<size_t>(c)] == 0) continue;
      const double v = sum[static_cast<size_t>(c)] / count[static_cast<size_t>(c)];
      // Row 0 is the top, so the distance is measured down from `hi`: with 11 rows over 0 to 1 kg,
      // 0.7 kg falls in row 3.
      const int r = static_cast<int>(std::lround((hi - v) / (hi - lo) * (plot_rows - 1)));
      mark[static_cast<size_t>(std::clamp(r, 0, plot_rows - 1))][static_cast<size_t>(c)] = true;
    }
    const std::string dot = utf8 ? "\u2022" : "*";
    for (int r = 0; r < plot_rows; ++r) {
      std::string label = r == 0               ? format("%8.2f", hi)
                          : r == plot_rows - 1 ? format("%8.2f", lo)
                                               : std::string(8, ' ');
      std::string line = label + " |";
      for (int c = 0; c < width; ++c)
        line += mark[static_cast<size_t>(r)][static_cast<size_t>(c)] ? dot : " ";
      out.push_back(fit(line, cols));
    }
    const std::string start = untimed_ ? "-" + std::to_string(PLOT_READINGS)
                                       : "-" + format("%.0f", PLOT_SECONDS / 60) + " min";
    // Pads the start label to the 8 columns of the value labels; "-3 min" gets two blanks. The
    // min() keeps the unsigned subtraction from wrapping if the label is longer.
    out.push_back(fit(std::string(8 - std::min<size_t>(8, start.size()), ' ') + start + " +" +
                          std::string(static_cast<size_t>(width), '-') +
                          (untimed_ ? " end" : " now"),
                      cols));
  }
  while (static_cast<int>(out.size()) < rows - 1)
    out.emplace_back();
  // Cuts from the bottom, which keeps the title and the weight longest, and leaves the last row
  // for the help line.
  if (static_cast<int>(out.size()) > rows - 1) out.resize(static_cast<size_t>(rows - 1));
  out.push_back(fit("Ctrl-C leaves", cols));
  return out;
}

namespace {

// A handler may portably write only this kind of object, so the work itself is left to the loop.
volatile sig_atomic_t live_stop = 0;
volatile sig_atomic_t live_resized = 0;

void on_stop(int) {
  live_stop = 1;
}
void on_resize(int) {
  live_resized = 1;
}

// A terminal may accept part of a frame, and a signal may interrupt the call; both carry on from
// `done`. On a failure errno is left for the caller to report.
bool write_all(const std::string& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t w = ::write(STDOUT_FILENO, bytes.data() + done, bytes.size() - done);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    done += static_cast<size_t>(w);
  }
  return true;
}

}  // namespace

int run_live(LiveOptions options, const std::function<bool(const Record&)>& each_record) {
  if (!::isatty(STDOUT_FILENO)) {
    std::fprintf(stderr, "pondus-log: --live needs a terminal on standard output\n");
    return 1;
  }
  struct sigaction sa {};
  // sa_flags stays zero, without SA_RESTART, so a signal breaks a blocked read with EINTR and the
  // loop soon sees the flag.
  sa.sa_handler = on_stop;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGTERM, &sa, nullptr);
  sigaction(SIGHUP, &sa, nullptr);
  sa.sa_handler = on_resize;
  sigaction(SIGWINCH, &sa, nullptr);

  // The usual locale precedence, in which an empty variable counts as unset.
  const char* lang = std::getenv("LC_ALL");
  if (lang == nullptr || *lang == '\0') lang = std::getenv("LC_CTYPE");
  if (lang == nullptr || *lang == '\0') lang = std::getenv("LANG");
  const bool utf8 = lang != nullptr && (std::strstr(lang, "UTF-8") || std::strstr(lang, "utf8") ||
                                        std::strstr(lang, "UTF8") || std::strstr(lang, "utf-8"));

  const auto start = std::chrono::steady_clock::now();
  auto now = [&] {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  };

  LiveView view(options.source);
  int fd = options.fd;
  struct stat input {};
  // Only a regular file is untimed, which includes one redirected to standard input; a pipe keeps
  // arrival times.
  if (fd >= 0 && ::fstat(fd, &input) == 0 && S_ISREG(input.st_mode)) view.set_untimed();
  if (options.is_port) view.watch_silence();
  PortIdentity identity;
  if (fd >= 0 && options.is_port) identity = identify_port(options.source, fd);
  if (fd < 0) view.set_link(LiveView::Link::Waiting);
  auto log = std::make_unique<ConsoleLog>(options.scale);
  bool ok = true;
  int screen_error = 0;  // a write to the terminal failed (its errno): nothing more can be shown
  double next_reopen = 0;
  bool opened_once = fd >= 0;

  // Alternate screen, cursor hidden; both undone on every way out below.
  write_all("\x1b[?1049h\x1b[?25l\x1b[2J");
  auto draw = [&](bool clear) {
    winsize ws{};
    int rows = 24, cols = 80;
    // Asked at each draw, with 24 by 80 as the fallback when the terminal gives no size.
    if (::ioctl(STDOUT_FILENO, TIOCGWINSZ, &ws) == 0 && ws.ws_row > 0 && ws.ws_col > 0) {
      rows = ws.ws_row;
      cols = ws.ws_col;
    }
    std::string frame = clear ? "\x1b[2J\x1b[H" : "\x1b[H";
    const auto lines = view.render(now(), rows, cols, utf8);
    // Each line erases what the previous frame left to its right. The last has no line break,
    // since one on the bottom row would scroll the screen.
    for (size_t i = 0; i < lines.size(); ++i)
      frame += lines[i] + "\x1b[K" + (i + 1 < lines.size() ? "\r\n" : "");
    frame += "\x1b[J";
    // A write that returns 0 sets no errno, so a stale value is cleared first and EIO stands in
    // for it.
    errno = 0;
    if (write_all(frame)) return true;
    screen_error = errno != 0 ? errno : EIO;
    return false;
  };
  auto take = [&] {
    for (const Record& r : log->take()) {
      view.add(r);
      if (each_record && !each_record(r)) ok = false;
    }
  };
  // The port again: when its path is there, and leads where it may (reopen_refusal).
  auto try_open = [&] {
    // Set before the attempt, so that each early return below is tried again half a second later,
    // a refusal included.
    next_reopen = now() + 0.5;
    if (opened_once) {
      if (std::string why = reopen_refusal(options.source, identity); !why.empty()) {
        view.set_link(LiveView::Link::Gone, why);
        return;
      }
    }
    struct stat there {};
    if (::stat(options.source.c_str(), &there) != 0) {
      view.set_link(opened_once ? LiveView::Link::Lost : LiveView::Link::Waiting);
      return;
    }
    std::string error;
    const int reopened = options.open(options.source, error, nullptr);
    if (reopened < 0) {
      view.set_link(opened_once ? LiveView::Link::Lost : LiveView::Link::Waiting);
      return;
    }
    fd = reopened;
    identity = identify_port(options.source, fd);
    opened_once = true;
    // A new decoder, so that a line cut off by the break isn't joined to the new stream. The view
    // keeps its history and counts.
    log = std::make_unique<ConsoleLog>(options.scale);
    view.set_link(LiveView::Link::Connected);
    // Counts the opening as an arrival; otherwise the time spent disconnected would show at once
    // as silence.
    view.bytes_arrived(now());
  };

  double last_draw = -1;
  while (!live_stop && ok) {
    if (live_resized) {
      // Cleared before drawing, so a resize that arrives during the draw is handled on the next
      // pass.
      live_resized = 0;
      if (!draw(true)) break;
      last_draw = now();
    }
    if (fd < 0 && options.is_port && options.open && now() >= next_reopen) try_open();
    pollfd p{fd, POLLIN, 0};
    // The timeout keeps the clock-driven parts of the screen moving while no bytes come; without a
    // descriptor it is a plain pause between reopen attempts.
    const int ready = fd >= 0 ? ::poll(&p, 1, 250) : ::poll(nullptr, 0, 250);
    if (ready > 0 && fd >= 0) {
      char chunk[4096];
      const ssize_t n = ::read(fd, chunk, sizeof chunk);
      if (n > 0) {
        view.bytes_arrived(now());
        log->feed(std::string_view(chunk, static_cast<size_t>(n)), now());
        take();
      } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
        // The end of the input, or a port that went away.
        log->finish(now());
        // Taken before set_link(), so that its reset of the fresh count comes after the last
        // readings have been added.
        take();
        if (fd != STDIN_FILENO) ::close(fd);
        fd = -1;
        if (options.is_port) {
          view.set_link(LiveView::Link::Lost);
          next_reopen = now() + 0.5;
        } else {
          // The loop goes on after this: the final screen stays up until a signal arrives.
          view.set_link(LiveView::Link::Ended);
        }
      }
    }
    if (now() - last_draw >= 0.2) {
      if (!draw(false)) break;
      last_draw = now();
    }
  }
  if (fd >= 0 && fd != STDIN_FILENO) ::close(fd);
  // fd keeps its number after the close, so this still tells an input that was open from one whose
  // log was already finished in the loop.
  if (fd >= 0) {
    log->finish(now());
    take();
  }
  if (screen_error != 0) {
    std::fprintf(stderr, "pondus-log: --live: writing the terminal failed: %s\n",
                 std::strerror(screen_error));
    return 1;
  }
  // The alternate screen cleared before it is left: a terminal that keeps what it held (tmux
  // after a resize) would show the plot's rows on the normal screen.
  write_all("\x1b[2J\x1b[H\x1b[?25h\x1b[?1049l");
  return ok ? 0 : 1;
}

}  // namespace pondus::log
