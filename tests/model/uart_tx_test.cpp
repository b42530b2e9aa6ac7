// The console line's transmit side on its own (model/uart_tx.h), what neither build's tests
// reach: a frame length changed while characters wait (each frame takes the length in force as
// it enters the shift register), the FIFO's depth as its limit, the hand-over times, flush and
// clear.
#include "model/uart_tx.h"

#include <gtest/gtest.h>

#include <tuple>
#include <vector>

namespace pondus::model {
namespace {

using Sent = std::tuple<char, uint64_t, uint64_t>;

struct Line {
  std::vector<Sent> sent;
  UartTx tx{[this](char c, uint64_t start, uint64_t end) { sent.emplace_back(c, start, end); }};
};

TEST(UartTx, FramesLeaveBackToBackEachWithTheLengthInForceAsItStarts) {
  Line l;
  l.tx.set_frame_ps(10);
  l.tx.set_fifo_entries(2);
  EXPECT_TRUE(l.tx.write('a', 0));  // straight into the shift register
  EXPECT_TRUE(l.tx.write('b', 0));
  EXPECT_TRUE(l.tx.write('c', 1));
  EXPECT_TRUE(l.tx.full(1));
  EXPECT_FALSE(l.tx.write('x', 1)) << "the FIFO holds 2 beside the shift register";
  EXPECT_EQ(l.tx.written(), 3U);
  l.tx.set_frame_ps(5);  // 'a' is on the line with its 10; 'b' and 'c' take 5
  const struct {
    uint64_t t;
    unsigned used;
    bool shifting;
  } status[] = {{0, 2, true}, {9, 2, true}, {10, 1, true}, {15, 0, true}, {20, 0, false}};
  for (const auto& s : status) {
    SCOPED_TRACE(s.t);
    EXPECT_EQ(l.tx.status(s.t).fifo_used, s.used);
    EXPECT_EQ(l.tx.status(s.t).shifting, s.shifting);
  }
  EXPECT_TRUE(l.sent.empty()) << "status moves nothing";
  l.tx.advance(15);
  EXPECT_EQ(l.sent, (std::vector<Sent>{{'a', 0, 10}, {'b', 10, 15}}));
  EXPECT_EQ(l.tx.next_end_ps(), 20U);
  EXPECT_TRUE(l.tx.write('d', 16));  // behind 'c', which is on the line
  l.tx.flush();
  EXPECT_EQ(l.sent, (std::vector<Sent>{{'a', 0, 10}, {'b', 10, 15}, {'c', 15, 20}, {'d', 20, 25}}));
  EXPECT_EQ(l.tx.next_end_ps(), UINT64_MAX);
  EXPECT_TRUE(l.tx.write('e', 40)) << "an idle line takes the next at once";
  l.tx.advance(50);
  EXPECT_EQ(l.sent.back(), Sent('e', 40, 45));
}

TEST(UartTx, ClearLosesWhatHasNotLeftAndByteModeHoldsSixteen) {
  Line l;
  l.tx.set_frame_ps(100);
  l.tx.set_fifo_entries(UartTx::FIFO_ENTRIES_BYTE_MODE);
  int taken = 0;
  while (l.tx.write('0', 0))
    ++taken;
  EXPECT_EQ(taken, 17) << "16 in the FIFO and one in the shift register";
  l.tx.advance(250);
  EXPECT_EQ(l.sent.size(), 2U);
  l.tx.clear();
  EXPECT_EQ(l.tx.status(250).fifo_used, 0U);
  EXPECT_FALSE(l.tx.status(250).shifting);
  l.tx.flush();
  EXPECT_EQ(l.sent.size(), 2U);
}

}  // namespace
}  // namespace pondus::model
