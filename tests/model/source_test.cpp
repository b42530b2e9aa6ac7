// Where the results come from: the load cell's analog front end and noise, asked directly.
#include <gtest/gtest.h>

#include <cctype>
#include <cmath>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "model/hx711_chip.h"

namespace pondus::model {
namespace {

constexpr uint64_t S = 1'000'000'000;  // one second in ns

// Sign-extends a 24-bit two's complement code: bit 23 moves up to bit 31 and the arithmetic right
// shift copies it back down. 0xFFFFFF becomes 0xFFFFFF00, then -1; 0x800000 becomes -8388608.
int32_t signed_code(uint32_t code) {
  return static_cast<int32_t>(code << 8) >> 8;
}

struct FrontEndCase {
  const char* what;
  LoadCellConfig cell;
  uint64_t t_ns;
  Input input;
  // Expected result in signed counts, met to within one count.
  int32_t code;
};

void PrintTo(const FrontEndCase& c, std::ostream* os) {
  *os << c.what;
}

class FrontEnd : public ::testing::TestWithParam<FrontEndCase> {};

TEST_P(FrontEnd, WeightToCode) {
  const FrontEndCase& c = GetParam();
  auto source = load_cell_source(c.cell);
  const uint32_t code = *source->convert(c.t_ns, c.input, false);
  // Checked on the raw code, because signed_code shifts the top eight bits out and would hide
  // stray ones.
  EXPECT_EQ(code & ~0xFF'FFFFu, 0u) << "24 bits only";
  EXPECT_NEAR(signed_code(code), c.code, 1) << c.what;
}

LoadCellConfig ramp_0_to_1kg_over_10s() {
  LoadCellConfig c;
  c.profile = {{0.0, 0.0}, {10.0, 1.0}};
  return c;
}
// A single profile point holds its load at all times.
LoadCellConfig constant(double kg) {
  LoadCellConfig c;
  c.profile = {{0.0, kg}};
  return c;
}

// The cases rest on -96650 counts per kg at gain 128, so a positive load gives a negative code.
// 100 kg would be -9665000, past the 24-bit minimum of -8388608, and must clip there rather than
// wrap round to a positive value.
INSTANTIATE_TEST_SUITE_P(
    Defaults, FrontEnd,
    ::testing::Values(
        FrontEndCase{"no load", ramp_0_to_1kg_over_10s(), 0, Input::A128, 0},
        FrontEndCase{"1 kg", ramp_0_to_1kg_over_10s(), 10 * S, Input::A128, -96650},
        FrontEndCase{"halfway up the ramp", ramp_0_to_1kg_over_10s(), 5 * S, Input::A128, -48325},
        FrontEndCase{"held after the last point", ramp_0_to_1kg_over_10s(), 3600 * S, Input::A128,
                     -96650},
        FrontEndCase{"gain 64 halves the counts", constant(1.0), 0, Input::A64, -48325},
        FrontEndCase{"channel B has nothing connected", constant(1.0), 0, Input::B32, 0},
        FrontEndCase{"overload clips at the negative rail", constant(100.0), 0, Input::A128,
                     -8388608},
        FrontEndCase{"negative load clips at the positive rail", constant(-100.0), 0, Input::A128,
                     8388607},
        FrontEndCase{"zero offset beyond full scale",
                     [] {
                       LoadCellConfig c;
                       // No load is set, so the offset acts alone: 25 mV is beyond the 20 mV full
                       // scale of gain 128 at 5 V, and the code stops at 2^23 - 1.
                       c.zero_offset_mv = 25.0;
                       return c;
                     }(),
                     0, Input::A128, 8388607},
        FrontEndCase{"drift of 1 kg per hour",
                     [] {
                       LoadCellConfig c;
                       // After 3600 s the drift alone amounts to 1 kg, hence the same code as the
                       // 1 kg load.
                       c.drift_kg_per_hour = 1.0;
                       return c;
                     }(),
                     3600 * S, Input::A128, -96650},
        FrontEndCase{"AVDD 2.5 V halves full scale",
                     [] {
                       LoadCellConfig c = constant(1.0);
                       c.excitation_v = 2.5;
                       return c;
                     }(),
                     0, Input::A128, -193300}),
    [](const auto& info) {
      // GoogleTest accepts only letters, digits and underscores in these names, so the rest is
      // dropped: "AVDD 2.5 V halves full scale" becomes AVDD25Vhalvesfullscale. Descriptions must
      // still differ after that.
      std::string name;
      for (const char* p = info.param.what; *p; ++p) {
        // isalnum is undefined for negative values, which a plain char may hold.
        if (std::isalnum(static_cast<unsigned char>(*p))) name += *p;
      }
      return name;
    });

// With no load set the codes are noise around zero. Each call makes a new source, so the sequence
// starts again from the seed.
std::vector<int32_t> noisy_codes(uint64_t seed, int n, Input input = Input::A128) {
  LoadCellConfig c;
  c.noise_counts = 40.0;
  c.seed = seed;
  auto source = load_cell_source(c);
  std::vector<int32_t> codes;
  for (int i = 0; i < n; ++i)
    codes.push_back(signed_code(*source->convert(0, input, false)));
  return codes;
}

TEST(Noise, SameSeedSameCodesAndRoughlyTheRequestedSpread) {
  EXPECT_EQ(noisy_codes(7, 100), noisy_codes(7, 100));
  EXPECT_NE(noisy_codes(7, 100), noisy_codes(8, 100));

  // `noise_counts` is meant at gain 128; gain 64 halves it along with the signal, from 40 to 20.
  for (auto [input, sigma] : {std::pair{Input::A128, 40.0}, std::pair{Input::A64, 20.0}}) {
    const std::vector<int32_t> codes = noisy_codes(3, 20000, input);
    double sum = 0.0, squares = 0.0;
    for (int32_t c : codes)
      sum += c;
    const double mean = sum / codes.size();
    for (int32_t c : codes)
      squares += (c - mean) * (c - mean);
    const double sd = std::sqrt(squares / (codes.size() - 1));
    // The mean of 20000 codes with spread 40 itself scatters by about 40 / sqrt(20000) = 0.28
    // counts, so 1.5 leaves ample room.
    EXPECT_NEAR(mean, 0.0, 1.5);
    EXPECT_NEAR(sd, sigma, sigma * 0.05);
  }
}

TEST(Scripted, ReplacingConversionsCarryTheSameCode) {
  // The first entry has bit 24 set on purpose: 0x100000A must come out as 0x00000A.
  auto source = scripted_source({0x1000000 | 0x00000A, 0x00000B});
  EXPECT_TRUE(source->has_more());
  EXPECT_EQ(source->convert(0, Input::A128, false), 0x00000Au) << "bits above 23 dropped";
  // A true last argument repeats the previous code without moving on in the script, so the next
  // fresh conversion still gets 0x0B.
  EXPECT_EQ(source->convert(1, Input::A128, true), 0x00000Au);
  EXPECT_EQ(source->convert(1, Input::A128, false), 0x00000Bu);
  EXPECT_FALSE(source->has_more());
  // Repeating works even when the script is used up; only a fresh conversion then yields no value.
  EXPECT_EQ(source->convert(2, Input::A128, true), 0x00000Bu);
  EXPECT_EQ(source->convert(3, Input::A128, false), std::nullopt);
}

}  // namespace
}  // namespace pondus::model
