// The console's grammar helpers against the firmware's own formats: every raw count the driver
// can echo parses back to itself and nothing else parses; every reading the application can
// print is reading text, and the near misses are not.
#include "console/protocol.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <optional>
#include <random>
#include <string>

namespace pondus::console {
namespace {

std::string echo_digits(int32_t raw) {
  char text[16];
  std::snprintf(text, sizeof text, RAW_COUNT_FORMAT, static_cast<long>(raw));
  return text;
}

std::string reading_text(double units) {
  char text[32];
  std::snprintf(text, sizeof text, READING_FORMAT, units);
  return text;
}

TEST(ConsoleProtocol, RawCountsParseAsTheDriverPrintsThem) {
  struct Case {
    const char* text;
    std::optional<int32_t> raw;
  };
  const Case cases[] = {
      {"0", 0},
      {"7", 7},
      {"8388608", 8388608},
      {"16777215", RAW_COUNT_MAX},
      {"16777216", std::nullopt},   // one above the 24-bit range
      {"99999999", std::nullopt},   // eight digits, out of range
      {"123456789", std::nullopt},  // nine digits
      {"", std::nullopt},
      {"00", std::nullopt},  // a leading zero "%ld" never prints
      {"0123", std::nullopt},
      {"-1", std::nullopt},
      {"+1", std::nullopt},
      {" 1", std::nullopt},
      {"12a", std::nullopt},
      {"1.5", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(parse_raw_count(c.text), c.raw);
  }
}

TEST(ConsoleProtocol, EveryEchoTheDriverCanPrintParsesBackToItsCount) {
  // Every count up to 100000 (all digit counts up to six, every leading digit) and a stride
  // across the rest of the range, with its last values.
  auto check = [](int32_t raw) {
    const std::string digits = echo_digits(raw);
    ASSERT_EQ(parse_raw_count(digits), raw) << digits;
    ASSERT_LE(digits.size(), RAW_COUNT_DIGITS_MAX);
  };
  for (int32_t raw = 0; raw <= 100000; ++raw)
    check(raw);
  for (int32_t raw = 100000; raw <= RAW_COUNT_MAX; raw += 997)
    check(raw);
  for (int32_t raw = RAW_COUNT_MAX - 1000; raw <= RAW_COUNT_MAX; ++raw)
    check(raw);
}

TEST(ConsoleProtocol, ReadingTextIsWhatTheReadingFormatPrints) {
  struct Case {
    const char* text;
    size_t max_integer_digits;
    bool reading;
  };
  const Case cases[] = {
      {"0.00", 3, true},    {"-0.00", 3, true},    {"1.25", 3, true},    {"173.59", 3, true},
      {"-173.59", 3, true}, {"1234.00", 3, false}, {"1234.00", 4, true}, {"01.00", 3, false},
      {"00.00", 3, false},  {"1.0", 3, false},     {"1.000", 3, false},  {".50", 3, false},
      {"1.", 3, false},     {"1", 3, false},       {"-", 3, false},      {"", 3, false},
      {"--1.00", 3, false}, {"+1.00", 3, false},   {"1,00", 3, false},   {"1.0a", 3, false},
      {"1.00\n", 3, false}, {"-1-.00", 3, false},  {"1.-5", 3, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(is_reading_text(c.text, c.max_integer_digits), c.reading);
  }
}

TEST(ConsoleProtocol, EveryReadingTheApplicationCanPrintIsReadingText) {
  // The largest reading under the default scale is 16777215 / 96650 = 173.59: three integer
  // digits. Values are floats widened, as the application formats them.
  std::mt19937 rng(7);
  std::uniform_real_distribution<float> units(-173.59F, 173.59F);
  for (int i = 0; i < 20000; ++i) {
    const std::string text = reading_text(static_cast<double>(units(rng)));
    ASSERT_TRUE(is_reading_text(text, 3)) << text;
  }
  // Where the rounding carries into another digit, and the negative zero.
  for (const double v : {9.995, 99.995, -99.996, 0.004, -0.004, 173.585, -0.0}) {
    const std::string text = reading_text(static_cast<double>(static_cast<float>(v)));
    EXPECT_TRUE(is_reading_text(text, 3)) << text;
  }
  EXPECT_FALSE(is_reading_text(reading_text(999.996), 3)) << "rounds to four integer digits";
}

}  // namespace
}  // namespace pondus::console
