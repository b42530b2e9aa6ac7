// The identification the debug components carry, read only: the Cortex-M0 ROM table (its
// entries pointing at the SCS, the DWT and the BPU), the peripheral and component ID registers
// of those three, and the vendor ROM table at 0xF000_0000, whose peripheral ID holds the PSoC 4
// family (docs/hardware-facts.md §10.7).
//
// The ARM values are the Cortex-M0's as recalled (unconfirmed §10.7: the debugger reads none of
// them to program or debug, only its ROM-table walk shows them); the vendor table's PIDR0-2
// carry family 0xAA and designer 0xB4 as the flash driver decodes them, and its one entry
// points at the ARM table.
#ifndef PONDUS_EMU_DEBUG_IDS_H
#define PONDUS_EMU_DEBUG_IDS_H

#include <cstdint>
#include <optional>

namespace pondus::emu {

// The word at `address` if it is one of these registers (an aligned word in one of the five
// 4 KB windows: registers of a window that are not listed read 0); nullopt outside them.
std::optional<uint32_t> debug_id_register(uint32_t address);

}  // namespace pondus::emu

#endif  // PONDUS_EMU_DEBUG_IDS_H
