// The loop fast-forward against the plain core, on small loops chosen for what could go wrong:
// an induction value through an operation that is not affine, memory carried from one iteration
// to the next, a store through a moving pointer, an event at one value in the middle of the
// range, signed and unsigned overflow of the compare. Each program hands its result in r4 to a
// count-down loop before it ends, so a wrong register after a skip shows in the cycle count;
// fast paths on and off must agree on cycles and instructions.
#include <gtest/gtest.h>

#include <string>

#include "emu/loop_skip.h"
#include "emu/machine.h"
#include "tests/emu/assemble.h"

namespace pondus::emu {
namespace {

using test::assemble;

// r4 + 1 iterations of a count-down, so the cycles depend on the value left in r4.
constexpr const char* SPEND_R4 = "\n  adds r4, #1\n9: subs r4, #1\n  bne 9b\n  b pondus_fault_halt";

struct Case {
  const char* name;
  const char* body;  // leaves its result in r4
  bool skips;        // the loop is one the fast path must take
};

const Case CASES[] = {
    {"count_up_to_a_limit",
     "  movs r4, #0\n  ldr r3, =50000\n1: adds r4, #1\n  cmp r4, r3\n  bne 1b", true},
    // The counter of a ready wait: a call per poll that saves and restores it on the stack.
    {"counter_saved_by_a_call",
     "  movs r4, #0\n  ldr r3, =20000\n1: bl f\n  adds r4, #1\n  cmp r4, r3\n  bne 1b\n"
     "  b 2f\n.thumb_func\nf:\n  push {r4, lr}\n  movs r4, #7\n  pop {r4, pc}\n2:",
     true},
    // Something happens at one value only, in the middle of the range.
    {"event_at_one_value",
     "  movs r4, #0\n  movs r7, #0\n  ldr r3, =40000\n  ldr r5, =12345\n1: adds r4, #1\n"
     "  cmp r4, r5\n  bne 2f\n  adds r7, #100\n2: cmp r4, r3\n  bne 1b\n  movs r4, r7",
     true},
    // Signed: from -200 up through zero to 100.
    {"signed_compare_through_zero",
     "  movs r4, #0\n  subs r4, #200\n1: adds r4, #1\n  cmp r4, #100\n  blt 1b", true},
    // Overflow ends the loop: V at 0x7fffffff + 1, C at 0xffffffff + 1.
    {"signed_overflow_ends_it",
     "  ldr r4, =0x7fff0000\n1: adds r4, #1\n  bvc 1b\n  ldr r5, =0x7fff0000\n  subs r4, r4, r5",
     true},
    {"carry_ends_it", "  ldr r4, =0xffff0000\n1: adds r4, #1\n  bcc 1b\n  adds r4, #100", true},
    // Two induction values with different steps, compared with each other.
    {"two_steps_meet",
     "  movs r4, #0\n  ldr r5, =90000\n1: adds r4, #3\n  subs r5, #6\n  cmp r4, r5\n  blo 1b",
     true},
    // Not affine: the byte counter wraps at 256 while the loop runs 1000 times.
    {"byte_counter_wraps",
     "  movs r4, #0\n  ldr r5, =1000\n1: adds r4, #1\n  uxtb r4, r4\n  subs r5, #1\n  bne 1b",
     false},
    // Memory carried over: each iteration reads what the one before stored.
    {"memory_carried_over",
     "  ldr r1, =0x20000100\n  movs r0, #0\n  str r0, [r1]\n  ldr r2, =3000\n1: ldr r0, [r1]\n"
     "  adds r0, #3\n  str r0, [r1]\n  subs r2, #1\n  bne 1b\n  ldr r4, [r1]",
     false},
    // A store through a moving pointer, then a word from the middle read back.
    {"moving_store",
     "  ldr r1, =0x20000100\n  movs r2, #200\n1: str r2, [r1]\n  adds r1, #4\n  subs r2, #1\n"
     "  bne 1b\n  ldr r1, =0x20000200\n  ldr r4, [r1]",
     false},
    // A shift of the induction value decides the exit.
    {"shifted_counter_exits",
     "  movs r4, #0\n1: adds r4, #1\n  lsls r0, r4, #20\n  bne 1b\n  lsrs r4, r4, #8", false},
};

TEST(LoopSkip, GivesThePlainCoresCyclesAndRegisters) {
  for (const Case& c : CASES) {
    SCOPED_TRACE(c.name);
    const ElfImage image = assemble(c.name, std::string(c.body) + SPEND_R4);
    RunResult r[2];
    for (int fast = 0; fast < 2; ++fast) {
      MachineOptions options;
      options.fast_paths = fast == 1;
      options.end_ns = 1'000'000'000;  // a wrong skip that runs away ends here, not never
      Machine m(
          image, nullptr, [](char) {}, options);
      r[fast] = m.run();
      ASSERT_NE(r[fast].error.find("pondus_fault_halt"), std::string::npos) << r[fast].error;
    }
    EXPECT_EQ(r[1].cycles, r[0].cycles);
    EXPECT_EQ(r[1].instructions, r[0].instructions);
    EXPECT_EQ(r[0].fast_paths.iterations, 0U);
    if (c.skips) {
      // Most of the first loop's iterations were skipped, not only the final count-down's.
      EXPECT_GT(r[1].fast_paths.skips, 1U);
      EXPECT_GT(r[1].fast_paths.cycles * 2, r[1].cycles);
    }
  }
}

TEST(LoopSkip, FlagsAsTheCoreSetsThem) {
  struct Flags {
    bool subtract;
    uint32_t a, b, nzcv;
  };
  const Flags cases[] = {
      {true, 5, 5, 0b0110},                    // Z, C (no borrow)
      {true, 4, 5, 0b1000},                    // N, borrow
      {true, 0x80000000, 1, 0b0011},           // C, V: most negative minus one
      {true, 0x7fffffff, 0xffffffff, 0b1001},  // N, V: largest plus one, borrow
      {false, 0xffffffff, 1, 0b0110},          // Z, C
      {false, 0x7fffffff, 1, 0b1001},          // N, V
      {false, 1, 2, 0b0000},
  };
  for (const Flags& f : cases) {
    SCOPED_TRACE(testing::Message() << f.a << (f.subtract ? " - " : " + ") << f.b);
    EXPECT_EQ(nzcv_of(f.subtract, f.a, f.b), f.nzcv);
  }
  // r4 counting up from 10 against 20: the flags stay until r4 reaches 20, 10 steps on.
  const std::vector<FlagSetter> up = {FlagSetter{0, true, 10, 1, 20, 0}};
  EXPECT_EQ(flags_hold_for(up, 1000), 9U);
  EXPECT_EQ(flags_hold_for(up, 5), 5U);
}

// The bound never passes a change of the flags, found by stepping, and reaches the change when
// the result's own crossing is the first thing that happens (a counter against its limit).
TEST(LoopSkip, FlagBoundStopsBeforeEveryChange) {
  const uint32_t values[] = {0,          1,          2,          5,          100,        0x7ffffffe,
                             0x7fffffff, 0x80000000, 0x80000001, 0xfffffffe, 0xffffffff, 0x1107a6};
  const uint32_t steps[] = {0, 1, 2, 3, 0xffffffff, 0xfffffffd};
  for (const bool subtract : {true, false}) {
    for (const uint32_t a : values) {
      for (const uint32_t b : values) {
        for (const uint32_t da : steps) {
          for (const uint32_t db : steps) {
            const FlagSetter s{0, subtract, a - 2 * da, da, b - 2 * db, db};
            const uint64_t n = flags_hold_for({s}, 64);
            const uint32_t first = nzcv_of(subtract, s.a, s.b);
            for (uint32_t j = 1; j <= n; ++j) {
              ASSERT_EQ(nzcv_of(subtract, s.a + j * da, s.b + j * db), first)
                  << a << (subtract ? " - " : " + ") << b << " steps " << da << ", " << db
                  << ": bound " << n << " passes a change at " << j;
            }
          }
        }
      }
    }
  }
  // The ready wait's counter, 1000 polls short of its limit: exactly 999 more keep the flags.
  EXPECT_EQ(flags_hold_for({FlagSetter{0, true, 0x1107a6 - 1000, 1, 0x1107a6, 0}}, 1U << 30), 999U);
}

}  // namespace
}  // namespace pondus::emu
