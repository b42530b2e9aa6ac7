// A gain that is not one of 128, 64, 32 as the very first driver call leaves the gain pulse count
// at its reset value 0: the reads send the 24 data pulses only. Its own executable, because the
// driver's state cannot be reset from outside once another test has set a gain.
#include <gtest/gtest.h>

#include "board/sim/sim_board.h"
#include "hx711/hx711.h"
#include "tests/board/sim/script_wires.h"

namespace pondus::sim {
namespace {

TEST(FirstGain, UnsupportedGainFirstSendsDataPulsesOnly) {
  test::ScriptWires wires({0x000001, 0x000002});
  StringSink sink;
  reset(wires, sink);
  UART_Start();
  set_gain(100);
  EXPECT_EQ(read(), 8388610);
  ASSERT_EQ(wires.pulses().size(), 2U);
  EXPECT_EQ(wires.pulses()[0], 24);
  EXPECT_EQ(wires.pulses()[1], 24);
  flush_console();
  EXPECT_EQ(sink.text, "Count: 8388609Count: 8388610");
}

}  // namespace
}  // namespace pondus::sim
