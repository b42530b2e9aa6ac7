// What --readings counts: reading lines as they are queued, a notice never, a line a notice
// splits once, at its own end.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "console/protocol.h"
#include "tools/run/reading_lines.h"

namespace pondus::tools {
namespace {

// The positions (index of the closing '\r') where the counter says a reading line ends.
std::vector<size_t> ends(const std::string& stream) {
  ReadingLines lines;
  std::vector<size_t> at;
  for (size_t i = 0; i < stream.size(); ++i) {
    if (lines.feed(stream[i])) at.push_back(i);
  }
  return at;
}

TEST(ReadingLines, CountEachLineOnceAtItsOwnEnd) {
  const std::string notice(console::NOT_RESPONDING_NOTICE);
  const std::string start = "Count: 8388608Count: 8388608";
  const std::string line = "Count: 8388608Reading: Count: 8388608-0.00\n\r";
  struct Case {
    const char* what;
    std::string stream;
    std::vector<size_t> ends;
  };
  const std::string split = "Count: 8388608Reading: " + notice + "Count: 83886071.25\n\r";
  const Case cases[] = {
      {"start-up echoes only", start, {}},
      {"a notice alone", notice, {}},
      {"two lines",
       start + line + line,
       {start.size() + line.size() - 1, start.size() + 2 * line.size() - 1}},
      {"a notice before a line", notice + line, {notice.size() + line.size() - 1}},
      {"a line a notice splits", start + split, {start.size() + split.size() - 1}},
      {"a line cut short", start + "Count: 8388608Reading: Count: 83886", {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ends(c.stream), c.ends) << c.what;
  }
}

}  // namespace
}  // namespace pondus::tools
