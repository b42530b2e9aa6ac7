// SysTick from the bus side: its reset state, counting CPU cycles down from the reload value,
// holding while disabled, and the configurations it refuses.
#include <gtest/gtest.h>

#include <string>

#include "emu/fault.h"
#include "emu/soc.h"
#include "emu/soc_map.h"

namespace pondus::emu {
namespace {

using namespace map;

constexpr uint32_t ENABLE_CPU_CLOCK = 0x5;  // ENABLE | CLKSOURCE

struct Bus {
  Soc soc{nullptr, [](char) {}};
  uint32_t rd(uint32_t a, uint64_t cycle) { return soc.read(a, 4, cycle); }
  void wr(uint32_t a, uint32_t v, uint64_t cycle) { soc.write(a, 4, v, cycle); }
};

TEST(SysTick, ResetStateIsStoppedAtZero) {
  Bus b;
  EXPECT_FALSE(b.soc.systick().enabled());
  EXPECT_EQ(b.rd(SYST_RVR, 0), 0U);
  EXPECT_EQ(b.rd(SYST_CVR, 0), 0U);
  EXPECT_EQ(b.rd(SYST_CVR, 1'000'000), 0U) << "a stopped counter does not move";
}

TEST(SysTick, CountsCpuCyclesDownAndReloadsAfterZero) {
  Bus b;
  b.wr(SYST_RVR, 999, 10);
  b.wr(SYST_CVR, 0x1234, 50);  // any value clears the counter
  b.wr(SYST_CSR, ENABLE_CPU_CLOCK, 100);
  // From 0 at cycle 100: RELOAD on the next cycle, then one step per cycle, period 1000 cycles.
  const std::pair<uint64_t, uint32_t> reads[] = {
      {100, 0},  {101, 999},  {102, 998},       {600, 500},
      {1100, 0}, {1101, 999}, {5'000'101, 999}, {5'000'600, 500},
  };
  for (const auto& [cycle, value] : reads)
    EXPECT_EQ(b.rd(SYST_CVR, cycle), value) << "cycle " << cycle;

  // Disabled: holds its value; enabled again: counts on from it.
  b.wr(SYST_CSR, 0x4, 5'000'700);  // counter at 400
  EXPECT_EQ(b.rd(SYST_CVR, 9'000'000), 400U);
  b.wr(SYST_CSR, ENABLE_CPU_CLOCK, 9'000'000);
  EXPECT_EQ(b.rd(SYST_CVR, 9'000'150), 250U);
  // A CVR write while counting restarts from 0.
  b.wr(SYST_CVR, 0, 9'000'200);
  EXPECT_EQ(b.rd(SYST_CVR, 9'000'201), 999U);
}

TEST(SysTick, TheFullWidthCounterWrapsAt24Bits) {
  Bus b;
  b.wr(SYST_RVR, 0xFFFFFF, 0);
  b.wr(SYST_CVR, 0, 0);
  b.wr(SYST_CSR, ENABLE_CPU_CLOCK, 0);
  EXPECT_EQ(b.rd(SYST_CVR, 1), 0xFFFFFFU);
  EXPECT_EQ(b.rd(SYST_CVR, 0x1000000), 0U);
  EXPECT_EQ(b.rd(SYST_CVR, 0x1000001), 0xFFFFFFU);
}

// A debugger reads SYST_CSR as it stands: the control bits as written and COUNTFLAG set once the
// counter has counted down to 0 since it was last cleared (by a CVR write); its read clears
// nothing, so reading twice gives the same.
TEST(SysTick, ADebuggerSeesTheControlBitsAndTheCountFlag) {
  Bus b;
  auto csr = [&](uint64_t cycle) { return b.soc.peek(SYST_CSR, 4, cycle).value_or(0xDEAD); };
  constexpr uint32_t COUNTFLAG = 1U << 16;
  EXPECT_EQ(csr(0), 0U) << "reset: stopped, no flag";
  b.wr(SYST_RVR, 99, 0);
  b.wr(SYST_CVR, 0, 0);
  b.wr(SYST_CSR, ENABLE_CPU_CLOCK, 10);
  // From 0 at cycle 10: 99 at 11, ..., 1 at 109, 0 at 110 (the first count to 0).
  const std::pair<uint64_t, uint32_t> reads[] = {
      {10, ENABLE_CPU_CLOCK},
      {109, ENABLE_CPU_CLOCK},
      {110, ENABLE_CPU_CLOCK | COUNTFLAG},
      {110, ENABLE_CPU_CLOCK | COUNTFLAG},
      {5'000, ENABLE_CPU_CLOCK | COUNTFLAG},
  };
  for (const auto& [cycle, value] : reads)
    EXPECT_EQ(csr(cycle), value) << "cycle " << cycle;
  // Stopped, the flag stays; a CVR write clears it, and it comes back at the next count to 0.
  b.wr(SYST_CSR, 0x4, 6'000);
  EXPECT_EQ(csr(9'000), 0x4U | COUNTFLAG);
  b.wr(SYST_CVR, 0, 9'000);
  EXPECT_EQ(csr(9'000), 0x4U);
  b.wr(SYST_CSR, ENABLE_CPU_CLOCK, 9'000);
  EXPECT_EQ(csr(9'099), ENABLE_CPU_CLOCK);
  EXPECT_EQ(csr(9'100), ENABLE_CPU_CLOCK | COUNTFLAG);
}

TEST(SysTick, RefusesWhatItDoesNotModel) {
  struct Case {
    const char* what;
    void (*access)(Bus&);
    const char* message;
  };
  const Case cases[] = {
      {"enable before a reload", [](Bus& b) { b.wr(SYST_CSR, ENABLE_CPU_CLOCK, 0); }, "reload"},
      {"reload 0",
       [](Bus& b) {
         b.wr(SYST_RVR, 0, 0);
         b.wr(SYST_CSR, ENABLE_CPU_CLOCK, 0);
       },
       "reload"},
      {"interrupt",
       [](Bus& b) {
         b.wr(SYST_RVR, 100, 0);
         b.wr(SYST_CSR, 0x7, 0);
       },
       "interrupt"},
      {"reference clock",
       [](Bus& b) {
         b.wr(SYST_RVR, 100, 0);
         b.wr(SYST_CSR, 0x1, 0);
       },
       "CLKSOURCE"},
      {"CSR bit 3", [](Bus& b) { b.wr(SYST_CSR, 0x8, 0); }, "do not exist"},
      {"reload above 24 bits", [](Bus& b) { b.wr(SYST_RVR, 0x1000000, 0); }, "RELOAD"},
      {"COUNTFLAG read", [](Bus& b) { b.rd(SYST_CSR, 0); }, "COUNTFLAG"},
      {"SYST_CALIB", [](Bus& b) { b.rd(0xE000E01C, 0); }, "0xE000E01C"},
      {"byte read of CVR", [](Bus& b) { b.soc.read(SYST_CVR, 1, 0); }, "1 bytes"},
  };
  for (const Case& c : cases) {
    Bus b;
    try {
      c.access(b);
      ADD_FAILURE() << c.what << ": accepted";
    } catch (const Fault& f) {
      EXPECT_NE(std::string(f.what()).find(c.message), std::string::npos)
          << c.what << ": " << f.what();
    }
  }
}

}  // namespace
}  // namespace pondus::emu
