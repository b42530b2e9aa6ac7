// The device image on the emulated board under the same faults: a chip that never answers and
// a chip unplugged and plugged back, judged like the host build's runs.
#include <gtest/gtest.h>
#include <stdio.h>
#include <sys/wait.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "hx711/hx711.h"
#include "tests/faults/console_lines.h"

namespace pondus {
namespace {

struct EmuRun {
  int status;
  std::string out;
};

EmuRun emulate(const std::string& args) {
  const std::string cmd = std::string(PONDUS_EMU) + " " + args + " 2>/dev/null";
  FILE* p = popen(cmd.c_str(), "r");
  EXPECT_NE(p, nullptr) << cmd;
  if (p == nullptr) return {-1, ""};
  EmuRun r{0, ""};
  char buf[4096];
  size_t n = 0;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0)
    r.out.append(buf, n);
  const int status = pclose(p);
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return r;
}

size_t count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
    ++n;
  return n;
}

TEST(EmulatedFaults, AbsentChipGetsTheNoticeAfterAboutASecond) {
  // The notice is sent after a second of polling: not yet at 0.9 s, queued by 1.5 s.
  const EmuRun early = emulate("--absent --seconds 0.9");
  EXPECT_EQ(early.status, 0);
  EXPECT_EQ(early.out, "");
  const EmuRun late = emulate("--absent --seconds 1.5");
  EXPECT_EQ(late.status, 0);
  EXPECT_EQ(late.out, HX711_NOT_RESPONDING_NOTICE);
}

TEST(EmulatedFaults, UnpluggedChipIsNoticedAndReadingsResumeWithTheSameTare) {
  // Tared empty, 1 kg put on at 2 s, the chip unplugged from 3.5 s to 5.5 s.
  const EmuRun r = emulate(
      "--weight 0@0s,0@1.8s,1@2s --noise 0 --disconnect-at 3.5 --reconnect-at 5.5 --seconds 9");
  ASSERT_EQ(r.status, 0);
  ASSERT_EQ(count(r.out, "HX711 not responding"), 1U) << r.out;
  const std::vector<uint64_t> no_times(r.out.size(), 0);
  const test::ConsoleStream c = test::split_console(r.out, no_times);
  EXPECT_EQ(c.startup_echoes.size(), 11U);
  for (const test::ConsoleLine& line : c.lines)
    EXPECT_TRUE(line.well_formed) << line.text;
  // The kilogram reads 1.00 before the outage and, with the tare of the start, after it.
  const size_t notice = r.out.find("HX711 not responding");
  EXPECT_GE(count(r.out.substr(0, notice), "1.00\n\r"), 3U);
  EXPECT_GE(count(r.out.substr(notice), "1.00\n\r"), 5U);
  ASSERT_FALSE(c.lines.empty());
  EXPECT_EQ(c.lines.back().text.substr(c.lines.back().text.size() - 4), "1.00");
}

}  // namespace
}  // namespace pondus
