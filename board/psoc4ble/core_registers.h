// The Cortex-M0's own registers in its system control space that a debugger shows: SysTick, the
// interrupt controller (NVIC) and the system control block's identification, interrupt state,
// reset and sleep registers. The firmware programs none of them (no timer, interrupts masked for
// good); they are defined here for the debugger's peripheral view (make_svd.cpp), in the style
// and with the labels of registers.h: addresses [S1] §6, fields the ARMv6-M architecture's (§6).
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

// ---------------------------------------------------------------------------------------------
// NVIC: one bit an interrupt (32), priorities in the top 2 bits of a byte each         [S1] §6
// ---------------------------------------------------------------------------------------------
inline constexpr uint32_t NVIC_ISER = 0xE000'E100;  // [S1] §6 set-enable (reads: enabled)
inline constexpr uint32_t NVIC_ICER = 0xE000'E180;  // [S1] §6 clear-enable (reads: enabled)
inline constexpr uint32_t NVIC_ISPR = 0xE000'E200;  // [S1] §6 set-pending (reads: pending)
inline constexpr uint32_t NVIC_ICPR = 0xE000'E280;  // [S1] §6 clear-pending (reads: pending)
inline constexpr Field NVIC_INTERRUPTS{0, 32};      // §6 bit n: interrupt n
inline constexpr uint32_t NVIC_IPR0 = 0xE000'E400;  // [S1] §6 IPRn at +4n, interrupts 4n..4n+3
constexpr uint32_t NVIC_IPR(uint32_t n) {
  return NVIC_IPR0 + 4U * n;
}
inline constexpr uint32_t NVIC_IPR_COUNT = 8;
inline constexpr uint32_t NVIC_PRIORITY_BITS = 2;  // §6 the top two bits of each byte
constexpr Field NVIC_IPR_PRI(uint32_t k) {         // interrupt 4n+k's priority
  return Field{8U * k + 8U - NVIC_PRIORITY_BITS, NVIC_PRIORITY_BITS};
}

// ---------------------------------------------------------------------------------------------
// System control block                                                                  [S1] §6
// ---------------------------------------------------------------------------------------------
inline constexpr uint32_t SCB_CPUID = 0xE000'ED00;        // [S1] §6 reads 0x410C_C200 §10.5
inline constexpr Field SCB_CPUID_REVISION{0, 4};          // §6
inline constexpr Field SCB_CPUID_PARTNO{4, 12};           // §6 0xC20: Cortex-M0
inline constexpr Field SCB_CPUID_ARCHITECTURE{16, 4};     // §6 0xC: ARMv6-M
inline constexpr Field SCB_CPUID_VARIANT{20, 4};          // §6
inline constexpr Field SCB_CPUID_IMPLEMENTER{24, 8};      // §6 0x41: Arm
inline constexpr uint32_t SCB_ICSR = 0xE000'ED04;         // [S1] §6 interrupt state
inline constexpr Field SCB_ICSR_VECTACTIVE{0, 6};         // §6 the active exception
inline constexpr Field SCB_ICSR_VECTPENDING{12, 6};       // §6 the highest pending one
inline constexpr Field SCB_ICSR_ISRPENDING = bit(22);     // §6
inline constexpr Field SCB_ICSR_PENDSTCLR = bit(25);      // §6
inline constexpr Field SCB_ICSR_PENDSTSET = bit(26);      // §6
inline constexpr Field SCB_ICSR_PENDSVCLR = bit(27);      // §6
inline constexpr Field SCB_ICSR_PENDSVSET = bit(28);      // §6
inline constexpr Field SCB_ICSR_NMIPENDSET = bit(31);     // §6
inline constexpr uint32_t SCB_AIRCR = 0xE000'ED0C;        // [S1] §6 reset control
inline constexpr Field SCB_AIRCR_VECTCLRACTIVE = bit(1);  // §10.5
inline constexpr Field SCB_AIRCR_SYSRESETREQ = bit(2);    // §10.5
inline constexpr Field SCB_AIRCR_ENDIANNESS = bit(15);    // §6 0: little-endian
inline constexpr Field SCB_AIRCR_VECTKEY{16, 16};         // §10.5 writes 0x05FA, reads 0xFA05
inline constexpr uint32_t SCB_SCR = 0xE000'ED10;          // [S1] §6 sleep control
inline constexpr Field SCB_SCR_SLEEPONEXIT = bit(1);      // §6
inline constexpr Field SCB_SCR_SLEEPDEEP = bit(2);        // §6
inline constexpr Field SCB_SCR_SEVONPEND = bit(4);        // §6

}  // namespace psoc4

#endif  // PONDUS_BOARD_PSOC4BLE_CORE_REGISTERS_H
