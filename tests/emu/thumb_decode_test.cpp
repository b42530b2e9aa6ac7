// The Thumb decoder against the cross assembler: every kind of ARMv6-M instruction the image can
// hold, assembled from its text, decodes to what the text says (operation, registers,
// immediate, address form, length); encodings ARMv6-M does not have decode as Halt.
#include <gtest/gtest.h>

#include <string>

#include "emu/thumb_decode.h"
#include "tests/emu/assemble.h"

namespace pondus::emu {
namespace {

using thumb::Op;

// The switch has no default, so a value it does not list ends at "?", which matches no expected
// text in CASES and fails the comparison.
const char* name(Op op) {
  switch (op) {
    case Op::ShiftImm:
      return "ShiftImm";
    case Op::Add:
      return "Add";
    case Op::Sub:
      return "Sub";
    case Op::Move:
      return "Move";
    case Op::Compare:
      return "Compare";
    case Op::CompareNegate:
      return "CompareNegate";
    case Op::DataProcess:
      return "DataProcess";
    case Op::Multiply:
      return "Multiply";
    case Op::Extend:
      return "Extend";
    case Op::Reverse:
      return "Reverse";
    case Op::Adr:
      return "Adr";
    case Op::Load:
      return "Load";
    case Op::Store:
      return "Store";
    case Op::LoadMultiple:
      return "LoadMultiple";
    case Op::StoreMultiple:
      return "StoreMultiple";
    case Op::Push:
      return "Push";
    case Op::Pop:
      return "Pop";
    case Op::Branch:
      return "Branch";
    case Op::CondBranch:
      return "CondBranch";
    case Op::BranchLink:
      return "BranchLink";
    case Op::BranchExchange:
      return "BranchExchange";
    case Op::Msr:
      return "Msr";
    case Op::Mrs:
      return "Mrs";
    case Op::Barrier:
      return "Barrier";
    case Op::ChangeState:
      return "ChangeState";
    case Op::Hint:
      return "Hint";
    case Op::Halt:
      return "Halt";
  }
  return "?";
}

// "Add d4 n4 #1 flags", "Load d3 [r1 +8] 4", "Push {0x10} +", "BranchLink 4 bytes".
std::string describe(const thumb::Decoded& x) {
  // Parts are added in a fixed order and only when present, so the strings in CASES must keep the
  // same order and spacing. A negative d, n or m counts as absent, while register 0 still prints,
  // as in "Add d0 n1 m7 flags".
  std::string s = name(x.op);
  if (x.d >= 0) s += " d" + std::to_string(x.d);
  if (x.n >= 0) s += " n" + std::to_string(x.n);
  if (x.m >= 0) s += " m" + std::to_string(x.m);
  // Hint and CondBranch print imm even when has_imm is false, because there it tells the variants
  // apart: "beq" gives #0 and "bhi" #8, the condition and not the branch target.
  if (x.has_imm || x.op == Op::Hint || x.op == Op::CondBranch) s += " #" + std::to_string(x.imm);
  if (x.sets_flags) s += " flags";
  if (x.op == Op::Load || x.op == Op::Store) {
    s += " [r" + std::to_string(x.mem.base);
    // An index of 0 or more selects the register form. Otherwise the offset is printed, even when
    // it is 0.
    s += x.mem.index >= 0 ? " +r" + std::to_string(x.mem.index)
                          : " +" + std::to_string(x.mem.offset);
    s += "] " + std::to_string(x.mem.size) + (x.mem.signed_ ? " signed" : "");
  }
  if (x.list != 0) {
    char list[8];
    // Bit k stands for register k, so {r4-r7} prints as 0xF0. Two hex digits need five bytes with
    // the terminator, which fits the buffer.
    std::snprintf(list, sizeof list, "0x%02X", x.list);
    s += std::string(" {") + list + "}";
  }
  // lr in a push and pc in a pop have no bit in the mask, so "push {r4, lr}" is 0x10 plus this
  // mark.
  if (x.with_extra) s += " +";
  if (x.link) s += " link";
  if (x.length == 4) s += " 4 bytes";
  return s;
}

struct Case {
  const char* text;
  const char* expected;  // "#ADR": the immediate is the address of label `t`
};

// A case's position becomes its label number, and only the instruction at that label is decoded,
// so each text must assemble to a single instruction. bkpt, udf and svc are real encodings that
// are expected as Halt too.
const Case CASES[] = {
    {"lsls r3, r5, #20", "ShiftImm d3 m5 #20 flags"},
    {"adds r0, r1, r7", "Add d0 n1 m7 flags"},
    {"subs r1, r2, #3", "Sub d1 n2 #3 flags"},
    {"movs r6, #200", "Move d6 #200 flags"},
    {"cmp r4, #100", "Compare n4 #100 flags"},
    {"adds r4, #1", "Add d4 n4 #1 flags"},
    {"subs r5, #6", "Sub d5 n5 #6 flags"},
    {"cmp r4, r3", "Compare n4 m3 flags"},
    {"cmn r1, r2", "CompareNegate n1 m2 flags"},
    {"tst r1, r2", "DataProcess n1 m2 flags"},
    {"bics r0, r7", "DataProcess d0 n0 m7 flags"},
    {"muls r2, r3, r2", "Multiply d2 n2 m3 flags"},
    {"add r10, r1", "Add d10 n10 m1"},
    {"cmp r9, r10", "Compare n9 m10 flags"},
    {"mov r8, r0", "Move d8 m0"},
    {"mov pc, r0", "Move d15 m0"},
    {"bx lr", "BranchExchange m14"},
    {"blx r3", "BranchExchange m3 link"},
    {"ldr r0, [pc, #8]", "Load d0 [r15 +8] 4"},
    {"ldrsh r1, [r2, r3]", "Load d1 [r2 +r3] 2 signed"},
    {"strb r4, [r5, r6]", "Store d4 [r5 +r6] 1"},
    {"ldr r3, [r1, #8]", "Load d3 [r1 +8] 4"},
    {"ldrb r0, [r2, #3]", "Load d0 [r2 +3] 1"},
    {"strh r1, [r0, #6]", "Store d1 [r0 +6] 2"},
    {"str r2, [sp, #12]", "Store d2 [r13 +12] 4"},
    {"add r2, sp, #16", "Add d2 n13 #16"},
    {"adr r1, t", "#ADR"},
    {"sub sp, #8", "Sub d13 n13 #8"},
    {"uxtb r4, r5", "Extend d4 m5"},
    {"push {r4, lr}", "Push {0x10} +"},
    {"pop {r0, pc}", "Pop {0x01} +"},
    {"cpsid i", "ChangeState"},
    {"rev r1, r2", "Reverse d1 m2"},
    {".hword 0xBF00", "Hint #0"},  // NOP (the assembler spells `nop` as mov r8, r8 for this core)
    {"wfi", "Hint #3"},
    {"bkpt #0", "Halt"},
    {"ldm r1!, {r0, r2}", "LoadMultiple n1 {0x05}"},
    {"stm r3!, {r4-r7}", "StoreMultiple n3 {0xF0}"},
    {"beq t", "CondBranch #0"},
    {"bhi t", "CondBranch #8"},
    {"udf #0", "Halt"},
    {"svc #1", "Halt"},
    {"b t", "Branch"},
    {"bl t", "BranchLink 4 bytes"},
    {"msr primask, r0", "Msr 4 bytes"},
    {"mrs r0, primask", "Mrs 4 bytes"},
    {"dsb", "Barrier 4 bytes"},
    // Not ARMv6-M: a Thumb-2 compare-and-branch and divide.
    {".hword 0xB100", "Halt"},
    {".hword 0xFBB0, 0xF0F1", "Halt 4 bytes"},
};

TEST(ThumbDecode, EachInstructionAsItsTextSays) {
  std::string body;
  // Giving every case its own global label lets the second loop look its address up, so no case
  // depends on the lengths of those before it.
  for (size_t k = 0; k < std::size(CASES); ++k)
    body +=
        ".global i" + std::to_string(k) + "\ni" + std::to_string(k) + ": " + CASES[k].text + "\n";
  // The target stands after all the cases and on a 4-byte boundary because the 16-bit adr reaches
  // only forward, to word-aligned addresses.
  body += ".align 2\n.global t\nt: nop\n";
  const ElfImage image = test::assemble("thumb_decode", body);
  // Bit 0 of a Thumb symbol's value can mark the instruction set state, so it is cleared to get
  // the real address.
  const uint32_t t = image.value_of("t").value() & ~1U;
  for (size_t k = 0; k < std::size(CASES); ++k) {
    const Case& c = CASES[k];
    SCOPED_TRACE(c.text);
    const uint32_t address = image.value_of("i" + std::to_string(k)).value() & ~1U;
    const auto first = image.halfword(address);
    // The next halfword is fetched whatever the length. For a 2-byte instruction it belongs to
    // what follows and must not affect the result.
    const auto second = image.halfword(address + 2);
    ASSERT_TRUE(first && second);
    const thumb::Decoded x = thumb::decode(address, *first, *second);
    // Adr is expected to hold the absolute address of t, not the encoded offset. That address is
    // known only after assembly, so the table cannot spell it out.
    const std::string expected =
        std::string(c.expected) == "#ADR" ? "Adr d1 #" + std::to_string(t) : c.expected;
    EXPECT_EQ(describe(x), expected);
    EXPECT_EQ(x.address, address);
  }
}

}  // namespace
}  // namespace pondus::emu
