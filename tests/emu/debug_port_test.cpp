// The debugger's view of the core (emu/debug_port.h) on a small program: a halt, a step or a
// hook never changes the run (every way of halting ends on the undebugged run's cycles and
// instructions, with each halt standing where it says), an access hook halts at the accessing
// instruction with its store done, a hook keeps its loop off the fast paths, and a reset restarts
// the core with flash kept and time going on.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "emu/machine.h"
#include "emu/soc_map.h"
#include "tests/emu/assemble.h"

namespace pondus::emu {
namespace {

using namespace map;
using test::assemble;
using Halt = DebugPort::Halt;

// A sum stored to SRAM, a count-down loop of 100 iterations, one more instruction, then a branch
// into the fault-halt loop, which ends the run as the core enters it.
constexpr const char* PROGRAM =
    "  movs r0, #1\n  movs r1, #2\n  adds r2, r0, r1\n  ldr r3, =0x20000200\n"
    ".global store\nstore:\n  str r2, [r3]\n  movs r4, #100\n"
    ".global loop\nloop:\n  subs r4, #1\n  bne loop\n"
    ".global after\nafter:\n  movs r5, #9\n  b pondus_fault_halt\n";
constexpr uint32_t STORED_AT = 0x20000200;

const ElfImage& image() {
  static const ElfImage elf = assemble("debug_port", PROGRAM);
  return elf;
}

uint32_t symbol(const char* name) {
  return image().value_of(name).value() & ~1U;
}

struct Board {
  Machine machine{image(), nullptr, [](char) {}, MachineOptions{}};
  DebugPort& port = machine.debug();
  Board() { machine.debug_start(); }
};

// The run without a debugger.
RunResult plain_run() {
  Machine m(
      image(), nullptr, [](char) {}, MachineOptions{});
  return m.run();
}

TEST(DebugPort, NoWayOfHaltingChangesTheRun) {
  const RunResult plain = plain_run();
  ASSERT_NE(plain.error.find("pondus_fault_halt"), std::string::npos) << plain.error;
  struct Case {
    const char* name;
    // Sets hooks up; called with the board before the first resume.
    std::function<void(Board&, int& hook_calls)> set_up;
    DebugPort::Resume how;
    uint64_t halts;  // resumes that end in a halt, not the run's end
  };
  const Case cases[] = {
      // Each step runs one instruction; the last one, the branch into the fault-halt loop, ends
      // the run, and the loop's instruction is counted as the core enters it.
      {"every instruction stepped", [](Board&, int&) {}, DebugPort::Resume{true, 0, 0, {}},
       plain.instructions - 2},
      // Resumed at the hook, the core meets it again first: every other call passes.
      {"a code hook halting at every iteration's first instruction",
       [](Board& b, int& calls) {
         b.port.add_code_hook(symbol("loop"), symbol("loop"), [&b, &calls](uint32_t) {
           if (++calls % 2 == 1) b.port.halt();
         });
       },
       DebugPort::Resume{}, 100},
      // The core stands in the loop on every halt but the first; a range step leaves it at once.
      {"range steps over the loop", [](Board&, int&) {},
       DebugPort::Resume{true, symbol("loop"), symbol("after"), {}}, 7},
      {"halt requests from inside the run, every tenth iteration",
       [](Board& b, int& calls) {
         b.port.add_code_hook(symbol("loop"), symbol("loop"), [&b, &calls](uint32_t) {
           if (++calls % 10 == 0) b.port.request_halt();
         });
       },
       DebugPort::Resume{}, 10},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Board b;
    int calls = 0;
    c.set_up(b, calls);
    uint64_t halts = 0;
    while (b.port.resume(c.how) != Halt::Ended) {
      ++halts;
      ASSERT_LE(halts, plain.instructions) << "the run does not end";
    }
    const RunResult r = b.machine.finish();
    EXPECT_EQ(halts, c.halts);
    EXPECT_EQ(r.cycles, plain.cycles);
    EXPECT_EQ(r.instructions, plain.instructions);
    EXPECT_EQ(r.error, plain.error);
  }
}

TEST(DebugPort, EachHaltStandsWhereItSays) {
  // One step from reset: the first instruction has run, and cost its one cycle.
  {
    Board b;
    const uint32_t entry = b.port.reg(CoreRegister::PC);
    ASSERT_EQ(b.port.resume(DebugPort::Resume{true, 0, 0, {}}), Halt::Stepped);
    EXPECT_EQ(b.port.reg(CoreRegister::PC), entry + 2);
    EXPECT_EQ(b.port.reg(CoreRegister::R0), 1U);
    EXPECT_EQ(b.port.cycles(), 1U);
    EXPECT_EQ(b.port.instructions(), 1U);
  }
  // A code hook halts before its instruction: nothing of it has run.
  {
    Board b;
    b.port.add_code_hook(symbol("after"), symbol("after"), [&b](uint32_t) { b.port.halt(); });
    ASSERT_EQ(b.port.resume(), Halt::Hooked);
    EXPECT_EQ(b.port.reg(CoreRegister::PC), symbol("after"));
    EXPECT_EQ(b.port.reg(CoreRegister::R4), 0U);
    EXPECT_EQ(b.port.reg(CoreRegister::R5), 0U);
  }
  // Resumed at a hooked instruction, the core halts there again before running it (a debugger
  // passes its own breakpoint over itself); a range step from the loop's head, the hook gone,
  // halts on the first instruction past the loop.
  {
    Board b;
    const auto hook =
        b.port.add_code_hook(symbol("loop"), symbol("loop"), [&b](uint32_t) { b.port.halt(); });
    ASSERT_TRUE(hook);
    ASSERT_EQ(b.port.resume(), Halt::Hooked);
    const uint64_t at_loop = b.port.cycles();
    ASSERT_EQ(b.port.resume(), Halt::Hooked);
    EXPECT_EQ(b.port.reg(CoreRegister::R4), 100U);
    EXPECT_EQ(b.port.cycles(), at_loop);
    b.port.remove_hook(*hook);
    ASSERT_EQ(b.port.resume(DebugPort::Resume{true, symbol("loop"), symbol("after"), {}}),
              Halt::Stepped);
    EXPECT_EQ(b.port.reg(CoreRegister::PC), symbol("after"));
    EXPECT_EQ(b.port.reg(CoreRegister::R4), 0U);
    // 100 subs, 99 taken branches and the last one not taken.
    EXPECT_EQ(b.port.cycles(), at_loop + 100 + 99 * 3 + 1);
  }
  // An access hook on the stored word: PC at the store, the store done, time at that instruction.
  {
    Board b;
    int accesses = 0;
    bool store = false;
    b.port.add_access_hook(true, true, STORED_AT, STORED_AT + 3,
                           [&](bool is_store, uint32_t, uint32_t) {
                             ++accesses;
                             store = is_store;
                             b.port.halt();
                           });
    ASSERT_EQ(b.port.resume(), Halt::Hooked);
    EXPECT_EQ(accesses, 1);
    EXPECT_TRUE(store);
    EXPECT_EQ(b.port.reg(CoreRegister::PC), symbol("store"));
    EXPECT_EQ(b.port.read(STORED_AT, 4), std::string("\x03\0\0\0", 4));
    // movs, movs, adds (1 each) and the literal load (2) came before the store.
    EXPECT_EQ(b.port.cycles(), 5U);
  }
  // A request before the run: the core halts before its first block, nothing has run.
  {
    Board b;
    const uint32_t entry = b.port.reg(CoreRegister::PC);
    b.port.request_halt();
    ASSERT_EQ(b.port.resume(), Halt::Requested);
    EXPECT_EQ(b.port.reg(CoreRegister::PC), entry);
    EXPECT_EQ(b.port.cycles(), 0U);
  }
}

TEST(DebugPort, HooksKeepTheFastPathsOff) {
  // Without a hook the loop is fast-forwarded; with one on its head, every iteration is seen.
  EXPECT_GT(plain_run().fast_paths.iterations, 0U);
  Board b;
  int calls = 0;
  b.port.add_code_hook(symbol("loop"), symbol("loop"), [&calls](uint32_t) { ++calls; });
  EXPECT_EQ(b.port.resume(), Halt::Ended);
  EXPECT_EQ(calls, 100);
  EXPECT_EQ(b.machine.finish().fast_paths.iterations, 0U);
}

TEST(DebugPort, OnlyTheLoopsThatHoldAnEnabledCodeHookRunEveryIteration) {
  // A hook after the loop: the loop is fast-forwarded all the same, the hook still seen. A hook
  // in the loop switched off: the loop is fast-forwarded, the hook not called.
  struct Case {
    const char* name;
    const char* at;
    bool enabled;
    int calls;
  };
  const Case cases[] = {{"after the loop", "after", true, 1},
                        {"in the loop, off", "loop", false, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Board b;
    int calls = 0;
    const auto id =
        b.port.add_code_hook(symbol(c.at), symbol(c.at), [&calls](uint32_t) { ++calls; });
    ASSERT_TRUE(id.has_value());
    b.port.enable_hook(*id, c.enabled);
    EXPECT_EQ(b.port.resume(), Halt::Ended);
    EXPECT_EQ(calls, c.calls);
    EXPECT_GT(b.machine.finish().fast_paths.iterations, 0U);
  }
}

TEST(DebugPort, ResetRestartsTheCoreKeepsFlashAndLetsTimeGoOn) {
  Board b;
  const uint32_t entry = b.port.reg(CoreRegister::PC);
  const uint32_t sp = b.port.reg(CoreRegister::SP);
  b.port.add_code_hook(symbol("after"), symbol("after"), [&b](uint32_t) { b.port.halt(); });
  ASSERT_EQ(b.port.resume(), Halt::Hooked);
  const uint64_t cycles = b.port.cycles();
  // The first instruction patched to movs r0, #7; P2's data register written.
  ASSERT_EQ(b.port.write(entry, std::string("\x07\x20", 2)), "");
  const uint32_t p2_dr = GPIO_BASE + 2 * GPIO_PORT_STRIDE + GPIO_PRT_DR;
  ASSERT_EQ(b.port.write(p2_dr, std::string("\x20\0\0\0", 4)), "");
  ASSERT_EQ(b.port.read(p2_dr, 1), "\x20");

  b.port.reset();
  EXPECT_EQ(b.port.reg(CoreRegister::PC), entry);
  EXPECT_EQ(b.port.reg(CoreRegister::SP), sp);
  EXPECT_EQ(b.port.cycles(), cycles) << "virtual time goes on";
  EXPECT_EQ(b.port.read(p2_dr, 1), std::string(1, '\0')) << "the port's registers reset";
  EXPECT_EQ(b.port.read(STORED_AT, 1), "\x03") << "SRAM keeps its contents";
  ASSERT_EQ(b.port.resume(DebugPort::Resume{true, 0, 0, {}}), Halt::Stepped);
  EXPECT_EQ(b.port.reg(CoreRegister::R0), 7U) << "the patched flash runs";
  EXPECT_EQ(b.port.resume(), Halt::Hooked) << "hooks stay set across a reset";
}

}  // namespace
}  // namespace pondus::emu
