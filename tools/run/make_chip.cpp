// Kept apart from the parser so that a program that only parses does not link the chip model.
#include "tools/run/scenario.h"

namespace pondus::tools {

std::unique_ptr<model::Hx711> make_chip(const Scenario& s) {
  std::unique_ptr<model::Source> source;
  if (s.input == Scenario::Input::Codes) {
    source = model::scripted_source(s.codes);
  } else {
    // An absent chip never converts, but the model still takes a source: an unloaded load
    // cell, which never runs out.
    model::LoadCellConfig cell;
    if (s.input == Scenario::Input::Weight) {
      cell.profile = s.weight;
      cell.noise_counts = s.noise_counts;
      cell.seed = s.seed;
      cell.drift_kg_per_hour = s.drift_kg_per_hour;
      cell.errors = s.cell;
      // The model takes the bridge output in mV; at gain 128 a count is 40 mV / 2^24.
      cell.mv_per_kg = s.counts_per_kg * (40.0 / 16777216.0);
    }
    source = model::load_cell_source(cell);
  }
  return std::make_unique<model::Hx711>(chip_config(s), std::move(source));
}

}  // namespace pondus::tools
