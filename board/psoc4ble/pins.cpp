// The HX711 lines on port 2: PD_SCK (P2[5]) written through the atomic set/clear registers,
// DOUT (P2[4]) read from the pin state.
//
// Both stay out of line, in this file of their own and never inlined (and the image is built
// without link-time optimisation): their call and return are part of what keeps every PD_SCK
// phase long enough. The HX711 wants each high and low phase to last at least 0.2 us, 10 CPU
// cycles at 48 MHz. The tightest case is a gain pulse, whose two calls have nothing between them:
//
//     PD_SCK_Write(1);   ... STR to DR_SET, then BX LR                        3
//     PD_SCK_Write(0);   MOVS r0, #0                                          1
//                        BL PD_SCK_Write                                      4
//                        STR to DR_CLR                                        2
//
// so one store is at least 10 cycles after the other even if nothing else ran (Cortex-M0 timing
// table at zero wait states; flash wait states and the peripheral bus only add). In this build
// PD_SCK_Write(0) also tests the bit and loads the DR_CLR address before its store, and a gain
// pulse's high phase is 20 cycles store to store (417 ns), its low phase 25 cycles. A data bit's
// high phase, with the DOUT_Read call inside it, is 43 to 48 cycles (about 1 us), and with
// interrupts masked for the whole run nothing can stretch it towards the 60 us power-down.
#include "board/board.h"
#include "board/psoc4ble/design.h"
#include "board/psoc4ble/mmio.h"
#include "board/psoc4ble/registers.h"

using namespace psoc4;

namespace {
constexpr uint32_t HX711_PRT = GPIO_PRT_BASE(design::HX711_PORT);
}

__attribute__((noinline)) void PD_SCK_Write(uint8 value) {
  // One store to DR_SET or DR_CLR changes P2[5]'s latch alone: no read-modify-write of DR, so
  // DOUT's latch (the pull-up) can never be disturbed.
  if ((value & 1U) != 0) {
    write32(HX711_PRT + GPIO_PRT_DR_SET, design::PD_SCK_MASK);
  } else {
    write32(HX711_PRT + GPIO_PRT_DR_CLR, design::PD_SCK_MASK);
  }
}

__attribute__((noinline)) uint8 DOUT_Read(void) {
  return static_cast<uint8>((read32(HX711_PRT + GPIO_PRT_PS) >> design::DOUT_PIN) & 1U);
}
