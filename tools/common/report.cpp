#include "tools/common/report.h"

#include <sys/resource.h>

namespace pondus::tools {
namespace {

// A minimum that was never measured (no such phase in the run) reads 0.
uint64_t or_zero(uint64_t min_value) {
  return min_value == UINT64_MAX ? 0 : min_value;
}

// "electrical": the drive modes and loads the run used, then the worst DOUT sample margin
// (sample minus "DOUT valid at the pin"; negative: the firmware read the old bit), the samples
// that came too early, the edges' delays to the thresholds and the shortest PD_SCK phases as the
// HX711's input saw them. A figure with nothing to measure is null.
void write_electrical(Json& j, const model::ElectricalWires& wires) {
  const model::ElectricalReport& r = wires.report();
  const model::PinDrives& d = wires.drives();
  const std::string sck = d.pd_sck_high == d.pd_sck_low
                              ? model::to_string(d.pd_sck_high)
                              : std::string("high ") + model::to_string(d.pd_sck_high) + ", low " +
                                    model::to_string(d.pd_sck_low);
  const char* pull = d.dout_pull == model::PinDrives::Pull::Up     ? "up"
                     : d.dout_pull == model::PinDrives::Pull::Down ? "down"
                                                                   : "none";
  auto or_null = [&j](const char* name, uint64_t v) {
    j.key(name);
    if (v == UINT64_MAX) {
      j.null();
    } else {
      j.value(v);
    }
  };
  j.key("electrical").begin_object();
  j.field("pd_sck_drive", sck).field("dout_pull", pull);
  j.field("pull_ohms", wires.config().pull_ohms);
  j.field("pd_sck_load_pf", wires.config().pd_sck_load_pf);
  j.field("dout_load_pf", wires.config().dout_load_pf);
  j.field("data_samples", r.data_samples);
  j.key("sample_margin_ns_min");
  if (r.margin_ns_min == INT64_MAX || r.margin_ns_min == INT64_MIN) {
    j.null();
  } else {
    j.value(r.margin_ns_min);
  }
  j.field("late_samples", r.late_samples);
  or_null("sample_after_rise_ns_min", r.sample_after_rise_ns_min);
  j.field("rise_to_threshold_ns_max", r.rise_ns_max);
  j.field("fall_to_threshold_ns_max", r.fall_ns_max);
  j.field("dout_edge_ns", r.dout_edge_ns);
  or_null("high_ns_min_at_input", r.high_ns_min_at_input);
  or_null("low_ns_min_at_input", r.low_ns_min_at_input);
  j.field("missed_edges", r.missed_edges);
  j.end_object();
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
      .field("joined_read_violations", t.joined_read_violations)
      .field("power_downs", t.power_downs)
      .key("first_violations")
      .begin_array();
  for (const std::string& v : t.first_violations)
    j.value(v);
  j.end_array();
  if (run.lines != nullptr) write_electrical(j, *run.lines);
  j.end_object();
  j.key("errors").begin_array();
  for (const std::string& e : run.errors)
    j.value(e);
  j.end_array();
}

// A DOUT held low makes every ready wait end at once: the pulses before ready are the fault's,
// and so are the reads that join them when a result comes in the middle of one.
uint64_t injected_violations(const Scenario& s, const model::TimingReport& t) {
  return s.dout_stuck_low ? t.read_before_ready_violations + t.joined_read_violations : 0;
}

std::vector<std::string> timing_failures(const Scenario& s, const model::TimingReport& t) {
  const uint64_t injected = injected_violations(s, t);
  if (t.violations == injected && t.power_downs == 0) return {};
  std::string e = "HX711 timing: " + std::to_string(t.violations - injected) + " violation(s)";
  if (injected != 0) e += " besides the " + std::to_string(injected) + " the fault injects";
  e += ", " + std::to_string(t.power_downs) + " power-down(s)";
  for (const std::string& v : t.first_violations) {
    // The injected ones would hide the others.
    if (injected != 0 && (v.find("read before ready") != std::string::npos ||
                          v.find("joined read") != std::string::npos)) {
      continue;
    }
    e += "; " + v;
  }
  return {e};
}

std::vector<std::string> electrical_failures(const model::ElectricalReport& r) {
  if (r.late_samples == 0) return {};
  const std::string how = r.margin_ns_min == INT64_MIN
                              ? std::string("a pulse the HX711 never saw")
                              : "worst by " + std::to_string(-r.margin_ns_min) + " ns";
  return {"DOUT: " + std::to_string(r.late_samples) +
          " data sample(s) before the bit was valid at the pin (" + how +
          "): the bits read are shifted"};
}

uint64_t max_rss_kb() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<uint64_t>(usage.ru_maxrss);
}

}  // namespace pondus::tools
