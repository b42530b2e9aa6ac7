#include "emu/thumb_decode.h"

namespace pondus::emu::thumb {

namespace {

constexpr uint32_t bits(uint32_t v, int hi, int lo) {
  return (v >> lo) & ((1U << (hi - lo + 1)) - 1);
}

constexpr int8_t reg(uint32_t v) {
  return static_cast<int8_t>(v);
}

// The 32-bit encodings: ARMv6-M has BL, MSR, MRS, DSB, DMB, ISB and nothing else.
Op wide(uint16_t h, uint16_t h2) {
  const uint32_t top5 = bits(h, 15, 11);
  if (top5 == 0x1E && (h2 & 0xD000) == 0xD000) return Op::BranchLink;
  if (top5 == 0x1E && (h & 0xFFE0) == 0xF380 && (h2 & 0xD000) == 0x8000) return Op::Msr;
  if (top5 == 0x1E && h == 0xF3EF && (h2 & 0xF000) == 0x8000) return Op::Mrs;
  const uint32_t option = bits(h2, 7, 4);
  if (h == 0xF3BF && (h2 & 0xFF00) == 0x8F00 && option >= 4 && option <= 6) return Op::Barrier;
  return Op::Halt;
}

// 1011 xxxx: SP adjustment, extends, PUSH, POP, CPS, REV, hints, BKPT.
void miscellaneous(uint16_t h, Decoded& x) {
  if ((h & 0xFF00) == 0xB000) {  // ADD / SUB SP, SP, #imm7 * 4
    x.op = bits(h, 7, 7) ? Op::Sub : Op::Add;
    x.d = x.n = SP;
    x.has_imm = true;
    x.imm = bits(h, 6, 0) * 4;
  } else if ((h & 0xFF00) == 0xB200) {  // SXTH, SXTB, UXTH, UXTB
    x.op = Op::Extend;
    x.d = reg(bits(h, 2, 0));
    x.m = reg(bits(h, 5, 3));
  } else if ((h & 0xFE00) == 0xB400 || (h & 0xFE00) == 0xBC00) {
    x.op = (h & 0xFE00) == 0xB400 ? Op::Push : Op::Pop;
    x.list = static_cast<uint8_t>(bits(h, 7, 0));
    x.with_extra = bits(h, 8, 8) != 0;
  } else if ((h & 0xFFEF) == 0xB662) {  // CPSIE i, CPSID i
    x.op = Op::ChangeState;
  } else if ((h & 0xFF00) == 0xBA00) {  // REV, REV16, REVSH; op 2 is unallocated
    x.op = bits(h, 7, 6) == 2 ? Op::Halt : Op::Reverse;
    x.d = reg(bits(h, 2, 0));
    x.m = reg(bits(h, 5, 3));
  } else if ((h & 0xFF0F) == 0xBF00 && bits(h, 7, 4) <= 4) {  // NOP, YIELD, WFE, WFI, SEV
    x.op = Op::Hint;
    x.imm = bits(h, 7, 4);
  } else {
    x.op = Op::Halt;  // BKPT, CBZ/CBNZ and IT (not ARMv6-M), unallocated
  }
}

}  // namespace

Decoded decode(uint32_t address, uint16_t h, uint16_t h2) {
  Decoded x;
  x.address = address;
  const uint32_t top5 = bits(h, 15, 11);
  if (top5 == 0x1D || top5 == 0x1E || top5 == 0x1F) {
    x.length = 4;
    x.op = wide(h, h2);
    return x;
  }
  const int8_t r0 = reg(bits(h, 2, 0)), r3 = reg(bits(h, 5, 3)), r6 = reg(bits(h, 8, 6));
  const int8_t r8 = reg(bits(h, 10, 8));
  const uint32_t imm8 = bits(h, 7, 0);
  switch (bits(h, 15, 12)) {
    case 0x0:
    case 0x1:
      x.sets_flags = true;
      x.d = r0;
      if (bits(h, 12, 11) != 3) {  // LSLS, LSRS, ASRS by an immediate
        x.op = Op::ShiftImm;
        x.m = r3;
        x.has_imm = true;
        x.imm = bits(h, 10, 6);
      } else {  // ADDS / SUBS, register or 3-bit immediate
        x.op = bits(h, 9, 9) ? Op::Sub : Op::Add;
        x.n = r3;
        x.has_imm = bits(h, 10, 10) != 0;
        if (x.has_imm) {
          x.imm = bits(h, 8, 6);
        } else {
          x.m = r6;
        }
      }
      return x;
    case 0x2:
    case 0x3: {  // MOVS, CMP, ADDS, SUBS with an 8-bit immediate
      static constexpr Op ops[4] = {Op::Move, Op::Compare, Op::Add, Op::Sub};
      x.op = ops[bits(h, 12, 11)];
      x.sets_flags = true;
      x.has_imm = true;
      x.imm = imm8;
      if (x.op != Op::Compare) x.d = r8;
      if (x.op != Op::Move) x.n = r8;
      return x;
    }
    case 0x4:
      if (bits(h, 11, 10) == 0) {  // data processing on two low registers
        const uint32_t op = bits(h, 9, 6);
        x.sets_flags = true;
        x.n = r0;
        x.m = r3;
        if (op == 0xA || op == 0xB) {
          x.op = op == 0xA ? Op::Compare : Op::CompareNegate;
        } else {
          x.op = op == 0xD ? Op::Multiply : Op::DataProcess;
          if (op != 0x8) x.d = r0;  // TST writes no register
        }
        return x;
      }
      if (bits(h, 11, 10) == 1) {  // high registers and branch exchange
        const int8_t rdn = reg((bits(h, 7, 7) << 3) | bits(h, 2, 0));
        x.m = reg(bits(h, 6, 3));
        switch (bits(h, 9, 8)) {
          case 0:
            x.op = Op::Add;
            x.d = x.n = rdn;
            break;
          case 1:
            x.op = Op::Compare;
            x.n = rdn;
            x.sets_flags = true;
            break;
          case 2:
            x.op = Op::Move;
            x.d = rdn;
            break;
          default:
            x.op = Op::BranchExchange;
            x.link = bits(h, 7, 7) != 0;
            break;
        }
        return x;
      }
      x.op = Op::Load;  // LDR Rt, [PC, #imm8 * 4]
      x.d = r8;
      x.mem = Address{4, PC, -1, static_cast<uint16_t>(imm8 * 4), false};
      return x;
    case 0x5: {  // register offset: STR STRH STRB LDRSB LDR LDRH LDRB LDRSH
      static constexpr uint8_t size_of[8] = {4, 2, 1, 1, 4, 2, 1, 2};
      const uint32_t op = bits(h, 11, 9);
      x.op = op <= 2 ? Op::Store : Op::Load;
      x.d = r0;
      x.mem = Address{size_of[op], r3, r6, 0, op == 3 || op == 7};
      return x;
    }
    case 0x6:
    case 0x7:
    case 0x8: {  // immediate offset: word, byte, halfword
      const uint32_t group = bits(h, 15, 12);
      const uint8_t size = group == 0x6 ? 4 : group == 0x7 ? 1 : 2;
      x.op = bits(h, 11, 11) ? Op::Load : Op::Store;
      x.d = r0;
      x.mem = Address{size, r3, -1, static_cast<uint16_t>(bits(h, 10, 6) * size), false};
      return x;
    }
    case 0x9:  // SP-relative
      x.op = bits(h, 11, 11) ? Op::Load : Op::Store;
      x.d = r8;
      x.mem = Address{4, SP, -1, static_cast<uint16_t>(imm8 * 4), false};
      return x;
    case 0xA:
      x.d = r8;
      x.has_imm = true;
      if (bits(h, 11, 11)) {  // ADD Rd, SP, #imm8 * 4
        x.op = Op::Add;
        x.n = SP;
        x.imm = imm8 * 4;
      } else {
        x.op = Op::Adr;
        x.imm = ((address + 4) & ~3U) + imm8 * 4;
      }
      return x;
    case 0xB:
      miscellaneous(h, x);
      return x;
    case 0xC:  // STM / LDM
      x.op = bits(h, 11, 11) ? Op::LoadMultiple : Op::StoreMultiple;
      x.n = r8;
      x.list = static_cast<uint8_t>(imm8);
      x.mem = Address{4, r8, -1, 0, false};
      return x;
    case 0xD:
      if (bits(h, 11, 8) >= 0xE) {  // UDF, SVC
        x.op = Op::Halt;
        return x;
      }
      x.op = Op::CondBranch;
      x.imm = bits(h, 11, 8);  // the condition
      return x;
    default:  // 0xE: B (0xE800 and up are 32-bit, handled above)
      x.op = Op::Branch;
      return x;
  }
}

}  // namespace pondus::emu::thumb
