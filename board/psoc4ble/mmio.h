// Access to memory-mapped registers by their address from registers.h. Device code only: each
// access is one volatile load or store of the given width, in program order.
#ifndef PONDUS_BOARD_PSOC4BLE_MMIO_H
#define PONDUS_BOARD_PSOC4BLE_MMIO_H

#include <stdint.h>

namespace psoc4 {

inline uint32_t read32(uint32_t address) {
  return *reinterpret_cast<const volatile uint32_t*>(address);
}

inline void write32(uint32_t address, uint32_t value) {
  *reinterpret_cast<volatile uint32_t*>(address) = value;
}

inline uint8_t read8(uint32_t address) {
  return *reinterpret_cast<const volatile uint8_t*>(address);
}

// Replaces the bits of `mask` with those of `value`, the others kept: one load, one store.
inline void modify32(uint32_t address, uint32_t mask, uint32_t value) {
  write32(address, (read32(address) & ~mask) | (value & mask));
}

}  // namespace psoc4

#endif  // PONDUS_BOARD_PSOC4BLE_MMIO_H
