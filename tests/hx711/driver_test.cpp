// The HX711 driver through the host board against a narrow fake that serves codes and counts
// pulses: pulses per gain, the echo, the edge order of one read, the decode, averaging, tare and
// units.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "board/sim/sim_board.h"
#include "hx711/hx711.h"
#include "tests/board/sim/script_wires.h"

namespace pondus::sim {
namespace {

// The code the chip sends for a raw count (offset binary back to two's complement).
uint32_t code_for(int32_t raw) {
  return static_cast<uint32_t>(raw) ^ 0x800000U;
}

class Driver : public ::testing::Test {
 protected:
  void start(std::vector<uint32_t> codes) {
    wires = std::make_unique<test::ScriptWires>(std::move(codes));
    sink = StringSink{};
    reset(*wires, sink);
    UART_Start();
  }
  void start_raw(const std::vector<int32_t>& raws) {
    std::vector<uint32_t> codes;
    for (int32_t r : raws)
      codes.push_back(code_for(r));
    start(std::move(codes));
  }
  std::string console() {
    flush_console();
    return sink.text;
  }
  std::unique_ptr<test::ScriptWires> wires;
  StringSink sink;
};

TEST_F(Driver, PulsesPerReadFollowTheGainSelection) {
  struct Case {
    uint8 gain;
    int pulses;
  };
  // 100 is not a gain: it keeps the selection before it (64 here).
  const Case cases[] = {{128, 25}, {32, 26}, {64, 27}, {100, 27}, {128, 25}};
  for (const Case& c : cases) {
    start({0x123456, 0x654321, 0x0});
    set_gain(c.gain);  // this read already carries the new pulse count
    (void)read();
    ASSERT_EQ(wires->pulses().size(), 2U);
    EXPECT_EQ(wires->pulses()[0], c.pulses) << "set_gain(" << int{c.gain} << ")";
    EXPECT_EQ(wires->pulses()[1], c.pulses) << "read after set_gain(" << int{c.gain} << ")";
    EXPECT_FALSE(pd_sck_high());
  }
}

TEST_F(Driver, ExtremeCodesGiveTheirRawCountsAndEchoes) {
  struct Case {
    uint32_t code;
    int32_t raw;
    const char* echo;
  };
  const Case cases[] = {{0x000000, 8388608, "Count: 8388608"},
                        {0x7FFFFF, 16777215, "Count: 16777215"},
                        {0x800000, 0, "Count: 0"},
                        {0xFFFFFF, 8388607, "Count: 8388607"},
                        {0x000001, 8388609, "Count: 8388609"},
                        {0x800001, 1, "Count: 1"}};
  for (const Case& c : cases) {
    start({c.code});
    EXPECT_EQ(read(), c.raw) << std::hex << c.code;
    EXPECT_EQ(console(), c.echo);
    EXPECT_STREQ(print_buffer1, c.echo + 7);
  }
}

// One read at GAIN 1 on the wire: 50 writes alternating from high, DOUT sampled once inside each
// of the first 24 high phases and never in the 25th, no write before DOUT has read low.
TEST_F(Driver, OneReadOnTheWire) {
  start({0xA5A5A5});
  hx711_init(128);
  // The conversion becomes ready 10 us after the board's reset time; GAIN stays 1.
  test::NoChip none;
  reset(none, sink);
  const uint64_t ready_ns = now_ns() + 10'000;
  wires = std::make_unique<test::ScriptWires>(std::vector<uint32_t>{0x5A5A5A}, ready_ns);
  reset(*wires, sink);
  UART_Start();
  record_pins(true);
  (void)read();
  const auto& log = pin_log();

  size_t i = 0;
  ASSERT_EQ(log[i].kind, PinEvent::Kind::DoutSamples);
  EXPECT_EQ(log[i].level, 1U);
  EXPECT_LT(log[i].t_ns, ready_ns);
  ++i;
  ASSERT_EQ(log[i].kind, PinEvent::Kind::DoutSamples);
  EXPECT_EQ(log[i].level, 0U) << "the poll that finds DOUT low";
  EXPECT_EQ(log[i].count, 1U);
  EXPECT_GE(log[i].t_ns, ready_ns);
  // Every poll before it read high, back to back, one a poll's time apart.
  const double poll_ns =
      static_cast<double>(log[i].t_ns - log[0].t_ns) / static_cast<double>(log[0].count);
  EXPECT_LT(log[i].t_ns - ready_ns, static_cast<uint64_t>(poll_ns) + 1) << "the first poll after";
  EXPECT_GT(poll_ns, 100.0);
  EXPECT_LT(poll_ns, 2000.0);
  ++i;
  int writes = 0, samples = 0;
  for (int pulse = 1; pulse <= 25; ++pulse) {
    ASSERT_LT(i, log.size());
    EXPECT_EQ(log[i++].kind, PinEvent::Kind::SckRise) << "pulse " << pulse;
    ++writes;
    if (pulse <= 24) {
      ASSERT_EQ(log[i].kind, PinEvent::Kind::DoutSamples) << "pulse " << pulse;
      EXPECT_EQ(log[i].count, 1U);
      EXPECT_EQ(log[i].level, (0x5A5A5AU >> (24 - pulse)) & 1U) << "pulse " << pulse;
      ++samples;
      ++i;
    }
    EXPECT_EQ(log[i++].kind, PinEvent::Kind::SckFall) << "pulse " << pulse;
    ++writes;
  }
  EXPECT_EQ(i, log.size()) << "nothing on the wire after the 25th pulse";
  EXPECT_EQ(writes, 50);
  EXPECT_EQ(samples, 24);
}

// Two's-complement value plus 8388608, reached by sign extension (not by flipping bit 23).
int32_t reference_raw(uint32_t code) {
  const int32_t value =
      (code & 0x800000U) != 0 ? static_cast<int32_t>(code) - 0x1000000 : static_cast<int32_t>(code);
  return value + 8388608;
}

// The 24-bit decode over a spread of codes: every code whose bits are one or all but one set,
// and a stride through the whole range that hits every value of every byte.
TEST_F(Driver, DecodesCodesAcrossTheWholeRange) {
  std::vector<uint32_t> codes;
  for (int b = 0; b < 24; ++b) {
    codes.push_back(1U << b);
    codes.push_back(0xFFFFFFU ^ (1U << b));
  }
  for (uint32_t c = 0; c <= 0xFFFFFFU; c += 251)
    codes.push_back(c);
  codes.push_back(0xFFFFFF);
  start(codes);
  set_gain(128);
  std::string echoes = "Count: " + std::to_string(reference_raw(codes[0]));
  for (size_t k = 1; k < codes.size(); ++k) {
    const int32_t raw = read();
    if (raw != reference_raw(codes[k])) {
      FAIL() << "code 0x" << std::hex << codes[k] << " read as " << std::dec << raw;
    }
    echoes += "Count: " + std::to_string(raw);
  }
  EXPECT_EQ(console(), echoes);
}

TEST_F(Driver, ReadAverageIsTheFloorMean) {
  struct Case {
    std::vector<int32_t> raws;
    int32_t mean;
  };
  const Case cases[] = {
      {{7}, 7},
      {{1, 2}, 1},
      {{1, 1, 2}, 1},
      {std::vector<int32_t>(128, 16777215), 16777215},
      {std::vector<int32_t>(255, 16777215), 16777215},  // the sum needs all 32 bits
      {{0, 16777215}, 8388607},
  };
  for (const Case& c : cases) {
    std::vector<int32_t> raws = c.raws;
    raws.insert(raws.begin(), 0);  // the arming read
    start_raw(raws);
    set_gain(128);
    EXPECT_EQ(read_average(static_cast<uint8>(c.raws.size())), c.mean)
        << c.raws.size() << " conversions";
    EXPECT_EQ(wires->pulses().size(), c.raws.size() + 1);
  }
}

TEST_F(Driver, ZeroSamplesTakeNoConversion) {
  start_raw({0, 100});
  set_gain(128);
  const std::string before = console();
  const uint64_t edges = counters().edges;
  EXPECT_EQ(read_average(0), 0);
  set_offset(-5);
  set_scale(-96650.0F);
  EXPECT_EQ(get_value(0), 5.0);
  EXPECT_EQ(get_units(0), static_cast<float>(5.0 / -96650.0));
  tare(0);
  EXPECT_EQ(get_value(0), 0.0);
  EXPECT_EQ(counters().edges, edges);
  EXPECT_EQ(console(), before);
}

TEST_F(Driver, TareTakesTheFloorMeanOfItsConversions) {
  start_raw({0, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 100});
  set_gain(128);
  const size_t echoes_before = wires->pulses().size();
  tare(10);
  EXPECT_EQ(wires->pulses().size() - echoes_before, 10U);
  EXPECT_EQ(get_value(1), 96.0) << "tare offset 4 (the mean 4.5 rounded down)";
  EXPECT_EQ(console(),
            "Count: 0Count: 0Count: 1Count: 2Count: 3Count: 4Count: 5Count: 6Count: 7Count: "
            "8Count: 9Count: 100");
}

struct UnitsCase {
  const char* what;
  float scale;
  int32_t offset;
  int32_t raw;
  float units;
};

class Units : public Driver, public ::testing::WithParamInterface<UnitsCase> {};

TEST_P(Units, AreTheDoubleQuotientRoundedOnceToSingle) {
  const UnitsCase& c = GetParam();
  start_raw({0, c.raw});
  set_gain(128);
  set_scale(c.scale);
  set_offset(c.offset);
  const float units = get_units(1);
  if (std::isnan(c.units)) {
    // A quiet NaN with a clear sign bit, as on the device (x86's own default NaN has it set).
    EXPECT_TRUE(std::isnan(units));
    EXPECT_FALSE(std::signbit(units)) << "sign bit";
  } else {
    EXPECT_EQ(units, c.units);
    EXPECT_EQ(std::signbit(units), std::signbit(c.units)) << "sign bit";
  }
}

constexpr float NEG = -96650.0F;
INSTANTIATE_TEST_SUITE_P(
    Cases, Units,
    ::testing::Values(
        UnitsCase{"one unit below the tare", NEG, 96650, 0, 1.0F},
        UnitsCase{"one unit above the tare", NEG, 0, 96650, -1.0F},
        UnitsCase{"at the tare: negative zero", NEG, 5000, 5000, -0.0F},
        UnitsCase{"one count", NEG, 0, 1, static_cast<float>(1.0 / -96650.0)},
        UnitsCase{"zero scale, positive value", 0.0F, 0, 5, INFINITY},
        UnitsCase{"zero scale, zero value: NaN", 0.0F, 0, 0, NAN},
        UnitsCase{"negative zero scale swaps the infinity", -0.0F, 0, 5, -INFINITY},
        // 16777221 is exact in double; narrowing it first would give 16777220.
        UnitsCase{"value above 2^24", NEG, -6, 16777215, static_cast<float>(16777221.0 / -96650.0)},
        UnitsCase{"largest difference", 1.0F, 16777215 - 2147483647, 16777215, 2147483647.0F}),
    [](const auto& info) { return std::to_string(info.index); });

TEST_F(Driver, ValueAboveTwoToTheTwentyFourIsDividedUnnarrowed) {
  // Guards the case above: the two ways of rounding really differ here.
  const float narrowed_first = static_cast<float>(static_cast<double>(16777221.0F) / -96650.0);
  ASSERT_NE(narrowed_first, static_cast<float>(16777221.0 / -96650.0));
  start_raw({0, 16777215});
  set_gain(128);
  set_scale(NEG);
  set_offset(-6);
  EXPECT_NE(get_units(1), narrowed_first);
}

TEST_F(Driver, ValueAtTheTareIsPositiveZero) {
  start_raw({0, 5000});
  set_gain(128);
  set_offset(5000);
  const double value = get_value(1);
  EXPECT_EQ(value, 0.0);
  EXPECT_FALSE(std::signbit(value));
}

}  // namespace
}  // namespace pondus::sim
