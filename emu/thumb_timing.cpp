#include "emu/thumb_timing.h"

#include <bit>

namespace pondus::emu {

namespace {

constexpr uint32_t bits(uint32_t v, int hi, int lo) {
  return (v >> lo) & ((1U << (hi - lo + 1)) - 1);
}

MemOperand imm_operand(Access a, uint8_t size, uint16_t h, uint32_t scale) {
  MemOperand m;
  m.access = a;
  m.size = size;
  m.base = static_cast<uint8_t>(bits(h, 5, 3));
  m.offset = static_cast<uint16_t>(bits(h, 10, 6) * scale);
  return m;
}

}  // namespace

Instruction decode(uint32_t address, uint16_t h, uint16_t second, const CycleTable& t) {
  Instruction in;
  in.address = address;
  in.cycles = static_cast<uint8_t>(t.alu);
  const uint32_t top5 = bits(h, 15, 11);

  if (top5 == 0x1E || top5 == 0x1F || top5 == 0x1D) {
    // 32-bit encodings. ARMv6-M has BL, MSR, MRS, DSB, DMB, ISB and nothing else.
    in.length = 4;
    if (top5 == 0x1E && (second & 0xD000) == 0xD000) {
      in.cycles = static_cast<uint8_t>(t.bl);
      in.flow = Flow::Jump;
    } else if (top5 == 0x1E && (h & 0xFFE0) == 0xF380 && (second & 0xD000) == 0x8000) {
      in.cycles = static_cast<uint8_t>(t.msr);
    } else if (top5 == 0x1E && h == 0xF3EF && (second & 0xF000) == 0x8000) {
      in.cycles = static_cast<uint8_t>(t.mrs);
    } else if (h == 0xF3BF && (second & 0xFF00) == 0x8F00 &&
               (bits(second, 7, 4) == 4 || bits(second, 7, 4) == 5 || bits(second, 7, 4) == 6)) {
      in.cycles = static_cast<uint8_t>(t.barrier);
    } else {
      in.flow = Flow::Halt;
    }
    return in;
  }

  switch (bits(h, 15, 12)) {
    case 0x0:
    case 0x1:
    case 0x2:
    case 0x3:
      return in;  // shifts, ADD/SUB register and 3-bit immediate, MOV/CMP/ADD/SUB 8-bit immediate
    case 0x4:
      if (bits(h, 11, 10) == 0) {  // data processing
        if (bits(h, 9, 6) == 0xD) in.cycles = static_cast<uint8_t>(t.mul);
        return in;
      }
      if (bits(h, 11, 10) == 1) {  // special data processing and branch exchange
        const uint32_t op = bits(h, 9, 8);
        const uint32_t rd = (bits(h, 7, 7) << 3) | bits(h, 2, 0);
        if (op == 3) {
          in.cycles = static_cast<uint8_t>(t.bx);
          in.flow = Flow::Jump;
        } else if ((op == 0 || op == 2) && rd == 15) {
          in.cycles = static_cast<uint8_t>(t.pc_write);
          in.flow = Flow::Jump;
        }
        return in;
      }
      in.cycles = static_cast<uint8_t>(t.load_store);  // LDR literal: never a peripheral
      return in;
    case 0x5: {  // load/store with register offset
      static constexpr uint8_t size_of[8] = {4, 2, 1, 1, 4, 2, 1, 2};
      const uint32_t op = bits(h, 11, 9);
      in.cycles = static_cast<uint8_t>(t.load_store);
      in.mem.access = op <= 2 ? Access::Store : Access::Load;
      in.mem.size = size_of[op];
      in.mem.base = static_cast<uint8_t>(bits(h, 5, 3));
      in.mem.index = static_cast<int8_t>(bits(h, 8, 6));
      return in;
    }
    case 0x6:
      in.cycles = static_cast<uint8_t>(t.load_store);
      in.mem = imm_operand(bits(h, 11, 11) ? Access::Load : Access::Store, 4, h, 4);
      return in;
    case 0x7:
      in.cycles = static_cast<uint8_t>(t.load_store);
      in.mem = imm_operand(bits(h, 11, 11) ? Access::Load : Access::Store, 1, h, 1);
      return in;
    case 0x8:
      in.cycles = static_cast<uint8_t>(t.load_store);
      in.mem = imm_operand(bits(h, 11, 11) ? Access::Load : Access::Store, 2, h, 2);
      return in;
    case 0x9:
      in.cycles = static_cast<uint8_t>(t.load_store);  // SP-relative: the stack, never a peripheral
      return in;
    case 0xA:
      return in;  // ADR, ADD Rd, SP, #imm
    case 0xB: {
      const uint32_t n = static_cast<uint32_t>(std::popcount(static_cast<uint32_t>(bits(h, 7, 0))));
      if ((h & 0xFE00) == 0xB400) {  // PUSH
        in.cycles = static_cast<uint8_t>(t.multiple_base + n + bits(h, 8, 8));
      } else if ((h & 0xFE00) == 0xBC00) {  // POP
        if (bits(h, 8, 8)) {
          in.cycles = static_cast<uint8_t>(t.pop_pc_base + n + 1);
          in.flow = Flow::Jump;
        } else {
          in.cycles = static_cast<uint8_t>(t.multiple_base + n);
        }
      } else if ((h & 0xFF00) == 0xB000 || (h & 0xFF00) == 0xB200 || (h & 0xFFEF) == 0xB662 ||
                 (h & 0xFF00) == 0xBA00) {
        // SP adjust, extends, CPSIE/CPSID i, REV/REV16/REVSH
        if ((h & 0xFF00) == 0xBA00 && bits(h, 7, 6) == 2) in.flow = Flow::Halt;
      } else if ((h & 0xFF0F) == 0xBF00 && bits(h, 7, 4) <= 4) {
        // NOP, YIELD, WFE, WFI, SEV
      } else {
        in.flow = Flow::Halt;  // BKPT, CBZ/CBNZ (not ARMv6-M), IT, unallocated
      }
      return in;
    }
    case 0xC: {  // STM / LDM
      const uint32_t n = static_cast<uint32_t>(std::popcount(static_cast<uint32_t>(bits(h, 7, 0))));
      in.cycles = static_cast<uint8_t>(t.multiple_base + n);
      in.mem.access = bits(h, 11, 11) ? Access::LoadMultiple : Access::StoreMultiple;
      in.mem.size = 4;
      in.mem.base = static_cast<uint8_t>(bits(h, 10, 8));
      in.mem.registers = static_cast<uint8_t>(bits(h, 7, 0));
      return in;
    }
    case 0xD:
      if (bits(h, 11, 8) >= 0xE) {  // UDF, SVC
        in.flow = Flow::Halt;
        return in;
      }
      in.cycles = static_cast<uint8_t>(t.branch_not_taken);
      in.flow = Flow::CondBranch;
      return in;
    default:  // 0xE: B (0xE800 and up are 32-bit, handled above)
      in.cycles = static_cast<uint8_t>(t.branch_taken);
      in.flow = Flow::Jump;
      return in;
  }
}

Block cost_block(uint32_t address, std::span<const uint8_t> code, uint32_t size,
                 const CycleTable& table) {
  Block b;
  b.address = address;
  b.size = size;
  uint32_t at = 0;
  while (at + 2 <= size && at + 2 <= code.size()) {
    const uint16_t first = static_cast<uint16_t>(code[at] | (code[at + 1] << 8));
    const uint16_t second =
        at + 4 <= code.size() ? static_cast<uint16_t>(code[at + 2] | (code[at + 3] << 8)) : 0;
    Instruction in = decode(address + at, first, second, table);
    in.cycles_before = b.cycles;
    b.cycles += in.cycles;
    if (in.mem.access != Access::None) {
      b.mem_candidates.push_back(static_cast<uint16_t>(b.instructions.size()));
    }
    if (in.flow == Flow::Halt) b.halts = true;
    at += in.length;
    b.instructions.push_back(in);
  }
  b.instruction_count = static_cast<uint32_t>(b.instructions.size());
  b.fallthrough = address + at;
  b.ends_in_jump = !b.instructions.empty() && b.instructions.back().flow == Flow::Jump;
  if (!b.instructions.empty() && b.instructions.back().flow == Flow::CondBranch) {
    b.taken_extra = table.branch_taken - table.branch_not_taken;
  }
  return b;
}

}  // namespace pondus::emu
