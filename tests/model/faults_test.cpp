// Faults on the wires: no chip, DOUT shorted low, unplugged and re-plugged, bit glitches.
#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "model/hx711_chip.h"
#include "tests/model/clocking.h"

namespace pondus::model {
namespace {

using test::clock_read;
using test::pulses;
using test::wait_ready;

TEST(Absent, DoutFloatsAndEdgesAreIgnored) {
  ChipConfig config;
  config.absent = true;
  Hx711 chip(config, scripted_source({0x123456}));
  // Power-on, 400 ms and one hour. A steady time of UINT64_MAX makes wait_ready give up after one
  // poll, since its time then reaches the limit.
  for (uint64_t t : {uint64_t{0}, uint64_t{400'000'000}, uint64_t{3'600'000'000'000}}) {
    EXPECT_EQ(chip.dout(t), Level::Floating);
    EXPECT_EQ(chip.dout_steady_until(t), UINT64_MAX);
  }
  // Phases of 10 ns are far below the HX711's minimum clock times, so the zero violations below
  // show that edges are dropped before any timing check.
  clock_read(chip, 3'600'000'001'000, pulses(25, test::Pulse{10, 10, 5}));
  chip.pd_sck(true, 3'700'000'000'000);  // held high far past power-down
  chip.pd_sck(false, 3'800'000'000'000);
  const TimingReport& r = chip.timing();
  EXPECT_EQ(r.edges, 0u);
  EXPECT_EQ(r.violations, 0u);
  EXPECT_EQ(r.power_downs, 0u);
  EXPECT_EQ(r.conversions, 0u);
  // The script holds a single code, yet it is not used up after an hour because an absent chip
  // makes no conversions.
  EXPECT_FALSE(chip.exhausted(3'800'000'000'000));
}

TEST(StuckLow, ReadsAllZeroBitsAtOnce) {
  ChipConfig config;
  config.dout_stuck_low = true;
  // All ones in the script: a zero in the read-out can only come from the short.
  Hx711 chip(config, scripted_source({0xFFFFFF}));
  EXPECT_EQ(chip.dout(0), Level::Low) << "reads as ready before any conversion";
  // Returns 0, the first time polled, so the read below begins at 1000 ns, before any conversion
  // is done.
  const uint64_t ready = wait_ready(chip, SETTLING_CONVERSIONS * chip.period_ns());
  EXPECT_EQ(clock_read(chip, ready + 1000, pulses(25)).code, 0u);

  // The same fault switched on and off at run time.
  Hx711 healthy(ChipConfig{}, scripted_source({0xFFFFFF}));
  // At 1000 and 2000 ns the chip is still settling and would hold DOUT high, so the low level
  // comes from the fault alone.
  healthy.set_dout_stuck_low(true);
  EXPECT_EQ(healthy.dout(1000), Level::Low);
  healthy.set_dout_stuck_low(false);
  EXPECT_EQ(healthy.dout(2000), Level::High);
}

// With `scheduled` the two times go into the config before the chip is built; without it the test
// calls disconnect and reconnect at those same times. Both must behave alike.
struct PlugCase {
  const char* name;
  bool scheduled;
};

void PrintTo(const PlugCase& c, std::ostream* os) {
  *os << c.name;
}

class Unplug : public ::testing::TestWithParam<PlugCase> {};

// Unplugged: DOUT floats and edges are lost; plugged back: a fresh power-on with settling.
TEST_P(Unplug, FloatsThenPowersUpAnew) {
  // `off` has to come after the first settling, so that a finished result is waiting when the plug
  // is pulled.
  const uint64_t off = 450'000'000, on = 1'000'000'000;
  ChipConfig config;
  if (GetParam().scheduled) {
    config.disconnect_at_ns = off;
    config.reconnect_at_ns = on;
  }
  Hx711 chip(config, scripted_source({0x0000AA, 0x0000BB}));
  const uint64_t period = chip.period_ns();
  EXPECT_EQ(chip.dout(SETTLING_CONVERSIONS * period), Level::Low);  // 0xAA ready, left unread
  if (!GetParam().scheduled) chip.disconnect(off);
  EXPECT_EQ(chip.dout(off), Level::Floating);
  const uint64_t edges = chip.timing().edges;
  clock_read(chip, off + 1000, pulses(25));
  EXPECT_EQ(chip.timing().edges, edges);
  // The last nanosecond before `on` still floats, which pins the reconnection to exactly `on`.
  EXPECT_EQ(chip.dout(on - 1), Level::Floating);
  if (!GetParam().scheduled) chip.reconnect(on);
  EXPECT_EQ(chip.dout(on), Level::High);
  const uint64_t ready = wait_ready(chip, on);
  // Settling counts from the reconnection, not from time 0.
  EXPECT_EQ(ready, on + SETTLING_CONVERSIONS * period);
  // The second code, 0xBB, would appear here if the lost result had used up its place in the
  // script.
  EXPECT_EQ(clock_read(chip, ready + 1000, pulses(25)).code, 0x0000AAu)
      << "the result lost on unplugging is served again";
  EXPECT_EQ(chip.timing().violations, 0u);
}

INSTANTIATE_TEST_SUITE_P(Faults, Unplug,
                         ::testing::Values(PlugCase{"Scheduled", true},
                                           PlugCase{"AtRunTime", false}),
                         [](const auto& info) { return std::string(info.param.name); });

// The only conversion is all zeros, so each 1 in the returned code is a flipped bit. The run-time
// setting is made before the first poll, so both ways cover the same samples.
uint32_t read_with_glitches(double rate, uint64_t seed, bool at_run_time) {
  ChipConfig config;
  if (!at_run_time) {
    config.glitch_rate = rate;
    config.glitch_seed = seed;
  }
  Hx711 chip(config, scripted_source({0x000000}));
  if (at_run_time) chip.set_glitch_rate(rate, seed);
  const uint64_t ready = wait_ready(chip, 0);
  return clock_read(chip, ready + 1000, pulses(25)).code;
}

TEST(Glitch, FlipsDataBitsBySeed) {
  for (bool at_run_time : {false, true}) {
    SCOPED_TRACE(at_run_time);
    EXPECT_EQ(read_with_glitches(0.0, 1, at_run_time), 0x000000u);
    EXPECT_EQ(read_with_glitches(1.0, 1, at_run_time), 0xFFFFFFu);
    const uint32_t some = read_with_glitches(0.5, 42, at_run_time);
    // Each call builds a new chip, so equal codes mean the flips depend on the seed and not on
    // state left from an earlier read.
    EXPECT_EQ(read_with_glitches(0.5, 42, at_run_time), some);
    EXPECT_NE(some, 0x000000u);
    EXPECT_NE(some, 0xFFFFFFu);
  }
}

TEST(Glitch, EverySampleOfADataPulseIsAsked) {
  ChipConfig config;
  config.glitch_rate = 0.5;
  Hx711 chip(config, scripted_source({0}));
  const uint64_t ready = wait_ready(chip, 0);
  chip.pd_sck(true, ready + 1000);
  EXPECT_EQ(chip.dout_steady_until(ready + 1000), ready + 1000 + T2_MAX_NS) << "inside T2";
  // Past T2 each sample may flip on its own, so the level is promised for 1 ns only; a longer
  // promise would let a caching poller skip samples.
  EXPECT_EQ(chip.dout_steady_until(ready + 1500), ready + 1501);
}

}  // namespace
}  // namespace pondus::model
