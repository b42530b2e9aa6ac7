// Reset to main: the vector tables, Reset, Start_c and the halt loop.
#include "board/psoc4ble/startup.h"

#include "board/psoc4ble/mmio.h"
#include "board/psoc4ble/registers.h"

using namespace psoc4;

extern "C" {

// The flash vector table, placed at address 0 by pondus.ld. Word 0 is the initial stack
// pointer, word 1 the reset entry; every other exception stops the core in pondus_fault_halt.
// All 48 entries are filled so that a stray exception never fetches a handler from past the
// table. The watchdog's slot points at its do-nothing handler here too.
__attribute__((section(".vectors"), used)) const Vector pondus_flash_vectors[VECTOR_COUNT] = {
    reinterpret_cast<Vector>(__stack_top),
    Reset,
    // 2 .. 47: NMI, HardFault, the reserved and system slots and the 32 interrupts.
    pondus_fault_halt,
    pondus_fault_halt,
    pondus_fault_halt,
    pondus_fault_halt,
    pondus_fault_halt,
    pondus_fault_halt,
    pondus_fault_halt,
    pondus_fault_halt,
    pondus_fault_halt,
    pondus_fault_halt,
    pondus_fault_halt,
    pondus_fault_halt,
    pondus_fault_halt,
    pondus_fault_halt,
    // 16 .. 23: IRQ 0 .. 7
    pondus_fault_halt,
    pondus_fault_halt,
    pondus_fault_halt,
    pondus_fault_halt,
    pondus_fault_halt,
    pondus_fault_halt,
    pondus_fault_halt,
    pondus_fault_halt,
    // 24: IRQ 8, the watchdog
    pondus_wdt_isr,
    // 25 .. 47: IRQ 9 .. 31
    pondus_fault_halt,
    pondus_fault_halt,
    pondus_fault_halt,
    pondus_fault_halt,
    pondus_fault_halt,
    pondus_fault_halt,
    pondus_fault_halt,
    pondus_fault_halt,
    pondus_fault_halt,
    pondus_fault_halt,
    pondus_fault_halt,
    pondus_fault_halt,
    pondus_fault_halt,
    pondus_fault_halt,
    pondus_fault_halt,
    pondus_fault_halt,
    pondus_fault_halt,
    pondus_fault_halt,
    pondus_fault_halt,
    pondus_fault_halt,
    pondus_fault_halt,
    pondus_fault_halt,
    pondus_fault_halt,
};
static_assert(sizeof pondus_flash_vectors == VECTOR_COUNT * 4);

// The RAM vector table. pondus.ld places its section, and nothing else, at 0x2000_0000 and does
// not load or clear it: initialize_psoc fills it before the core is switched to it.
__attribute__((section(".ram_vectors"), used)) Vector pondus_ram_vectors[VECTOR_COUNT];

__attribute__((naked, noreturn)) void pondus_fault_halt(void) {
  // One instruction branching to itself: the core spins here with interrupts masked, its state
  // untouched. A `bkpt` would be seen by an attached debugger, but without one it escalates to a
  // lockup, which resets this device and hides the fault.
  __asm volatile("1: b 1b");
}

void pondus_wdt_isr(void) {}

// CPUSS_CONFIG is retained across a soft reset: a RAM table left by an earlier image may still
// be selected. A call of its own, so that the instruction at the reset vector is Reset's: inlined
// into Reset, the register helper's first instruction would come first, and a debugger halted at
// the reset vector (on connect, after a reset) would show the core inside psoc4::modify32.
[[gnu::noinline]] static void use_flash_vectors(void) {
  modify32(CPUSS_CONFIG, CPUSS_CONFIG_VECT_IN_RAM.mask(), CPUSS_CONFIG_VECT_IN_RAM(0));
}

void Reset(void) {
  // Back to the flash table before anything can fault.
  use_flash_vectors();
  Start_c();
}

// The copy and clear loops must stay word loops of their own: without this the compiler turns
// them into calls to memcpy/memset of the C library.
__attribute__((optimize("no-tree-loop-distribute-patterns"))) void Start_c(void) {
  // The linker symbols mark the ends of one region each; they are compared as addresses, not as
  // pointers into different objects.
  const uintptr_t data_words =
      (reinterpret_cast<uintptr_t>(__data_end) - reinterpret_cast<uintptr_t>(__data_start)) /
      sizeof(uint32_t);
  const uintptr_t bss_words =
      (reinterpret_cast<uintptr_t>(__bss_end) - reinterpret_cast<uintptr_t>(__bss_start)) /
      sizeof(uint32_t);

  // Initialised statics (and the SRAM-resident code in .ramfunc) get their values from flash.
  for (uintptr_t i = 0; i < data_words; ++i)
    __data_start[i] = __data_load[i];

  // All other statics start at zero.
  for (uintptr_t i = 0; i < bss_words; ++i)
    __bss_start[i] = 0;

  // .preinit_array (initialize_psoc), _init, then .init_array (constructors), in that order.
  __libc_init_array();

  (void)main();
  pondus_fault_halt();  // main never returns; if it did, stop here
}

// The C library's initialiser hooks: with no crt files there is nothing for them to do.
void _init(void) {}
void _fini(void) {}

}  // extern "C"
