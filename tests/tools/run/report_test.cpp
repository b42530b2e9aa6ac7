// The one rule for what the chip's timing record means for a run: violations the scenario's own
// fault injects do not fail it, every other violation and every power-down does.
#include "tools/run/report.h"

#include <gtest/gtest.h>

namespace pondus::tools {
namespace {

TEST(TimingVerdict, OnlyTheFaultsOwnViolationsAreExcused) {
  struct Case {
    const char* what;
    bool stuck_low;
    uint64_t read_before_ready, t3_min, power_downs;
    bool fails;
    uint64_t injected;
  };
  const Case cases[] = {
      {"clean run", false, 0, 0, 0, false, 0},
      {"stuck DOUT: reads before ready are the fault's", true, 40, 0, 0, false, 40},
      {"reads before ready on a healthy chip are the firmware's", false, 40, 0, 0, true, 0},
      {"stuck DOUT does not excuse a short clock phase", true, 40, 1, 0, true, 40},
      {"a short clock phase", false, 0, 3, 0, true, 0},
      {"a power-down", false, 0, 0, 1, true, 0},
      {"a power-down under a stuck DOUT", true, 5, 0, 1, true, 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Scenario s;
    s.dout_stuck_low = c.stuck_low;
    model::TimingReport t;
    t.read_before_ready_violations = c.read_before_ready;
    t.t3_min_violations = c.t3_min;
    t.violations = c.read_before_ready + c.t3_min;
    t.power_downs = c.power_downs;
    if (c.t3_min != 0) t.first_violations.push_back("t=5ns T3: high phase too short");
    EXPECT_EQ(injected_violations(s, t), c.injected);
    const std::vector<std::string> failures = timing_failures(s, t);
    EXPECT_EQ(failures.size(), c.fails ? 1u : 0u);
    if (c.t3_min != 0) {
      ASSERT_EQ(failures.size(), 1u);
      EXPECT_NE(failures[0].find("T3"), std::string::npos) << failures[0];
    }
  }
}

}  // namespace
}  // namespace pondus::tools
