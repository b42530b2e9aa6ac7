// Conversion results: a scripted list, or a load cell behind the analog front end.
#include <algorithm>
#include <cmath>
#include <utility>

#include "model/hx711_chip.h"
#include "model/prng.h"

namespace pondus::model {
namespace {

constexpr uint32_t CODE_MASK = 0xFF'FFFF;
constexpr int64_t CODE_MIN = -(int64_t{1} << 23);        // 0x800000
constexpr int64_t CODE_MAX = (int64_t{1} << 23) - 1;     // 0x7FFFFF
constexpr double CODE_STEPS_PER_FULL_SCALE = 8388608.0;  // 2^23

// Full scale at gain 128 and AVDD = 5 V, in mV (datasheet: A/128 +-20 mV).
constexpr double FULL_SCALE_A128_MV = 20.0;
constexpr double FULL_SCALE_AVDD_V = 5.0;

class ScriptedSource final : public Source {
 public:
  explicit ScriptedSource(std::vector<uint32_t> codes) : codes_(std::move(codes)) {}

  std::optional<uint32_t> convert(uint64_t, Input, bool replaces_unread) override {
    if (replaces_unread && current_ < codes_.size()) return codes_[current_] & CODE_MASK;
    if (next_ >= codes_.size()) return std::nullopt;
    current_ = next_++;
    return codes_[current_] & CODE_MASK;
  }

  bool has_more() const override { return next_ < codes_.size(); }

 private:
  std::vector<uint32_t> codes_;
  size_t next_ = 0;            // index of the code for the next new result
  size_t current_ = SIZE_MAX;  // index of the code last handed out
};

class LoadCellSource final : public Source {
 public:
  explicit LoadCellSource(const LoadCellConfig& config)
      : config_(config), cell_(config.profile, config.errors), noise_(config.seed) {}

  std::optional<uint32_t> convert(uint64_t t_ns, Input input, bool) override {
    const double gain = input == Input::A128 ? 128.0 : input == Input::A64 ? 64.0 : 32.0;
    const double full_scale_mv =
        FULL_SCALE_A128_MV * (config_.excitation_v / FULL_SCALE_AVDD_V) * (128.0 / gain);
    const double t_s = static_cast<double>(t_ns) * 1e-9;
    // The cell carries its load whichever channel is converted; channel B has nothing
    // connected: only the noise reaches it.
    const double kg = cell_.output_kg(t_s) + config_.drift_kg_per_hour * (t_s / 3600.0);
    const double mv = input == Input::B32 ? 0.0 : config_.zero_offset_mv + config_.mv_per_kg * kg;
    double code = mv / full_scale_mv * CODE_STEPS_PER_FULL_SCALE;
    if (config_.noise_counts > 0.0) code += noise_.normal() * config_.noise_counts * gain / 128.0;
    const int64_t clipped = std::clamp(
        static_cast<int64_t>(std::llround(std::clamp(code, -1e18, 1e18))), CODE_MIN, CODE_MAX);
    return static_cast<uint32_t>(clipped) & CODE_MASK;
  }

 private:
  LoadCellConfig config_;
  LoadCell cell_;
  Prng noise_;
};

}  // namespace

std::unique_ptr<Source> scripted_source(std::vector<uint32_t> codes) {
  return std::make_unique<ScriptedSource>(std::move(codes));
}

std::unique_ptr<Source> load_cell_source(const LoadCellConfig& config) {
  return std::make_unique<LoadCellSource>(config);
}

}  // namespace pondus::model
