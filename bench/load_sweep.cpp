// The largest load capacitance the two HX711 lines may carry before a read goes wrong, for each
// pull resistor of the microcontroller's range (and for PD_SCK driven strongly): the firmware
// on the host board reads a fixed list of conversion results through the electrical lines, and
// a load counts as good when the console is byte for byte the one ideal wires give and the chip
// saw no timing violation and no lost edge. Both lines carry the load being swept. Prints a
// table; not a test.
//   pondus_load_sweep
#include <stdio.h>

#include <string>
#include <vector>

#include "board/sim/firmware.h"
#include "board/sim/sim_board.h"
#include "model/electrical.h"
#include "model/hx711_chip.h"
#include "model/prng.h"
#include "model/wires.h"

namespace {

using namespace pondus;
namespace el = model::electrical;

// The wires with the drive modes fixed, whatever the board announces: lets the sweep try a drive
// mode the design does not use.
class FixedDrives final : public model::Wires {
 public:
  FixedDrives(model::Wires& inner, const model::PinDrives& drives)
      : inner_(inner), drives_(drives) {}
  void pd_sck(bool high, uint64_t t) override { inner_.pd_sck(high, t); }
  model::Level dout(uint64_t t) override { return inner_.dout(t); }
  uint64_t dout_steady_until(uint64_t t) override { return inner_.dout_steady_until(t); }
  bool exhausted(uint64_t t) override { return inner_.exhausted(t); }
  void pin_drives(const model::PinDrives&, uint64_t t) override { inner_.pin_drives(drives_, t); }

 private:
  model::Wires& inner_;
  model::PinDrives drives_;
};

// Results with every bit pattern that can go wrong: the rails, alternating bits, single bits,
// and seeded random codes; ends on an even code.
std::vector<uint32_t> sweep_codes() {
  std::vector<uint32_t> codes(12, 0);
  for (uint32_t c : {0x555555u, 0xAAAAAAu, 0xFFFFFFu, 0x000000u, 0x800000u, 0x7FFFFFu, 0x000001u,
                     0x400000u, 0xC3A596u}) {
    codes.push_back(c);
  }
  model::Prng rng(2026);
  for (int i = 0; i < 40; ++i)
    codes.push_back(static_cast<uint32_t>(rng.next()) & 0xFFFFFE);
  return codes;
}

struct Run {
  std::string console;
  uint64_t violations = 0;
  model::ElectricalReport lines;
};

// `drives` null: ideal wires.
Run run(const std::vector<uint32_t>& codes, const model::PinDrives* drives, double ohms,
        double load_pf) {
  model::ChipConfig config;
  config.rate = model::Rate::High;
  model::Hx711 chip(config, model::scripted_source(codes));
  model::ChipWires chip_wires(chip);
  model::ElectricalWires lines(chip_wires, {ohms, load_pf, load_pf});
  FixedDrives fixed(lines, drives != nullptr ? *drives : sim::DESIGN_PIN_DRIVES);
  model::Wires& wires = drives != nullptr ? static_cast<model::Wires&>(fixed) : chip_wires;
  sim::StringSink sink;
  (void)sim::run_firmware(wires, sink, sim::RunLimits{});
  return Run{sink.text, chip.timing().violations, lines.report()};
}

bool good(const Run& r, const Run& ideal) {
  return r.console == ideal.console && r.violations == 0 && r.lines.missed_edges == 0 &&
         r.lines.late_samples == 0;
}

// The largest load in `step`s of 0.1 pF that reads right, scanning coarse then fine (every load
// below the answer is tried at the coarse step: a good load above a bad one is not looked for).
double largest_good_load(const std::vector<uint32_t>& codes, const Run& ideal,
                         const model::PinDrives& drives, double ohms, double coarse_pf) {
  double good_pf = -1;
  for (double c = 0; c <= 5000; c += coarse_pf) {
    if (!good(run(codes, &drives, ohms, c), ideal)) break;
    good_pf = c;
  }
  if (good_pf < 0) return -1;
  for (int tenth = 1; tenth < static_cast<int>(coarse_pf * 10); ++tenth) {
    const double c = good_pf + tenth / 10.0;
    if (!good(run(codes, &drives, ohms, c), ideal)) break;
    good_pf = c;
  }
  return good_pf;
}

std::string margin_text(int64_t m) {
  return m == INT64_MAX ? "-" : (m > 0 ? "+" : "") + std::to_string(m) + " ns";
}

}  // namespace

int main() {
  const std::vector<uint32_t> codes = sweep_codes();
  const Run ideal = run(codes, nullptr, 0, 0);
  const model::PinDrives mode7 = sim::DESIGN_PIN_DRIVES;
  model::PinDrives mode6 = mode7;
  mode6.pd_sck_high = mode6.pd_sck_low = model::Strength::Strong;

  printf("largest load on both lines at which every read is right\n");
  printf("(%zu results; DOUT sampled %u ns after the rising store; 0.1 pF steps;\n", codes.size(),
         static_cast<unsigned>(BOARD_DOUT_SAMPLE_AFTER_RISE_NS));
  printf(" the pull resistor and strong-drive figures are unconfirmed; with the strong drive\n");
  printf(" the pull resistor is DOUT's pull-up alone)\n\n");
  printf("  %-16s %-9s %-14s %-14s %s\n", "PD_SCK", "pull", "largest load", "margin there",
         "margin at 20 pF");
  struct Row {
    const char* drive;
    const model::PinDrives* drives;
    double ohms;
    double coarse_pf;
  };
  const Row rows[] = {
      {"mode 7 resistive", &mode7, el::PULL_OHMS_MIN, 1},
      {"mode 7 resistive", &mode7, el::PULL_OHMS_TYP, 1},
      {"mode 7 resistive", &mode7, el::PULL_OHMS_MAX, 1},
      {"mode 6 strong", &mode6, el::PULL_OHMS_MIN, 10},
      {"mode 6 strong", &mode6, el::PULL_OHMS_TYP, 10},
      {"mode 6 strong", &mode6, el::PULL_OHMS_MAX, 10},
  };
  for (const Row& row : rows) {
    const double pf = largest_good_load(codes, ideal, *row.drives, row.ohms, row.coarse_pf);
    const Run there = run(codes, row.drives, row.ohms, pf < 0 ? 0 : pf);
    const Run at20 = run(codes, row.drives, row.ohms, el::BOARD_LOAD_PF_ESTIMATE);
    char pull[16];
    snprintf(pull, sizeof pull, "%.1f kOhm", row.ohms / 1000);
    char load[24];
    snprintf(load, sizeof load, pf < 0 ? "none" : "%.1f pF", pf);
    printf("  %-16s %-9s %-14s %-14s %s%s\n", row.drive, pull, load,
           margin_text(there.lines.margin_ns_min).c_str(),
           margin_text(at20.lines.margin_ns_min).c_str(),
           good(at20, ideal) ? "" : " (reads wrong)");
  }
  return 0;
}
