// The arithmetic of _sbrk's break, apart from the heap's addresses so the host tests can check it.
#ifndef PONDUS_BOARD_PSOC4BLE_HEAP_H
#define PONDUS_BOARD_PSOC4BLE_HEAP_H

#include <stddef.h>

namespace psoc4 {

// The break's new offset into a heap of `size` bytes after moving it by `increment` from
// `used`, or -1 when the move would take it below the heap's start or past its end.
constexpr ptrdiff_t heap_move(ptrdiff_t used, ptrdiff_t size, ptrdiff_t increment) {
  if (increment > size - used || increment < -used) return -1;
  return used + increment;
}

}  // namespace psoc4

#endif  // PONDUS_BOARD_PSOC4BLE_HEAP_H
