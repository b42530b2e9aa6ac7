// pondus-emu: the device image on the emulated PSoC 4 BLE, with the HX711 model on P2[4]/P2[5].
// The console goes to stdout byte for byte; --report FILE writes the run's figures as JSON.
// Exit status: 0 a clean run; 1 the run failed (a model refused an access, a timing violation or
// power-down, a configuration at main other than the design's, memory over its limits);
// 2 bad command line or image.
#include <chrono>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "emu/design_check.h"
#include "emu/elf_image.h"
#include "emu/machine.h"
#include "tools/common/json.h"
#include "tools/common/scenario.h"

#ifndef PONDUS_DEFAULT_IMAGE
// The value must stay a string literal, since the help text for --image joins it to its neighbours
// at compile time. A build can define its own path; this relative one is resolved against the
// working directory.
#define PONDUS_DEFAULT_IMAGE "build/device/pondus.elf"
#endif

namespace {

using namespace pondus;

// Both limits are inclusive: a heap peak of exactly 512 bytes passes and 516 fails. The error
// texts below spell out 512 and 2048, so they have to change together with these constants.
constexpr uint32_t HEAP_LIMIT = 512;
constexpr uint32_t STACK_LIMIT = 2048;

const char* end_name(emu::RunResult::End e) {
  switch (e) {
    case emu::RunResult::End::CodesUsedUp:
      return "codes used up";
    case emu::RunResult::End::Seconds:
      return "seconds";
    case emu::RunResult::End::Readings:
      return "readings";
    case emu::RunResult::End::Error:
      return "error";
  }
  return "?";
}

// A minimum that still holds UINT64_MAX has had no sample, so the report shows 0 for it instead of
// a huge number.
uint64_t or_zero(uint64_t v) {
  return v == UINT64_MAX ? 0 : v;
}

}  // namespace

