// The cycle estimate against loops counted by hand from the Cortex-M0 timing table. Each program
// is assembled and linked here, run on the emulated core from reset and ended by a branch to
// pondus_fault_halt, whose own `b .` (3 cycles) is part of the count.
#include <gtest/gtest.h>

#include <string>

#include "emu/elf_image.h"
#include "emu/machine.h"
#include "emu/thumb_timing.h"
#include "tests/emu/assemble.h"

namespace pondus::emu {
namespace {

using test::assemble;

struct Loop {
  const char* name;
  const char* body;
  uint64_t cycles;  // counted by hand, including the final `b pondus_fault_halt` and `b .`
};

// Ends (3 + 3): B to the halt, the halt's own B.
const Loop LOOPS[] = {
    // CyDelay's inner loop: MOVS 1, then 1000 x SUBS 1 + BNE (3 taken, 1 the last time).
    {"subs_bne", "  ldr r0, =1000\n1: subs r0, r0, #1\n  bne 1b\n  b pondus_fault_halt",
     2 + 1000 * 1 + 999 * 3 + 1 + 6},
    // A store and a load to SRAM per iteration: LDR literal 2, MOVS 1, 10 x (STR 2 + LDR 2 +
    // SUBS 1) + 9 taken BNE 3 + 1 falling through.
    {"load_store",
     "  ldr r1, =0x20000100\n  movs r0, #10\n1: str r0, [r1]\n  ldr r2, [r1]\n  subs r0, #1\n"
     "  bne 1b\n  b pondus_fault_halt",
     2 + 1 + 10 * 5 + 9 * 3 + 1 + 6},
    // A call: BL 4, PUSH {r4, lr} 3, MOVS 1, POP {r4, pc} 6, then the end.
    {"call_return",
     "  bl f\n  b pondus_fault_halt\n.thumb_func\nf:\n  push {r4, lr}\n  movs r4, #1\n"
     "  pop {r4, pc}",
     4 + 3 + 1 + 6 + 6},
    // Conditional branch not taken costs 1, taken 3: BEQ not taken, BNE taken over a NOP.
    {"branches", "  movs r0, #1\n  cmp r0, #0\n  beq 1f\n  bne 1f\n  nop\n1: b pondus_fault_halt",
     1 + 1 + 1 + 3 + 6},
};

TEST(CycleEstimate, MatchesHandCountedLoops) {
  for (const Loop& loop : LOOPS) {
    SCOPED_TRACE(loop.name);
    const ElfImage image = assemble(loop.name, loop.body);
    Machine m(
        image, nullptr, [](char) {}, MachineOptions{});
    const RunResult r = m.run();
    ASSERT_EQ(r.end, RunResult::End::Error);
    EXPECT_NE(r.error.find("pondus_fault_halt"), std::string::npos) << r.error;
    EXPECT_EQ(r.cycles, loop.cycles);
  }
}

TEST(CycleEstimate, FlashStallIsAddedToEveryTakenBranchIntoFlash) {
  // 999 taken BNE, the B to the halt: 1000 non-sequential fetches from flash.
  const ElfImage image = assemble("stall", LOOPS[0].body);
  MachineOptions options;
  options.flash_branch_stall = 2;
  Machine m(
      image, nullptr, [](char) {}, options);
  EXPECT_EQ(m.run().cycles, LOOPS[0].cycles + 2 * 1000);
}

// Instructions whose cost depends on fields the decoder must extract.
TEST(CycleEstimate, DecodesRegisterListsAndPcWrites) {
  const CycleTable t;
  struct Case {
    uint16_t first, second;
    uint32_t cycles;
    Flow flow;
  };
  const Case cases[] = {
      {0xB5F0, 0, 6, Flow::Sequential},       // PUSH {r4-r7, lr}: 1 + 5
      {0xBDF0, 0, 9, Flow::Jump},             // POP {r4-r7, pc}: 4 + 5
      {0xBC01, 0, 2, Flow::Sequential},       // POP {r0}
      {0xC80F, 0, 5, Flow::Sequential},       // LDM r0!, {r0-r3}: 1 + 4
      {0x4770, 0, 3, Flow::Jump},             // BX lr
      {0x4687, 0, 3, Flow::Jump},             // MOV pc, r0
      {0x4680, 0, 1, Flow::Sequential},       // MOV r8, r0
      {0xF000, 0xF800, 4, Flow::Jump},        // BL
      {0xF3BF, 0x8F4F, 4, Flow::Sequential},  // DSB
      {0xB672, 0, 1, Flow::Sequential},       // CPSID i
      {0xBE00, 0, 1, Flow::Halt},             // BKPT
      {0xB100, 0, 1, Flow::Halt},             // CBZ: Thumb-2, not in ARMv6-M
      {0xFBB0, 0xF0F1, 1, Flow::Halt},        // UDIV: not in ARMv6-M
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.first);
    const Instruction in = cost_instruction(0x100, c.first, c.second, t);
    if (c.flow != Flow::Halt) {
      EXPECT_EQ(in.cycles, c.cycles);
    }
    EXPECT_EQ(in.flow, c.flow);
  }
}

}  // namespace
}  // namespace pondus::emu
