// The two lines between the board and the chip: RC edges against hand-computed cases, the
// switching point the HX711's input needs before it sees an edge, each phase and each DOUT
// sample judged at every corner, and the sample that comes before the new bit reached the pin.
#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <ostream>
#include <string>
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

// A board with measured pull resistors (every corner takes them) or unknown ones (none).
ElectricalConfig board(std::optional<double> pull_ohms, double sck_board_pf, double dout_board_pf) {
  ElectricalConfig c;
  c.pull_ohms = pull_ohms;
  c.pd_sck_board_pf = sck_board_pf;
  c.dout_board_pf = dout_board_pf;
  return c;
}

TEST(Lines, CarryThePinsBesidesTheBoard) {
  const ElectricalConfig none = board(std::nullopt, 0, 0);
  EXPECT_EQ(none.pd_sck_line_pf(), electrical::LINE_PINS_PF);
  const ElectricalConfig loaded = board(std::nullopt, 20, 7.5);
  EXPECT_EQ(loaded.pd_sck_line_pf(), electrical::LINE_PINS_PF + 20);
  EXPECT_EQ(loaded.dout_line_pf(), electrical::LINE_PINS_PF + 7.5);
}

struct EdgeCase {
  const char* name;
  PinDrives drives;
  std::optional<double> ohms;
  double board_pf;
  std::vector<RecordingWires::Edge>
      seen;  // for a latch high at 1000 ns and low at 21000 ns (settled)
};

void PrintTo(const EdgeCase& c, std::ostream* os) {
  *os << c.name;
}

class EdgeAtInput : public ::testing::TestWithParam<EdgeCase> {};

