#include "tools/pondus-log/plot.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string_view>

extern char** environ;

namespace pondus::log {

// gnuplot's single-quoted strings take a quote doubled.
std::string gnuplot_string(std::string_view text) {
  std::string out = "'";
  for (char c : text) {
    if (c == '\'') out += '\'';
    out += c;
  }
  return out + "'";
}

bool gnuplot_available() {
  const char* path = std::getenv("PATH");
  if (path == nullptr) return false;
  std::string_view dirs(path);
  while (true) {
    const size_t colon = dirs.find(':');
    const std::string_view dir = dirs.substr(0, colon);
    const std::string candidate = std::string(dir.empty() ? "." : dir) + "/gnuplot";
    if (::access(candidate.c_str(), X_OK) == 0) return true;
    if (colon == std::string_view::npos) return false;
    dirs.remove_prefix(colon + 1);
  }
}

namespace {

std::string format(const char* f, double v) {
  char text[64];
  std::snprintf(text, sizeof text, f, v);
  return text;
}

std::string counted(size_t n, const char* one, const char* many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

}  // namespace

namespace {

// The most notices drawn as lines and settled stretches shaded: more are counted in the title,
// and so many already cover the picture.
constexpr size_t PLOT_MARKED = 1000;

// Whole microseconds of a step between readings, for the median line period.
uint32_t step_us(double step_s) {
  const double us = std::round(std::max(step_s, 0.0) * 1e6);
  return us >= 4294967295.0 ? 4294967295U : static_cast<uint32_t>(us);
}

// The k-th smallest (from 0) of whole numbers below 2^32 that `each(visit)` hands over one by
// one: counted by their upper 16 bits, then the lower ones of the bucket that holds it.
template <typename Each>
uint32_t select_kth(const Each& each, uint64_t k) {
  std::vector<uint64_t> count(65536, 0);
  each([&](uint32_t v) { ++count[v >> 16]; });
  uint32_t high = 0;
  for (; k >= count[high]; ++high)
    k -= count[high];
  std::fill(count.begin(), count.end(), 0);
  each([&](uint32_t v) {
    if ((v >> 16) == high) ++count[v & 0xFFFFU];
  });
  uint32_t low = 0;
  for (; k >= count[low]; ++low)
    k -= count[low];
  return high << 16 | low;
}

template <typename Records>
void write_plot_script(const Records& records, const Figures& figures, const ScriptSink& out) {
  const Spill<Sample>& samples = figures.samples;
  const size_t n = samples.size();
  // The x of a record: its own sample's, or that of the next reading (a notice, a rail in an
  // echo), or the last one's. Asked for records in their order, it walks the samples along.
  struct Walker {
    const Spill<Sample>& samples;
    size_t at = 0;
    double x_of(size_t record) {
      while (at < samples.size() && samples[at].record < record)
        ++at;
      return at == samples.size() ? samples.back().x : samples[at].x;
    }
  };
  auto x_of_record = [&](Walker& w, size_t record) {
    return figures.x_is_arrival ? records[record].received_s : w.x_of(record);
  };

  // Time without a line: a gap of more than three line periods (a port that went quiet).
  double period = 0;
  if (figures.x_is_time && n > 1) {
    auto each_step = [&](const auto& visit) {
      double before = samples[0].x;
      for (size_t i = 1; i < n; ++i) {
        const double x = samples[i].x;
        visit(step_us(x - before));
        before = x;
      }
    };
    period = select_kth(each_step, (n - 1) / 2) * 1e-6;
  }

  // Both axes span what the stream shows but its jumps and its rails (one glitch or a saturated
  // reading would flatten the rest; its trace leaves the picture and its mark stays inside the
  // edge), the zero line always in sight. The raw axis has the wider margin: with the
  // firmware's negative scale the two traces mirror each other, and equal margins would lay the
  // raw trace of a load on the zero line and that of the empty scale on the load's reading.
  // Spikes the figures do not count as jumps leave the range too: one reading off the middle of
  // its neighbours by more than the threshold and twice their difference (in a ramp, or in a
  // stretch that never settled; a step is half its size off that middle), and a last reading off
  // its predecessor by a power of two (a slipped bit with no successor to tell).
  const double t = figures.threshold;
  double raw_lo = 1e18, raw_hi = -1e18, kg_lo = 0, kg_hi = 0;
  size_t next_jump = 0;  // figures.jumps are in sample order
  for (size_t i = 0; i < n; ++i) {
    const Sample s = samples[i];
    bool off_scale = false;
    while (next_jump < figures.jumps.size() && figures.jumps[next_jump].sample < i)
      ++next_jump;
    if (next_jump < figures.jumps.size() && figures.jumps[next_jump].sample == i) off_scale = true;
    const double raw = s.raw;
    if (i >= 1 && i + 1 < n) {
      const double before = samples[i - 1].raw, after = samples[i + 1].raw;
      const double off = std::fabs(raw - (before + after) / 2);
      if (off > t && off > 2 * std::fabs(after - before)) off_scale = true;
    }
    if (i >= 1 && i + 1 == n) {
      const double d = std::fabs(raw - samples[i - 1].raw);
      for (int bit = 0; bit < 24 && d > t; ++bit) {
        const double flip = std::ldexp(1.0, bit);
        if (flip > t && std::fabs(d - flip) <= t) off_scale = true;
      }
    }
    if (off_scale || s.at_rail) continue;
    raw_lo = std::min(raw_lo, raw);
    raw_hi = std::max(raw_hi, raw);
    if (!s.text.empty()) {
      const double kg = std::strtod(s.text.c_str(), nullptr);
      kg_lo = std::min(kg_lo, kg);
      kg_hi = std::max(kg_hi, kg);
    }
  }
  if (raw_lo > raw_hi) raw_lo = raw_hi = samples.front().raw;
  const double raw_margin = std::max(0.16 * (raw_hi - raw_lo), 50.0);
  const double kg_margin = std::max(0.06 * (kg_hi - kg_lo), 0.02);
  // A mark off the scale sits inside the edge, a third of the margin in.
  auto inside = [&](double raw) {
    return std::clamp(raw, raw_lo - 2 * raw_margin / 3, raw_hi + 2 * raw_margin / 3);
  };

  std::string script = "set terminal pngcairo size 1200,600 font ',10' butt\n";
  auto fig = [](std::optional<double> v, const char* f) {
    return v ? format(f, *v) : std::string("-");
  };
  // The drift with its standard error: a slope within the noise says so.
  std::string drift = "-";
  if (auto kg_h = figures.drift_kg_per_hour()) {
    drift = format("%+#.3g", *kg_h) +
            format(" +- %.2g kg/h", *figures.drift_uncertainty * 3600 /
                                        std::fabs(static_cast<double>(figures.scale)));
  } else if (figures.drift_counts_per_x) {
    drift = format("%+#.3g", *figures.drift_counts_per_x) +
            format(" +- %.2g counts/reading", *figures.drift_uncertainty);
  }
  const std::string title =
      "pondus: " + counted(figures.readings, "reading", "readings") + ", " +
      counted(figures.stretches.size(), "settled stretch", "settled stretches") + "; noise " +
      fig(figures.sd_counts, "%.1f") + " counts sd, " + fig(figures.peak_to_peak, "%.0f") +
      " p-p; " + fig(figures.effective_bits, "%.1f") + " effective bits, " +
      fig(figures.noise_free_bits, "%.1f") + " noise-free; drift " + drift + "\\n" +
      counted(figures.notices, "notice", "notices") + ", " +
      counted(figures.jumps.size(), "jump", "jumps") + ", " +
      (figures.echo_jumps.empty()
           ? std::string()
           : counted(figures.echo_jumps.size(), "start-up echo", "start-up echoes") +
                 " off the others (the tare), ") +
      counted(figures.rails.size(), "raw count", "raw counts") + " at the rails";
  // Double quotes: gnuplot reads the "\n" as a line break there.
  script += "set title \"" + title + "\"\n";
  script +=
      std::string("set xlabel '") + (figures.x_is_time ? "time (s)" : "reading number") + "'\n";
  script += "set ylabel 'reading (kg)'\nset y2label 'raw count'\n";
  script += "set ytics nomirror\nset y2tics\nset grid\n";
  // The key in a row of its own under the x label.
  script += "set bmargin 6\nset key at screen 0.5, screen 0.02 center bottom horizontal\n";
  script += "set offsets graph 0.01, graph 0.01, 0, 0\n";
  script += "set format y2 '%.0f'\nset autoscale xfix\n";
  script += format("set yrange [%.3f:", kg_lo - kg_margin) + format("%.3f]\n", kg_hi + kg_margin);
  script +=
      format("set y2range [%.0f:", raw_lo - raw_margin) + format("%.0f]\n", raw_hi + raw_margin);
  out(script);
  for (size_t k = 0; k < figures.stretches.size() && k < PLOT_MARKED; ++k) {
    const Stretch st = figures.stretches[k];
    char rect[200];
    std::snprintf(rect, sizeof rect,
                  "set object %zu rect from %.4f, graph 0 to %.4f, graph 1 behind "
                  "fillcolor rgb '#c8e6c9' fillstyle solid 0.6 noborder\n",
                  k + 1, samples[st.first].x, samples[st.last].x);
    out(rect);
  }
  size_t notices = 0;
  Walker notice_walk{samples};
  for (size_t r = 0; r < records.size() && notices < PLOT_MARKED; ++r) {
    if (records[r].kind != Kind::Notice) continue;
    const double x = x_of_record(notice_walk, r);
    char arrow[200];
    std::snprintf(arrow, sizeof arrow,
                  "set arrow from %.4f, graph 0 to %.4f, graph 1 nohead lc rgb '#d32f2f' "
                  "lw 2 dt 2\n",
                  x, x);
    out(arrow);
    ++notices;
  }
  // A few jumps get their size beside the mark: the bit a slipped read flipped, or the counts.
  // A label that would cover another or a mark moves toward the middle, a line at a time (in
  // fractions of the graph: a label is about 6 % of its width and 4 % of its height).
  if (figures.jumps.size() <= 12) {
    const std::vector<Event> jumps(figures.jumps.begin(), figures.jumps.end());
    const double x_lo = samples.front().x, x_span = std::max(samples.back().x - x_lo, 1e-9);
    const double y_lo = raw_lo - raw_margin, y_span = raw_hi - raw_lo + 2 * raw_margin;
    auto at = [&](const Event& e) {
      const Sample s = samples[e.sample];
      return std::pair{(s.x - x_lo) / x_span, (inside(s.raw) - y_lo) / y_span};
    };
    std::vector<std::pair<double, double>> labels;
    for (size_t j = 0; j < jumps.size(); ++j) {
      const Event& e = jumps[j];
      // Plain variables, not a structured binding: clang before 16 cannot capture one.
      const std::pair<double, double> mark = at(e);
      const double x = mark.first;
      double y = mark.second;
      auto covers = [&] {
        for (const auto& [lx, ly] : labels)
          if (std::fabs(lx - x) < 0.07 && std::fabs(ly - y) < 0.045) return true;
        for (size_t o = 0; o < jumps.size(); ++o) {
          const auto [mx, my] = at(jumps[o]);
          if (o != j && mx > x - 0.005 && mx < x + 0.075 && std::fabs(my - y) < 0.04) return true;
        }
        return false;
      };
      for (int tries = 0; tries < 12 && covers(); ++tries)
        y += mark.second < 0.5 ? 0.05 : -0.05;
      labels.emplace_back(x, y);
      const std::string text =
          e.bit ? "bit " + std::to_string(*e.bit) : format("%+.0f", e.size_counts);
      char label[160];
      std::snprintf(label, sizeof label,
                    "set label '%s' at first %.4f, graph %.4f offset 1.2,0 tc rgb '#ef6c00' "
                    "front\n",
                    text.c_str(), samples[e.sample].x, y);
      out(label);
    }
  }
  // The traces break where the stream did: a blank line ends gnuplot's line.
  out("$data << EOD\n");
  double x_before = 0;
  for (size_t i = 0; i < n; ++i) {
    const Sample s = samples[i];
    const bool silent = period > 0 && i > 0 && s.x - x_before > 3 * period;
    x_before = s.x;
    char line[96];
    const int len =
        std::snprintf(line, sizeof line, "%s%.4f %s %d\n", s.after_break || silent ? "\n" : "", s.x,
                      s.text.empty() ? "NaN" : s.text.c_str(), s.raw);
    out(std::string_view(line, static_cast<size_t>(len)));
  }
  out("EOD\n$marks << EOD\n");  // x raw kind: 0 rail, 1 jump
  Walker rail_walk{samples};
  for (const Event& e : figures.rails) {
    char line[64];
    std::snprintf(line, sizeof line, "%.4f %.0f 0\n", x_of_record(rail_walk, e.record),
                  inside(e.raw));
    out(line);
  }
  for (const Event& e : figures.jumps) {
    const Sample s = samples[e.sample];
    char line[64];
    std::snprintf(line, sizeof line, "%.4f %.0f 1\n", s.x, inside(s.raw));
    out(line);
  }
  if (figures.rails.empty() && figures.jumps.empty()) out("NaN NaN 0\n");
  out("EOD\n");
  // Key entries for what is drawn as objects, and for the marks only when there are some.
  script =
      "plot $data using 1:3 axes x1y2 with lines lc rgb '#757575' lw 1 title 'raw count (right "
      "axis)', "
      "$data using 1:2 with linespoints lc rgb '#1565c0' pt 7 ps 0.4 title 'reading (kg)', "
      "0 with lines lc rgb 'black' dt 3 title 'zero', "
      "NaN with boxes fillcolor rgb '#c8e6c9' fillstyle solid 0.6 title 'settled'";
  if (!figures.rails.empty()) {
    script +=
        ", $marks using 1:($3 == 0 ? $2 : NaN) axes x1y2 with points lc rgb '#d32f2f' pt 9 "
        "ps 1.6 title 'raw count at a rail'";
  }
  if (!figures.jumps.empty()) {
    script +=
        ", $marks using 1:($3 == 1 ? $2 : NaN) axes x1y2 with points lc rgb '#ef6c00' pt 6 "
        "ps 1.6 lw 2 title 'jump'";
  }
  if (notices > 0) script += ", NaN with lines lc rgb '#d32f2f' lw 2 dt 2 title 'notice'";
  script += "\n";
  out(script);
}

template <typename Records>
std::string script_of(const Records& records, const Figures& figures) {
  std::string script;
  write_plot_script(records, figures, [&](std::string_view part) { script += part; });
  return script;
}

template <typename Records>
bool plot_of(const Records& records, const Figures& figures, int png_fd, std::string& error) {
  if (figures.samples.empty()) {
    error = "no readings to plot";
    return false;
  }
  return run_gnuplot([&](const ScriptSink& out) { write_plot_script(records, figures, out); },
                     png_fd, error);
}

}  // namespace

std::string plot_script(const std::vector<Record>& records, const Figures& figures) {
  return script_of(records, figures);
}

std::string plot_script(const Spill<Kept>& records, const Figures& figures) {
  return script_of(records, figures);
}

bool plot_readings(const std::vector<Record>& records, const Figures& figures, int png_fd,
                   std::string& error) {
  return plot_of(records, figures, png_fd, error);
}

bool plot_readings(const Spill<Kept>& records, const Figures& figures, int png_fd,
                   std::string& error) {
  return plot_of(records, figures, png_fd, error);
}

bool run_gnuplot(const std::string& script, int png_fd, std::string& error) {
  return run_gnuplot([&](const ScriptSink& out) { out(script); }, png_fd, error);
}

bool run_gnuplot(const std::function<void(const ScriptSink&)>& script, int png_fd,
                 std::string& error) {
  int feed[2];
  if (::pipe2(feed, O_CLOEXEC) != 0) {
    error = std::string("cannot start gnuplot: ") + std::strerror(errno);
    return false;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, feed[0], STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&actions, png_fd, STDOUT_FILENO);
  char name[] = "gnuplot";
  char* argv[] = {name, nullptr};
  pid_t pid = -1;
  const int spawned = ::posix_spawnp(&pid, "gnuplot", &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(feed[0]);
  if (spawned != 0) {
    ::close(feed[1]);
    error = std::string("cannot start gnuplot: ") + std::strerror(spawned);
    return false;
  }
  // A gnuplot that stops reading (an error in the script) must not end this process by SIGPIPE:
  // the failed write is an error like any other.
  struct sigaction quiet {
  }, old{};
  quiet.sa_handler = SIG_IGN;
  sigemptyset(&quiet.sa_mask);
  ::sigaction(SIGPIPE, &quiet, &old);
  bool written = true;
  std::string pending;  // written in blocks of 64 KiB
  auto send = [&](std::string_view bytes) {
    for (size_t at = 0; at < bytes.size() && written;) {
      const ssize_t n = ::write(feed[1], bytes.data() + at, bytes.size() - at);
      if (n < 0 && errno == EINTR) continue;
      written = n > 0;
      if (written) at += static_cast<size_t>(n);
    }
  };
  script([&](std::string_view part) {
    pending += part;
    if (pending.size() >= 64 * 1024) {
      send(pending);
      pending.clear();
    }
  });
  send(pending);
  ::close(feed[1]);
  ::sigaction(SIGPIPE, &old, nullptr);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (!written || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    error = "gnuplot failed to draw the picture";
    return false;
  }
  return true;
}

}  // namespace pondus::log
