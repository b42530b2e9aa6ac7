// Streams in, records out: start-up, readings, notices, splits and malformed input.
#include "tools/pondus-log/console_log.h"

#include <gtest/gtest.h>

#include <optional>
#include <random>
#include <regex>

#include "tests/tools/pondus-log/firmware_stream.h"

namespace {

using firmware::line;
using firmware::NOTICE;
using firmware::startup;
using pondus::log::decode;
using pondus::log::Kind;
using pondus::log::Record;

// One expected record: "byte,kind,rearm_raw,raw,reading,offset_min,offset_max" ('*' in a field
// skips it) and a text its note must contain.
struct Row {
  std::string fields;
  std::string note = {};
};

struct Case {
  std::string name;
  std::string stream;
  std::vector<Row> rows;
  std::optional<int32_t> true_offset = {};  // must lie within every reading's offset range
};

std::vector<std::string> split_csv_fields(const std::string& text, size_t count) {
  std::vector<std::string> fields;
  size_t start = 0;
  while (fields.size() + 1 < count) {
    const size_t comma = text.find(',', start);
    fields.push_back(text.substr(start, comma - start));
    start = comma + 1;
  }
  fields.push_back(text.substr(start));
  return fields;
}

void expect_rows(const Case& c) {
  const std::vector<Record> records = decode(c.stream);
  ASSERT_EQ(records.size(), c.rows.size()) << c.name;
  for (size_t i = 0; i < records.size(); ++i) {
    const std::string csv = pondus::log::csv_row(records[i]);
    // Drop received_s and the note.
    const auto got = split_csv_fields(csv, 9);
    const auto want = split_csv_fields(c.rows[i].fields, 7);
    for (size_t f = 0; f < 7; ++f) {
      if (want[f] != "*") {
        EXPECT_EQ(got[f + 1], want[f]) << c.name << " row " << i << ": " << csv;
      }
    }
    EXPECT_NE(records[i].note.find(c.rows[i].note), std::string::npos)
        << c.name << " row " << i << ": " << records[i].note;
    if (c.true_offset && records[i].offset_min) {
      EXPECT_LE(*records[i].offset_min, *c.true_offset) << c.name << " row " << i;
      EXPECT_GE(*records[i].offset_max, *c.true_offset) << c.name << " row " << i;
    }
  }
}

std::string at(size_t byte, const std::string& rest) {
  return std::to_string(byte) + "," + rest;
}

std::vector<Case> cases() {
  std::vector<Case> all;

  {  // Start-up, then readings. The arming echo is far off: were it part of the tare, every
     // reading would be off. The ten tare echoes average to 8388604.5, floored.
    Case c{"startup_then_readings",
           startup(9000000, {8388600, 8388601, 8388602, 8388603, 8388604, 8388605, 8388606, 8388607,
                             8388608, 8388609}),
           {}};
    for (size_t i = 0; i < 11; ++i) {
      c.rows.push_back(
          {at(14 * i, "startup_echo,," + std::to_string(i == 0 ? 9000000 : 8388599 + i) + ",,,"),
           "start-up echo " + std::to_string(i + 1)});
    }
    const int32_t offset = 8388604;
    size_t byte = c.stream.size();
    const std::pair<int32_t, const char*> readings[] = {{offset, "-0.00"},
                                                        {offset - 96650, "1.00"},
                                                        {offset + 96650, "-1.00"},
                                                        {offset - 484, "0.01"},
                                                        {offset + 483, "-0.00"}};
    for (const auto& [raw, text] : readings) {
      const std::string l = line(8388610, raw, offset);
      c.stream += l;
      c.rows.push_back(
          {at(byte, "reading,8388610," + std::to_string(raw) + "," + text + ",8388604,8388604")});
      byte += l.size();
    }
    c.rows[11].note = "tare offset 8388604 from the start-up echoes";
    all.push_back(c);
  }

  {  // The example line: offset 8388608, both conversions 8388608: 44 bytes, -0.00.
    Case c{"example_line_is_44_bytes", startup(8388608, 8388608), {}};
    const size_t first = c.stream.size();
    c.stream += line(8388608, 8388608, 8388608) + line(8388608, 8388608, 8388608);
    for (size_t i = 0; i < 11; ++i)
      c.rows.push_back({"*,startup_echo,,8388608,,,"});
    c.rows.push_back({at(first, "reading,8388608,8388608,-0.00,8388608,8388608")});
    c.rows.push_back({at(first + 44, "reading,8388608,8388608,-0.00,8388608,8388608")});
    all.push_back(c);
  }

  // "Count: 23557254.46": a known offset decides the split either way.
  for (const auto& [offset, raw, text] :
       {std::tuple{2786784, 2355725, "4.46"}, std::tuple{5499131, 235572, "54.46"}}) {
    Case c{"known_offset_splits_" + std::string(text), startup(offset, offset), {}};
    c.stream += line(7, raw, offset);
    EXPECT_NE(c.stream.find("Count: 23557254.46\n\r"), std::string::npos);
    for (size_t i = 0; i < 11; ++i)
      c.rows.push_back({"*,startup_echo,,*,,,"});
    const std::string o = std::to_string(offset);
    c.rows.push_back({"*,reading,7," + std::to_string(raw) + "," + text + "," + o + "," + o});
    all.push_back(c);
  }

  // Without a start-up, the line alone cannot tell the two apart.
  all.push_back(Case{"unknown_offset_leaves_the_split_open",
                     "Count: 7Reading: Count: 23557254.46\n\r",
                     {{"0,reading,7,,,*,*",
                       "ambiguous split: raw 2355725 reading 4.46 or raw 235572 reading 54.46"}}});

  {  // Even a known offset can allow two splits: 1073784 and 110.36, or 10737841 and 10.36.
    Case c{"known_offset_still_ambiguous", startup(11739596, 11739596), {}};
    c.stream += line(11739590, 1073784, 11739596);
    EXPECT_NE(c.stream.find("Count: 1073784110.36\n\r"), std::string::npos);
    for (size_t i = 0; i < 11; ++i)
      c.rows.push_back({"*,startup_echo,,*,,,"});
    c.rows.push_back({"*,reading,11739590,,,11739596,11739596",
                      "raw 10737841 reading 10.36 or raw 1073784 reading 110.36"});
    all.push_back(c);
  }

  {  // Joined midway: the cut-off start is malformed; the first full line is ambiguous alone,
     // and the next (a negative reading, split by its sign) settles it.
    const int32_t offset = 2786784;
    const std::string cut = "8608Reading: Count: 8388608-0.00\n\r";
    Case c{"joined_midway_lines_agree_on_the_offset",
           cut + line(2786000, 2355725, offset) + line(2786001, 2886784, offset) +
               line(2786002, 2700000, offset),
           {{"0,malformed,,,,,", "unexpected byte '8' at byte 0"},
            {at(cut.size(), "reading,2786000,2355725,4.46,*,*"),
             "joined midway, no start-up seen: tare offset inferred from the readings; tare "
             "offset inferred from 2 lines"},
            {"*,reading,2786001,2886784,-1.03,*,*", "tare offset inferred from 2 lines"},
            {"*,reading,2786002,2700000,0.90,*,*", "tare offset inferred from 3 lines"}},
           offset};
    all.push_back(c);
  }

  {  // A notice where the ready wait is: between start-up echoes (the start-up still counts)
     // and between "Reading: " and the reading's echo (the line still holds together).
    std::string s = startup(8388608, 8388608);
    s.insert(3 * 14, NOTICE);
    const size_t line_begin = s.size();
    s += "Count: 8388600Reading: " + NOTICE + "Count: 8388608-0.00\n\r";
    Case c{"notice_between_echoes_and_inside_a_line", s, {}};
    for (size_t i = 0; i < 3; ++i)
      c.rows.push_back({"*,startup_echo,,8388608,,,"});
    c.rows.push_back({at(42, "notice,,,,,"), "HX711 not responding"});
    for (size_t i = 3; i < 11; ++i)
      c.rows.push_back({"*,startup_echo,,8388608,,,"});
    c.rows.push_back({at(line_begin + 23, "notice,,,,,"), "HX711 not responding"});
    c.rows.push_back(
        {at(line_begin, "reading,8388600,8388608,-0.00,8388608,8388608"), "from the start-up"});
    all.push_back(c);
  }

  {  // A line that breaks off after a notice inside it: the notice's bytes are the notice's
     // only, the line's head before it is one fragment and what follows the notice another; at
     // the end of the input too.
    const int32_t offset = 8388608;
    std::string s = startup(offset, offset) + line(8388608, 8388608, offset);
    const size_t broken = s.size();
    s +=
        "Count: 8388600Reading: " + NOTICE + NOTICE + "Count: 83x" + line(8388608, 8388608, offset);
    const size_t cut = s.size();
    s += "Count: 8388600Reading: " + NOTICE;
    Case c{"line_broken_off_after_its_notice", s, {}};
    for (size_t i = 0; i < 11; ++i)
      c.rows.push_back({"*,startup_echo,,*,,,"});
    c.rows.push_back({"*,reading,8388608,8388608,-0.00,8388608,8388608"});
    c.rows.push_back({at(broken + 23, "notice,,,,,"), "HX711 not responding"});
    c.rows.push_back({at(broken + 47, "notice,,,,,"), "HX711 not responding"});
    c.rows.push_back({at(broken, "malformed,,,,,"), "\"Count: 8388600Reading: \""});
    c.rows.push_back({at(broken + 71, "malformed,,,,,"), "unexpected byte 'x' in the reading"});
    c.rows.push_back({"*,reading,8388608,8388608,-0.00,8388608,8388608"});
    c.rows.push_back({at(cut + 23, "notice,,,,,"), "HX711 not responding"});
    c.rows.push_back({at(cut, "malformed,,,,,"), "\"Count: 8388600Reading: \""});
    all.push_back(c);
  }

  {  // Malformed pieces, each reported from its first byte and skipped; the good line after
     // each one comes through whole.
    const int32_t offset = 8388608;
    const std::string good = line(8388608, 8388608 - 96650, offset);  // 1.00
    const std::string bad[] = {
        std::string("\x00\xff garbage", 10),
        "Count: 83x8608Reading: Count: 8388608-0.00\n\r",   // bad digit in the echo
        "Count: 0123Reading: Count: 8388608-0.00\n\r",      // leading zero
        "Count: 16777216Reading: Count: 8388608-0.00\n\r",  // above 16777215
        "Count: 8388608Reading: Count: 8388608-0.0\n\r",    // one decimal
        "Count: 8388608Reading: Count: 8388608-0.00\n",     // no carriage return
        "Count: 8388608Reading: Count: 838860-0.00\n\r",    // a digit lost: fits no split
        "Count: 8388608Reading: Cou",                       // cut off
    };
    Case c{"malformed_pieces_with_their_offsets", startup(offset, offset), {}};
    for (size_t i = 0; i < 11; ++i)
      c.rows.push_back({"*,startup_echo,,*,,,"});
    // Right after an echo, a stray byte would make the echo itself malformed: start on a line.
    c.rows.push_back({at(c.stream.size(), "reading,8388608,8291958,1.00,8388608,8388608")});
    c.stream += good;
    const std::string why[] = {"unexpected byte 0x00",
                               "unexpected byte 'x'",
                               "leading zero",
                               "above 16777215",
                               "\"8388608-0.0\" is no raw count and reading",
                               "unexpected byte 'C' after the line feed",
                               "no split of \"838860-0.00\" gives its reading",
                               "unexpected byte 'C' in \"Cou...\""};
    for (size_t i = 0; i < std::size(bad); ++i) {
      c.rows.push_back({at(c.stream.size(), "malformed,,,,,"), why[i]});
      c.stream += bad[i];
      c.rows.push_back({at(c.stream.size(), "reading,8388608,8291958,1.00,8388608,8388608")});
      c.stream += good;
    }
    c.stream += "Count: 12";  // at the end: truncated
    c.rows.push_back({at(c.stream.size() - 9, "malformed,,,,,"), "truncated at the end"});
    all.push_back(c);
  }

  {  // A restart: the line it cut off is malformed, the new start-up brings a new offset.
    Case c{"restart_brings_a_new_offset",
           startup(1, 5000000) + line(2, 5000000, 5000000) + "Count: 3Reading: Co" +
               startup(4, 6000000) + line(5, 5903350, 6000000),
           {}};
    for (size_t i = 0; i < 11; ++i)
      c.rows.push_back({"*,startup_echo,,*,,,"});
    c.rows.push_back({"*,reading,2,5000000,-0.00,5000000,5000000"});
    c.rows.push_back({"*,malformed,,,,,", "\"Count: 3Reading: Co\""});
    for (size_t i = 0; i < 11; ++i)
      c.rows.push_back({"*,startup_echo,,*,,,"});
    c.rows.push_back({"*,reading,5,5903350,1.00,6000000,6000000", "tare offset 6000000"});
    all.push_back(c);
  }

  {  // Joined during the start-up: too few echoes to know the tare.
    Case c{"startup_cut_short", "Count: 5Count: 5Count: 5" + line(5, 5, 5), {}};
    for (size_t i = 0; i < 3; ++i)
      c.rows.push_back({"*,startup_echo,,5,,,"});
    c.rows.push_back({"*,reading,5,5,-0.00,*,*", "start-up incomplete (3 echoes, 11 expected)"});
    all.push_back(c);
  }
  return all;
}

TEST(ConsoleLog, StreamsBecomeRecords) {
  for (const Case& c : cases()) {
    SCOPED_TRACE(c.name);
    expect_rows(c);
  }
}

TEST(ConsoleLog, BytesFedOneByOneGiveTheSameRecords) {
  for (const Case& c : cases()) {
    pondus::log::ConsoleLog log;
    std::vector<Record> records;
    for (char byte : c.stream) {
      log.feed(std::string_view(&byte, 1), 0.0);
      for (Record& r : log.take())
        records.push_back(std::move(r));
    }
    log.finish(0.0);
    for (Record& r : log.take())
      records.push_back(std::move(r));
    std::string whole;
    std::string bytewise;
    for (const Record& r : decode(c.stream))
      whole += pondus::log::csv_row(r);
    for (const Record& r : records)
      bytewise += pondus::log::csv_row(r);
    EXPECT_EQ(bytewise, whole) << c.name;
  }
}

// Every "\n\r" of `stream` as `pair`.
std::string with_line_ends(const std::string& stream, const std::string& pair) {
  std::string out;
  for (size_t i = 0; i < stream.size(); ++i) {
    if (stream.compare(i, 2, "\n\r") == 0) {
      out += pair;
      ++i;
    } else {
      out += stream[i];
    }
  }
  return out;
}

// A capture whose line ends were translated gives no reading: the reader says what stood in
// their place. The firmware's own stream and noise with stray CR and LF bytes say nothing.
TEST(ConsoleLog, ATranslatedCaptureIsNamedNotJustLostToMalformedPieces) {
  std::string stream = startup(8388610, 8388608);
  for (int i = 0; i < 8; ++i)
    stream += line(8388600, 8388608 - 9665 * i, 8388608);
  stream += NOTICE;
  for (int i = 0; i < 3; ++i)
    stream += line(8388600, 8388608, 8388608);
  struct Case {
    const char* name;
    std::string pair;
    const char* says;
  };
  const Case cases[] = {{"swapped", "\r\n", "arrived as CR LF: CR and LF swapped"},
                        {"LF only", "\n", "arrived as LF alone: every CR dropped"},
                        {"CR only", "\r", "arrived as CR alone"},
                        {"CR CR LF", "\r\r\n", "arrived as CR CR LF"},
                        {"LF as CR LF", "\r\n\r", "arrived as CR LF CR"}};
  for (const Case& c : cases) {
    pondus::log::ConsoleLog log;
    log.feed(with_line_ends(stream, c.pair), 0.0);
    log.finish(0.0);
    size_t readings = 0;
    for (const Record& r : log.take())
      readings += r.kind == Kind::Reading ? 1 : 0;
    EXPECT_EQ(readings, 0u) << c.name;
    const std::string d = log.line_end_diagnosis();
    EXPECT_NE(d.find("translated on the way: 12 of 12 runs of CR and LF " + std::string(c.says)),
              std::string::npos)
        << c.name << ": " << d;
  }

  pondus::log::ConsoleLog clean;
  clean.feed(stream, 0.0);
  clean.finish(0.0);
  EXPECT_EQ(clean.line_end_diagnosis(), "");
  std::mt19937 rng(4);
  std::uniform_int_distribution<int> byte(0, 255);
  for (int trial = 0; trial < 20; ++trial) {
    std::string noise;
    for (int i = 0; i < 20000; ++i)
      noise += static_cast<char>(byte(rng));
    pondus::log::ConsoleLog garbled;
    garbled.feed(noise, 0.0);
    garbled.finish(0.0);
    EXPECT_EQ(garbled.line_end_diagnosis(), "") << "noise, trial " << trial;
  }
}

// Candidates named in an ambiguous note.
std::vector<std::pair<int32_t, std::string>> candidates_in(const std::string& note) {
  std::vector<std::pair<int32_t, std::string>> out;
  static const std::regex candidate("raw (\\d+) reading (-?\\d+\\.\\d\\d)");
  for (auto it = std::sregex_iterator(note.begin(), note.end(), candidate);
       it != std::sregex_iterator(); ++it) {
    out.emplace_back(std::stoi((*it)[1]), (*it)[2]);
  }
  return out;
}

// A start-up and one line per random (offset, raw) pair, as the firmware prints them: every
// line parses back to its raw count and reading, or is reported ambiguous with the true split
// among candidates that all print the same line under that offset.
TEST(ConsoleLog, RandomLinesParseBackToTheirRawCountAndReading) {
  std::mt19937 rng(7);
  std::uniform_int_distribution<int32_t> count(0, pondus::log::RAW_COUNT_MAX);
  std::uniform_int_distribution<int32_t> load(-200000, 2000000);
  struct Truth {
    int32_t offset, raw;
    std::string reading;
  };
  std::vector<Truth> truths;
  std::string stream;
  for (int i = 0; i < 3000; ++i) {
    const int32_t offset = count(rng);
    const int32_t raw =
        i % 2 ? count(rng) : std::clamp(offset - load(rng), 0, pondus::log::RAW_COUNT_MAX);
    truths.push_back({offset, raw, firmware::reading(raw, offset)});
    stream += startup(count(rng), offset) + line(count(rng), raw, offset);
  }
  size_t n = 0;
  for (const Record& r : decode(stream)) {
    if (r.kind == Kind::StartupEcho) continue;
    ASSERT_EQ(r.kind, Kind::Reading) << r.note;
    ASSERT_LT(n, truths.size());
    const Truth& t = truths[n++];
    if (r.raw) {
      EXPECT_EQ(*r.raw, t.raw);
      EXPECT_EQ(r.reading, t.reading);
    } else {
      const auto named = candidates_in(r.note);
      EXPECT_GE(named.size(), 2U) << r.note;
      EXPECT_NE(std::find(named.begin(), named.end(), std::pair{t.raw, t.reading}), named.end())
          << r.note;
      for (const auto& [raw, text] : named) {
        EXPECT_EQ(firmware::reading(raw, t.offset), text) << r.note;
        EXPECT_EQ(std::to_string(raw) + text, std::to_string(t.raw) + t.reading) << r.note;
      }
    }
  }
  EXPECT_EQ(n, truths.size());
}

// Joined midway into a run of varying loads: the lines settle the offset among themselves and
// every split comes out right.
TEST(ConsoleLog, JoinedMidwayRandomLoadsAllSplitRight) {
  std::mt19937 rng(11);
  std::uniform_int_distribution<int32_t> load(0, 5000000);
  const int32_t offset = 8123456;
  std::vector<int32_t> raws;
  std::string stream = "3Reading: Count: 1-1.00\n\r";
  for (int i = 0; i < 200; ++i) {
    raws.push_back(offset - load(rng));
    stream += line(offset, raws.back(), offset);
  }
  const auto records = decode(stream);
  ASSERT_EQ(records.size(), raws.size() + 1);
  EXPECT_EQ(records[0].kind, Kind::Malformed);
  for (size_t i = 0; i < raws.size(); ++i) {
    const Record& r = records[i + 1];
    ASSERT_TRUE(r.raw) << i << ": " << r.note;
    EXPECT_EQ(*r.raw, raws[i]);
    EXPECT_EQ(r.reading, firmware::reading(raws[i], offset));
    EXPECT_LE(*r.offset_min, offset);
    EXPECT_GE(*r.offset_max, offset);
  }
}

// 10 MB of noise, as from a port at the wrong baud rate, then a good line: the noise comes out
// while it arrives, in fragments of at most MALFORMED_PIECE_LIMIT bytes that cover it whole and
// have short notes, and the line after it is still found.
TEST(ConsoleLog, NoiseIsReportedAsItArrivesInBoundedFragments) {
  std::mt19937 rng(5);
  std::uniform_int_distribution<int> byte(0, 255);
  constexpr size_t NOISE = 10'000'000;
  constexpr size_t CHUNK = 4096;
  pondus::log::ConsoleLog log;
  std::vector<Record> records;
  size_t fed = 0;
  size_t first_out_at = 0;
  std::string chunk(CHUNK, '\0');
  while (fed < NOISE) {
    for (char& c : chunk) {
      c = static_cast<char>(byte(rng));
      if (c == 'C' || c == '\n') c = '~';  // no label can start: noise from end to end
    }
    log.feed(chunk, 0.0);
    fed += CHUNK;
    for (Record& r : log.take()) {
      if (first_out_at == 0) first_out_at = fed;
      records.push_back(std::move(r));
    }
  }
  const std::string good = startup(8388608, 8388608) + line(8388600, 8388608, 8388608);
  log.feed(good, 0.0);
  log.finish(0.0);
  for (Record& r : log.take())
    records.push_back(std::move(r));

  EXPECT_GT(first_out_at, 0u);
  EXPECT_LE(first_out_at, 4 * pondus::log::MALFORMED_PIECE_LIMIT);
  uint64_t next = 0;  // the fragments tile the noise
  size_t malformed = 0;
  for (const Record& r : records) {
    if (r.kind != Kind::Malformed) break;
    ++malformed;
    EXPECT_EQ(r.byte, next);
    next += pondus::log::MALFORMED_PIECE_LIMIT;
    EXPECT_LT(r.note.size(), 400u);
  }
  EXPECT_EQ(malformed,
            (NOISE + pondus::log::MALFORMED_PIECE_LIMIT - 1) / pondus::log::MALFORMED_PIECE_LIMIT);
  ASSERT_FALSE(records.empty());
  EXPECT_EQ(records.back().kind, Kind::Reading);
  EXPECT_EQ(records.back().reading, "-0.00");
}

}  // namespace
