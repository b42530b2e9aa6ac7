// What newlib-nano needs of the system underneath it.
#include <errno.h>
#include <stddef.h>

#include "board/psoc4ble/startup.h"

extern "C" {

// Hands out the 512-byte heap between __heap_start and __heap_end, and nothing beyond it: a
// request that does not fit is refused with ENOMEM, the heap left as it was.
void* _sbrk(ptrdiff_t increment) {
  static uint8_t* brk = __heap_start;
  const ptrdiff_t room = __heap_end - brk;
  const ptrdiff_t used = brk - __heap_start;
  if (increment > room || -increment > used) {
    errno = ENOMEM;
    return reinterpret_cast<void*>(-1);
  }
  uint8_t* const previous = brk;
  brk += increment;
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

}  // extern "C"
