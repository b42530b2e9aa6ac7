// The one decoder of ARMv6-M (Cortex-M0) Thumb code: what an instruction is, which registers it
// reads and writes, its immediate and how a load or store forms its address. The cycle estimate
// (emu/thumb_timing.h) costs what it gives; the loop fast-forward (emu/loop_skip.h) follows the
// values through it. It decodes the instruction set of the ARMv6-M architecture (Thumb with BL,
// MSR, MRS, DSB, DMB, ISB as the only 32-bit instructions); anything else is Op::Halt.
#ifndef PONDUS_EMU_THUMB_DECODE_H
#define PONDUS_EMU_THUMB_DECODE_H

#include <cstdint>

namespace pondus::emu::thumb {

inline constexpr int SP = 13, LR = 14, PC = 15;

enum class Op : uint8_t {
  ShiftImm,       // LSLS, LSRS, ASRS Rd, Rm, #imm: d, m
  Add,            // ADDS (register, imm3, imm8), ADD Rdn, Rm (high), ADD Rd, SP, #imm, ADD SP, #imm
  Sub,            // SUBS (register, imm3, imm8), SUB SP, #imm
  Move,           // MOVS Rd, #imm8 (imm), MOV Rd, Rm (high registers: m)
  Compare,        // CMP Rn, #imm8 / Rn, Rm (low or high): n, and m or imm
  CompareNegate,  // CMN Rn, Rm
  DataProcess,    // AND EOR LSLS LSRS ASRS ADCS SBCS RORS TST RSBS ORRS BICS MVNS Rdn, Rm: d (none
                  // for TST), n = Rdn, m = Rm; both are taken as read
  Multiply,       // MULS Rdm, Rn: as DataProcess
  Extend,         // SXTH, SXTB, UXTH, UXTB Rd, Rm
  Reverse,        // REV, REV16, REVSH Rd, Rm
  Adr,            // ADR Rd: imm is the address it forms
  Load,           // LDR, LDRB, LDRH, LDRSB, LDRSH, LDR literal, LDR SP-relative: d = Rt, mem
  Store,          // STR, STRB, STRH, STR SP-relative: d = Rt, mem
  LoadMultiple,   // LDM Rn!, {list}: n, list
  StoreMultiple,  // STM Rn!, {list}
  Push,           // PUSH {list} (with_extra: LR)
  Pop,            // POP {list} (with_extra: PC)
  Branch,         // B
  CondBranch,     // B<cond>
  BranchLink,     // BL (32-bit)
  BranchExchange,  // BX Rm, BLX Rm (link): m
  Msr,
  Mrs,
  Barrier,      // DSB, DMB, ISB
  ChangeState,  // CPSIE i, CPSID i
  Hint,         // NOP (imm 0), YIELD, WFE, WFI, SEV (imm 1 to 4)
  Halt,         // BKPT, UDF, SVC, or an encoding ARMv6-M does not have: the core stops here
};

// How a load or store forms its address: [base + index] or [base + offset]. The base is a low
// register, SP (SP-relative) or PC (a literal load: the word-aligned PC + 4).
struct Address {
  uint8_t size = 0;      // bytes per transfer: 1, 2 or 4
  int8_t base = -1;      // Rn, SP or PC
  int8_t index = -1;     // Rm for a register offset, -1 for an immediate offset
  uint16_t offset = 0;   // immediate offset in bytes
  bool signed_ = false;  // LDRSB, LDRSH
};

struct Decoded {
  uint32_t address = 0;
  uint8_t length = 2;  // 2, or 4 for the 32-bit instructions
  Op op = Op::Halt;
  int8_t d = -1, n = -1, m = -1;  // destination, first and second operand registers (-1: none)
  bool has_imm = false;           // the second operand is imm, not m
  uint32_t imm = 0;
  bool sets_flags = false;  // N Z C V from the result (ADDS, SUBS, CMP, CMN, MOVS...)
  Address mem;              // Load, Store
  uint8_t list = 0;         // r0..r7 of LDM, STM, PUSH, POP
  bool with_extra = false;  // PUSH with LR, POP with PC
  bool link = false;        // BLX
};

// The instruction at `address` from its first (and, for a 32-bit one, second) halfword.
Decoded decode(uint32_t address, uint16_t first, uint16_t second);

}  // namespace pondus::emu::thumb

#endif  // PONDUS_EMU_THUMB_DECODE_H
