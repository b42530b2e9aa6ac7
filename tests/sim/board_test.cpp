// The host board's own promises: the virtual clock, the console's FIFO and shift register, and
// the pins.
#include <gtest/gtest.h>

#include <string>

#include "board/board.h"
#include "board/sim/sim_board.h"
#include "tests/sim/script_wires.h"

namespace pondus::sim {
namespace {

class Board : public ::testing::Test {
 protected:
  void SetUp() override { reset(wires, sink); }
  test::NoChip wires;
  StringSink sink;
};

TEST_F(Board, DelayAdvancesExactlyItsMilliseconds) {
  CyDelay(0);
  EXPECT_EQ(now_ns(), 0U);
  CyDelay(100);
  EXPECT_EQ(now_ns(), 100'000'000U);
  (void)DOUT_Read();
  PD_SCK_Write(1);
  EXPECT_EQ(now_ns(), 100'000'000U + BOARD_DOUT_READ_NS + BOARD_PD_SCK_WRITE_NS);
}

// A ready-wait poll costs its 43 cycles; a read just after a rising clock write is a data pulse's
// and costs what the device spends up to the falling write, which depends on the bit.
TEST(BoardCosts, ReadsCostByKindAndBit) {
  test::ScriptWires wires({0xA00000});  // bits 1, 0, 1, 0, ...
  StringSink sink;
  reset(wires, sink);
  struct Step {
    const char* what;
    bool rise_first;  // PD_SCK_Write(1) before the read, PD_SCK_Write(0) after it
    uint8 level;
    uint64_t read_ns;
  };
  const Step steps[] = {{"ready poll", false, 0, BOARD_DOUT_READ_NS},
                        {"data bit 1", true, 1, BOARD_DATA_READ_ONE_NS},
                        {"data bit 0", true, 0, BOARD_DATA_READ_ZERO_NS},
                        {"data bit 1 again", true, 1, BOARD_DATA_READ_ONE_NS},
                        {"data bit 0 again", true, 0, BOARD_DATA_READ_ZERO_NS}};
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    if (step.rise_first) PD_SCK_Write(1);
    const uint64_t t = now_ns();
    EXPECT_EQ(DOUT_Read(), step.level);
    EXPECT_EQ(now_ns() - t, step.read_ns);
    if (step.rise_first) PD_SCK_Write(0);
  }
  // The high phases the chip saw: 43 cycles for a 1 and 48 for a 0, as on the device.
  static_assert(BOARD_PD_SCK_WRITE_NS + BOARD_DATA_READ_ONE_NS == 896);
  static_assert(BOARD_PD_SCK_WRITE_NS + BOARD_DATA_READ_ZERO_NS == 1000);
}

// One character in the shift register and eight in the FIFO fit without waiting; the tenth
// waits until the first has left the line and the FIFO's head has moved into its place.
TEST_F(Board, TenthCharacterWaitsForTheFirstToLeave) {
  UART_Start();
  UART_UartPutString("1");
  EXPECT_EQ(console_status().fifo_used, 0U) << "an idle line takes the first at once";
  EXPECT_TRUE(console_status().shifting);
  UART_UartPutString("23456789");
  EXPECT_EQ(now_ns(), 0U) << "nine characters fit without waiting";
  EXPECT_EQ(console_status().fifo_used, UART_FIFO_ENTRIES);
  EXPECT_EQ(counters().console_waits, 0U);
  UART_UartPutString("A");
  EXPECT_EQ(now_ns(), UART_CHAR_NS);
  EXPECT_EQ(counters().console_waits, 1U);
  EXPECT_EQ(console_status().fifo_used, UART_FIFO_ENTRIES) << "'2' on the line, '3'..'A' wait";
  UART_UartPutString("B");
  EXPECT_EQ(now_ns(), 2 * UART_CHAR_NS) << "each further character waits one character time";
  EXPECT_EQ(counters().console_waits, 2U);
  // Back to back on the line: each character starts as the one before it ends, the first at once.
  flush_console();
  ASSERT_EQ(sink.text, "123456789AB");
  for (size_t i = 0; i < sink.times.size(); ++i)
    EXPECT_EQ(sink.times[i], i * UART_CHAR_NS);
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
  UART_UartPutString("d");
  std::string text(40, 'x');
  UART_UartPutString(text.c_str());
  flush_console();
  EXPECT_EQ(sink.text, "abcd" + text);
  EXPECT_EQ(sink.times[3], 4 * NS_PER_MS);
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
  EXPECT_EQ(now_ns(), 250'000'000U);
  // A poll loop ends there too, however long the cached level would have lasted.
  reset(wires, sink, RunLimits{.end_ns = 1'000'000});
  uint64_t polls = 0;
  try {
    for (;;) {
      (void)DOUT_Read();
      ++polls;
    }
  } catch (const RunEnd& end) {
    EXPECT_EQ(end.reason, EndReason::TimeUp);
  }
  // Polls start at 0 and every BOARD_DOUT_READ_NS after; the last starts before the limit.
  EXPECT_EQ(polls, (1'000'000U + BOARD_DOUT_READ_NS - 1) / BOARD_DOUT_READ_NS);
}

}  // namespace
}  // namespace pondus::sim
