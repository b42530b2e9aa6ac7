/*
 * Turns ARMv6-M code bytes into cycle counts and remembers which instructions may touch a
 * peripheral. `cost_block` walks the halfwords of a block in address order and passes each pair to
 * `cost_instruction`, which decodes it and picks a cost from the caller's table. The block then
 * gathers the running sum, the candidate accesses and how its last instruction leaves. Nothing is
 * kept between calls, so the same bytes and table give the same result.
 */
#include "emu/thumb_timing.h"

#include <bit>

#include "emu/thumb_decode.h"

namespace pondus::emu {

namespace {

uint8_t count(uint8_t list) {
  return static_cast<uint8_t>(std::popcount(static_cast<uint32_t>(list)));
}

}  // namespace

Instruction cost_instruction(uint32_t address, uint16_t first, uint16_t second,
                             const CycleTable& t) {
  using thumb::Op;
  const thumb::Decoded x = thumb::decode(address, first, second);
  Instruction in;
  in.address = address;
  in.length = x.length;
  // Ops without a case of their own keep this cost, and so does Halt, which changes only the flow.
  uint32_t cycles = t.alu;
  switch (x.op) {
    case Op::Multiply:
      cycles = t.mul;
      break;
    case Op::Add:
    case Op::Move:
      if (x.d == thumb::PC) {  // ADD PC, Rm / MOV PC, Rm
        cycles = t.pc_write;
        in.flow = Flow::Jump;
      }
      break;
    case Op::Load:
    case Op::Store:
      cycles = t.load_store;
      // Through a general register: SP-relative and literal loads never reach a peripheral.
      if (x.mem.base < 8) {
        in.mem.access = x.op == Op::Load ? Access::Load : Access::Store;
        in.mem.size = x.mem.size;
        in.mem.base = static_cast<uint8_t>(x.mem.base);
        in.mem.index = x.mem.index;
        in.mem.offset = x.mem.offset;
      }
      break;
    case Op::LoadMultiple:
    case Op::StoreMultiple:
      cycles = t.multiple_base + count(x.list);
      in.mem.access = x.op == Op::LoadMultiple ? Access::LoadMultiple : Access::StoreMultiple;
      in.mem.size = 4;
      in.mem.base = static_cast<uint8_t>(x.n);
      in.mem.registers = x.list;
      break;
    case Op::Push:
      // The list covers r0 to r7 only, so LR is added apart: PUSH {r4, r5, LR} costs 1 + 2 + 1 = 4
      // with the default table.
      cycles = t.multiple_base + count(x.list) + (x.with_extra ? 1 : 0);
      break;
    case Op::Pop:
      if (x.with_extra) {
        cycles = t.pop_pc_base + count(x.list) + 1;
        in.flow = Flow::Jump;
      } else {
        cycles = t.multiple_base + count(x.list);
      }
      break;
    case Op::Branch:
      cycles = t.branch_taken;
      in.flow = Flow::Jump;
      break;
    case Op::CondBranch:
      cycles = t.branch_not_taken;
      in.flow = Flow::CondBranch;
      break;
    case Op::BranchLink:
      cycles = t.bl;
      in.flow = Flow::Jump;
      break;
    case Op::BranchExchange:
      cycles = t.bx;
      in.flow = Flow::Jump;
      break;
    case Op::Msr:
      cycles = t.msr;
      break;
    case Op::Mrs:
      cycles = t.mrs;
      break;
    case Op::Barrier:
      cycles = t.barrier;
      break;
    case Op::Halt:
      in.flow = Flow::Halt;
      break;
    default:  // data processing, shifts, ADR, extends, REV, CPS, hints
      break;
  }
  // The largest default cost is a POP of eight registers and PC, 4 + 8 + 1 = 13; other tables must
  // keep each cost within 255.
  in.cycles = static_cast<uint8_t>(cycles);
  return in;
}

Block cost_block(uint32_t address, std::span<const uint8_t> code, uint32_t size,
                 const CycleTable& table) {
  Block b;
  b.address = address;
  b.size = size;
  uint32_t at = 0;
  while (at + 2 <= size && at + 2 <= code.size()) {
    const uint16_t first = static_cast<uint16_t>(code[at] | (code[at + 1] << 8));
    // The second halfword may lie past `size` if `code` has it. At the end of `code` it is 0,
    // which makes a cut-off 32-bit instruction decode as Halt.
    const uint16_t second =
        at + 4 <= code.size() ? static_cast<uint16_t>(code[at + 2] | (code[at + 3] << 8)) : 0;
    Instruction in = cost_instruction(address + at, first, second, table);
    in.cycles_before = b.cycles;
    b.cycles += in.cycles;
    if (in.mem.access != Access::None) {
      // Taken before the push_back below, so the present size is the index this instruction will
      // get.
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
    // With the default table this is 3 - 1 = 2, so not-taken cost plus extra gives the taken cost.
    b.taken_extra = table.branch_taken - table.branch_not_taken;
  }
  return b;
}

}  // namespace pondus::emu
