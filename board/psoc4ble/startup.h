// Start-up of the device image: the symbols the linker script, the start-up code and the device
// configuration share. Device code only.
//
// Road from reset to main:
//   Reset          the flash vector table's entry; the core has loaded SP = __stack_top
//   Start_c        copies .data from flash, clears .bss, runs the registered initialisers
//                  (initialize_psoc first, from .preinit_array), then calls main
//   initialize_psoc fills the RAM vector table, runs cyfitter_cfg, switches to the RAM table
//   cyfitter_cfg   interrupts masked, pins, flash wait states, 48 MHz clock, console clock
#ifndef PONDUS_BOARD_PSOC4BLE_STARTUP_H
#define PONDUS_BOARD_PSOC4BLE_STARTUP_H

#include <stdint.h>

#include "board/psoc4ble/registers.h"

using Vector = void (*)(void);

extern "C" {

// Symbols defined by pondus.ld. Only their addresses mean anything.
extern uint32_t __data_load[];   // initial values of .data in flash
extern uint32_t __data_start[];  // .data in SRAM (word aligned)
extern uint32_t __data_end[];
extern uint32_t __bss_start[];  // .bss (word aligned)
extern uint32_t __bss_end[];
extern uint8_t __heap_start[];  // the 512-byte heap, used by _sbrk only
extern uint8_t __heap_end[];
extern uint32_t __stack_limit[];  // lowest address of the 2048-byte stack
extern uint32_t __stack_top[];    // initial SP: the end of SRAM

// The exception vectors the core uses after reset, at flash address 0.
extern const Vector pondus_flash_vectors[psoc4::VECTOR_COUNT];
// The RAM vector table at 0x2000_0000, in use once CPUSS_CONFIG.VECT_IN_RAM is set.
extern Vector pondus_ram_vectors[psoc4::VECTOR_COUNT];

[[noreturn]] void Reset(void);
[[noreturn]] void Start_c(void);

// Where the core stops for good: a one-instruction loop (`b .`) at this very address. Every
// exception but the watchdog's, a failed assertion in the C library, exit and a return
// from main all end here. A debugger or the emulator recognises the stop by PC ==
// pondus_fault_halt. For an exception, IPSR holds its number and the stacked frame sits at SP;
// for a call from software, the caller's LR is the word at SP and r0-r3 hold its arguments.
[[noreturn]] void pondus_fault_halt(void);

// The watchdog interrupt handler: does nothing (interrupts stay masked, it never runs).
void pondus_wdt_isr(void);

void initialize_psoc(void);
void cyfitter_cfg(void);

void __libc_init_array(void);
}

int main(void);  // the application's entry, called by Start_c

#endif  // PONDUS_BOARD_PSOC4BLE_STARTUP_H
