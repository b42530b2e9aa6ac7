// CyDelay: a busy wait counted in CPU cycles, run from SRAM.
//
// The counted loop sits in .ramfunc, which Start_c copies into SRAM with .data: SRAM has no
// wait states, so every instruction costs what the Cortex-M0 timing table says, whatever the
// flash wait states and prefetch do. One millisecond is
//
//     1:  mov  r1, rN        1     load the inner count
//         nop                1
//     2:  subs r1, r1, #1    1  }  INNER_ITERATIONS times: 4 cycles each,
//         bne  2b            3  }  the last BNE falls through in 1
//         subs r0, r0, #1    1
//         bne  1b            3     (1 after the last millisecond)
//
// = 1 + 1 + (4 x 11,999 - 2) + 1 + 3 = 48,000 cycles. The last millisecond is 2 cycles short,
// which the calls, the test of `milliseconds` and the returns more than make up for (about 20
// cycles). CyDelay(0) returns at once.
//
// CyDelay itself is in flash and calls the loop through a register (long_call): a BL from flash
// cannot reach SRAM, and the long-branch veneer the linker puts in for one has no line
// information, so a debugger's `next` over CyDelay stopped in the veneer.
#include "board/board.h"
#include "board/psoc4ble/design.h"

namespace {
constexpr uint32_t CYCLES_PER_ITERATION = 4;  // SUBS 1 + taken BNE 3
constexpr uint32_t CYCLES_PER_MS_AROUND = 4;  // MOV 1 + NOP 1 + SUBS 1 + taken BNE 3 - 2 saved
                                              // by the inner loop's last BNE falling through
constexpr uint32_t INNER_ITERATIONS =
    (psoc4::design::CYCLES_PER_MS - CYCLES_PER_MS_AROUND) / CYCLES_PER_ITERATION;
static_assert(INNER_ITERATIONS * CYCLES_PER_ITERATION + CYCLES_PER_MS_AROUND ==
              psoc4::design::CYCLES_PER_MS);
}  // namespace

// C linkage: the build's stack check is told by name that CyDelay's indirect call reaches it.
extern "C" __attribute__((section(".ramfunc"), noinline, long_call)) void pondus_delay_loop(
    uint32_t milliseconds) {
  uint32_t inner;  // NOLINT(cppcoreguidelines-init-variables): written by the loop below
  __asm volatile(
      ".syntax unified\n\t"
      "1: mov %[inner], %[count]\n\t"
      "nop\n\t"
      "2: subs %[inner], %[inner], #1\n\t"
      "bne 2b\n\t"
      "subs %[ms], %[ms], #1\n\t"
      "bne 1b"
      : [ms] "+l"(milliseconds), [inner] "=&l"(inner)
      : [count] "l"(INNER_ITERATIONS)
      : "cc");
}

void CyDelay(uint32 milliseconds) {
  if (milliseconds == 0) return;
  pondus_delay_loop(milliseconds);
}
