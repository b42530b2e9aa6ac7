// The chip a scenario builds, read back over its two wires by hand: scripted codes come out in
// order, an absent chip never answers (and is not mistaken for a used-up script), a load cell
// carries the profile.
#include "tools/run/scenario.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include <unistd.h>

namespace pondus::tools {
namespace {

constexpr uint64_t HALF_PERIOD_NS = 1'000;  // T3 and T4 typical: 1 us high, 1 us low

// Waits (in virtual time) for DOUT low, up to `limit_ns`; false if it never falls.
bool wait_ready(model::Hx711& chip, uint64_t& t, uint64_t limit_ns) {
  while (t < limit_ns) {
    if (chip.dout(t) == model::Level::Low) return true;
    const uint64_t next = chip.dout_steady_until(t);
    t = next > t ? next : t + 1;
  }
  return false;
}

// One read of 24 bits plus the 25th pulse (channel A, gain 128 next).
uint32_t read_code(model::Hx711& chip, uint64_t& t) {
  uint32_t code = 0;
  t += HALF_PERIOD_NS;  // T1
  for (int pulse = 0; pulse < 25; ++pulse) {
    chip.pd_sck(true, t);
    t += HALF_PERIOD_NS;
    if (pulse < 24) code = (code << 1) | (chip.dout(t) == model::Level::High ? 1u : 0u);
    chip.pd_sck(false, t);
    t += HALF_PERIOD_NS;
  }
  return code;
}

Scenario parsed(std::vector<std::string> args) {
  args.insert(args.begin(), "test");
  std::vector<const char*> argv;
  for (const auto& a : args)
    argv.push_back(a.c_str());
  Scenario s;
  const ParseResult r = parse_scenario(static_cast<int>(argv.size()), argv.data(), s, {});
  EXPECT_TRUE(r.ok) << r.error;
  return s;
}

constexpr uint64_t FIVE_S = 5'000'000'000;

TEST(MakeChip, ScriptedCodesComeOutInOrderThenTheChipIsExhausted) {
  const auto path = std::filesystem::temp_directory_path() /
                    ("pondus_make_chip_" + std::to_string(::getpid()) + ".codes");
  std::ofstream(path) << "0x123456\n-1\n0x800000\n";
  const Scenario s = parsed({"--codes", path.string()});
  std::filesystem::remove(path);

  auto chip = make_chip(s);
  uint64_t t = 0;
  for (uint32_t want : {0x123456u, 0xFFFFFFu, 0x800000u}) {
    ASSERT_TRUE(wait_ready(*chip, t, t + FIVE_S));
    EXPECT_EQ(read_code(*chip, t), want);
  }
  EXPECT_FALSE(wait_ready(*chip, t, t + FIVE_S));
  EXPECT_TRUE(chip->exhausted(t));
  EXPECT_EQ(chip->timing().violations, 0u);
}

TEST(MakeChip, AbsentChipFloatsAndIsNeverUsedUp) {
  auto chip = make_chip(parsed({"--absent"}));
  for (uint64_t t : {uint64_t{0}, uint64_t{1'000'000'000}, FIVE_S}) {
    EXPECT_EQ(chip->dout(t), model::Level::Floating);
    EXPECT_FALSE(chip->exhausted(t));
  }
}

TEST(MakeChip, LoadCellCarriesTheProfile) {
  // A steady 1 kg with no noise: about -96650 counts from zero, as two's complement.
  auto chip = make_chip(parsed({"--weight", "1@0s", "--noise", "0"}));
  uint64_t t = 0;
  ASSERT_TRUE(wait_ready(*chip, t, FIVE_S));
  const auto code = static_cast<int32_t>(read_code(*chip, t) << 8) >> 8;
  EXPECT_NEAR(code, -96650, 2);
}

TEST(MakeChip, LoadCellHasTheSensitivityAskedFor) {
  // Steady loads with no noise: the code from zero is the load times --counts-per-kg.
  struct Case {
    const char* counts_per_kg;
    const char* weight;
    int32_t want;
  };
  for (const Case& c : {Case{"-80000", "1@0s", -80000}, Case{"-80000", "2.5@0s", -200000},
                        Case{"120000", "-1@0s", -120000}, Case{"1", "1000@0s", 1000}}) {
    auto chip = make_chip(
        parsed({"--weight", c.weight, "--noise", "0", "--counts-per-kg", c.counts_per_kg}));
    uint64_t t = 0;
    ASSERT_TRUE(wait_ready(*chip, t, FIVE_S));
    const auto code = static_cast<int32_t>(read_code(*chip, t) << 8) >> 8;
    EXPECT_NEAR(code, c.want, 1) << c.counts_per_kg << " counts/kg at " << c.weight;
  }
}

TEST(MakeChip, LoadCellCarriesItsOwnErrors) {
  // 1.5 kg on a 3 kg cell bowed by 0.1 % of its rated output, warmed 10 K past its reference
  // with a zero coefficient of 0.05 % per 10 K: 3 g and 1.5 g more than the load.
  auto chip =
      make_chip(parsed({"--weight", "1.5@0s", "--noise", "0", "--capacity", "3", "--nonlinearity",
                        "0.1", "--tc-zero", "0.05", "--temperature", "30@0s"}));
  uint64_t t = 0;
  ASSERT_TRUE(wait_ready(*chip, t, FIVE_S));
  const auto code = static_cast<int32_t>(read_code(*chip, t) << 8) >> 8;
  EXPECT_NEAR(code, -96650 * (1.5 + 0.003 + 0.0015), 1);
}

TEST(MakeChip, StuckLowDoutReadsAsZeros) {
  auto chip = make_chip(parsed({"--dout-stuck-low", "--weight", "1@0s"}));
  uint64_t t = 0;
  ASSERT_TRUE(wait_ready(*chip, t, 1'000));
  EXPECT_EQ(read_code(*chip, t), 0u);
}

}  // namespace
}  // namespace pondus::tools
