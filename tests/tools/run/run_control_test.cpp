// How the programs end a run: at the requested reading line, or at the time limit on a
// complete line, the line in progress let finish within the grace and not beyond it.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "console/protocol.h"
#include "tools/run/run_control.h"

namespace pondus::tools {
namespace {

constexpr uint64_t LIMIT = 1'000'000;
constexpr uint64_t GRACE = 5'000;

const std::string NOTICE(console::NOT_RESPONDING_NOTICE);
const std::string LINE = "Count: 8388608Reading: Count: 83886071.25\n\r";

// Feeds `before`, reaches the limit, then feeds `after` until the control asks to stop.
struct Outcome {
  bool ends_at_limit;  // limit_reached() answered the limit itself
  size_t stop_at;      // index in `after` of the character that stopped the run, or npos
  RunControl::Stop stop;
};
Outcome run(const std::string& before, const std::string& after, uint64_t grace,
            std::optional<uint64_t> readings = std::nullopt) {
  RunControl control(readings, grace);
  for (char c : before)
    EXPECT_FALSE(control.console(c)) << "stopped before the limit";
  const uint64_t next = control.limit_reached(LIMIT);
  Outcome o{next == LIMIT, std::string::npos, RunControl::Stop::None};
  if (!o.ends_at_limit) {
    EXPECT_EQ(next, LIMIT + grace);
    for (size_t i = 0; i < after.size(); ++i) {
      if (control.console(after[i])) {
        o.stop_at = i;
        break;
      }
    }
    EXPECT_EQ(control.limit_reached(next), next) << "the grace is given once";
  }
  o.stop = control.stop();
  return o;
}

TEST(RunControl, TimeLimitEndsOnACompleteLine) {
  const std::string startup = "Count: 8388608Count: 8388607";
  const struct Case {
    const char* what;
    std::string before, after;
    uint64_t grace;
    bool ends_at_limit;
    size_t stop_at;
  } cases[] = {
      {"nothing printed yet", "", LINE, GRACE, true, std::string::npos},
      {"after a reading line", startup + LINE, LINE, GRACE, true, std::string::npos},
      {"after the notice", NOTICE, LINE, GRACE, true, std::string::npos},
      {"inside the start-up echoes", startup, "Count: 1" + LINE, GRACE, false, 8 + LINE.size() - 1},
      {"inside a reading line",
       startup + "Count: 8388608Reading: ", "Count: 83886071.25\n\r" + LINE, GRACE, false, 19},
      {"a notice finishes the line", startup + "Count: 8388608Reading: ", NOTICE + LINE, GRACE,
       false, NOTICE.size() - 1},
      {"no grace: ends mid-line", startup + "Count: 8388608Rea", "ding: ", 0, true,
       std::string::npos},
      {"grace used up", startup + "Count: 83886", "08", GRACE, false, std::string::npos},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Outcome o = run(c.before, c.after, c.grace);
    EXPECT_EQ(o.ends_at_limit, c.ends_at_limit);
    EXPECT_EQ(o.stop_at, c.stop_at);
    EXPECT_EQ(o.stop, o.stop_at == std::string::npos ? RunControl::Stop::None
                                                     : RunControl::Stop::LineComplete);
  }
}

TEST(RunControl, ReadingCountStopsAtTheLinesOwnEnd) {
  RunControl control(2);
  const std::string stream = "Count: 1Count: 2" + LINE + "Count: 8388608Reading: " + NOTICE +
                             "Count: 83886071.25\n\r" + LINE;
  size_t stopped = std::string::npos;
  for (size_t i = 0; i < stream.size() && stopped == std::string::npos; ++i) {
    if (control.console(stream[i])) stopped = i;
  }
  // The second line, the one the notice splits, ends just before the third begins.
  EXPECT_EQ(stopped, stream.size() - LINE.size() - 1);
  EXPECT_EQ(control.readings(), 2U);
  EXPECT_EQ(control.stop(), RunControl::Stop::Readings);
}

}  // namespace
}  // namespace pondus::tools
