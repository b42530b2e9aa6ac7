// The timed capture: what the writer gives reads back to the nanosecond, in any pieces, and what
// is no capture is refused with its line.
#include "tools/cli/timed_capture.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

using pondus::tools::Arrival;
using pondus::tools::TimedCaptureReader;

// Reads `text` fed `piece` bytes at a time; the error, if any.
std::string read_all(const std::string& text, size_t piece, std::vector<Arrival>& out) {
  TimedCaptureReader reader;
  for (size_t i = 0; i < text.size(); i += piece) {
    if (std::string e = reader.feed(text.substr(i, piece)); !e.empty()) return e;
  }
  if (std::string e = reader.finish(); !e.empty()) return e;
  out = reader.take();
  return {};
}

TEST(TimedCapture, WrittenArrivalsReadBackInAnyPieces) {
  // Every byte value, and times from zero to an hour and a half at nanosecond steps.
  std::string text(pondus::tools::TIMED_CAPTURE_HEADER);
  std::vector<Arrival> want;
  for (int i = 0; i < 256; ++i) {
    Arrival a{i * 21.093750001, std::string(1 + i % 3, static_cast<char>(i))};
    want.push_back(a);
    text += pondus::tools::timed_capture_line(a.seconds, a.bytes);
  }
  for (size_t piece : {size_t{1}, size_t{7}, size_t{4096}}) {
    std::vector<Arrival> got;
    ASSERT_EQ(read_all(text, piece, got), "") << piece;
    ASSERT_EQ(got.size(), want.size());
    for (size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].bytes, want[i].bytes);
      EXPECT_NEAR(got[i].seconds, want[i].seconds, 1e-9);
    }
  }
}

TEST(TimedCapture, WhatIsNoCaptureIsRefusedWithItsLine) {
  struct Case {
    const char* text;
    const char* error;  // "" when it reads, with `arrivals` arrivals
    size_t arrivals = 0;
  };
  const Case cases[] = {
      {"# a comment\n\n1.5 41\r\n2 4243", "", 2},
      {"1 41\n1 42\n", "", 2},  // the same time twice
      {"1.5\n", "line 1: no blank between the seconds and the bytes"},
      {"x 41\n", "line 1: \"x\" is no number of seconds"},
      {"-1 41\n", "line 1: \"-1\" is no number of seconds"},
      {"1.5e3 41\n", "line 1: \"1.5e3\" is no number of seconds"},
      {"1.0000000001 41\n", "line 1: more than nine decimals in the seconds"},
      {"2 41\n1 41\n", "line 2: the seconds go back in time"},
      {"1 \n", "line 1: the bytes must be pairs of hex digits, at least one pair"},
      {"1 414\n", "line 1: the bytes must be pairs of hex digits, at least one pair"},
      {"1 4g\n", "line 1: \"4g\" is no hex byte"},
      {"1 41 4 2\n", "line 1: \" 4\" is no hex byte"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    std::vector<Arrival> got;
    EXPECT_EQ(read_all(c.text, 3, got), c.error);
    if (*c.error == '\0') {
      EXPECT_EQ(got.size(), c.arrivals);
    }
  }
}

}  // namespace