TEST_P(EdgeAtInput, TheChipSeesTheLineCrossTheTypicalSwitchingPoint) {
  const EdgeCase& c = GetParam();
  RecordingWires far;
  ElectricalWires wires(far, board(c.ohms, c.board_pf, 0));
  wires.pin_drives(c.drives, 0);
  wires.pd_sck(true, 1000);
  wires.pd_sck(false, 21'000);
  (void)wires.dout(40'000);  // lets the line finish
  EXPECT_EQ(far.edges, c.seen);
}

// Half the supply is reached after ln 2 = 0.693 time constants, either way.
INSTANTIATE_TEST_SUITE_P(
    Drives, EdgeAtInput,
    ::testing::Values(
        // 5.6 kOhm into 10 + 10 pF: 112 ns -> 77.6 ns.
        EdgeCase{"typical_pull_10pF_board", MODE_7, 5600, 10, {{true, 1078}, {false, 21078}}},
        // Unknown resistors: the chip sees the typical 5.6 kOhm.
        EdgeCase{
            "unknown_pull_10pF_board", MODE_7, std::nullopt, 10, {{true, 1078}, {false, 21078}}},
        // 8.5 kOhm into 30 pF: 255 ns -> 176.8 ns.
        EdgeCase{"max_pull_20pF_board", MODE_7, 8500, 20, {{true, 1177}, {false, 21177}}},
        // Strong, typically 100 Ohm: 2 ns into 20 pF -> 1.4 ns.
        EdgeCase{"strong_10pF_board", MODE_6, 5600, 10, {{true, 1002}, {false, 21002}}},
        // The pins alone: 85 ns -> 58.9 ns.
        EdgeCase{"pins_only", MODE_7, 8500, 0, {{true, 1059}, {false, 21059}}},
        EdgeCase{"undriven", UNDRIVEN, 5600, 10, {}}));

TEST(EdgeAtInput, APulseShorterThanTheRiseIsMissedWhereItDoesNotReachTheSwitchingPoint) {
  RecordingWires far;
  ElectricalWires wires(far, board(5600, 10, 0));
  wires.pin_drives(MODE_7, 0);
  // 50 ns high reaches 1 - e^(-50/112) = 0.36 of the supply: past VIL, short of half and VIH.
  wires.pd_sck(true, 1000);
  wires.pd_sck(false, 1050);
  (void)wires.dout(10'000);
  EXPECT_TRUE(far.edges.empty());
  const ElectricalReport& r = wires.report();
  EXPECT_EQ(r.at(Corner::Typical).missed_edges, 1u);
  EXPECT_EQ(r.at(Corner::Slow).missed_edges, 1u);
  EXPECT_EQ(r.at(Corner::Fast).missed_edges, 0u);
  EXPECT_EQ(verdict(r), Verdict::FailsAtTypical);
}

TEST(EdgeAtInput, EachPhaseIsJudgedAtTheSwitchingPointThatMakesItShortest) {
  RecordingWires far;
  ElectricalWires wires(far, board(5600, 10, 0));
  wires.pin_drives(MODE_7, 0);
  // Latch high 300 ns, then low 700 ns: the line reaches 1 - e^(-300/112) = 0.931 and falls
  // back to 0.002. At half the supply it rises at 1078 and 2078 and falls at 1370: 292 ns high,
  // 708 low. At VIH it rises 57 ns later and falls 38 ns sooner: 197 ns high, shorter than T3
  // min; at VIL the low phase is the shortest, 1427 -> 2040.
  wires.pd_sck(true, 1000);
  wires.pd_sck(false, 1300);
  wires.pd_sck(true, 2000);
  (void)wires.dout(2500);
  const std::vector<RecordingWires::Edge> chip = {{true, 1078}, {false, 1370}, {true, 2078}};
  EXPECT_EQ(far.edges, chip);
  const ElectricalReport& r = wires.report();
  EXPECT_EQ(r.at(Corner::Typical).high_ns_min, 292u);
  EXPECT_EQ(r.at(Corner::Typical).low_ns_min, 708u);
  EXPECT_EQ(r.at(Corner::Slow).high_ns_min, 197u);
  EXPECT_EQ(r.at(Corner::Slow).low_ns_min, 613u);
  EXPECT_EQ(r.at(Corner::Typical).rise_ns_max, 78u);
  EXPECT_EQ(r.at(Corner::Slow).rise_ns_max, 135u);
  EXPECT_EQ(verdict(r), Verdict::AtRisk);
  const std::vector<std::string> why = corner_failures(r, Corner::Slow);
  ASSERT_EQ(why.size(), 1u);
  EXPECT_NE(why[0].find("197 ns"), std::string::npos) << why[0];
  EXPECT_NE(why[0].find("T3 min"), std::string::npos) << why[0];
}

// The design's read: DOUT sampled 229 ns after the latch goes high (11 cycles at 48 MHz).
constexpr Pulse DEVICE_PULSE{416, 395, 229};

// The wires with the board's word on each data sample's flash stalls.
struct Stalled {
  ElectricalWires& wires;
  uint64_t earlier_ns, later_ns;
  void pd_sck(bool high, uint64_t t) { wires.pd_sck(high, t); }
  Level dout(uint64_t t) {
    wires.sample_spread(earlier_ns, later_ns);
    return wires.dout(t);
  }
};

struct SampleCase {
  const char* name;
  PinDrives drives;
  ElectricalConfig config;
  uint64_t earlier_ns, later_ns;  // the board's flash stall spread
  // Worst margins at the slow, typical and fast corner, from the first pulse of the read (the
  // line starts discharged: every later rise starts higher and comes sooner).
  int64_t slow, typical, fast;
  Verdict verdict;
  // The 25 data samples by what they read: right at every corner, indeterminate, late at every
  // corner.
  uint64_t right, indeterminate, late;
};

void PrintTo(const SampleCase& c, std::ostream* os) {
  *os << c.name;
}

class DataSample : public ::testing::TestWithParam<SampleCase> {};

TEST_P(DataSample, IsJudgedAtEveryCornerAndReadAtTheTypical) {
  const SampleCase& c = GetParam();
  constexpr uint32_t CODE = 0xA5C3'96;
  Hx711 chip({}, scripted_source({CODE}));
  ChipWires chip_wires(chip);
  ElectricalWires wires(chip_wires, c.config);
  wires.pin_drives(c.drives, 0);
  const uint64_t ready = wait_ready(wires, 0);
  ASSERT_NE(ready, UINT64_MAX);
  Stalled pins{wires, c.earlier_ns, c.later_ns};
  const test::ReadOut out = clock_read(pins, ready + 1000, pulses(25, DEVICE_PULSE));
  const ElectricalReport& r = wires.report();
  EXPECT_EQ(r.data_samples, 25u);
  EXPECT_EQ(r.at(Corner::Slow).margin_ns_min, c.slow);
  EXPECT_EQ(r.at(Corner::Typical).margin_ns_min, c.typical);
  EXPECT_EQ(r.at(Corner::Fast).margin_ns_min, c.fast);
  EXPECT_EQ(verdict(r), c.verdict);
  EXPECT_EQ(r.right_samples, c.right);
  EXPECT_EQ(r.indeterminate_samples, c.indeterminate);
  EXPECT_EQ(r.late_samples, c.late);
  if (c.typical < 0) {
    // Late at the typical corner, every sample: the first still sees DOUT's ready level (low),
    // each later one the bit before.
    EXPECT_EQ(out.code, CODE >> 1);
    EXPECT_EQ(r.at(Corner::Typical).late_samples, 25u);
  } else {
    EXPECT_EQ(out.code, CODE);
    EXPECT_EQ(r.at(Corner::Typical).late_samples, 0u);
    EXPECT_EQ(chip.timing().t2_violations, 0u);
  }
}

// Margins worked out by hand from the first pulse, the line discharged: the input's crossing
// (R C ln(1 / (1 - switching point)), rounded up), T2 (100 ns, 0 at the fast corner), DOUT's
// edge into its line (the HX711's output in parallel with the pull-up: 500 Ohm and VIH/VIL at
// the slow corner, 100 Ohm and half the supply typically, 25 Ohm at the fast corner).
INSTANTIATE_TEST_SUITE_P(
    Boards, DataSample,
    ::testing::Values(
        // 8.5 kOhm x 10 pF to VIH: 103 ns + 100 + 8 = 211; typically 5.6 kOhm to half: 39 + 100
        // + 1; fast 3.5 kOhm to VIL: 13 + 0 + 1.
        SampleCase{"pins_only_pull_unknown", MODE_7, board(std::nullopt, 0, 0), 0, 0, 18, 89, 215,
                   Verdict::Safe, 25, 0, 0},
        // The same board on the emulator run with one stall cycle per jump: without the stalls
        // its two jumps are 2 cycles sooner (41 ns), and every sample's slow corner late.
        SampleCase{"pins_only_sampled_41ns_sooner", MODE_7, board(std::nullopt, 0, 0), 41, 0, -23,
                   89, 215, Verdict::AtRisk, 0, 25, 0},
        // 5.6 kOhm measured, 20 pF line: 112 ns. Slow 135 + 100 + 14, typical 78 + 100 + 2,
        // fast 40 + 0 + 1: every sample inside the window.
        SampleCase{"board_10pF_pull_5k6", MODE_7, board(5600, 10, 10), 0, 0, -20, 49, 188,
                   Verdict::AtRisk, 0, 25, 0},
        // 8.5 kOhm measured, 40 pF line: 340 ns. Typically 236 + 100 + 3: every bit read a clock
        // late, yet right at the fast corner.
        SampleCase{"board_30pF_pull_8k5", MODE_7, board(8500, 30, 30), 0, 0, -307, -110, 106,
                   Verdict::FailsAtTypical, 0, 25, 0},
        // Strong drive: 200 / 100 / 25 Ohm into 30 pF.
        SampleCase{"strong_20pF_board", MODE_6, board(std::nullopt, 20, 20), 0, 0, 99, 123, 227,
                   Verdict::Safe, 25, 0, 0}));

TEST(DataSample, LateForWantOfARiseIsToldFromLateAfterOne) {
  // 100 pF on PD_SCK through 5.6 kOhm: 560 ns. From the second pulse on the line swings between
  // about 0.34 and 0.68 of the supply: it crosses half the supply both ways (typically every
  // sample is late, by a margin), it never reaches VIH (each rise is on its way at the sample and
  // then missed), and it never falls back below VIL (from the third pulse on no rise at all).
  Hx711 chip({}, scripted_source({0xA5C396}));
  ChipWires chip_wires(chip);
  ElectricalWires wires(chip_wires, board(5600, 90, 0));
  wires.pin_drives(MODE_7, 0);
  const uint64_t ready = wait_ready(wires, 0);
  (void)clock_read(wires, ready + 1000, pulses(25, DEVICE_PULSE));
  const ElectricalReport& r = wires.report();
  const CornerReport& slow = r.at(Corner::Slow);
  const CornerReport& typical = r.at(Corner::Typical);
  const CornerReport& fast = r.at(Corner::Fast);
  // Typically: 389 ns to half the supply from a discharged line, T2, 1 ns of DOUT edge.
  EXPECT_EQ(typical.margin_ns_min, 229 - (389 + 100 + 1));
  EXPECT_EQ(typical.late_samples, 25u);
  EXPECT_EQ(typical.unseen_rises, 0u);
  EXPECT_EQ(slow.late_samples, 25u);
  EXPECT_EQ(slow.unseen_rises, 0u);
  EXPECT_GT(slow.missed_edges, 0u);
  // At VIL the first two rises come in time (201 ns to VIL from 0); then none comes at all.
  EXPECT_EQ(fast.margin_ns_min, 229 - (200 + 1));
  EXPECT_EQ(fast.unseen_rises, 23u);
  EXPECT_EQ(fast.late_samples, 23u);
  EXPECT_EQ(r.indeterminate_samples, 2u);
  EXPECT_EQ(r.late_samples, 23u);
  EXPECT_EQ(verdict(r), Verdict::FailsAtTypical);
  const std::vector<std::string> why = corner_failures(r, Corner::Fast);
  ASSERT_FALSE(why.empty());
  EXPECT_NE(why[0].find("23 data sample(s) in a clock pulse the HX711's input never saw rise"),
            std::string::npos)
      << why[0];
}

}  // namespace
}  // namespace pondus::model
