#include "plot.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string_view>

namespace pondus_log {
namespace {

// The firmware sends a line at most every 100 ms or so; readings closer than this together
// were read from a file or a pipe that had them all at once.
constexpr double LIVE_SECONDS_PER_READING = 0.05;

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

bool plot_readings(const std::vector<Record>& records, const std::string& png, std::string& error) {
  std::vector<const Record*> readings;
  for (const Record& r : records) {
    if (r.kind == Kind::Reading && !r.reading.empty()) readings.push_back(&r);
  }
  if (readings.empty()) {
    error = "no readings to plot";
    return false;
  }
  const double span = readings.back()->received_s - readings.front()->received_s;
  const bool live = readings.size() > 1 &&
                    span / static_cast<double>(readings.size() - 1) >= LIVE_SECONDS_PER_READING;

  char data_path[] = "/tmp/pondus-log-plot-XXXXXX";
  const int fd = ::mkstemp(data_path);
  if (fd < 0) {
    error = "cannot create a temporary file for the plot data";
    return false;
  }
  FILE* data = ::fdopen(fd, "w");
  for (size_t i = 0; i < readings.size(); ++i) {
    const double x = live ? readings[i]->received_s : static_cast<double>(i + 1);
    std::fprintf(data, "%.3f %s\n", x, readings[i]->reading.c_str());
  }
  std::fclose(data);

  bool ok = false;
  // gnuplot's own standard output goes nowhere: when it cannot open the PNG it writes the
  // image there, and ours may be the CSV.
  if (FILE* gp = ::popen("exec gnuplot >/dev/null", "w")) {
    std::fprintf(gp, "set terminal pngcairo size 1000,500\n");
    std::fprintf(gp, "set output %s\n", gnuplot_string(png).c_str());
    std::fprintf(gp, "set title 'pondus readings (%zu)'\n", readings.size());
    std::fprintf(gp, "set xlabel '%s'\n", live ? "received (s)" : "reading number");
    std::fprintf(gp, "set ylabel 'reading (kg)'\nset grid\n");
    std::fprintf(gp, "plot %s using 1:2 with linespoints pointtype 7 pointsize 0.5 notitle\n",
                 gnuplot_string(data_path).c_str());
    const int status = ::pclose(gp);
    ok = status != -1 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
  }
  struct stat st {};
  ok = ok && ::stat(png.c_str(), &st) == 0 && st.st_size > 0;
  ::unlink(data_path);
  if (!ok) error = "gnuplot failed to write " + png;
  return ok;
}

}  // namespace pondus_log
