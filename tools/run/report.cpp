#include "tools/run/report.h"

#include <sys/resource.h>

#include <cstdio>

namespace pondus::tools {
namespace {

// A minimum that was never measured (no such phase in the run) reads 0.
uint64_t or_zero(uint64_t min_value) {
  return min_value == UINT64_MAX ? 0 : min_value;
}

// "electrical": the drive modes and the lines' capacitance the run used, the board's verdict
// and the data samples by what they read, then each corner: its figures, the worst DOUT sample
// margin (sample minus "DOUT valid at the pin"; negative: before the new bit), the samples late
// there, the edges and the PD_SCK phases at the HX711's input. A figure with nothing to measure
// is null.
void write_electrical(Json& j, const model::ElectricalWires& wires) {
  const model::ElectricalReport& r = wires.report();
  const model::ElectricalConfig& config = wires.config();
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
  const model::Verdict verdict = model::verdict(r);
  j.key("electrical").begin_object();
  j.field("pd_sck_drive", sck).field("dout_pull", pull);
  j.key("pull_ohms");
  if (config.pull_ohms) {
    j.value(*config.pull_ohms);
  } else {
    j.null();
  }
  j.field("pins_pf", model::electrical::LINE_PINS_PF);
  j.field("pd_sck_board_pf", config.pd_sck_board_pf);
  j.field("dout_board_pf", config.dout_board_pf);
  j.field("pd_sck_line_pf", config.pd_sck_line_pf());
  j.field("dout_line_pf", config.dout_line_pf());
  j.key("verdict");
  if (verdict == model::Verdict::Unmeasured) {
    j.null();
  } else {
    j.value(model::to_string(verdict));
  }
  j.field("data_samples", r.data_samples);
  j.key("samples")
      .begin_object()
      .field("right", r.right_samples)
      .field("indeterminate", r.indeterminate_samples)
      .field("late", r.late_samples)
      .end_object();
  or_null("sample_after_rise_ns_min", r.sample_after_rise_ns_min);
  j.key("corners").begin_object();
  for (int c = 0; c < model::CORNERS; ++c) {
    const model::Corner corner = static_cast<model::Corner>(c);
    const model::CornerFigures f = model::corner_figures(corner, config);
    const model::CornerReport& k = r.at(corner);
    j.key(model::to_string(corner)).begin_object();
    j.field("pull_ohms", f.pull_ohms)
        .field("strong_ohms", f.strong_ohms)
        .field("hx711_ohms", f.hx711_ohms)
        .field("switching_point", f.sck_switch)
        .field("t2_ns", f.t2_ns)
        .field("sample_shift_ns", k.sample_shift_ns);
    j.key("sample_margin_ns_min");
    if (k.margin_ns_min == INT64_MAX) {
      j.null();
    } else {
      j.value(k.margin_ns_min);
    }
    j.field("late_samples", k.late_samples)
        .field("unseen_rises", k.unseen_rises)
        .field("missed_edges", k.missed_edges)
        .field("rise_to_switch_ns_max", k.rise_ns_max);
    or_null("dout_edge_ns", k.dout_edge_ns);
    or_null("high_ns_min_at_input", k.high_ns_min);
    or_null("low_ns_min_at_input", k.low_ns_min);
    j.key("failures").begin_array();
    for (const std::string& e : model::corner_failures(r, corner))
      j.value(e);
    j.end_array();
    j.end_object();
  }
  j.end_object();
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
  const model::Verdict v = model::verdict(r);
  if (v != model::Verdict::AtRisk && v != model::Verdict::FailsAtTypical) return {};
  const model::Corner worst =
      v == model::Verdict::FailsAtTypical ? model::Corner::Typical : model::Corner::Slow;
  std::string e = v == model::Verdict::FailsAtTypical
                      ? "HX711 lines: the board fails at typical figures (the bits read are wrong"
                      : "HX711 lines: the board is at risk (right at typical figures, wrong at";
  e += v == model::Verdict::FailsAtTypical ? "): " : " the slow corner): ";
  const std::vector<std::string> why = model::corner_failures(r, worst);
  for (std::size_t i = 0; i < why.size(); ++i)
    e += (i == 0 ? "" : "; ") + why[i];
  if (r.indeterminate_samples > 0 || r.late_samples > 0) {
    e += "; of " + std::to_string(r.data_samples) + " data samples " +
         std::to_string(r.indeterminate_samples) + " inside the window where the pin may read " +
         "either bit, " + std::to_string(r.late_samples) + " late at every corner";
  }
  return {e};
}

uint64_t max_rss_kb() {
  // The kernel's high-water mark of this program's own memory (VmHWM), which starts anew at exec.
  // getrusage's ru_maxrss does not: it keeps the peak of the process the tool was forked from,
  // so a tool started by a large program reported that program's memory.
  if (std::FILE* f = std::fopen("/proc/self/status", "r")) {
    char line[256];
    unsigned long long kb = 0;
    bool found = false;
    while (!found && std::fgets(line, sizeof line, f) != nullptr) {
      found = std::sscanf(line, "VmHWM: %llu kB", &kb) == 1;
    }
    std::fclose(f);
    if (found) return kb;
  }
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<uint64_t>(usage.ru_maxrss);
}

}  // namespace pondus::tools
