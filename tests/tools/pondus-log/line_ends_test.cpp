// Line ends translated on the way to the capture: the form recognised and the firmware's bytes
// given back, whole or fed in pieces, and what is left alone.
#include "tools/pondus-log/line_ends.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/tools/pondus-log/firmware_stream.h"
#include "tools/pondus-log/console_log.h"

namespace {

using pondus::log::LineEndRestorer;
using pondus::log::restore_line_ends;

constexpr int32_t ZERO = 8388608;

// Start-up, lines, a notice inside a line's ready wait and one after a line: every place the
// firmware puts its pair, once and twice in a row.
std::string firmware_stream() {
  std::string s = firmware::startup(ZERO + 5, ZERO);
  for (int i = 0; i < 5; ++i)
    s += firmware::line(ZERO - 9000 * i, ZERO - 9000 * i - 7, ZERO);
  s += firmware::echo(ZERO) + "Reading: " + firmware::NOTICE + firmware::echo(ZERO + 2) +
       firmware::reading(ZERO + 2, ZERO) + "\n\r";
  s += firmware::NOTICE;
  s += firmware::line(ZERO - 96650, ZERO - 96651, ZERO);
  return s;
}

// Every "\n\r" of `stream` as `pair`.
std::string translated(const std::string& stream, const std::string& pair) {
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

TEST(LineEnds, EveryFormIsRecognisedAndUndone) {
  const std::string stream = firmware_stream();
  const std::string absent = firmware::NOTICE;  // a board without a chip says only this
  for (const auto& form : pondus::log::line_end_forms()) {
    SCOPED_TRACE(form.id);
    for (const std::string& s : {stream, absent}) {
      const pondus::log::LineEndForm* found = nullptr;
      EXPECT_EQ(restore_line_ends(translated(s, std::string(form.pair)), &found), s);
      ASSERT_NE(found, nullptr);
      EXPECT_STREQ(found->id, form.id);
    }
  }
}

TEST(LineEnds, PiecesKeepTheirArrivalTimeAndGiveTheSameBytes) {
  const std::string stream = firmware_stream();
  const std::string crlf = translated(stream, "\r\n");
  LineEndRestorer restorer;
  // One byte a millisecond: each restored byte keeps the time of the byte it stands for.
  for (size_t i = 0; i < crlf.size(); ++i)
    restorer.feed(crlf.substr(i, 1), 0.001 * static_cast<double>(i));
  restorer.finish();
  std::string out;
  std::vector<double> times;
  for (const auto& piece : restorer.take()) {
    out += piece.bytes;
    times.insert(times.end(), piece.bytes.size(), piece.received_s);
  }
  ASSERT_EQ(out, stream);
  ASSERT_STREQ(restorer.form()->id, "swapped");
  // Both forms have two bytes a pair, so byte i came at i ms; a run of pairs comes out when it
  // has ended, at the time of its last byte.
  for (size_t i = 0; i < out.size(); ++i) {
    size_t last = i;
    while (last + 1 < out.size() && (out[i] == '\n' || out[i] == '\r') &&
           (out[last + 1] == '\n' || out[last + 1] == '\r')) {
      ++last;
    }
    ASSERT_DOUBLE_EQ(times[i], 0.001 * static_cast<double>(last)) << "byte " << i;
  }
  EXPECT_EQ(restorer.runs_unmatched(), 0U);
}

TEST(LineEnds, WhatNoFormMakesIsLeftAsItCame) {
  struct Case {
    const char* name;
    std::string capture;
    const char* form;  // nullptr: none recognised
    uint64_t unmatched;
  };
  const std::string stream = firmware_stream();
  // A stream joined after a line's LF: its first CR belongs to no whole pair.
  const std::string joined = stream.substr(stream.find("\n\r") + 1);
  std::string one_bad = stream;
  one_bad.replace(one_bad.rfind("\n\r"), 2, "\n\n\n");
  const Case cases[] = {
      {"the firmware's own", stream, "firmware", 0},
      {"joined after an LF", joined, "firmware", 0},
      {"CR LF LF for each pair", translated(stream, "\r\n\n"), nullptr, 10},
      {"one run off the form", one_bad, "firmware", 1},
      {"no line end at all", firmware::startup(ZERO, ZERO), "firmware", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LineEndRestorer restorer;
    restorer.feed(c.capture, 0);
    restorer.finish();
    std::string out;
    for (const auto& piece : restorer.take())
      out += piece.bytes;
    EXPECT_EQ(out, c.capture);
    if (c.form == nullptr) {
      EXPECT_EQ(restorer.form(), nullptr);
    } else {
      ASSERT_NE(restorer.form(), nullptr);
      EXPECT_STREQ(restorer.form()->id, c.form);
    }
    EXPECT_EQ(restorer.runs_unmatched(), c.unmatched);
  }
}

TEST(LineEnds, RestoredCapturesReadAsTheFirmwaresStream) {
  // The reader finds no reading in a translated capture; restored, every record is back.
  const std::string stream = firmware_stream();
  const auto want = pondus::log::decode(stream);
  for (const char* pair : {"\r\n", "\n", "\r\r\n"}) {
    SCOPED_TRACE(pondus::log::spell_line_end(pair));
    const std::string capture = translated(stream, pair);
    size_t readings = 0;
    for (const auto& r : pondus::log::decode(capture))
      readings += r.kind == pondus::log::Kind::Reading ? 1 : 0;
    EXPECT_EQ(readings, 0U);
    const auto got = pondus::log::decode(restore_line_ends(capture));
    ASSERT_EQ(got.size(), want.size());
    for (size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].kind, want[i].kind);
      EXPECT_EQ(got[i].reading, want[i].reading);
      EXPECT_EQ(got[i].raw, want[i].raw);
    }
  }
}

}  // namespace
