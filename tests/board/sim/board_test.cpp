// The host board's own promises: the virtual clock, the console's FIFO and shift register, and
// the pins.
#include <gtest/gtest.h>

#include <string>

#include "board/board.h"
#include "board/sim/sim_board.h"
#include "tests/board/sim/script_wires.h"

namespace pondus::sim {
namespace {

class Board : public ::testing::Test {
 protected:
  void SetUp() override { reset(wires, sink); }
  test::NoChip wires;
  StringSink sink;
};

// A cycle's time is the device's: 48 MHz from the clock's switch on, 125 / 6 ns a cycle.
TEST(BoardClock, CountsTheDevicesCyclesAtFortyEightMegahertz) {
  test::NoChip wires;
  StringSink sink;
  reset(wires, sink);
  const uint64_t c0 = now_cycle();
  EXPECT_EQ(now_ns(), cycle_ns(c0));
  for (uint64_t cycles : {1ULL, 6ULL, 48'000ULL, 4'800'000ULL, 123'456'789ULL}) {
    const uint64_t ns = cycle_ns(c0 + cycles) - cycle_ns(c0);
    EXPECT_LE(ns * 6, cycles * 125 + 6) << cycles;
    EXPECT_GE(ns * 6 + 6, cycles * 125) << cycles;
  }
}

TEST_F(Board, DelayTakesItsMillisecondsInCycles) {
  const uint64_t c0 = now_cycle();
  CyDelay(100);
  const uint64_t c1 = now_cycle();
  CyDelay(3);
  // Each call: the milliseconds' 48,000 cycles and the same few of its own.
  const uint64_t own = (c1 - c0) - 100 * CYCLES_PER_MS;
  EXPECT_LT(own, 50U);
  EXPECT_EQ(now_cycle() - c1, 3 * CYCLES_PER_MS + own);
}

// One character in the shift register and eight in the FIFO fit without waiting; the tenth
// waits until the first has left the line and the FIFO's head has moved into its place, seen at
// the first status poll after that.
// (Texts of letters: the firmware sends none, so the board charges nothing between the calls.)
TEST_F(Board, TenthCharacterWaitsForTheFirstToLeave) {
  UART_Start();
  UART_UartPutString("a");
  const uint64_t after_first = now_ns();
  EXPECT_EQ(console_status().fifo_used, 0U) << "an idle line takes the first at once";
  EXPECT_TRUE(console_status().shifting);
  UART_UartPutString("bcdefghi");
  const uint64_t after_nine = now_ns();
  EXPECT_EQ(console_status().fifo_used, UART_FIFO_ENTRIES);
  EXPECT_EQ(counters().console_waits, 0U);
  UART_UartPutString("j");
  const uint64_t after_tenth = now_ns();
  EXPECT_EQ(counters().console_waits, 1U);
  EXPECT_EQ(console_status().fifo_used, UART_FIFO_ENTRIES) << "'b' on the line, 'c'..'j' wait";
  UART_UartPutString("k");
  const uint64_t after_eleventh = now_ns();
  EXPECT_EQ(counters().console_waits, 2U);
  // Back to back on the line: each character starts as the one before it ends, the first at once.
  flush_console();
  ASSERT_EQ(sink.text, "abcdefghijk");
  const uint64_t first_start = sink.times[0];
  for (size_t i = 0; i < sink.times.size(); ++i)
    EXPECT_EQ(sink.times[i], (first_start * 1000 + i * UART_CHAR_PS) / 1000) << i;
  EXPECT_LT(after_first - first_start, 1'000U) << "the first goes on the line as it is written";
  EXPECT_LT(after_nine - first_start, 10'000U) << "nine characters go in without waiting";
  // The tenth is written at the first status poll after the first has left the line, the
  // eleventh after the second.
  const uint64_t first_end = (first_start * 1000 + UART_CHAR_PS + 999) / 1000;
  EXPECT_GE(after_tenth, first_end);
  EXPECT_LT(after_tenth, first_end + 2'000) << "seen at the next status poll";
  EXPECT_GE(after_eleventh, first_end + UART_CHAR_NS);
  EXPECT_LT(after_eleventh, first_end + UART_CHAR_NS + 2'000);
}

TEST_F(Board, QueueDrainsDuringDelayAndFlushLosesNothing) {
  UART_Start();
  UART_UartPutString("abc");
  UART_UartPutString("");
  // A character reaches the sink once its stop bit has left the line.
  CyDelay(1);  // 1 ms: 'a' is on the line, 'b' and 'c' wait
  EXPECT_EQ(sink.text, "");
  EXPECT_EQ(console_status().fifo_used, 2U);
  EXPECT_TRUE(console_status().shifting);
  CyDelay(2);  // 3 ms: 'a' and 'b' have left, 'c' is on the line
  EXPECT_EQ(sink.text, "ab");
  EXPECT_EQ(console_status().fifo_used, 0U);
  EXPECT_TRUE(console_status().shifting);
  CyDelay(1);  // 4 ms: 'c' has left too, the line is idle
  EXPECT_EQ(sink.text, "abc");
  EXPECT_FALSE(console_status().shifting);
  // A character on an idle line starts at once, not at the end of the one before.
  const uint64_t before = now_ns();
  UART_UartPutString("d");
  std::string text(40, 'x');
  UART_UartPutString(text.c_str());
  flush_console();
  EXPECT_EQ(sink.text, "abcd" + text);
  EXPECT_GE(sink.times[3], before);
  EXPECT_LT(sink.times[3], before + 1'000);
  EXPECT_EQ(counters().bytes, 44U);
  EXPECT_EQ(console_status().fifo_used, 0U);
  EXPECT_FALSE(console_status().shifting);
}

TEST_F(Board, UartStartConfiguresOnceAndDropsEarlierText) {
  EXPECT_EQ(UART_initVar, 0U);
  UART_UartPutString("lost");
  UART_Start();
  EXPECT_EQ(UART_initVar, 1U);
  UART_Start();
  EXPECT_EQ(UART_initVar, 1U);
  UART_UartPutString("kept");
  flush_console();
  EXPECT_EQ(sink.text, "kept");
  EXPECT_EQ(counters().dropped_chars, 4U);
  EXPECT_EQ(counters().uart_configures, 1U);
  EXPECT_EQ(counters().uart_starts, 2U);
}

TEST_F(Board, OnlyBitZeroDrivesPdSckAndOnlyChangesAreEdges) {
  struct Case {
    uint8 value;
    bool high;
  };
  const Case cases[] = {{0, false},    {2, false},   {1, true},    {3, true},    {2, false},
                        {0xFE, false}, {0xFF, true}, {0x81, true}, {0x80, false}};
  record_pins(true);
  std::vector<PinEvent::Kind> expected;
  bool level = false;
  for (const Case& c : cases) {
    PD_SCK_Write(c.value);
    EXPECT_EQ(pd_sck_high(), c.high) << "value " << int{c.value};
    if (c.high != level)
      expected.push_back(c.high ? PinEvent::Kind::SckRise : PinEvent::Kind::SckFall);
    level = c.high;
  }
  ASSERT_EQ(pin_log().size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i)
    EXPECT_EQ(pin_log()[i].kind, expected[i]) << i;
  EXPECT_EQ(counters().edges, expected.size());
}

TEST_F(Board, FloatingDoutReadsHighThroughThePullUp) {
  for (int i = 0; i < 3; ++i)
    EXPECT_EQ(DOUT_Read(), 1U);
  EXPECT_EQ(counters().polls, 3U);
}

TEST(BoardLimits, TimeLimitEndsTheRunAtTheLimit) {
  test::NoChip wires;
  StringSink sink;
  reset(wires, sink, RunLimits{.end_ns = 250'000'000});
  CyDelay(200);
  try {
    CyDelay(100);
    FAIL() << "the delay ran past the time limit";
  } catch (const RunEnd& end) {
    EXPECT_EQ(end.reason, EndReason::TimeUp);
  }
  EXPECT_GE(now_ns(), 250'000'000U);
  EXPECT_LT(now_ns(), 250'000'021U) << "the first cycle at the limit";
  // A poll loop ends there too, however long the cached level would have lasted: its polls come
  // back to back, one every so many cycles, up to the limit.
  reset(wires, sink, RunLimits{.end_ns = 1'000'000});
  record_pins(true);
  uint64_t polls = 0;
  try {
    for (;;) {
      (void)DOUT_Read();
      ++polls;
    }
  } catch (const RunEnd& end) {
    EXPECT_EQ(end.reason, EndReason::TimeUp);
  }
  ASSERT_GE(polls, 2U);
  const std::vector<PinEvent>& log = pin_log();
  ASSERT_EQ(log.size(), 1U) << "one level, back to back";
  EXPECT_EQ(log[0].count, counters().polls) << "the poll the limit ended counted too";
  EXPECT_EQ(counters().polls, polls + 1);
  const double per_poll_ns =
      static_cast<double>(now_ns() - log[0].t_ns) / static_cast<double>(polls);
  EXPECT_GT(per_poll_ns, 20.0) << "each poll takes the device's cycles";
  EXPECT_LT(1'000'000 - log[0].t_ns, polls * static_cast<uint64_t>(per_poll_ns + 1));
}

}  // namespace
}  // namespace pondus::sim
