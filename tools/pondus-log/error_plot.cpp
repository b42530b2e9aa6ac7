/*
 * Splits a candidate's weighing errors by load direction and writes them, with the permissible
 * envelope, as data inside a gnuplot script that needs no other input. Errors and uncertainties
 * are divided by e before they are written, so the left axis counts in e while the right one shows
 * the same span in grams. plot_errors tests for a candidate, then passes the script to run_gnuplot
 * with the caller's descriptor.
 */
#include "tools/pondus-log/error_plot.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

#include "tools/pondus-log/plot.h"
#include "tools/pondus-log/weighing_classes.h"

namespace pondus::log {
namespace {

std::string row(double x, double y, double u) {
  char line[96];
  std::snprintf(line, sizeof line, "%.6g %.5g %.5g\n", x, y, u);
  return line;
}

// Lines of at most about `width` characters, broken after "; " or ", " where it can.
std::vector<std::string> wrapped(const std::string& text, size_t width) {
  std::vector<std::string> lines;
  std::string rest = text;
  while (rest.size() > width) {
    // A separator in the first half of the width is passed over for the next kind, to avoid short
    // lines: at width 150, a "; " at 60 is below 75, so ", " is tried. A space is taken wherever
    // it lies.
    size_t cut = rest.rfind("; ", width);
    if (cut == std::string::npos || cut < width / 2) cut = rest.rfind(", ", width);
    if (cut == std::string::npos || cut < width / 2) cut = rest.rfind(' ', width);
    if (cut == std::string::npos) break;
    lines.push_back(rest.substr(0, cut + 1));
    // Punctuation stays on the line just cut and its space is dropped. At least one character goes
    // each time, so the loop ends.
    rest = rest.substr(rest[cut] == ' ' ? cut + 1 : cut + 2);
  }
  lines.push_back(rest);
  return lines;
}

}  // namespace

std::string error_plot_script(const Evaluation& ev) {
  const ClassVerdict& v = *shown_candidate(ev);
  const double e = v.e_kg;
  std::vector<StepError> up, down;
  for (const StepError& x : v.errors)
    (x.increasing ? up : down).push_back(x);
  auto by_load = [](const StepError& a, const StepError& b) { return a.kg < b.kg; };
  // Stable, so repeated weighings of one load stay in their given order.
  std::stable_sort(up.begin(), up.end(), by_load);
  std::stable_sort(down.begin(), down.end(), by_load);
  auto block = [&](const std::vector<StepError>& points) {
    std::string data;
    for (const StepError& x : points)
      data += row(x.kg, x.error_kg / e, x.u_kg / e);
    // A direction without steps still gets one undefined point, which gnuplot does not draw, so
    // its block is never empty.
    return data.empty() ? std::string("NaN NaN NaN\n") : data;
  };

  // The envelope from no load to Max, a step up at each band edge below Max.
  const double top = std::max(
      v.max_kg, v.errors.empty() ? 0.0 : [&] {
        // A load above Max widens the envelope and the x axis to include it.
        double m = 0;
        for (const StepError& x : v.errors)
          m = std::max(m, x.kg);
        return m;
      }());
  std::string envelope;
  double from = 0;
  for (double edge_e : mpe_edges_e(ev.cls)) {
    const double edge = edge_e * e;
    if (edge >= top) break;
    const double limit = mpe_e(ev.cls, edge_e);
    // The next band starts at the same x, which draws the vertical step. With e = 0.02 kg, an edge
    // at 500 e puts both points at 10 kg.
    envelope += row(from, limit, 0) + row(edge, limit, 0);
    from = edge;
  }
  const double last = mpe_e(ev.cls, top / e);
  envelope += row(from, last, 0) + row(top, last, 0);

  // At least 1.6 e, else a tenth beyond the furthest error bar: 0.03 kg with uncertainty 0.01 kg
  // at e = 0.02 kg gives 2.2.
  double y_max = 1.6;
  for (const StepError& x : v.errors)
    y_max = std::max(y_max, (std::fabs(x.error_kg) + x.u_kg) / e * 1.1);

  std::string script = "set terminal pngcairo size 1200,700 font ',10' noenhanced\n";
  // The verdict's lines joined with line breaks: '...'."\n".'...'
  std::string joined;
  const std::vector<std::string> lines = wrapped("pondus: " + evaluation_verdict(ev), 150);
  for (size_t i = 0; i < lines.size(); ++i)
    joined += (i == 0 ? "" : ".\"\\n\".") + gnuplot_string(lines[i]);
  script += "set title " + joined + "\n";
  script += "set xlabel 'load (kg)'\n";
  char label[160];
  std::snprintf(label, sizeof label, "set ylabel 'error (e = %s)'\n", mass_text(e).c_str());
  script += label;
  script += "set y2label 'error (g)'\nset ytics nomirror\nset y2tics\nset grid\n";
  script += "set key at screen 0.5, screen 0.02 center bottom horizontal\nset bmargin 6\n";
  char range[200];
  // Both y ranges must keep the factor e * 1000, or the gram ticks would misstate the points: 1.6
  // e at e = 0.02 kg is 32 g.
  std::snprintf(range, sizeof range,
                "set xrange [%.6g:%.6g]\nset yrange [%.4g:%.4g]\nset y2range [%.4g:%.4g]\n",
                -0.02 * top, 1.04 * top, -y_max, y_max, -y_max * e * 1000, y_max * e * 1000);
  script += range;
  script += "$up << EOD\n" + block(up) + "EOD\n";
  script += "$down << EOD\n" + block(down) + "EOD\n";
  script += "$envelope << EOD\n" + envelope + "EOD\n";
  // The envelope block holds the positive limit only; the second curve mirrors it.
  script +=
      "plot $envelope using 1:2 with lines lc rgb 'black' lw 2 title 'maximum permissible "
      "error', "
      "$envelope using 1:(-$2) with lines lc rgb 'black' lw 2 notitle, "
      "0 with lines lc rgb '#9e9e9e' dt 3 notitle, "
      "$up using 1:2:3 with yerrorlines lc rgb '#1565c0' pt 9 ps 1.4 lw 1.5 title 'increasing "
      "loads', "
      "$down using 1:2:3 with yerrorlines lc rgb '#e65100' pt 11 ps 1.4 lw 1.5 dt 2 "
      "title 'decreasing loads'\n";
  return script;
}

bool plot_errors(const Evaluation& ev, int png_fd, std::string& error) {
  // Must precede error_plot_script, which dereferences the candidate without a test.
  if (shown_candidate(ev) == nullptr) {
    error = "no evaluation to plot";
    return false;
  }
  return run_gnuplot(error_plot_script(ev), png_fd, error);
}

}  // namespace pondus::log
