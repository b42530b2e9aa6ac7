// Cycle estimate of ARMv6-M (Cortex-M0) Thumb code, from the Cortex-M0 instruction timing table.
//
// A translated block is decoded once: for every instruction its cost in cycles, the cycles spent
// before it in the block, and, for loads and stores through a general register, how its address
// is formed (so a peripheral access can be tied to the exact instruction that made it). A
// conditional branch at the end of a block is costed as not taken; the emulator adds the
// difference when the next block shows that it was taken.
//
// Figures are estimates: the table's values at zero wait states, plus a configurable stall for
// every non-sequential fetch from flash (the flash wait states at 48 MHz are hidden by prefetch
// for straight-line code; what a taken branch costs on top is not known).
#ifndef PONDUS_EMU_THUMB_TIMING_H
#define PONDUS_EMU_THUMB_TIMING_H

#include <cstdint>
#include <span>
#include <vector>

namespace pondus::emu {

// Costs from the Cortex-M0 timing table (docs/hardware-facts.md §7, [S7]).
struct CycleTable {
  uint32_t alu = 1;               // data processing, shifts, ADR, SP adds, extends, REV, CPS, NOP
  uint32_t mul = 1;               // MULS: fast multiplier (the 32-cycle one is the other option)
  uint32_t pc_write = 3;          // MOV PC,Rm / ADD PC,Rm
  uint32_t load_store = 2;        // LDR*/STR* of one register, literal and SP-relative loads
  uint32_t multiple_base = 1;     // LDM/STM/PUSH/POP: 1 + N
  uint32_t pop_pc_base = 4;       // POP with PC: 4 + N (N counts PC)
  uint32_t branch_taken = 3;      // B<cond> taken, B
  uint32_t branch_not_taken = 1;  // B<cond> not taken
  uint32_t bl = 4;
  uint32_t bx = 3;  // BX / BLX
  uint32_t mrs = 3;
  uint32_t msr = 4;
  uint32_t barrier = 4;  // DSB / DMB / ISB
};

enum class Access : uint8_t { None, Load, Store, LoadMultiple, StoreMultiple };

// How a load or store through a general register forms its address (not SP- or PC-relative).
struct MemOperand {
  Access access = Access::None;
  uint8_t size = 0;       // bytes per transfer: 1, 2 or 4
  uint8_t base = 0;       // Rn
  int8_t index = -1;      // Rm for register offset, -1 for an immediate offset
  uint16_t offset = 0;    // immediate offset in bytes
  uint8_t registers = 0;  // LDM/STM register list
};

enum class Flow : uint8_t {
  Sequential,  // the next instruction follows
  CondBranch,  // B<cond>: costed not taken
  Jump,        // B, BL, BX, BLX, POP {PC}, MOV/ADD PC: always leaves the sequence
  Halt,        // BKPT, UDF, SVC or an encoding ARMv6-M does not have: the core stops here
};

struct Instruction {
  uint32_t address = 0;
  uint8_t length = 2;          // 2, or 4 for BL and the 32-bit system instructions
  uint8_t cycles = 1;          // cost as executed (a conditional branch: not taken)
  uint32_t cycles_before = 0;  // cycles of the instructions before it in the block
  Flow flow = Flow::Sequential;
  MemOperand mem;
};

// Costs one instruction from its first (and, for 32-bit ones, second) halfword, as
// emu/thumb_decode.h decodes it.
Instruction cost_instruction(uint32_t address, uint16_t first, uint16_t second,
                             const CycleTable& table);

struct Block {
  uint32_t address = 0;
  uint32_t size = 0;         // bytes
  uint32_t cycles = 0;       // sum over the instructions, conditional branches not taken
  uint32_t taken_extra = 0;  // added when the final conditional branch was taken
  uint32_t instruction_count = 0;
  uint32_t fallthrough = 0;   // address after the last instruction
  bool halts = false;         // ends in an instruction that stops the core
  bool ends_in_jump = false;  // the last instruction always leaves the sequence
  std::vector<Instruction> instructions;
  std::vector<uint16_t> mem_candidates;  // indexes of instructions with a general-register address
};

// Costs the block of `size` bytes at `address`; `code` holds its bytes (at least `size`).
Block cost_block(uint32_t address, std::span<const uint8_t> code, uint32_t size,
                 const CycleTable& table);

}  // namespace pondus::emu

#endif  // PONDUS_EMU_THUMB_TIMING_H
