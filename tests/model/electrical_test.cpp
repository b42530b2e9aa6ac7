// The two lines between the board and the chip: RC edges against hand-computed cases, the
// threshold the HX711's input needs before it sees an edge, and the DOUT sample that comes
// before the new bit has reached the pin.
#include <gtest/gtest.h>

#include <cmath>
#include <ostream>
#include <vector>

#include "model/electrical.h"
#include "model/wires.h"
#include "tests/model/clocking.h"

namespace pondus::model {
namespace {

using test::clock_read;
using test::Pulse;
using test::pulses;
using test::wait_ready;

// ln(1 / 0.3): a line driven from one rail to the other reaches 0.7 of the swing after this many
// time constants.
constexpr double LN_1_OVER_0_3 = 1.2039728043259361;

struct CrossingCase {
  const char* name;
  double from, to, threshold, tau_ns;
  bool crosses;
  double delay_ns;  // worked out by hand
};

void PrintTo(const CrossingCase& c, std::ostream* os) {
  *os << c.name;
}

class Crossing : public ::testing::TestWithParam<CrossingCase> {};

TEST_P(Crossing, DelayIsTheHandComputedOne) {
  const CrossingCase& c = GetParam();
  const std::optional<double> d = crossing_delay_ns(c.from, c.to, c.threshold, c.tau_ns);
  ASSERT_EQ(d.has_value(), c.crosses);
  if (c.crosses) {
    EXPECT_NEAR(*d, c.delay_ns, 1e-6);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Rc, Crossing,
    ::testing::Values(
        // 5.6 kOhm x 20 pF = 112 ns; 112 x 1.20397 = 134.845 ns.
        CrossingCase{"typical_pull_20pF_rising", 0, 1, 0.7, 112, true, 112 * LN_1_OVER_0_3},
        CrossingCase{"typical_pull_20pF_falling", 1, 0, 0.3, 112, true, 112 * LN_1_OVER_0_3},
        // 8.5 kOhm x 30 pF = 255 ns -> 307.013 ns; 3.5 kOhm x 10 pF = 35 ns -> 42.139 ns.
        CrossingCase{"max_pull_30pF", 0, 1, 0.7, 255, true, 307.0130651},
        CrossingCase{"min_pull_10pF", 0, 1, 0.7, 35, true, 42.1390481},
        // From half way: tau x ln(0.5 / 0.3) = 100 x 0.5108 ns.
        CrossingCase{"from_half_way", 0.5, 1, 0.7, 100, true, 51.0825624},
        CrossingCase{"already_past", 0.8, 1, 0.7, 100, true, 0},
        CrossingCase{"instant_edge", 0, 1, 0.7, 0, true, 0},
        // Driven to 0.6 of the supply (a divider): never reaches 0.7.
        CrossingCase{"level_below_threshold", 0, 0.6, 0.7, 100, false, 0},
        CrossingCase{"undriven_holds", 0.2, 1, 0.7, -1, false, 0}));

TEST(RcLine, TurningBackStartsFromTheVoltageReached) {
  RcLine line;
  line.drive(1000, 1.0, 100);                                          // up with tau 100 ns
  ASSERT_EQ(line.crossing(0.7), std::optional<uint64_t>(1000 + 121));  // 120.397 rounded up
  // Turned back after half a time constant: 1 - e^-0.5 = 0.393469 reached.
  line.drive(1050, 0.0, 100);
  EXPECT_NEAR(line.voltage(1050), 0.3934693, 1e-6);
  // Down from 0.393469 to 0.3: 100 x ln(0.393469 / 0.3) = 27.12 ns.
  EXPECT_EQ(line.crossing(0.3), std::optional<uint64_t>(1050 + 28));
  line.drive(1100, 1.0, -1);  // let go: the charge stays
  EXPECT_NEAR(line.voltage(5000), line.voltage(1100), 1e-12);
}

// A far side that records the edges it sees and shows a DOUT level the test sets.
class RecordingWires final : public Wires {
 public:
  struct Edge {
    bool high;
    uint64_t t_ns;
    bool operator==(const Edge&) const = default;
  };
  void pd_sck(bool high, uint64_t t_ns) override { edges.push_back({high, t_ns}); }
  Level dout(uint64_t) override { return level; }
  uint64_t dout_steady_until(uint64_t t_ns) override { return t_ns + 1; }
  bool exhausted(uint64_t) override { return false; }
  std::vector<Edge> edges;
  Level level = Level::High;
};

void PrintTo(const RecordingWires::Edge& e, std::ostream* os) {
  *os << (e.high ? "rise@" : "fall@") << e.t_ns;
}

constexpr PinDrives MODE_7{Strength::Resistive, Strength::Resistive, PinDrives::Pull::Up};
constexpr PinDrives MODE_6{Strength::Strong, Strength::Strong, PinDrives::Pull::Up};
constexpr PinDrives UNDRIVEN{Strength::Off, Strength::Off, PinDrives::Pull::Up};

struct EdgeCase {
  const char* name;
  PinDrives drives;
  double ohms, load_pf;
  std::vector<RecordingWires::Edge>
      seen;  // for a latch high at 1000 ns and low at 21000 ns (settled)
};

void PrintTo(const EdgeCase& c, std::ostream* os) {
  *os << c.name;
}

class EdgeAtInput : public ::testing::TestWithParam<EdgeCase> {};

TEST_P(EdgeAtInput, SeenWhenTheLineCrossesTheThreshold) {
  const EdgeCase& c = GetParam();
  RecordingWires far;
  ElectricalWires wires(far, {c.ohms, c.load_pf, 10.0});
  wires.pin_drives(c.drives, 0);
  wires.pd_sck(true, 1000);
  wires.pd_sck(false, 21'000);
  (void)wires.dout(40'000);  // lets the line finish
  EXPECT_EQ(far.edges, c.seen);
}

INSTANTIATE_TEST_SUITE_P(
    Drives, EdgeAtInput,
    ::testing::Values(
        // 134.845 ns either way through 5.6 kOhm into 20 pF.
        EdgeCase{"pull_typical_20pF", MODE_7, 5600, 20, {{true, 1135}, {false, 21135}}},
        // 307.013 ns through 8.5 kOhm into 30 pF.
        EdgeCase{"pull_max_30pF", MODE_7, 8500, 30, {{true, 1308}, {false, 21308}}},
        // Strong: 100 Ohm x 20 pF = 2 ns -> 2.408 ns.
        EdgeCase{"strong_20pF", MODE_6, 5600, 20, {{true, 1003}, {false, 21003}}},
        EdgeCase{"no_load", MODE_7, 8500, 0, {{true, 1000}, {false, 21000}}},
        EdgeCase{"undriven", UNDRIVEN, 5600, 20, {}}));

TEST(EdgeAtInput, APulseShorterThanTheRiseIsNeverSeen) {
  RecordingWires far;
  ElectricalWires wires(far, {5600, 20, 10});
  wires.pin_drives(MODE_7, 0);
  // 100 ns high reaches 1 - e^(-100/112) = 0.59 of the supply: below the input's threshold.
  wires.pd_sck(true, 1000);
  wires.pd_sck(false, 1100);
  (void)wires.dout(10'000);
  EXPECT_TRUE(far.edges.empty());
  EXPECT_EQ(wires.report().missed_edges, 1u);
}

TEST(EdgeAtInput, PhasesAreMeasuredAtTheInput) {
  RecordingWires far;
  ElectricalWires wires(far, {5600, 20, 10});
  wires.pin_drives(MODE_7, 0);
  // 300 ns high: the fall starts from 1 - e^(-300/112) = 0.931; it reaches 0.3 after
  // 112 x ln(0.931 / 0.3) = 126.9 ns, so the input sees 1427 - 1135 = 292 ns high.
  wires.pd_sck(true, 1000);
  wires.pd_sck(false, 1300);
  wires.pd_sck(true, 2000);
  (void)wires.dout(2500);
  ASSERT_EQ(far.edges.size(), 3u);
  EXPECT_EQ(far.edges[1], (RecordingWires::Edge{false, 1427}));
  EXPECT_EQ(wires.report().high_ns_min_at_input, 292u);
  EXPECT_EQ(wires.report().low_ns_min_at_input, far.edges[2].t_ns - 1427);
  EXPECT_EQ(wires.report().rise_ns_max, 135u);
}

// The design's read: DOUT sampled 229 ns after the latch goes high (11 cycles at 48 MHz).
constexpr Pulse DEVICE_PULSE{416, 395, 229};

struct SampleCase {
  const char* name;
  PinDrives drives;
  double ohms, pd_sck_pf;
  bool late;  // every bit comes one pulse late
};

void PrintTo(const SampleCase& c, std::ostream* os) {
  *os << c.name;
}

class DataSample : public ::testing::TestWithParam<SampleCase> {};

TEST_P(DataSample, ALateSampleReadsThePreviousBit) {
  const SampleCase& c = GetParam();
  constexpr uint32_t CODE = 0xA5C3'96;
  Hx711 chip({}, scripted_source({CODE}));
  ChipWires chip_wires(chip);
  ElectricalWires wires(chip_wires, {c.ohms, c.pd_sck_pf, electrical::DEFAULT_LOAD_PF});
  wires.pin_drives(c.drives, 0);
  const uint64_t ready = wait_ready(wires, 0);
  ASSERT_NE(ready, UINT64_MAX);
  const test::ReadOut out = clock_read(wires, ready + 1000, pulses(25, DEVICE_PULSE));
  const ElectricalReport& r = wires.report();
  // DOUT valid at the pin: the input's crossing, then T2, then DOUT's own edge.
  const double rise = tau_ns(c.ohms, c.pd_sck_pf) * LN_1_OVER_0_3;
  const double valid = std::ceil(rise) + static_cast<double>(T2_MAX_NS + r.dout_edge_ns);
  EXPECT_EQ(r.margin_ns_min, static_cast<int64_t>(229 - valid));
  EXPECT_EQ(r.data_samples, 25u);
  if (c.late) {
    // The first sample still sees DOUT's ready level (low), each later one the bit before.
    EXPECT_EQ(out.code, CODE >> 1);
    EXPECT_EQ(r.late_samples, 25u);
  } else {
    EXPECT_EQ(out.code, CODE);
    EXPECT_EQ(r.late_samples, 0u);
    EXPECT_EQ(chip.timing().t2_violations, 0u);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Loads, DataSample,
    ::testing::Values(SampleCase{"default_load_max_pull", MODE_7, electrical::PULL_OHMS_MAX,
                                 electrical::DEFAULT_LOAD_PF, false},
                      // 1.204 x 255 ns + 100 ns > 229 ns: the issue's board.
                      SampleCase{"max_pull_30pF", MODE_7, electrical::PULL_OHMS_MAX, 30, true},
                      // 1.204 x 112 ns + 100 ns + DOUT's edge = 237 ns: just too late.
                      SampleCase{"typical_pull_20pF", MODE_7, electrical::PULL_OHMS_TYP, 20, true},
                      SampleCase{"min_pull_20pF", MODE_7, electrical::PULL_OHMS_MIN, 20, false}));

TEST(DataSample, TheStrongDriveReadsRightAtABoardLoad) {
  constexpr uint32_t CODE = 0x5A3C'69;
  Hx711 chip({}, scripted_source({CODE}));
  ChipWires chip_wires(chip);
  ElectricalWires wires(chip_wires, {electrical::PULL_OHMS_MAX, 30, 30});
  wires.pin_drives(MODE_6, 0);
  const uint64_t ready = wait_ready(wires, 0);
  const test::ReadOut out = clock_read(wires, ready + 1000, pulses(25, DEVICE_PULSE));
  EXPECT_EQ(out.code, CODE);
  // 100 Ohm x 30 pF: 3.61 ns to the input's threshold, and as long for DOUT.
  EXPECT_EQ(wires.report().margin_ns_min, 229 - (4 + 100 + 4));
}

}  // namespace
}  // namespace pondus::model
