// The JSON report of a run, one schema for pondus-sim and pondus-emu (docs/report.md says what
// every field means). write_run_fields() writes the fields both tools have, under the same
// names; pondus-emu adds its own after them, so its report is a superset of the simulator's.
//
// It also holds the one rule for what the chip's timing record means for a run's exit status:
// every broken rule is a failure of the run, except the violations the scenario's own fault
// makes happen (injected_violations()).
#ifndef PONDUS_TOOLS_RUN_REPORT_H
#define PONDUS_TOOLS_RUN_REPORT_H

#include <cstdint>
#include <string>
#include <vector>

#include "model/hx711_chip.h"
#include "model/wires.h"
#include "tools/cli/json.h"
#include "tools/run/scenario.h"

namespace pondus::tools {

// Raised whenever a field changes meaning or goes away; new fields keep the number.
inline constexpr int REPORT_SCHEMA = 2;

// Why a run ended, as the report's "end" names it.
enum class RunEnd { Seconds, Readings, CodesUsedUp, Error };
const char* run_end_name(RunEnd end);  // "seconds", "readings", "codes_used_up", "error"

struct RunFigures {
  std::string tool;  // "pondus-sim"
  RunEnd end = RunEnd::Error;
  uint64_t device_ns = 0;
  double wall_seconds = 0;
  uint64_t readings = 0;    // reading lines queued on the console
  uint64_t bytes = 0;       // console bytes written to the output
  uint64_t dout_polls = 0;  // reads of the DOUT pin by the firmware
  const model::TimingReport* timing = nullptr;
  const model::ElectricalWires* lines = nullptr;  // the two lines between the pins and the chip
  uint64_t injected_violations = 0;  // of timing->violations, those the scenario's fault causes
  std::vector<std::string> errors;   // why the run failed; empty: it did not
};

// Writes "schema", "tool", "end", the times, the counts, "timing" and "errors" into the object
// `j` has open, in that order.
void write_run_fields(Json& j, const RunFigures& run);

// Of the violations in `t`, how many the scenario injects itself: --dout-stuck-low shows DOUT
// low to a firmware that clocks a read at once, while the chip has no result ready ("read
// before ready"). No other fault makes the firmware break a rule: a lost edge or a flipped bit
// is not a clock phase the firmware chose.
uint64_t injected_violations(const Scenario& s, const model::TimingReport& t);

// The failures the chip's timing record shows for this scenario: none when every violation
// is injected and the chip never powered down; otherwise one message with the counts and the
// first violations.
std::vector<std::string> timing_failures(const Scenario& s, const model::TimingReport& t);

// The failure the lines show: a board that fails at typical figures (the run reads wrong bits
// or breaks the HX711's phases) or is at risk (some corner does), with what fails; or none.
std::vector<std::string> electrical_failures(const model::ElectricalReport& r);

// Peak resident memory of this process, in KiB.
uint64_t max_rss_kb();

}  // namespace pondus::tools

#endif  // PONDUS_TOOLS_RUN_REPORT_H
