#include "emu/debug_ids.h"

#include "emu/debug_map.h"

namespace pondus::emu {

using namespace dbg;

namespace {

// PIDR4, PIDR0..3 and CIDR0..3 of one component.
struct Ids {
  uint32_t base;
  uint32_t pidr4;
  uint32_t pidr[4];
  uint32_t cidr[4];
};

constexpr uint32_t CLASS_ROM_TABLE = 0x10;  // CIDR1 of a ROM table
constexpr uint32_t CLASS_SYSTEM = 0xE0;     // CIDR1 of the SCS, the DWT and the BPU
constexpr uint32_t ENTRY_PRESENT = 0x3;     // ROM-table entry: present, 32-bit format
constexpr uint32_t END_OF_TABLE = 0;

constexpr Ids COMPONENTS[] = {
    {ARM_ROM_TABLE, 0x04, {0x71, 0xB4, 0x0B, 0x00}, {0x0D, CLASS_ROM_TABLE, 0x05, 0xB1}},
    {SCS_BASE, 0x04, {0x08, 0xB0, 0x0B, 0x00}, {0x0D, CLASS_SYSTEM, 0x05, 0xB1}},
    {DWT_BASE, 0x04, {0x0A, 0xB0, 0x0B, 0x00}, {0x0D, CLASS_SYSTEM, 0x05, 0xB1}},
    {BPU_BASE, 0x04, {0x0B, 0xB0, 0x0B, 0x00}, {0x0D, CLASS_SYSTEM, 0x05, 0xB1}},
    // The vendor table: PIDR0 = family[7:0], PIDR1 = designer[3:0] << 4 | family[11:8],
    // PIDR2 = designer[7:4] (0x0B: JEP106 bits 6:4 and the JEDEC bit).
    {VENDOR_ROM_TABLE,
     0x00,
     {FAMILY_ID & 0xFF, (JEP106_CYPRESS_DESIGNER & 0xF) << 4 | (FAMILY_ID >> 8),
      JEP106_CYPRESS_DESIGNER >> 4, 0x00},
     {0x0D, CLASS_ROM_TABLE, 0x05, 0xB1}},
};

// A ROM-table entry: the component's offset from the table, two's complement.
constexpr uint32_t entry(uint32_t table, uint32_t component) {
  return (component - table) | ENTRY_PRESENT;
}

}  // namespace

std::optional<uint32_t> debug_id_register(uint32_t address) {
  for (const Ids& c : COMPONENTS) {
    if (address < c.base || address - c.base >= COMPONENT_SIZE) continue;
    if (address % 4 != 0) return std::nullopt;
    const uint32_t off = address - c.base;
    if (off == PIDR4) return c.pidr4;
    if (off >= PIDR0 && off < PIDR0 + 16) return c.pidr[(off - PIDR0) / 4];
    if (off >= CIDR0 && off < CIDR0 + 16) return c.cidr[(off - CIDR0) / 4];
    if (c.base == ARM_ROM_TABLE) {
      const uint32_t entries[] = {entry(ARM_ROM_TABLE, SCS_BASE), entry(ARM_ROM_TABLE, DWT_BASE),
                                  entry(ARM_ROM_TABLE, BPU_BASE), END_OF_TABLE};
      if (off < sizeof entries) return entries[off / 4];
    }
    if (c.base == VENDOR_ROM_TABLE) {
      if (off == 0) return entry(VENDOR_ROM_TABLE, ARM_ROM_TABLE);
    }
    // The SCS, DWT and BPU windows hold the debug unit's registers besides their IDs: only the
    // ID block at the top is answered here.
    if (c.base == SCS_BASE || c.base == DWT_BASE || c.base == BPU_BASE) {
      return off >= PIDR4 ? std::optional<uint32_t>(0) : std::nullopt;
    }
    return 0;
  }
  return std::nullopt;
}

}  // namespace pondus::emu
