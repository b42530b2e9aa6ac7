#include "plot.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string_view>

namespace pondus_log {
namespace {

// gnuplot's single-quoted strings take a quote doubled.
std::string gnuplot_string(std::string_view text) {
  std::string out = "'";
  for (char c : text) {
    if (c == '\'') out += '\'';
    out += c;
  }
  return out + "'";
}

}  // namespace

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

bool plot_readings(const std::vector<Record>& records, const Figures& figures,
                   const std::string& png, std::string& error) {
  const std::vector<Sample>& samples = figures.samples;
  if (samples.empty()) {
    error = "no readings to plot";
    return false;
  }
  // The x of a record: its own sample's, or that of the next reading (a notice, a rail in an
  // echo), or the last one's.
  auto x_of_record = [&](size_t record) {
    if (figures.x_is_arrival) return records[record].received_s;
    const auto it = std::lower_bound(samples.begin(), samples.end(), record,
                                     [](const Sample& s, size_t r) { return s.record < r; });
    return it == samples.end() ? samples.back().x : it->x;
  };

  std::string data;
  for (const Sample& s : samples) {
    char line[96];
    std::snprintf(line, sizeof line, "%.4f %s %d\n", s.x, s.text.empty() ? "NaN" : s.text.c_str(),
                  s.raw);
    data += line;
  }
  std::string marks;  // x raw kind: 0 rail, 1 jump
  for (const Event& e : figures.rails) {
    char line[64];
    std::snprintf(line, sizeof line, "%.4f %d 0\n", x_of_record(e.record), e.raw);
    marks += line;
  }

  std::string script = "set terminal pngcairo size 1200,600 font ',10'\n";
  script += "set output " + gnuplot_string(png) + "\n";
  char title[400];
  auto fig = [](std::optional<double> v, const char* f) {
    char t[64] = "-";
    if (v) std::snprintf(t, sizeof t, f, *v);
    return std::string(t);
  };
  std::snprintf(title, sizeof title,
                "pondus: %zu readings, %zu settled stretches; noise %s counts sd, %s p-p; "
                "%s effective bits, %s noise-free; %zu notices, %zu jumps, %zu at the rails",
                figures.readings, figures.stretches.size(), fig(figures.sd_counts, "%.1f").c_str(),
                fig(figures.peak_to_peak, "%.0f").c_str(),
                fig(figures.effective_bits, "%.1f").c_str(),
                fig(figures.noise_free_bits, "%.1f").c_str(), figures.notices, figures.jumps.size(),
                figures.rails.size());
  script += "set title " + gnuplot_string(title) + "\n";
  script +=
      std::string("set xlabel '") + (figures.x_is_time ? "time (s)" : "reading number") + "'\n";
  script += "set ylabel 'reading (kg)'\nset y2label 'raw count'\n";
  script += "set ytics nomirror\nset y2tics\nset grid\nset key outside bottom center horizontal\n";
  script += "set offsets graph 0.01, graph 0.01, 0, 0\n";
  script += "set format y2 '%.0f'\nset autoscale xfix\n";
  // Both axes span what the stream shows but its jumps (one glitch would flatten the rest; its
  // trace leaves the picture and its mark stays at the edge), with a margin so that a flat trace
  // never sits on the border, and the zero line always in sight.
  std::vector<bool> jump(samples.size(), false);
  for (const Event& e : figures.jumps)
    jump[e.sample] = true;
  double raw_lo = 1e18, raw_hi = -1e18, kg_lo = 0, kg_hi = 0;
  for (size_t i = 0; i < samples.size(); ++i) {
    if (jump[i]) continue;
    raw_lo = std::min(raw_lo, static_cast<double>(samples[i].raw));
    raw_hi = std::max(raw_hi, static_cast<double>(samples[i].raw));
    if (!samples[i].text.empty()) {
      const double kg = std::strtod(samples[i].text.c_str(), nullptr);
      kg_lo = std::min(kg_lo, kg);
      kg_hi = std::max(kg_hi, kg);
    }
  }
  if (raw_lo > raw_hi) raw_lo = raw_hi = samples.front().raw;
  const double raw_margin = std::max(0.08 * (raw_hi - raw_lo), 50.0);
  const double kg_margin = std::max(0.08 * (kg_hi - kg_lo), 0.02);
  char ranges[200];
  std::snprintf(ranges, sizeof ranges, "set yrange [%.3f:%.3f]\nset y2range [%.0f:%.0f]\n",
                kg_lo - kg_margin, kg_hi + kg_margin, raw_lo - raw_margin, raw_hi + raw_margin);
  script += ranges;
  int object = 1;
  for (const Stretch& st : figures.stretches) {
    char rect[200];
    std::snprintf(rect, sizeof rect,
                  "set object %d rect from %.4f, graph 0 to %.4f, graph 1 behind "
                  "fillcolor rgb '#c8e6c9' fillstyle solid 0.6 noborder\n",
                  object++, samples[st.first].x, samples[st.last].x);
    script += rect;
  }
  size_t notices = 0;
  for (size_t r = 0; r < records.size(); ++r) {
    if (records[r].kind != Kind::Notice) continue;
    char arrow[200];
    std::snprintf(arrow, sizeof arrow,
                  "set arrow from %.4f, graph 0 to %.4f, graph 1 nohead lc rgb '#d32f2f' "
                  "lw 2 dt 2\n",
                  x_of_record(r), x_of_record(r));
    script += arrow;
    ++notices;
  }
  for (const Event& e : figures.jumps) {
    char line[64];
    const double at = std::clamp(static_cast<double>(samples[e.sample].raw), raw_lo - raw_margin,
                                 raw_hi + raw_margin);
    std::snprintf(line, sizeof line, "%.4f %.0f 1\n", samples[e.sample].x, at);
    marks += line;
  }
  script += "$data << EOD\n" + data + "EOD\n";
  script += "$marks << EOD\n" + (marks.empty() ? std::string("NaN NaN 0\n") : marks) + "EOD\n";
  // Key entries for what is drawn as objects.
  script +=
      "plot $data using 1:3 axes x1y2 with lines lc rgb '#9e9e9e' lw 1 title 'raw count (right)', "
      "$data using 1:2 with linespoints lc rgb '#1565c0' pt 7 ps 0.4 title 'reading (kg)', "
      "0 with lines lc rgb 'black' dt 3 title 'zero', "
      "NaN with boxes fillcolor rgb '#c8e6c9' fillstyle solid 0.6 title 'settled', "
      "$marks using 1:($3 == 0 ? $2 : NaN) axes x1y2 with points lc rgb '#d32f2f' pt 9 ps 1.6 "
      "title 'raw at a rail', "
      "$marks using 1:($3 == 1 ? $2 : NaN) axes x1y2 with points lc rgb '#ef6c00' pt 6 ps 1.6 "
      "title 'jump'";
  if (notices > 0) script += ", NaN with lines lc rgb '#d32f2f' lw 2 dt 2 title 'notice'";
  script += "\n";

  bool ok = false;
  // gnuplot's own standard output goes nowhere: when it cannot open the PNG it writes the
  // image there, and ours may be the CSV.
  if (FILE* gp = ::popen("exec gnuplot >/dev/null", "w")) {
    const bool written = std::fwrite(script.data(), 1, script.size(), gp) == script.size();
    const int status = ::pclose(gp);
    ok = written && status != -1 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
  }
  struct stat st {};
  ok = ok && ::stat(png.c_str(), &st) == 0 && st.st_size > 0;
  if (!ok) error = "gnuplot failed to write " + png;
  return ok;
}

}  // namespace pondus_log
