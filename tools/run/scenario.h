// The scenario options that pondus-sim and pondus-emu share: what sits on the far side of the
// HX711's two wires (a load cell, a list of conversion results, or nothing), how the chip runs
// (rate, oscillator), the faults it suffers and when the run ends.
//
// scenario_options() are the scenario's options for a tool's command line (tools/cli/cli.h);
// finish_scenario() then checks them together and loads a --codes file, so a tool can reject
// bad input before the firmware prints a single byte. Neither prints: an error comes back as a
// message that names the option, or the file and line. make_chip() turns a parsed Scenario into
// the chip model.
#ifndef PONDUS_TOOLS_RUN_SCENARIO_H
#define PONDUS_TOOLS_RUN_SCENARIO_H

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "model/hx711_chip.h"
#include "model/wires.h"
#include "tools/cli/cli.h"
#include "tools/cli/output.h"

namespace pondus::tools {

// The scenario a tool runs when the command line names no input: a 1.25 kg load put on the
// scale after the tare (0 kg for the first 2 s, ramped on over 2 s, held 4 s, taken off over
// 2 s), with 40 counts of noise like a real load cell, for 12 virtual seconds.
inline constexpr const char* DEFAULT_WEIGHT_PROFILE = "0@0s,0@2s,1.25@4s,1.25@8s,0@10s";
inline constexpr double DEFAULT_NOISE_COUNTS = 40.0;  // every load-cell run unless --noise
inline constexpr double DEFAULT_SECONDS = 12.0;
// The load cell's sensitivity at gain 128 unless --counts-per-kg: the figure the firmware's scale
// is built for, so a kilogram reads as 1.00.
inline constexpr double DEFAULT_COUNTS_PER_KG = -96650.0;

struct Scenario {
  enum class Input { Weight, Codes, Absent };
  Input input = Input::Weight;
  std::string codes_path;       // --codes FILE
  std::vector<uint32_t> codes;  // the file's results, 24-bit codes as the chip sends them
  std::vector<model::WeightPoint> weight;  // --weight PROFILE (DEFAULT_WEIGHT_PROFILE if none)
  double noise_counts = 0;                 // --noise COUNTS (DEFAULT_NOISE_COUNTS for a load cell)
  double counts_per_kg = DEFAULT_COUNTS_PER_KG;  // --counts-per-kg C: the cell's sensitivity
  uint64_t seed = 1;                             // --seed N: load-cell noise and bit glitches
  model::Rate rate = model::Rate::Low;           // --rate 10|80
  bool measured_oscillator = false;  // --measured-oscillator: bench periods 85.6/10.7 ms
  std::optional<uint64_t> readings;  // --readings N: end after N reading lines
  std::optional<double> seconds;     // --seconds T: end after T virtual seconds
  // Faults.
  std::optional<double> disconnect_at_s, reconnect_at_s;  // --disconnect-at T, --reconnect-at T
  bool dout_stuck_low = false;                            // --dout-stuck-low
  double glitch_rate = 0;                                 // --glitch-rate P (0..1)
  double rate_ppm = 0;                                    // --rate-ppm PPM
  double drift_kg_per_hour = 0;                           // --drift KG_PER_HOUR
  // The load cell's own errors: --capacity KG, --nonlinearity PCT, --hysteresis PCT, --creep PCT,
  // --creep-minutes MIN, --tc-zero PCT and the --temperature profile.
  model::LoadCellErrors cell;
  // The two lines: --pull-ohms OHMS, --pd-sck-board-load PF, --dout-board-load PF.
  model::ElectricalConfig electrical;

  // The virtual time, in seconds, at which the tool ends the run: --seconds when given;
  // otherwise none for codes (the run ends after the last result or at --readings) and for a
  // load cell with --readings; otherwise DEFAULT_SECONDS. A run in which the chip never answers
  // again (--absent, or --disconnect-at without --reconnect-at) would wait for its readings
  // forever, so it always ends at DEFAULT_SECONDS unless --seconds says otherwise.
  std::optional<double> end_seconds() const;

  // The virtual time by which every run ends, asked for or not: end_seconds() when there is
  // one; otherwise a ceiling that a run ending by its codes or its readings stays far below
  // (BOUND_SECONDS_PER_CODE a result, BOUND_SECONDS_PER_READING a reading line, after the chip
  // is back and DEFAULT_SECONDS more). A run that reaches it has not ended as asked.
  double bound_seconds() const;
};

// Generous ceilings for bound_seconds(): a result takes one conversion period (at most 200 ms,
// on a chip 50 % slow at 10 SPS) and a reading line two of them, the line's 45 characters at
// 9600 baud and the firmware's 100 ms pause: about 0.65 s at worst.
inline constexpr double BOUND_SECONDS_PER_CODE = 1.0;
inline constexpr double BOUND_SECONDS_PER_READING = 2.0;

// The scenario's options, applied to `out` (reset to a fresh Scenario first), for a tool's
// CommandLine: the tool puts its own options after them.
std::vector<Option> scenario_options(Scenario& out);

// After parse_command_line() accepted the options: refuses options that contradict each other,
// fills in the defaults and loads the --codes file. Returns "" or the message.
std::string finish_scenario(Scenario& s, const CliResult& parsed);

// What the scenario reads from files, for the check that no output overwrites them.
std::vector<NamedPath> scenario_inputs(const Scenario& s);

// A flag that only one tool has (pondus-sim's --report FILE, --realtime, --pty; pondus-emu's
// --image ELF, ...).
using ToolFlag = Option;

struct ParseResult {
  bool ok = false;              // false: `error` says why; the tool exits 2
  bool help_requested = false;  // -h or --help anywhere: print usage(), exit 0
  std::string error;            // "--noise: \"x\" is not a number", "codes.txt:7: ..."
};

// The scenario options and `tool_flags` read from argv[1..argc-1] in one go
// (parse_command_line, then finish_scenario). On success `out` holds the whole scenario with
// its defaults filled in and the codes file loaded.
ParseResult parse_scenario(int argc, const char* const* argv, Scenario& out,
                           const std::vector<ToolFlag>& tool_flags);

// The full --help text of a tool with the scenario options and `tool_flags`.
std::string usage(const std::string& program, const std::string& summary,
                  const std::vector<ToolFlag>& tool_flags);

// The chip model for a scenario: its configuration (rate, oscillator, absence, the faults with
// their times in nanoseconds, the glitch seed) and its source of conversion results (the codes
// in order, or the load cell with profile, noise, seed and drift).
std::unique_ptr<model::Hx711> make_chip(const Scenario& scenario);

// The chip configuration alone, as make_chip() builds it.
model::ChipConfig chip_config(const Scenario& scenario);

}  // namespace pondus::tools

#endif  // PONDUS_TOOLS_RUN_SCENARIO_H
