// The board contract against the host board, one test per check, each on a board fresh from
// reset with nothing on the HX711 wires.
#include <gtest/gtest.h>

#include <string>

#include "board/sim/sim_board.h"
#include "tests/board/contract/board_contract.h"
#include "tests/board/contract/probe.h"
#include "tests/board/sim/script_wires.h"

namespace pondus::contract {
namespace {

class HostBoard : public ::testing::TestWithParam<unsigned> {
 protected:
  void SetUp() override {
    sim::reset(wires, sink);
    probe_init();
  }
  sim::test::NoChip wires;
  sim::StringSink sink;
};

TEST_P(HostBoard, KeepsTheContract) {
  const Outcome o = run_check(GetParam());
  EXPECT_TRUE(o.pass) << o.detail;
  // Whatever a check queued leaves the line intact and in order.
  sim::flush_console();
  EXPECT_TRUE(sink.text.empty() || sink.text == QUEUE_TEST_LINE || sink.text == FILL_TEST_LINE)
      << sink.text;
}

INSTANTIATE_TEST_SUITE_P(Checks, HostBoard, ::testing::Range(0U, CHECK_COUNT),
                         [](const ::testing::TestParamInfo<unsigned>& info) {
                           return std::string(CHECKS[info.param].name);
                         });

}  // namespace
}  // namespace pondus::contract
