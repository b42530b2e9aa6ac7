// The fuzz target's judge of console text: a run cut by its time limit inside an echo or the
// notice is no finding; the same text from a run that finished is one, and so is real garbage
// whether cut or not.
#include "tests/fuzz/console_text.h"

#include <gtest/gtest.h>

#include "console/protocol.h"

namespace pondus::fuzz {
namespace {

TEST(FuzzConsoleText, OnlyRealBreakageIsAFinding) {
  const std::string n(console::NOT_RESPONDING_NOTICE);
  struct Case {
    std::string text;
    bool cut;
    std::string broken;  // "" for none
    std::vector<int64_t> counts;
  };
  const Case cases[] = {
      {"Count: 8388608Count: 12", false, "", {8388608, 12}},
      {"Count: 8388608" + n + "Count: 1", false, "", {8388608, 1}},
      // Cut by the limit: inside the label, right after it, inside the notice.
      {"Count: 8388608Coun", true, "", {8388608}},
      {"Count: 8388608Count: ", true, "", {8388608}},
      {"Count: 8388608" + n.substr(0, 5), true, "", {8388608}},
      {"Count: 83886", true, "", {}},
      // The same texts from a run that was not cut are broken.
      {"Count: 8388608Coun", false, "console text", {}},
      {"Count: 8388608Count: ", false, "echo digits", {}},
      {"Count: 8388608" + n.substr(0, 5), false, "console text", {}},
      // Garbage is garbage, cut or not.
      {"Count: 8388608Cxunt: 1", true, "console text", {}},
      {"Count: 0123", true, "echo digits", {}},
      {"Count: 16777216Count: 1", true, "raw count range", {}},
      {"Count: 1" + n.substr(0, 5) + "Count: 2", true, "console text", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text + (c.cut ? " (cut)" : ""));
    const ConsoleText t = read_console_text(c.text, n, c.cut);
    EXPECT_EQ(t.broken, c.broken);
    if (c.broken.empty()) {
      EXPECT_EQ(t.counts, c.counts);
    }
  }
}

}  // namespace
}  // namespace pondus::fuzz
