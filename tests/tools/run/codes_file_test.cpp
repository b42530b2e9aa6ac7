// Lists of conversion results: every accepted spelling with its 24-bit code, and every kind of
// bad line with the file name and the 1-based line number in the message.
#include "tools/run/codes_file.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include <unistd.h>

namespace pondus::tools {
namespace {

// Each text is parsed from memory, and both the returned error, empty on success, and the whole
// list of codes in order are compared. Negative decimals become 24-bit two's complement: -3 gives
// 0x1000000 - 3 = 0xFFFFFD, and -8388608 gives 0x800000.
TEST(CodesFile, AcceptedLinesGiveTheChipsCodes) {
  struct Case {
    std::string text;
    std::vector<uint32_t> codes;
  };
  const Case cases[] = {
      {"0\n", {0x000000}},
      {"8388607\n-8388608\n", {0x7FFFFF, 0x800000}},
      {"-1\n+1\n-0\n007\n", {0xFFFFFF, 0x000001, 0x000000, 0x000007}},
      {"0x0\n0XFFFFFF\n0xabcdef\n0x7fFfFf\n0x800000\n",
       {0, 0xFFFFFF, 0xABCDEF, 0x7FFFFF, 0x800000}},
      {"# header\n\n  12  \n\t-3\t# trailing\r\n0x10#tight\n#\n", {12, 0xFFFFFD, 0x10}},
      {"5", {5}},              // no final line end
      {"1\r\n2\r\n", {1, 2}},  // CRLF
      {"\n\n   \n42\n\n", {42}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // A fresh vector for each case keeps the codes of one case out of the next comparison.
    std::vector<uint32_t> codes;
    EXPECT_EQ(parse_codes(c.text, "t.codes", codes), "");
    EXPECT_EQ(codes, c.codes);
  }
}

// The allowed range depends on the spelling: 8388608 is refused as a decimal, while the same value
// written 0x800000 is accepted above. Hex digits are counted, not just valued, so 0x0000001 fails
// with seven digits although it equals 1. The 26-digit decimal must be reported as out of range,
// not wrapped into a valid code.
TEST(CodesFile, BadLinesNameFileAndLine) {
  struct Case {
    std::string text;
    std::string message;
  };
  const Case cases[] = {
      {"1\n2\n0x1000000\n", "t.codes:3: \"0x1000000\" is out of range (0x000000 to 0xFFFFFF)"},
      {"8388608\n", "t.codes:1: \"8388608\" is out of range (-8388608 to 8388607)"},
      {"# a\n-8388609\n", "t.codes:2: \"-8388609\" is out of range (-8388608 to 8388607)"},
      {"99999999999999999999999999\n",
       "t.codes:1: \"99999999999999999999999999\" is out of range (-8388608 to 8388607)"},
      {"0x0000001\n", "t.codes:1: \"0x0000001\" has more than 6 hex digits"},
      {"12abc\n",
       "t.codes:1: \"12abc\" is not a conversion result (a decimal -8388608 to 8388607 "
       "or hex 0x000000 to 0xFFFFFF)"},
  };
  for (const Case& c : cases) {
    std::vector<uint32_t> codes;
    EXPECT_EQ(parse_codes(c.text, "t.codes", codes), c.message);
  }

  // Lines that are no number at all: only the line number matters here.
  const std::pair<std::string, int> garbage[] = {
      {"+-5\n", 1},   {"1\n--5\n", 2}, {"0x\n", 1},    {"0xG\n", 1}, {"-0x5\n", 1},
      {"FF\n", 1},    {"1 2\n", 1},    {"1.5\n", 1},   {"+\n", 1},   {"1,\n", 1},
      {"x\n", 1},     {"1e3\n", 1},    {"0 x10\n", 1}, {"\v\n", 1},  {"3\n4\n\n5;\n", 4},
      {"0b101\n", 1}, {"١\n", 1},
  };
  for (const auto& [text, line] : garbage) {
    std::vector<uint32_t> codes;
    const std::string e = parse_codes(text, "t.codes", codes);
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    EXPECT_EQ(e.rfind("t.codes:" + std::to_string(line) + ": \"", 0), 0u) << text << " -> " << e;
    EXPECT_NE(e.find("is not a conversion result"), std::string::npos) << e;
  }
}

TEST(CodesFile, AHugeBadLineGivesAShortMessage) {
  // 5 MB of noise on line 2: the message names file and line and shows the start of the line.
  const std::string text = "0\n" + std::string(5'000'000, 'z') + "\n";
  std::vector<uint32_t> codes;
  const std::string e = parse_codes(text, "t.codes", codes);
  EXPECT_EQ(e.rfind("t.codes:2: \"zzzz", 0), 0u) << e.substr(0, 200);
  // The size is that of the line without its line end.
  EXPECT_NE(e.find("(5000000 bytes)"), std::string::npos) << e.substr(0, 200);
  EXPECT_LT(e.size(), 200u);
}

// No single line is at fault here, so the message carries the file name without a line number.
TEST(CodesFile, AListWithoutResultsIsAnError) {
  for (const std::string text : {"", "\n", "# only a comment\n\n", "  \t\r\n"}) {
    std::vector<uint32_t> codes;
    EXPECT_EQ(parse_codes(text, "t.codes", codes), "t.codes: no conversion results") << text;
  }
}

TEST(CodesFile, UnprintableBytesAreShownEscaped) {
  std::vector<uint32_t> codes;
  // The explicit length 3 covers the digit, the control byte and the line end; the message shows
  // that byte as the four characters \x01.
  EXPECT_EQ(parse_codes(std::string("1\x01\n", 3), "t.codes", codes),
            "t.codes:1: \"1\\x01\" is not a conversion result (a decimal -8388608 to 8388607 or "
            "hex 0x000000 to 0xFFFFFF)");
}

TEST(CodesFile, LoadsFromDiskAndReportsUnreadableFiles) {
  // The process id keeps test processes running at the same time out of each other's directory.
  const auto dir =
      std::filesystem::temp_directory_path() / ("pondus_codes_test_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const std::string good = (dir / "good.codes").string();
  // The temporary stream is destroyed at the end of this statement, which flushes and closes the
  // file before it is loaded.
  std::ofstream(good) << "# zero, full scale\n0\n0x7FFFFF\n-8388608\n";

  std::vector<uint32_t> codes;
  EXPECT_EQ(load_codes_file(good, codes), "");
  EXPECT_EQ(codes, (std::vector<uint32_t>{0, 0x7FFFFF, 0x800000}));

  const std::string missing = (dir / "nope.codes").string();
  EXPECT_EQ(load_codes_file(missing, codes),
            "cannot read " + missing + ": No such file or directory");
  // The checks above are EXPECT, not ASSERT, so a failed one still reaches this removal.
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace pondus::tools
