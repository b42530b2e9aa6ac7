#include "tools/common/report.h"

#include <sys/resource.h>

namespace pondus::tools {
namespace {

// A minimum that was never measured (no such phase in the run) reads 0.
uint64_t or_zero(uint64_t min_value) {
  return min_value == UINT64_MAX ? 0 : min_value;
}

}  // namespace

const char* run_end_name(RunEnd end) {
  switch (end) {
    case RunEnd::Seconds:
      return "seconds";
    case RunEnd::Readings:
      return "readings";
    case RunEnd::CodesUsedUp:
      return "codes_used_up";
    case RunEnd::Error:
      return "error";
  }
  return "error";
}

void write_run_fields(Json& j, const RunFigures& run) {
  const double device_seconds = static_cast<double>(run.device_ns) / 1e9;
  j.field("schema", REPORT_SCHEMA)
      .field("tool", run.tool)
      .field("end", run_end_name(run.end))
      .field("device_seconds", device_seconds)
      .field("wall_seconds", run.wall_seconds)
      .field("speed", run.wall_seconds > 0 ? device_seconds / run.wall_seconds : 0.0)
      .field("readings", run.readings)
      .field("bytes", run.bytes)
      .field("dout_polls", run.dout_polls)
      .field("max_rss_kb", max_rss_kb());
  const model::TimingReport empty;
  const model::TimingReport& t = run.timing != nullptr ? *run.timing : empty;
  j.key("timing")
      .begin_object()
      .field("edges", t.edges)
      .field("reads", t.reads)
      .field("conversions", t.conversions)
      .field("high_ns_min", or_zero(t.high_ns_min))
      .field("high_ns_max", t.high_ns_max)
      .field("low_ns_min", or_zero(t.low_ns_min))
      .field("t1_ns_min", or_zero(t.t1_ns_min))
      .field("read_clocking_ns_max", t.read_clocking_ns_max)
      .field("violations", t.violations)
      .field("injected_violations", run.injected_violations)
      .field("t1_violations", t.t1_violations)
      .field("t2_violations", t.t2_violations)
      .field("t3_min_violations", t.t3_min_violations)
      .field("t3_max_violations", t.t3_max_violations)
      .field("t4_violations", t.t4_violations)
      .field("pulse_count_violations", t.pulse_count_violations)
      .field("read_before_ready_violations", t.read_before_ready_violations)
      .field("power_downs", t.power_downs)
      .key("first_violations")
      .begin_array();
  for (const std::string& v : t.first_violations)
    j.value(v);
  j.end_array().end_object();
  j.key("errors").begin_array();
  for (const std::string& e : run.errors)
    j.value(e);
  j.end_array();
}

uint64_t injected_violations(const Scenario& s, const model::TimingReport& t) {
  return s.dout_stuck_low ? t.read_before_ready_violations : 0;
}

std::vector<std::string> timing_failures(const Scenario& s, const model::TimingReport& t) {
  const uint64_t injected = injected_violations(s, t);
  if (t.violations == injected && t.power_downs == 0) return {};
  std::string e = "HX711 timing: " + std::to_string(t.violations - injected) + " violation(s)";
  if (injected != 0) e += " besides the " + std::to_string(injected) + " the fault injects";
  e += ", " + std::to_string(t.power_downs) + " power-down(s)";
  for (const std::string& v : t.first_violations) {
    // The injected ones would hide the others.
    if (injected != 0 && v.find("read before ready") != std::string::npos) continue;
    e += "; " + v;
  }
  return {e};
}

uint64_t max_rss_kb() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<uint64_t>(usage.ru_maxrss);
}

}  // namespace pondus::tools
