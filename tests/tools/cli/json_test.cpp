// The report writer: escaping, number forms, key order and nesting.
#include "tools/cli/json.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace pondus::tools {
namespace {

TEST(Json, StringsAreEscaped) {
  // The expected texts are mostly raw strings, where \n is a backslash and an n. The entry with a
  // NUL gives its length, 3, since a plain C string would end after the "a".
  const std::pair<std::string, std::string> cases[] = {
      {"", R"("")"},
      {"plain text", R"("plain text")"},
      {"say \"hi\"", R"("say \"hi\"")"},
      {"C:\\dir\\", R"("C:\\dir\\")"},
      {"\n\r\t\b\f", R"("\n\r\t\b\f")"},
      {"Reading: 1.25\n\r", R"("Reading: 1.25\n\r")"},
      {std::string("a\0b", 3), R"("a\u0000b")"},
      {"\x01\x1f\x7f", "\"\\u0001\\u001F\x7f\""},  // DEL is not a control character in JSON
      {"caf\xc3\xa9 /", "\"caf\xc3\xa9 /\""},      // UTF-8 and '/' pass through
  };
  for (const auto& [in, out] : cases)
    EXPECT_EQ(Json::quote(in), out);
}

TEST(Json, NumbersAreExactOrShortestRoundTrip) {
  // A fresh writer for each value, which stands alone as the whole document; `auto` hands value()
  // the argument's own type.
  auto one = [](auto v) {
    Json j;
    j.value(v);
    return j.str();
  };
  EXPECT_EQ(one(0), "0");
  EXPECT_EQ(one(-42), "-42");
  EXPECT_EQ(one(std::numeric_limits<int64_t>::min()), "-9223372036854775808");
  // 2^64 - 1 has no exact double, so a writer that went through one would get the last digits
  // wrong.
  EXPECT_EQ(one(std::numeric_limits<uint64_t>::max()), "18446744073709551615");
  // uint8_t is a character type on the usual platforms, and must still come out as a number.
  EXPECT_EQ(one(uint8_t{200}), "200");
  EXPECT_EQ(one(true), "true");
  EXPECT_EQ(one(false), "false");
  EXPECT_EQ(one(1.5), "1.5");
  EXPECT_EQ(one(0.1), "0.1");
  EXPECT_EQ(one(-96650.0), "-96650");
  EXPECT_EQ(one(1e-7), "1e-07");
  // Compares the number read back, not the digits: what counts is that no precision is lost.
  EXPECT_EQ(std::stod(one(2.0 / 3.0)), 2.0 / 3.0);
  // JSON has no form for NaN or the infinities.
  EXPECT_EQ(one(std::nan("")), "null");
  EXPECT_EQ(one(std::numeric_limits<double>::infinity()), "null");
  EXPECT_EQ(one(-std::numeric_limits<double>::infinity()), "null");
}

// "zeta" before "alpha" would show up a writer that sorts its keys. The empty object and list must
// stay on one line, while filled ones indent by two spaces a level.
TEST(Json, ObjectsKeepKeyOrderAndNest) {
  Json j;
  j.begin_object()
      .field("zeta", 1)
      .field("alpha", "a\"b")
      .key("timing")
      .begin_object()
      .field("violations", uint64_t{0})
      .key("first_violations")
      .begin_array()
      .value("T3 max at 12 ns")
      .value(2.5)
      .null()
      .end_array()
      .key("empty")
      .begin_object()
      .end_object()
      .end_object()
      .key("list")
      .begin_array()
      .end_array()
      .field("last", false)
      .end_object();
  EXPECT_EQ(j.str(),
            "{\n"
            "  \"zeta\": 1,\n"
            "  \"alpha\": \"a\\\"b\",\n"
            "  \"timing\": {\n"
            "    \"violations\": 0,\n"
            "    \"first_violations\": [\n"
            "      \"T3 max at 12 ns\",\n"
            "      2.5,\n"
            "      null\n"
            "    ],\n"
            "    \"empty\": {}\n"
            "  },\n"
            "  \"list\": [],\n"
            "  \"last\": false\n"
            "}");
}

// A line break left raw inside a key would make the document invalid JSON.
TEST(Json, KeysAreEscapedToo) {
  Json j;
  j.begin_object().field("a\nb", 1).end_object();
  EXPECT_EQ(j.str(), "{\n  \"a\\nb\": 1\n}");
}

}  // namespace
}  // namespace pondus::tools
