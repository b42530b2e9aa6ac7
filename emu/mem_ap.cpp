/*
 * Turns register accesses on the access port into bus accesses of 1, 2 or 4 bytes. CSW and TAR
 * writes only store state, which later DRW and banked accesses use through one shared helper. That
 * helper checks size and alignment and shifts data between its byte lanes and the low bits the bus
 * expects. TAR moves only after a DRW access that succeeded, so a debugger can retry a failed one
 * at the same address.
 */
#include "emu/mem_ap.h"

#include "emu/debug_map.h"

namespace pondus::emu {

using namespace dbg;

namespace {

constexpr uint32_t BYTES_OF_SIZE[3] = {1, 2, 4};
constexpr uint32_t CSW_PROT_BITS = 0xFF00'0000;

}  // namespace

uint32_t MemAp::csw() const {
  return AP_CSW_SIZE(size_) | AP_CSW_ADDRINC(addrinc_) | AP_CSW_DEVICEEN(1) |
         (prot_ & CSW_PROT_BITS);
}

void MemAp::reset() {
  size_ = 2;
  addrinc_ = 0;
  prot_ = 0;
  tar_ = 0;
}

// One bus access at `address` with CSW's size; `lanes` is DRW's value, the data in the byte
// lanes of the address.
bool MemAp::access(uint32_t address, bool write, uint32_t* lanes) {
  // This test also guards the table lookup below, which has entries for sizes 0 to 2 only.
  if (size_ > 2) return false;  // a reserved size: nothing is transferred
  const uint32_t bytes = BYTES_OF_SIZE[size_];
  if (address % bytes != 0) return false;
  const uint32_t shift = 8 * (address & 3U);
  // A word is handled apart because shifting a 32-bit value by 32 is undefined. A byte at an
  // address ending in 3 gets shift 24 and mask 0xFF, so it travels in bits 31:24.
  const uint32_t mask = bytes == 4 ? ~0U : ((1U << (8 * bytes)) - 1U);
  if (write) return bus_.write(address, bytes, (*lanes >> shift) & mask);
  uint32_t v = 0;
  if (!bus_.read(address, bytes, &v)) return false;
  *lanes = (v & mask) << shift;
  return true;
}

void MemAp::increment() {
  if (addrinc_ != AP_CSW_ADDRINC_SINGLE) return;
  const uint32_t wrap = AP_TAR_INCREMENT_WRAP - 1;
  // Only the bits under `wrap` change: a word access at 0x200003FC leaves TAR at 0x20000000, not
  // 0x20000400.
  tar_ = (tar_ & ~wrap) | ((tar_ + BYTES_OF_SIZE[size_ > 2 ? 2 : size_]) & wrap);
}

bool MemAp::read(uint32_t reg, uint32_t* value) {
  *value = 0;
  switch (reg) {
    case AP_CSW:
      *value = csw();
      return true;
    case AP_TAR:
      *value = tar_;
      return true;
    case AP_DRW: {
      const bool ok = access(tar_, false, value);
      if (ok) increment();
      return ok;
    }
    case AP_CFG:
      *value = AP_CFG_VALUE;
      return true;
    case AP_BASE:
      *value = AP_BASE_VALUE;
      return true;
    case AP_IDR:
      *value = AP_IDR_VALUE;
      return true;
    default:
      if (reg >= AP_BD0 && reg < AP_BD0 + 16) {
        // The block base comes from TAR with its low four bits cleared: with TAR at 0x20000018,
        // offset 4 from AP_BD0 reaches 0x20000014.
        return access((tar_ & ~0xFU) + (reg - AP_BD0), false, value);
      }
      return true;
  }
}

bool MemAp::write(uint32_t reg, uint32_t value) {
  switch (reg) {
    case AP_CSW:
      size_ = AP_CSW_SIZE.get(value);
      // Packed transfers are not implemented: the field reads back as "off".
      addrinc_ = AP_CSW_ADDRINC.get(value) == AP_CSW_ADDRINC_SINGLE ? AP_CSW_ADDRINC_SINGLE : 0;
      prot_ = value & CSW_PROT_BITS;
      return true;
    case AP_TAR:
      tar_ = value;
      return true;
    case AP_DRW: {
      const bool ok = access(tar_, true, &value);
      if (ok) increment();
      return ok;
    }
    default:
      if (reg >= AP_BD0 && reg < AP_BD0 + 16) {
        return access((tar_ & ~0xFU) + (reg - AP_BD0), true, &value);
      }
      return true;  // read-only or reserved: the write is ignored
  }
}

}  // namespace pondus::emu
