// How much load the two HX711 lines may carry, board by board: the firmware on the host board
// reads a fixed list of conversion results through the electrical lines, both lines carrying the
// same board load on top of their pins, and each load gets the lines' verdict (model/wires.h):
// safe at every corner, at risk (some corner fails), fails at typical. For each PD_SCK drive
// and pull resistor (not known, or measured at either end or the middle of its range) it prints
// the largest board load that is safe at every corner, the largest that still reads right at
// typical figures, and the DOUT sample margin at each corner on the estimated boards. A load
// that does not fail at typical must read every result as ideal wires do, or the sweep fails.
// Prints a table; not a test.
//   pondus_load_sweep
#include <stdio.h>

#include <optional>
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
  void sample_spread(uint64_t earlier, uint64_t later) override {
    inner_.sample_spread(earlier, later);
  }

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
  model::Verdict verdict = model::Verdict::Unmeasured;
};

// `drives` null: ideal wires.
Run run(const std::vector<uint32_t>& codes, const model::PinDrives* drives,
        std::optional<double> pull_ohms, double board_pf) {
  model::ChipConfig config;
  config.rate = model::Rate::High;
  model::Hx711 chip(config, model::scripted_source(codes));
  model::ChipWires chip_wires(chip);
  model::ElectricalConfig lines_config;
  lines_config.pull_ohms = pull_ohms;
  lines_config.pd_sck_board_pf = lines_config.dout_board_pf = board_pf;
  model::ElectricalWires lines(chip_wires, lines_config);
  FixedDrives fixed(lines, drives != nullptr ? *drives : sim::DESIGN_PIN_DRIVES);
  model::Wires& wires = drives != nullptr ? static_cast<model::Wires&>(fixed) : chip_wires;
  sim::StringSink sink;
  (void)sim::run_firmware(wires, sink, sim::RunLimits{});
  return Run{sink.text, chip.timing().violations, lines.report(), model::verdict(lines.report())};
}

struct Sweep {
  const std::vector<uint32_t>& codes;
  const Run& ideal;
  bool model_fault = false;  // a board not failing at typical read something else

  Run at(const model::PinDrives& drives, std::optional<double> pull, double board_pf) {
    Run r = run(codes, &drives, pull, board_pf);
    if (r.verdict != model::Verdict::FailsAtTypical &&
        (r.console != ideal.console || r.violations != 0)) {
      fprintf(stderr, "pondus_load_sweep: %.1f pF reads wrong yet does not fail at typical\n",
              board_pf);
      model_fault = true;
    }
    return r;
  }

  // The largest board load in 0.1 pF steps whose verdict is no worse than `worst`, scanning
  // coarse then fine (every load below the answer is tried at the coarse step: a good load above
  // a bad one is not looked for); none when even no board load is worse.
  std::optional<double> largest(const model::PinDrives& drives, std::optional<double> pull,
                                model::Verdict worst, double coarse_pf) {
    std::optional<double> good;
    for (double c = 0; c <= 2000; c += coarse_pf) {
      if (at(drives, pull, c).verdict > worst) break;
      good = c;
    }
    if (!good) return std::nullopt;
    for (int tenth = 1; tenth < static_cast<int>(coarse_pf * 10); ++tenth) {
      const double c = *good + tenth / 10.0;
      if (at(drives, pull, c).verdict > worst) break;
      good = c;
    }
    return good;
  }
};

std::string load_text(std::optional<double> pf) {
  if (!pf) return "none";
  char text[24];
  snprintf(text, sizeof text, "%.1f pF", *pf);
  return text;
}

std::string margin_text(int64_t m) {
  if (m == INT64_MAX) return "-";
  return (m > 0 ? "+" : "") + std::to_string(m);
}

}  // namespace

int main() {
  const std::vector<uint32_t> codes = sweep_codes();
  const Run ideal = run(codes, nullptr, std::nullopt, 0);
  const model::PinDrives mode7 = sim::DESIGN_PIN_DRIVES;
  model::PinDrives mode6 = mode7;
  mode6.pd_sck_high = mode6.pd_sck_low = model::Strength::Strong;
  Sweep sweep{codes, ideal};

  printf("board load on both lines, on top of the pins' own %.0f pF, by the lines' verdict\n",
         el::LINE_PINS_PF);
  printf("(%zu results; 0.1 pF steps; every electrical figure unconfirmed: docs/electrical.md;\n",
         codes.size());
  printf(" with the strong drive the pull resistor is DOUT's pull-up alone)\n\n");
  printf("  %-16s %-17s %-13s %-13s %s\n", "PD_SCK", "pull resistor", "safe up to", "typical up to",
         "DOUT sample margin, ns: slow / typical / fast corner");
  printf("  %-16s %-17s %-13s %-13s", "", "", "", "");
  for (double pf : el::BOARD_PF_ESTIMATES)
    printf(" %-20s", (std::to_string(static_cast<int>(pf)) + " pF board").c_str());
  printf("\n");
  struct Row {
    const char* drive;
    const model::PinDrives* drives;
    std::optional<double> pull;
    double coarse_pf;
  };
  const Row rows[] = {
      {"mode 7 resistive", &mode7, std::nullopt, 1},
      {"mode 7 resistive", &mode7, el::PULL_OHMS.min, 1},
      {"mode 7 resistive", &mode7, el::PULL_OHMS.typ, 1},
      {"mode 7 resistive", &mode7, el::PULL_OHMS.max, 1},
      {"mode 6 strong", &mode6, std::nullopt, 10},
  };
  for (const Row& row : rows) {
    const std::optional<double> safe =
        sweep.largest(*row.drives, row.pull, model::Verdict::Safe, row.coarse_pf);
    const std::optional<double> typical =
        sweep.largest(*row.drives, row.pull, model::Verdict::AtRisk, row.coarse_pf);
    char pull[24];
    if (row.pull) {
      snprintf(pull, sizeof pull, "%.1f kOhm", *row.pull / 1000);
    } else {
      snprintf(pull, sizeof pull, "%.1f-%.1f kOhm", el::PULL_OHMS.min / 1000,
               el::PULL_OHMS.max / 1000);
    }
    printf("  %-16s %-17s %-13s %-13s", row.drive, pull, load_text(safe).c_str(),
           load_text(typical).c_str());
    for (double pf : el::BOARD_PF_ESTIMATES) {
      const Run r = sweep.at(*row.drives, row.pull, pf);
      const std::string band = margin_text(r.lines.at(model::Corner::Slow).margin_ns_min) + " / " +
                               margin_text(r.lines.at(model::Corner::Typical).margin_ns_min) +
                               " / " + margin_text(r.lines.at(model::Corner::Fast).margin_ns_min);
      printf(" %-20s", band.c_str());
    }
    printf("\n");
  }
  printf(
      "\n  safe up to: safe at every corner; typical up to: right at typical figures (at risk\n");
  printf("  beyond the first, failing at typical beyond the second)\n");
  return sweep.model_fault ? 1 : 0;
}
