// Every register fact this backend relies on that no source confirmed, with the choice made for
// it. The rest of the backend takes these choices from here and nowhere else. The labels
// ([S1] .. [S7] and the section) point into docs/hardware-facts.md.
//
// Pure definitions, compiled by the host tests too.
#ifndef PONDUS_BOARD_PSOC4BLE_UNCONFIRMED_H
#define PONDUS_BOARD_PSOC4BLE_UNCONFIRMED_H

#include <stdint.h>

namespace psoc4::unconfirmed {

// TX_CTRL bit 31 "ENABLED": the generated UART component sets it, one register description
// leaves it out of the implemented mask. Setting it is harmless if the bit is not implemented
// and needed if it is, so it is set.                                                      [S2] §3
inline constexpr bool SCB_TX_CTRL_SET_ENABLED = true;

// CLK_SELECT.HALF_EN: what it gates is not known (likely a half-rate clock for the radio). The
// 48 MHz generated configuration writes 1; mirror it.                                     [S2] §5
inline constexpr bool CLK_SELECT_SET_HALF_EN = true;

// The IMO frequency right after boot is not known. Flash wait states are raised to the 48 MHz
// value before any clock is touched, and every settling wait of the trim sequence is counted in
// CPU cycles at 48 MHz, the fastest the IMO runs, so it is long enough at any frequency.    §5
inline constexpr uint32_t FASTEST_CPU_HZ = 48'000'000;

// Whether writing DIV_16_CTL.EN directly enables a divider: the generated code only ever enables
// through PERI_DIV_CMD, so that is the only way used here (DIV_16_CTL0 is written with EN = 0).
//                                                                                         [S2] §4
inline constexpr bool PERI_ENABLE_THROUGH_DIV_CMD_ONLY = true;

// Selection 14 on P0[6]/P0[7] is taken to be SWD (SWDIO/SWDCLK): debug-enabled generated code
// sets exactly these nibbles to 0xE. They are written 14, never anything else, and every later
// write of port 0's selections leaves them alone, so a debugger stays connected.       [S1] [S2] §2
inline constexpr bool P0_6_7_ARE_SWD = true;

// The watchdog counters do not run from reset on this family (strong indication, no reset value
// in a stored manual). They are left untouched; a watchdog handler that does nothing sits in the
// RAM vector table in case one ever fires.                                             [S1] [S6] §6
inline constexpr bool WDT_STOPPED_FROM_RESET = true;

// Reset values of the GPIO registers other than PC. Every register whose value matters (DR, PC,
// PC2 and the HSIOM selection of ports 0 and 2) is written in full by the device configuration.
//                                                                                         [S3] §1
inline constexpr bool GPIO_WRITE_EVERY_REGISTER = true;

// Cycle costs not in a stored excerpt of the Cortex-M0 timing table: BL 4, BX 3, STR 2. The clock
// phase figures in pins.cpp use them; bus wait states on the way to the GPIO block (also not
// known) only make the phases longer, which is the safe side for a minimum.                [S7] §7
inline constexpr uint32_t CYCLES_BL = 4;
inline constexpr uint32_t CYCLES_BX = 3;
inline constexpr uint32_t CYCLES_STR = 2;

// SRAM is taken to have no wait states (flash has 2 at 48 MHz, cost per taken branch unknown):
// CyDelay's loop runs from SRAM so its cycle count is that of the instruction table alone.    §7
inline constexpr uint32_t SRAM_WAIT_STATES = 0;

}  // namespace psoc4::unconfirmed

#endif  // PONDUS_BOARD_PSOC4BLE_UNCONFIRMED_H
