// What newlib-nano needs of the system underneath it.
#include <errno.h>
#include <stddef.h>

#include "board/psoc4ble/heap.h"
#include "board/psoc4ble/startup.h"

extern "C" {

// Hands out the 512-byte heap between __heap_start and __heap_end, and nothing beyond it: a
// request that does not fit is refused with ENOMEM, the heap left as it was.
void* _sbrk(ptrdiff_t increment) {
  const ptrdiff_t heap_bytes = static_cast<ptrdiff_t>(reinterpret_cast<uintptr_t>(__heap_end) -
                                                      reinterpret_cast<uintptr_t>(__heap_start));
  static ptrdiff_t used = 0;
  const ptrdiff_t moved = psoc4::heap_move(used, heap_bytes, increment);
  if (moved < 0) {
    errno = ENOMEM;
    return reinterpret_cast<void*>(-1);
  }
  uint8_t* const previous = __heap_start + used;
  used = moved;
  return previous;
}

}  // extern "C"

extern "C" {

// A failed assertion inside the C library (dtoa's, when the heap cannot hold its numbers) stops
// the core instead of printing through stdio: the caller's LR is pushed, so at the halt the word
// at SP is the return address into the failing function, and r0-r3 still hold file, line,
// function and expression.
__attribute__((naked, noreturn)) void __assert_func(const char*, int, const char*, const char*) {
  __asm volatile(
      "push {lr}\n\t"
      "bl pondus_fault_halt");
}

// exit() ends here: the core stops with the status in r0 and, at SP, the address
// the caller would have returned to.
__attribute__((naked, noreturn)) void _exit(int) {
  __asm volatile(
      "push {lr}\n\t"
      "bl pondus_fault_halt");
}

// Nothing else of the C library's system interface is provided: the image formats into buffers
// only (no stdio streams, no files), and the assertion path above keeps fiprintf out. A change
// that pulls in streams fails to link on _write, _read, _close, _fstat, _isatty or _lseek.

}  // extern "C"
