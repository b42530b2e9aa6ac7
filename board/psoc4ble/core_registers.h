// The Cortex-M0's own registers in its system control space that a debugger shows: SysTick. The
// firmware programs none of them (no timer, interrupts masked for good); they are defined here
// for the debugger's peripheral view (make_svd.cpp), in the style and with the labels of
// registers.h: addresses [S1] §6, fields the ARMv6-M architecture's (§6).
//
// Pure definitions, for the host build as well.
#ifndef PONDUS_BOARD_PSOC4BLE_CORE_REGISTERS_H
#define PONDUS_BOARD_PSOC4BLE_CORE_REGISTERS_H

#include <stdint.h>

#include "board/psoc4ble/registers.h"

namespace psoc4 {

// ---------------------------------------------------------------------------------------------
// SysTick: a 24-bit down counter                                                       [S1] §6
// ---------------------------------------------------------------------------------------------
inline constexpr uint32_t SYST_CSR = 0xE000'E010;     // [S1] §6 control and status
inline constexpr Field SYST_CSR_ENABLE = bit(0);      // §6 counter on
inline constexpr Field SYST_CSR_TICKINT = bit(1);     // §6 exception at 0
inline constexpr Field SYST_CSR_CLKSOURCE = bit(2);   // §6 1: the processor clock
inline constexpr Field SYST_CSR_COUNTFLAG = bit(16);  // §6 counted to 0 since last read
inline constexpr uint32_t SYST_RVR = 0xE000'E014;     // [S1] §6 reload value
inline constexpr Field SYST_RVR_RELOAD{0, 24};        // §6
inline constexpr uint32_t SYST_CVR = 0xE000'E018;     // [S1] §6 current value
inline constexpr Field SYST_CVR_CURRENT{0, 24};       // §6 any write clears it

}  // namespace psoc4

#endif  // PONDUS_BOARD_PSOC4BLE_CORE_REGISTERS_H
