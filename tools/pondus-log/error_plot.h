// The weighing test as a picture: each step's error in e against its load, increasing and
// decreasing loads marked apart and joined in load order, each with its standard uncertainty,
// inside the envelope of the class's maximum permissible errors (stepping up at its band
// edges, up to Max); the verdict in the title. Drawn by gnuplot like the readings' plot.
#ifndef PONDUS_TOOLS_PONDUS_LOG_ERROR_PLOT_H
#define PONDUS_TOOLS_PONDUS_LOG_ERROR_PLOT_H

#include <string>

#include "tools/pondus-log/class_evaluation.h"

namespace pondus::log {

// The script for the evaluation's shown candidate (shown_candidate()): inline blocks $up and
// $down (load in kg, error in e, its uncertainty in e, one a line), $envelope (load in kg, the
// permissible error in e). Needs a candidate. The picture goes to gnuplot's standard output.
std::string error_plot_script(const Evaluation& evaluation);

// Writes the PNG to `png_fd` (run_gnuplot in plot.h); false with `error` set.
bool plot_errors(const Evaluation& evaluation, int png_fd, std::string& error);

}  // namespace pondus::log

#endif  // PONDUS_TOOLS_PONDUS_LOG_ERROR_PLOT_H
