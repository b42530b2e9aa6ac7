// The live view's screen as text: what it says about the stream, and that it fits any terminal.
#include "live.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <random>

namespace {

using pondus_log::Kind;
using pondus_log::LiveView;
using pondus_log::Record;

Record reading(double t, int32_t raw, const char* text) {
  Record r;
  r.kind = Kind::Reading;
  r.received_s = t;
  r.raw = raw;
  r.rearm_raw = raw;
  r.reading = text;
  return r;
}

bool shows(const std::vector<std::string>& screen, const std::string& text) {
  for (const auto& line : screen)
    if (line.find(text) != std::string::npos) return true;
  return false;
}

// Columns of a line whose every character is one column wide (UTF-8 sequences count once).
size_t columns(const std::string& line) {
  size_t n = 0;
  for (unsigned char c : line)
    n += (c & 0xC0) != 0x80 ? 1 : 0;
  return n;
}

LiveView settled_view() {
  LiveView view("/dev/pts/9");
  std::mt19937 rng(1);
  std::normal_distribution<double> noise(0, 40);
  for (int i = 0; i < 40; ++i)
    view.add(reading(0.2 * i, static_cast<int32_t>(8267796 + noise(rng)), "1.25"));
  return view;
}

TEST(LiveView, SaysWhatTheStreamDoes) {
  LiveView view = settled_view();
  auto screen = view.render(8.1, 32, 100, false);
  EXPECT_TRUE(shows(screen, "STABLE"));
  EXPECT_TRUE(shows(screen, "reading 1.25 kg"));
  EXPECT_TRUE(shows(screen, "raw 82"));
  EXPECT_TRUE(shows(screen, "last line 0.3 s ago"));
  EXPECT_TRUE(shows(screen, "noise sd "));
  EXPECT_TRUE(shows(screen, "-3 min +")) << "the time axis from its start";
  EXPECT_TRUE(shows(screen, "- now")) << "to now";
  EXPECT_TRUE(shows(screen, "kg, last 3 min"));
  EXPECT_TRUE(shows(screen, "###")) << "large digits";

  // A load going on: settling.
  view.add(reading(8.2, 8200000, "1.95"));
  EXPECT_FALSE(view.stable());
  EXPECT_TRUE(shows(view.render(8.3, 32, 100, false), "SETTLING"));

  // The chip stops answering: the notice until a reading comes again.
  Record notice;
  notice.kind = Kind::Notice;
  notice.received_s = 9.5;
  view.add(notice);
  screen = view.render(10, 32, 100, false);
  EXPECT_TRUE(shows(screen, "NO CHIP"));
  EXPECT_TRUE(shows(screen, "HX711 not responding"));
  view.add(reading(11, 8200010, "1.95"));
  EXPECT_FALSE(shows(view.render(11.1, 32, 100, false), "NO CHIP"));

  view.set_connected(false);
  screen = view.render(12, 32, 100, false);
  EXPECT_TRUE(shows(screen, "[PORT LOST]"));
  EXPECT_TRUE(shows(screen, "NO LINK"));
  EXPECT_TRUE(shows(screen, "reopening /dev/pts/9"));

  EXPECT_TRUE(shows(LiveView("-").render(0, 24, 80, false), "no line yet"));
}

// A file arrives at once: its plot is of the last readings by number, not one column of their
// mean at the moment they were read.
TEST(LiveView, AFilePlotsItsLastReadingsByNumber) {
  LiveView view("run.txt");
  view.set_untimed();
  for (int i = 0; i < 1100; ++i)
    view.add(reading(0.5, 7905358, "5.00"));  // out of the window by the end
  for (int i = 0; i < 900; ++i) {
    char text[16];
    std::snprintf(text, sizeof text, "%.2f", 1.25 * i / 899);
    view.add(reading(0.5, 8388608 - 134 * i, text));
  }
  const auto screen = view.render(3, 32, 100, false);
  EXPECT_TRUE(shows(screen, "kg, last 900 readings"));
  // The axis spans the window's readings (means of the readings in a column): not the 5 kg
  // before it.
  std::vector<double> labels;
  for (const auto& line : screen) {
    double v = 0;
    if (line.size() > 10 && line.compare(8, 2, " |") == 0 &&
        std::sscanf(line.c_str(), "%lf", &v) == 1)
      labels.push_back(v);
  }
  ASSERT_EQ(labels.size(), 2u);
  EXPECT_NEAR(labels[0], 1.25, 0.02) << "the top";
  EXPECT_NEAR(labels[1], 0.0, 0.02) << "the bottom";
  EXPECT_TRUE(shows(screen, "-900 +"));
  // The ramp across the plot's width: a dot in most of its columns.
  std::string columns_used;
  for (const auto& line : screen) {
    if (line.size() < 10 || line.compare(8, 2, " |") != 0) continue;
    columns_used.resize(std::max(columns_used.size(), line.size() - 10), ' ');
    for (size_t c = 10; c < line.size(); ++c)
      if (line[c] == '*') columns_used[c - 10] = '*';
  }
  EXPECT_GT(std::count(columns_used.begin(), columns_used.end(), '*'), 80) << columns_used;
}

TEST(LiveView, FitsEveryTerminalSize) {
  const LiveView view = settled_view();
  for (const auto& [rows, cols] : std::vector<std::pair<int, int>>{
           {32, 100}, {24, 80}, {16, 50}, {10, 40}, {6, 30}, {3, 20}, {80, 250}}) {
    for (bool utf8 : {false, true}) {
      const auto screen = view.render(8.1, rows, cols, utf8);
      EXPECT_EQ(screen.size(), static_cast<size_t>(rows)) << rows << "x" << cols;
      for (const auto& line : screen)
        EXPECT_LE(columns(line), static_cast<size_t>(cols)) << rows << "x" << cols << ": " << line;
      EXPECT_TRUE(shows(screen, "1.25") || shows(screen, "###") || shows(screen, "\u2588"))
          << rows << "x" << cols << ": the weight is always there";
    }
  }
}

}  // namespace
