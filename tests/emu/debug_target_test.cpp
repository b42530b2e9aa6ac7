// The GDB server's target (emu/debug_target.h) on a small program, driven as gdb drives it: every
// breakpoint and watchpoint taken out at each stop and put back before the next resume. A
// session that repeats itself costs the emulator nothing more once it has been round its loop:
// no hook added, no translation dropped, no block costed again (each of those kept memory
// growing).
#include <gtest/gtest.h>

#include <string>

#include "emu/debug_target.h"
#include "emu/machine.h"
#include "tests/emu/assemble.h"

namespace pondus::emu {
namespace {

using test::assemble;
using Why = DebugTarget::Stop::Why;

// A loop that stores a counter to SRAM and calls a function, for ever; `never` is not run.
constexpr const char* PROGRAM =
    "  ldr r3, =0x20000200\n  movs r0, #0\n"
    ".global loop\nloop:\n  adds r0, #1\n  str r0, [r3]\n  bl twice\n  b loop\n"
    ".global twice\ntwice:\n  lsls r1, r0, #1\n  bx lr\n"
    ".global never\nnever:\n  b never\n";
constexpr uint32_t COUNTER = 0x20000200;  // the counter's word

const ElfImage& image() {
  static const ElfImage elf = assemble("debug_target", PROGRAM);
  return elf;
}

uint32_t symbol(const char* name) {
  return image().value_of(name).value() & ~1U;
}

struct Board {
  Machine machine{image(), nullptr, [](char) {}, MachineOptions{}};
  DebugPort& port = machine.debug();
  DebugTarget target{port};
  Board() { machine.debug_start(); }
};

TEST(DebugTarget, ASessionThatRepeatsItselfCostsNothingMoreOnceRoundItsLoop) {
  struct Case {
    const char* name;
    // One round: what gdb does between two stops of the same kind.
    void (*round)(DebugTarget& t);
  };
  const Case cases[] = {
      {"continue to a breakpoint, then a step",
       [](DebugTarget& t) {
         ASSERT_TRUE(t.set_breakpoint(symbol("twice"), true));
         ASSERT_EQ(t.resume(false).why, Why::Breakpoint);
         ASSERT_TRUE(t.clear_breakpoint(symbol("twice")));
         ASSERT_EQ(t.resume(true).why, Why::Step);
       }},
      {"continue to a watchpoint, then a step",
       [](DebugTarget& t) {
         ASSERT_TRUE(t.set_watchpoint(WatchKind::Write, COUNTER, 4));
         ASSERT_EQ(t.resume(false).why, Why::Watchpoint);
         ASSERT_TRUE(t.clear_watchpoint(WatchKind::Write, COUNTER, 4));
         ASSERT_EQ(t.resume(true).why, Why::Step);
       }},
      {"steps with a breakpoint set elsewhere",
       [](DebugTarget& t) {
         ASSERT_TRUE(t.set_breakpoint(symbol("never"), false));
         ASSERT_EQ(t.resume(true).why, Why::Step);
         ASSERT_TRUE(t.clear_breakpoint(symbol("never")));
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Board b;
    for (int k = 0; k < 20; ++k)
      c.round(b.target);
    if (testing::Test::HasFatalFailure()) return;
    const DebugPort::Upkeep first = b.port.upkeep();
    for (int k = 0; k < 200; ++k)
      c.round(b.target);
    if (testing::Test::HasFatalFailure()) return;
    const DebugPort::Upkeep later = b.port.upkeep();
    EXPECT_EQ(later.hooks, first.hooks);
    EXPECT_EQ(later.translations_dropped, first.translations_dropped);
    EXPECT_EQ(later.blocks_costed, first.blocks_costed);
  }
}

}  // namespace
}  // namespace pondus::emu
