// The live view's screen as text: what it says about the stream, and that it fits any terminal.
#include "tools/pondus-log/live.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <random>

namespace {

using pondus::log::Kind;
using pondus::log::LiveView;
using pondus::log::Record;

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

  view.set_link(LiveView::Link::Lost);
  screen = view.render(12, 32, 100, false);
  EXPECT_TRUE(shows(screen, "[PORT LOST]"));
  EXPECT_TRUE(shows(screen, "NO LINK"));
  EXPECT_TRUE(shows(screen, "reopening /dev/pts/9"));

  EXPECT_TRUE(shows(LiveView("-").render(0, 24, 80, false), "no line yet"));
}

// The large digits' first row: a digit has pixels there, a dash none.
bool digits_shown(const std::vector<std::string>& screen) {
  return screen.size() > 2 && screen[2].find('#') != std::string::npos;
}

// What the screen says when no reading comes: a port open but silent, a chip that stopped
// answering, a link lost, awaited or gone. The last weight is no current one: its digits are
// dashes, the status line gives it as the last reading with its age, and STABLE is never
// shown. A port loss does not make the last line younger.
TEST(LiveView, WithoutReadingsTheLastWeightIsNotShownAsCurrent) {
  struct Case {
    const char* name;
    std::function<void(LiveView&)> after_the_readings;
    double at_s;  // when the screen is drawn; the last reading came at 7.8 s
    const char* state;
    const char* banner;
  };
  auto notice = [](LiveView& v) {
    Record r;
    r.kind = Kind::Notice;
    r.received_s = 9.0;
    v.add(r);
    v.bytes_arrived(9.0);
  };
  const Case cases[] = {
      {"a port open but silent", [](LiveView&) {}, 12.0, "SILENT",
       "no byte from the port for 4 s: the link is open but silent"},
      {"a chip that stopped answering", notice, 12.0, "NO CHIP", "HX711 not responding"},
      {"a port lost",
       [](LiveView& v) {
         // What a port that hangs up leaves: the piece under way, malformed, at the loss.
         Record cut;
         cut.kind = Kind::Malformed;
         cut.received_s = 11.5;
         v.add(cut);
         v.set_link(LiveView::Link::Lost);
       },
       12.0, "NO LINK", "port lost: reopening"},
      {"a pseudo-terminal that may not be reopened",
       [](LiveView& v) { v.set_link(LiveView::Link::Gone, "not reopened, and why"); }, 12.0,
       "NO LINK", "!! not reopened, and why !!"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LiveView view = settled_view();
    view.watch_silence();
    view.bytes_arrived(7.8);
    ASSERT_TRUE(shows(view.render(8.0, 32, 100, false), "STABLE"));
    ASSERT_TRUE(digits_shown(view.render(8.0, 32, 100, false)));
    c.after_the_readings(view);
    const auto screen = view.render(c.at_s, 32, 100, false);
    EXPECT_EQ(view.status(c.at_s), c.state);
    EXPECT_TRUE(shows(screen, c.banner));
    EXPECT_FALSE(shows(screen, "STABLE"));
    EXPECT_FALSE(digits_shown(screen));
    EXPECT_TRUE(shows(screen, "last reading 1.25 kg, 4.2 s ago"));
    EXPECT_TRUE(shows(screen, "last line 4.2 s ago"));
  }

  // Readings again after a silence: current, and STABLE once enough have come since.
  LiveView view = settled_view();
  view.watch_silence();
  view.set_link(LiveView::Link::Lost);
  view.set_link(LiveView::Link::Connected);
  for (int i = 0; i < 25; ++i) {
    view.bytes_arrived(20 + 0.2 * i);
    view.add(reading(20 + 0.2 * i, 8267796 + (i % 3) * 20, "1.25"));
    if (i == 5) {
      EXPECT_FALSE(view.stable()) << "6 readings since the link came back";
    }
  }
  EXPECT_EQ(view.status(25), "STABLE");
  EXPECT_TRUE(digits_shown(view.render(25, 32, 100, false)));
}

// STABLE says the same as the noise beside it: not while the noise window still holds the ramp
// of a load put on (a noise of 37,000 counts beside STABLE, before).
TEST(LiveView, StableOnlyOnceTheNoiseWindowHoldsNoRamp) {
  LiveView view = settled_view();
  double t = 8.0;
  for (int i = 1; i <= 5; ++i)
    view.add(reading(t += 0.2, 8267796 - 20000 * i, "1.70"));
  std::mt19937 rng(3);
  std::normal_distribution<double> noise(0, 40);
  size_t stable_after = 0;
  for (size_t i = 1; i <= 30 && stable_after == 0; ++i) {
    view.add(reading(t += 0.2, static_cast<int32_t>(8147796 + noise(rng)), "2.50"));
    if (view.stable()) stable_after = i;
  }
  EXPECT_EQ(stable_after, LiveView::NOISE_WINDOW) << "the window's 20 readings all on the load";
  const auto screen = view.render(t + 0.1, 32, 100, false);
  EXPECT_TRUE(shows(screen, "STABLE"));
  for (const auto& line : screen) {
    const size_t at = line.find("noise sd ");
    if (at != std::string::npos) {
      EXPECT_LT(std::stod(line.substr(at + 9)), 100) << line;
    }
  }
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
