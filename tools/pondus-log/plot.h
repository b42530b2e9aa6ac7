// Draws the readings over time with gnuplot: the reading in kg and, on a second axis, the raw
// count; the settled stretches shaded, the notices as vertical lines, the jumps and the counts at
// the rails marked, the zero line drawn, the noise figures in the title.
#ifndef PONDUS_TOOLS_PONDUS_LOG_PLOT_H
#define PONDUS_TOOLS_PONDUS_LOG_PLOT_H

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "tools/pondus-log/decoder.h"
#include "tools/pondus-log/figures.h"

namespace pondus::log {

inline constexpr const char* GNUPLOT_INSTALL_HINT = "sudo apt-get install gnuplot-nox";

// True when a gnuplot program is on the PATH.
bool gnuplot_available();

// Writes a PNG of the readings in `records` (ambiguous ones left out) to `png_fd`, with the
// marks of `figures` (computed from the same records). The x axis is the figures' x: seconds for
// a port or a file with a line period, else the reading's number. Returns false with `error` set.
bool plot_readings(const std::vector<Record>& records, const Figures& figures, int png_fd,
                   std::string& error);
bool plot_readings(const Spill<Kept>& records, const Figures& figures, int png_fd,
                   std::string& error);

// Where a script goes, part after part.
using ScriptSink = std::function<void(std::string_view)>;

// Runs gnuplot on `script` with `png_fd` as its standard output, where the script's picture
// goes: no file name ever reaches gnuplot, so none of its bytes can be read as gnuplot's syntax.
// False with `error` set unless gnuplot ended well. gnuplot does not report a write that failed
// (a full disk): what it wrote is for the caller to check (png_check.h).
bool run_gnuplot(const std::string& script, int png_fd, std::string& error);
// The same with the script written by `script` into the sink it is given, as it is made.
bool run_gnuplot(const std::function<void(const ScriptSink&)>& script, int png_fd,
                 std::string& error);

// `text` as a gnuplot single-quoted string.
std::string gnuplot_string(std::string_view text);

// The gnuplot script plot_readings runs (figures with at least one sample): the data in two
// inline blocks, $data (x, reading in kg, raw count; a blank line where the stream broke) and
// $marks (x, raw count on the right axis, 0 for a rail or 1 for a jump).
// The picture goes to gnuplot's standard output. At most 1000 notices are drawn and 1000
// settled stretches shaded (the title counts them all).
std::string plot_script(const std::vector<Record>& records, const Figures& figures);
std::string plot_script(const Spill<Kept>& records, const Figures& figures);

}  // namespace pondus::log

#endif  // PONDUS_TOOLS_PONDUS_LOG_PLOT_H
