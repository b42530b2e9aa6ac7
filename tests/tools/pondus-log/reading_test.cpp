// The reading arithmetic run backwards: offset ranges and the splits of a run of digits.
#include "tools/pondus-log/reading.h"

#include <gtest/gtest.h>

#include <random>

#include "tests/tools/pondus-log/firmware_stream.h"
#include "tools/pondus-log/console_log.h"

namespace {

using pondus::log::offsets_for;
using pondus::log::RAW_COUNT_MAX;
using pondus::log::splits_of;

// The range is exactly the offsets that print `text`: both ends do, their outer neighbours don't
// (the printed reading never decreases as the offset grows, so the inside follows).
void expect_exact_range(int32_t raw, const std::string& text) {
  const auto range = offsets_for(raw, text);
  ASSERT_TRUE(range) << raw << " " << text;
  EXPECT_EQ(firmware::reading(raw, range->lo), text);
  EXPECT_EQ(firmware::reading(raw, range->hi), text);
  if (range->lo > 0) {
    EXPECT_NE(firmware::reading(raw, range->lo - 1), text);
  }
  if (range->hi < RAW_COUNT_MAX) {
    EXPECT_NE(firmware::reading(raw, range->hi + 1), text);
  }
}

TEST(OffsetsFor, ZeroReadingsKeepTheirSign) {
  // Up to 483 counts above the offset print -0.00 (negative zero included), up to 483 below
  // print 0.00; 484 away is the first hundredth.
  struct Case {
    const char* text;
    int32_t lo, hi;
  };
  const int32_t raw = 8388608;
  const Case cases[] = {
      {"-0.00", raw - 483, raw},
      {"0.00", raw + 1, raw + 483},
  };
  for (const Case& c : cases) {
    const auto range = offsets_for(raw, c.text);
    ASSERT_TRUE(range) << c.text;
    EXPECT_EQ(range->lo, c.lo) << c.text;
    EXPECT_EQ(range->hi, c.hi) << c.text;
  }
  EXPECT_EQ(offsets_for(raw, "-0.01")->hi, raw - 484);
  EXPECT_EQ(offsets_for(raw, "0.01")->lo, raw + 484);
}

TEST(OffsetsFor, RangesAreExactAndClippedToTheCountRange) {
  struct Case {
    int32_t raw;
    const char* text;
  };
  const Case cases[] = {
      {8388608, "1.00"},  {8388608, "-1.00"},  {0, "173.59"},     {16777215, "-173.59"},
      {0, "0.00"},        {16777215, "-0.00"}, {12345, "0.12"},   {12345, "0.13"},
      {5000000, "37.38"}, {9999999, "-37.37"}, {2355725, "4.46"}, {235572, "54.46"},
  };
  for (const Case& c : cases)
    expect_exact_range(c.raw, c.text);
  // No offset in range reaches these.
  EXPECT_FALSE(offsets_for(16777215, "54.46"));
  EXPECT_FALSE(offsets_for(0, "-0.01"));
  EXPECT_FALSE(offsets_for(23557, "254.46"));
  EXPECT_FALSE(offsets_for(100, "1.0"));
}

TEST(OffsetsFor, RandomPairsGiveExactRangesHoldingTheirOffset) {
  std::mt19937 rng(20240511);
  std::uniform_int_distribution<int32_t> count(0, RAW_COUNT_MAX);
  std::uniform_int_distribution<int32_t> near(-3000, 3000);
  for (int i = 0; i < 2000; ++i) {
    const int32_t offset = count(rng);
    const int32_t raw = i % 2 ? count(rng) : std::clamp(offset + near(rng), 0, RAW_COUNT_MAX);
    const std::string text = firmware::reading(raw, offset);
    const auto range = offsets_for(raw, text);
    ASSERT_TRUE(range) << raw << " " << offset;
    EXPECT_LE(range->lo, offset);
    EXPECT_GE(range->hi, offset);
    if (i % 50 == 0) expect_exact_range(raw, text);
  }
}

// An image built with another scale (PONDUS_SCALE): positive ones reverse the order of the
// readings in the offset, small ones make readings of more than three integer digits.
TEST(OtherScales, EveryPrintedReadingSplitsBackUnderItsScale) {
  struct Case {
    float scale;
    size_t integer_digits;
  };
  const Case cases[] = {{-96650.0F, 3}, {-80000.0F, 3}, {123456.5F, 3},
                        {-2000.0F, 4},  {1.5F, 8},      {16777.0F, 4}};
  std::mt19937 rng(7);
  std::uniform_int_distribution<int32_t> count(0, RAW_COUNT_MAX);
  for (const Case& c : cases) {
    EXPECT_EQ(pondus::log::reading_integer_digits(c.scale), c.integer_digits) << c.scale;
    for (int i = 0; i < 300; ++i) {
      const int32_t offset = count(rng);
      const int32_t raw = i == 0 ? RAW_COUNT_MAX : i == 1 ? 0 : count(rng);
      const int32_t tare = i == 0 ? 0 : i == 1 ? RAW_COUNT_MAX : offset;
      const std::string text = firmware::reading(raw, tare, c.scale);
      const auto range = offsets_for(raw, text, c.scale);
      ASSERT_TRUE(range) << c.scale << ": " << raw << " " << tare << " " << text;
      EXPECT_LE(range->lo, tare);
      EXPECT_GE(range->hi, tare);
      EXPECT_EQ(firmware::reading(raw, range->lo, c.scale), text);
      EXPECT_EQ(firmware::reading(raw, range->hi, c.scale), text);
      if (range->lo > 0) {
        EXPECT_NE(firmware::reading(raw, range->lo - 1, c.scale), text);
      }
      if (range->hi < RAW_COUNT_MAX) {
        EXPECT_NE(firmware::reading(raw, range->hi + 1, c.scale), text);
      }
      bool found = false;
      for (const auto& s : splits_of(std::to_string(raw) + text, c.scale))
        found = found || (s.raw == raw && s.reading == text);
      EXPECT_TRUE(found) << c.scale << ": " << raw << text;
    }
  }
}

TEST(OtherScales, AStreamDecodesUnderTheScaleOfItsImage) {
  // Readings of 5 integer digits with the tare at the top: the default scale allows none.
  constexpr float scale = 150.0F;
  const int32_t offset = 8388608;
  std::string stream = firmware::startup(offset, offset);
  for (int32_t raw : {offset, 5000000, 200, 8388000})
    stream += firmware::line(raw, raw, offset, scale);
  const auto records = pondus::log::decode(stream, scale);
  std::vector<std::string> readings;
  for (const auto& r : records) {
    EXPECT_NE(r.kind, pondus::log::Kind::Malformed) << r.note;
    if (r.kind == pondus::log::Kind::Reading) readings.push_back(r.reading);
  }
  EXPECT_EQ(readings,
            (std::vector<std::string>{
                firmware::reading(offset, offset, scale), firmware::reading(5000000, offset, scale),
                firmware::reading(200, offset, scale), firmware::reading(8388000, offset, scale)}));
  // The same stream read with the default scale fits nowhere.
  bool malformed = false;
  for (const auto& r : pondus::log::decode(stream))
    malformed = malformed || r.kind == pondus::log::Kind::Malformed;
  EXPECT_TRUE(malformed);
}

TEST(SplitsOf, OnlyValidEchoesAndReadingsTheArithmeticAllows) {
  struct Case {
    const char* run;
    std::vector<std::pair<int32_t, std::string>> splits;
  };
  const Case cases[] = {
      // 23557 and 254.46 cannot be: no reading exceeds 173.59.
      {"23557254.46", {{2355725, "4.46"}, {235572, "54.46"}}},
      {"8388608-86.79", {{8388608, "-86.79"}}},
      {"0-0.00", {{0, "-0.00"}}},
      // "00.00" has a leading zero; only 0 and 0.00 remain.
      {"00.00", {{0, "0.00"}}},
      // 012 and 01 are no echoes.
      {"0123.45", {{0, "123.45"}}},
      {"12300.46", {{1230, "0.46"}}},
      // 16777215 with a positive reading needs an offset beyond the count range.
      {"1677721554.46", {}},
      // Raw count above 16777215.
      {"16777216-0.00", {}},
      {"123", {}},
      {"1.2.34", {}},
      {"5-", {}},
      {"-1.00", {}},
  };
  for (const Case& c : cases) {
    std::vector<std::pair<int32_t, std::string>> got;
    for (const auto& s : splits_of(c.run))
      got.emplace_back(s.raw, s.reading);
    EXPECT_EQ(got, c.splits) << c.run;
  }
}

}  // namespace