int main(int argc, char** argv) {
  std::string image_path = PONDUS_DEFAULT_IMAGE;
  std::string report_path;
  emu::MachineOptions options;
  // Follows the flag handlers' convention: an empty string means success, anything else is the
  // error text, and `out` is written only on success. The end pointer rejects "12x". "-1" and
  // values too large for strtoul both come back as ULONG_MAX, which fails the test against `max`.
  auto number = [](const std::string& v, uint32_t max, uint32_t& out) -> std::string {
    char* end = nullptr;
    const unsigned long n = std::strtoul(v.c_str(), &end, 10);
    if (v.empty() || *end != '\0' || n > max)
      return "\"" + v + "\" is not a whole number 0.." + std::to_string(max);
    out = static_cast<uint32_t>(n);
    return "";
  };
  // The handlers capture main's locals by reference and fill them while parse_scenario runs. The
  // same list feeds usage(), so a flag added here also appears in the help.
  const std::vector<tools::ToolFlag> flags = {
      {"--image", "ELF", "device image to run (default: " PONDUS_DEFAULT_IMAGE ")",
       [&](const std::string& v) {
         image_path = v;
         return std::string();
       }},
      {"--report", "FILE", "write the run's figures as JSON to FILE",
       [&](const std::string& v) {
         report_path = v;
         return std::string();
       }},
      {"--flash-branch-stall", "CYCLES",
       "extra cycles for each taken branch, call or return into flash (default 0: prefetch\n"
       "hides the wait states)",
       [&](const std::string& v) { return number(v, 16, options.flash_branch_stall); }},
      {"--memory-checkpoint", "N",
       "reading line at which the heap and stack marks are noted in the report as well, so\n"
       "growth after it shows (default 10)",
       [&](const std::string& v) {
         uint32_t n = 0;
         std::string e = number(v, 100000000, n);
         // When number() refuses the text, n is still 0; testing e first keeps its message from
         // being replaced by this one.
         if (e.empty() && n == 0) e = "\"" + v + "\" must be 1 or more";
         options.memory_checkpoint = n;
         return e;
       }},
      {"--mul-cycles", "N", "cycles of MULS: 1 (fast multiplier, default) or 32",
       [&](const std::string& v) {
         uint32_t n = 0;
         std::string e = number(v, 32, n);
         // number() only bounds the value, so 16 gets past it and is refused here.
         if (e.empty() && n != 1 && n != 32) e = "\"" + v + "\" must be 1 or 32";
         options.table.mul = n;
         return e;
       }},
  };

  tools::Scenario scenario;
  const tools::ParseResult parsed = tools::parse_scenario(argc, argv, scenario, flags);
  // Help is tested before parsed.ok, so asking for it exits with 0 whatever else the parse found.
  if (parsed.help_requested) {
    std::fputs(tools::usage("pondus-emu",
                            "Runs the device image on an emulated PSoC 4 BLE (Cortex-M0) with the "
                            "HX711 model on P2[4]/P2[5]; the console goes to stdout.",
                            flags)
                   .c_str(),
               stdout);
    return 0;
  }
  if (!parsed.ok) {
    std::fprintf(stderr, "pondus-emu: %s\ntry 'pondus-emu --help'\n", parsed.error.c_str());
    return 2;
  }

  emu::ElfImage image;
  try {
    image = emu::ElfImage::load(image_path);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "pondus-emu: %s\n", e.what());
    return 2;
  }

  if (const auto s = scenario.end_seconds()) {
    // Rounds to the nearest nanosecond, so a product that lands just under a whole number is not
    // cut down by one. 1.5 seconds becomes 1500000000; without an end time, options.end_ns keeps
    // its default.
    options.end_ns = static_cast<uint64_t>(std::llround(*s * 1e9));
  }
  if (scenario.readings) options.readings = *scenario.readings;

  // The machine is given a pointer to `wires`, which is built on *chip. Both are declared before
  // `machine`, so they are destroyed after it; keep that order.
  auto chip = tools::make_chip(scenario);
  emu::ChipWires wires(*chip);
  auto sink = [](char c) { std::fputc(c, stdout); };

  const auto t0 = std::chrono::steady_clock::now();
  // Declared outside the try block because the report reads the clocks, UART and GPIO from the
  // machine after the run.
  std::unique_ptr<emu::Machine> machine;
  emu::RunResult r;
  try {
    machine = std::make_unique<emu::Machine>(image, &wires, sink, options);
    r = machine->run();
  } catch (const std::exception& e) {
    // stdout is buffered, so it is flushed before anything goes to stderr; otherwise the message
    // could appear ahead of the console output that led to it.
    std::fflush(stdout);
    std::fprintf(stderr, "pondus-emu: %s: %s\n", image_path.c_str(), e.what());
    return 2;
  }
  const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  std::fflush(stdout);

  // Everything that makes the run a failure, in the order it is reported.
  std::vector<std::string> errors;
  if (r.end == emu::RunResult::End::Error) errors.push_back(r.error);
  const model::TimingReport& t = chip->timing();
  // Violations and power-downs share one error entry, with the recorded first violations appended
  // after semicolons.
  if (t.violations != 0 || t.power_downs != 0) {
    std::string e = "HX711 timing: " + std::to_string(t.violations) + " violation(s), " +
                    std::to_string(t.power_downs) + " power-down(s)";
    for (const std::string& v : t.first_violations)
      e += "; " + v;
    errors.push_back(e);
  }
  // The list is used twice: mismatches become errors here, and the report later writes the actual
  // value of every item, matching or not.
  const std::vector<emu::ConfigItem> config = emu::check_design(r.config);
  for (const emu::ConfigItem& c : config) {
    if (!c.ok) {
      errors.push_back("configuration at main: " + c.name + " is " + c.actual +
                       ", the design has " + c.expected);
    }
  }
  if (r.memory.heap_peak_bytes > HEAP_LIMIT) {
    errors.push_back("heap peak " + std::to_string(r.memory.heap_peak_bytes) + " bytes over 512");
  }
  // The measured peak cannot exceed the reservation that MemoryMarker scans, so with 2048 bytes
  // reserved it is stack_overflowed, the lowest word being written, that shows the stack was used
  // up.
  if (r.memory.stack_overflowed || r.memory.stack_peak_bytes > STACK_LIMIT) {
    errors.push_back("the stack reached the end of its 2048-byte reservation");
  }
  for (const std::string& e : errors)
    std::fprintf(stderr, "pondus-emu: %s\n", e.c_str());

  // The report is also written for a failed run, with its errors listed. If the file cannot be
  // written, status 2 takes precedence over 1.
  if (!report_path.empty()) {
    tools::Json j;
    const double device_s = static_cast<double>(r.device_ns) / 1e9;
    j.begin_object();
    j.field("image", image_path);
    j.field("end", end_name(r.end));
    j.field("device_seconds", device_s);
    j.field("wall_seconds", wall);
    // Device seconds per wall second: 10 emulated seconds in 2 real ones give 5.0. The test avoids
    // dividing by zero when the clock shows no elapsed time.
    j.field("speed", wall > 0 ? device_s / wall : 0.0);
    j.field("cycles", r.cycles);
    j.field("instructions", r.instructions);
    j.field("cpu_hz", machine->soc().clocks().cpu_hz());
    j.field("flash_branch_stall", options.flash_branch_stall);
    j.field("readings", r.readings);
    j.field("characters", machine->soc().uart().queued());
    j.field("dout_polls", machine->soc().gpio().dout_polls());
    j.field("uart_baud", machine->soc().uart().baud());
    j.key("timing").begin_object();
    j.field("edges", t.edges).field("reads", t.reads).field("conversions", t.conversions);
    j.field("high_ns_min", or_zero(t.high_ns_min)).field("high_ns_max", t.high_ns_max);
    j.field("low_ns_min", or_zero(t.low_ns_min)).field("t1_ns_min", or_zero(t.t1_ns_min));
    j.field("read_clocking_ns_max", t.read_clocking_ns_max);
    j.field("violations", t.violations).field("power_downs", t.power_downs);
    j.end_object();
    // Writes into whichever JSON object is open, so the final marks and the checkpoint marks get
    // the same field names at different levels.
    auto marks = [&](const emu::MemoryMarks& m) {
      j.field("heap_peak_bytes", m.heap_peak_bytes).field("stack_peak_bytes", m.stack_peak_bytes);
    };
    j.key("memory").begin_object();
    marks(r.memory);
    j.field("static_ram_bytes", r.static_ram_bytes);
    j.field("heap_limit_bytes", HEAP_LIMIT).field("stack_limit_bytes", STACK_LIMIT);
    if (r.memory_at_checkpoint) {
      j.key("at_checkpoint").begin_object();
      j.field("reading", options.memory_checkpoint);
      marks(*r.memory_at_checkpoint);
      j.end_object();
    }
    j.end_object();
    // The key is written in either case, with null when no delay was timed, so readers of the
    // report can rely on it.
    j.key("cydelay_cycles");
    if (r.cydelay_cycles) {
      j.value(*r.cydelay_cycles);
    } else {
      j.null();
    }
    j.key("config_at_main").begin_object();
    for (const emu::ConfigItem& c : config)
      j.field(c.name, c.actual);
    // This inner list holds configuration mismatches only; the outer "errors" below repeats them
    // among all the run's failures.
    j.key("errors").begin_array();
    for (const emu::ConfigItem& c : config) {
      if (!c.ok) j.value(c.name + ": " + c.actual + ", expected " + c.expected);
    }
    j.end_array();
    j.end_object();
    j.key("errors").begin_array();
    for (const std::string& e : errors)
      j.value(e);
    j.end_array();
    j.end_object();
    std::ofstream out(report_path);
    out << j.str() << "\n";
    // A stream that failed to open ignores the output that follows and stays failed, so one test
    // after writing also covers the open.
    if (!out) {
      std::fprintf(stderr, "pondus-emu: cannot write the report to %s\n", report_path.c_str());
      return 2;
    }
  }
  return errors.empty() ? 0 : 1;
}
