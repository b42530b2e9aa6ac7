// The chip's main flash (256 KB: 1024 rows of 256 bytes in 2 macros of 512 rows), as the system
// calls program it: one page latch per macro, loaded a piece at a time; rows erased and
// programmed from the latch; row protection; erase of everything; a checksum. Erased bytes
// read 0x00. docs/hardware-facts.md §10.8.
//
// The flash outlives the core that runs it: the board keeps one Flash across every reset and
// the core fetches from bytes() after each (a given image is written in first, as a programmer
// would). Nothing but these operations changes it; on_change hears of every changed range, so
// a core that translated code from it can forget that code.
#ifndef PONDUS_EMU_FLASH_H
#define PONDUS_EMU_FLASH_H

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "emu/debug_map.h"

namespace pondus::emu {

struct ElfSegment;

class Flash {
 public:
  static constexpr uint32_t SIZE = map::FLASH_SIZE;
  static constexpr uint32_t ROW = dbg::FLASH_ROW_BYTES;
  static constexpr uint32_t ROWS = dbg::FLASH_ROWS;
  static constexpr uint32_t MACROS = dbg::FLASH_MACROS;
  static constexpr uint32_t ROWS_PER_MACRO = dbg::FLASH_ROWS_PER_MACRO;

  Flash();

  // The contents, SIZE bytes from address 0 (a stable pointer for the life of the Flash).
  const uint8_t* bytes() const { return bytes_.data(); }
  uint8_t* bytes() { return bytes_.data(); }

  // Writes an image's loadable bytes, the rows they touch erased first, as a programmer would:
  // "" when done, else why not (bytes outside flash), with the flash left as it was.
  std::string program_image(const std::vector<ElfSegment>& segments);

  // The system calls' operations and how they can fail.
  enum class Result { Ok, InvalidAddress, RowProtected };
  Result load_latch(uint32_t macro, uint32_t offset, const uint8_t* data, uint32_t count);
  Result write_row(uint32_t row);    // erase, then program from the latch of its macro
  Result program_row(uint32_t row);  // program only: the latch's ones are added to the row
  Result erase_all();                // every row (and every row's protection) erased
  // Row protection of `macro` from its latch (one bit a row, the first latch bytes).
  Result write_protection(uint32_t macro);
  bool row_protected(uint32_t row) const;
  // The protection bits of `macro` as SFLASH holds them (one bit a row, 64 bytes).
  std::vector<uint8_t> protection_bits(uint32_t macro) const;
  // The sum of the bytes of `row`, or of the whole flash (dbg::SROM_CHECKSUM_WHOLE_FLASH), in
  // 28 bits (unconfirmed §10.8: the algorithm).
  std::optional<uint32_t> checksum(uint32_t row) const;

  std::function<void(uint32_t address, uint32_t size)> on_change;

 private:
  void changed(uint32_t address, uint32_t size);

  std::vector<uint8_t> bytes_;
  std::vector<std::vector<uint8_t>> latch_;
  std::vector<bool> protected_;
};

}  // namespace pondus::emu

#endif  // PONDUS_EMU_FLASH_H
