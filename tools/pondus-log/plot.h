// Draws the readings over time with gnuplot.
#ifndef PONDUS_TOOLS_PONDUS_LOG_PLOT_H
#define PONDUS_TOOLS_PONDUS_LOG_PLOT_H

#include <string>
#include <vector>

#include "decoder.h"

namespace pondus_log {

inline constexpr const char* GNUPLOT_INSTALL_HINT = "sudo apt-get install gnuplot-nox";

// True when a gnuplot program is on the PATH.
bool gnuplot_available();

// Writes a PNG of the readings in `records` (ambiguous ones left out) to `png`. The x axis is
// the time received when the readings arrived live, else the reading's number: a file is read
// in an instant, so its receive times say nothing. Returns false with `error` set.
bool plot_readings(const std::vector<Record>& records, const std::string& png, std::string& error);

}  // namespace pondus_log

#endif  // PONDUS_TOOLS_PONDUS_LOG_PLOT_H
