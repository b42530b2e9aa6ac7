// Exact fast-forward of loops whose iterations repeat.
//
// The machine watches one iteration of a loop (from one entry of its head block to the next)
// and hands it here: the blocks it ran with the registers at each block's entry, and the
// registers at the head before and after. `summarize` decides, from the instructions of those
// blocks, whether every further iteration is the same one shifted by a constant step:
//
// - every register and memory word either holds the same value in every iteration or moves by
//   a fixed step (an induction value), and induction values flow only through additions,
//   subtractions, copies, and word loads and stores at fixed addresses;
// - every address, indirect branch target and instruction input other than those is the same
//   in every iteration;
// - the flags set from induction values (CMP, CMN, ADDS, SUBS) are checked by
//   `flags_hold_for`: the skip stops before the first iteration whose N, Z, C, V would differ,
//   so every conditional branch goes the same way.
//
// What the loop reads from peripherals is not judged here: the machine skips only iterations
// whose peripheral reads, by the models' own account, return what they returned in the watched
// iteration. Skipping N iterations then means: each stepped register and memory word moves by N
// steps, and cycles, instructions and the models' read counters advance as if the N
// iterations had run. Nothing else in the machine changes in them.
#ifndef PONDUS_EMU_LOOP_SKIP_H
#define PONDUS_EMU_LOOP_SKIP_H

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace pondus::emu {

// r0..r12, SP, LR, PC and the flags N Z C V (bits 31..28 of xPSR) at the entry of a block.
struct RegisterSnapshot {
  std::array<uint32_t, 16> r{};
  uint32_t nzcv = 0;
};

struct WatchedBlock {
  uint32_t address = 0;
  uint32_t size = 0;  // bytes
  RegisterSnapshot entry;
};

struct WatchedIteration {
  std::vector<WatchedBlock> blocks;  // blocks[0] is the head, entered with the registers before
  RegisterSnapshot after;            // the registers at the next entry of the head
};

// A flag-setting instruction with an induction operand: in iteration j its operands are
// a + j * a_step and b + j * b_step.
struct FlagSetter {
  uint32_t address = 0;
  bool subtract = false;  // CMP / SUBS: a - b; CMN / ADDS: a + b
  uint32_t a = 0, a_step = 0, b = 0, b_step = 0;
};

struct LoopSummary {
  bool ok = false;
  std::string why_not;              // when !ok: the first thing that rules the loop out
  std::array<uint32_t, 16> step{};  // per register, added once per iteration (mod 2^32)
  std::vector<std::pair<uint32_t, uint32_t>> memory_step;  // word address, step
  std::vector<FlagSetter> setters;
};

// Reads `size` bytes of flash or SRAM at `address` as they are now; false for anything else
// (a peripheral, an unmapped address).
using MemoryReader = std::function<bool(uint32_t address, void* out, uint32_t size)>;

LoopSummary summarize(const WatchedIteration& it, const MemoryReader& memory);

// N, Z, C, V of a - b (subtract) or a + b, as the core sets them.
uint32_t nzcv_of(bool subtract, uint32_t a, uint32_t b);

// An n <= limit such that in iterations 1..n every setter gives the flags it gave in iteration
// 0 (the watched one). It may stop short of the first change (where an operand crosses 0 or
// 2^31 without the flags changing), never past it.
uint64_t flags_hold_for(const std::vector<FlagSetter>& setters, uint64_t limit);

}  // namespace pondus::emu

#endif  // PONDUS_EMU_LOOP_SKIP_H
