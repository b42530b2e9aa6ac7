/*
 * Holds the flash contents in one buffer, where every change replaces or adds to whole rows,
 * clears everything, or writes a whole image. Row data reaches the buffer in two steps: load_latch
 * fills a macro's latch, then write_row or program_row moves the latch into a row of that macro.
 * The latch is not cleared afterwards, so it must be loaded afresh whenever the next row is to
 * differ. The operations that alter bytes_ report the range through changed().
 */
#include "emu/flash.h"

#include <algorithm>
#include <cstring>

#include "emu/elf_image.h"
#include "emu/fault.h"

namespace pondus::emu {

namespace {

constexpr uint32_t CHECKSUM_BITS = 0x0FFF'FFFF;

}  // namespace

Flash::Flash()
    : bytes_(SIZE, 0), latch_(MACROS, std::vector<uint8_t>(ROW, 0)), protected_(ROWS, false) {}

void Flash::changed(uint32_t address, uint32_t size) {
  if (on_change) on_change(address, size);
}

std::string Flash::program_image(const std::vector<ElfSegment>& segments) {
  // Built in a copy, so a segment found to lie outside flash leaves bytes_ untouched.
  std::vector<uint8_t> next = bytes_;
  std::vector<bool> touched(ROWS, false);
  for (const ElfSegment& s : segments) {
    if (s.bytes.empty()) continue;
    // Compared by subtraction, so that a high address plus a size cannot wrap past the check.
    if (s.load_address >= SIZE || s.bytes.size() > SIZE - s.load_address) {
      return "the image has bytes outside flash at " + hex32(s.load_address);
    }
    for (uint32_t r = s.load_address / ROW;
         r <= (s.load_address + static_cast<uint32_t>(s.bytes.size()) - 1) / ROW; ++r) {
      // Cleared on the first touch only. A segment of 0x180 bytes at 0x100 clears rows 1 and 2.
      if (!touched[r]) std::fill_n(next.begin() + r * ROW, ROW, 0);
      touched[r] = true;
    }
  }
  for (const ElfSegment& s : segments)
    std::copy(s.bytes.begin(), s.bytes.end(), next.begin() + s.load_address);
  // Copied in, not swapped: bytes() stays the same buffer, which a core may have mapped.
  std::copy(next.begin(), next.end(), bytes_.begin());
  changed(0, SIZE);
  return "";
}

Flash::Result Flash::load_latch(uint32_t macro, uint32_t offset, const uint8_t* data,
                                uint32_t count) {
  if (macro >= MACROS || offset >= ROW || count > ROW - offset) return Result::InvalidAddress;
  std::memcpy(latch_[macro].data() + offset, data, count);
  return Result::Ok;
}

Flash::Result Flash::write_row(uint32_t row) {
  if (row >= ROWS) return Result::InvalidAddress;
  if (protected_[row]) return Result::RowProtected;
  // Copying the latch over the row is erase and program in one: no old bit survives.
  std::memcpy(bytes_.data() + row * ROW, latch_[row / ROWS_PER_MACRO].data(), ROW);
  changed(row * ROW, ROW);
  return Result::Ok;
}

Flash::Result Flash::program_row(uint32_t row) {
  if (row >= ROWS) return Result::InvalidAddress;
  if (protected_[row]) return Result::RowProtected;
  const std::vector<uint8_t>& latch = latch_[row / ROWS_PER_MACRO];
  for (uint32_t k = 0; k < ROW; ++k)
    bytes_[row * ROW + k] |= latch[k];  // programming sets bits; only an erase clears them
  changed(row * ROW, ROW);
  return Result::Ok;
}

Flash::Result Flash::erase_all() {
  std::fill(bytes_.begin(), bytes_.end(), 0);
  std::fill(protected_.begin(), protected_.end(), false);
  changed(0, SIZE);
  return Result::Ok;
}

Flash::Result Flash::write_protection(uint32_t macro) {
  if (macro >= MACROS) return Result::InvalidAddress;
  for (uint32_t r = 0; r < ROWS_PER_MACRO; ++r) {
    // Row 10 of the macro is bit 2 of latch byte 1.
    protected_[macro * ROWS_PER_MACRO + r] = ((latch_[macro][r / 8] >> (r % 8)) & 1U) != 0;
  }
  return Result::Ok;
}

bool Flash::row_protected(uint32_t row) const {
  return row < ROWS && protected_[row];
}

std::vector<uint8_t> Flash::protection_bits(uint32_t macro) const {
  std::vector<uint8_t> bits(ROWS_PER_MACRO / 8, 0);
  if (macro >= MACROS) return bits;
  for (uint32_t r = 0; r < ROWS_PER_MACRO; ++r) {
    if (protected_[macro * ROWS_PER_MACRO + r]) bits[r / 8] |= static_cast<uint8_t>(1U << (r % 8));
  }
  return bits;
}

std::optional<uint32_t> Flash::checksum(uint32_t row) const {
  uint32_t first = 0, rows = ROWS;
  if (row != dbg::SROM_CHECKSUM_WHOLE_FLASH) {
    if (row >= ROWS) return std::nullopt;
    first = row;
    rows = 1;
  }
  uint32_t sum = 0;
  // Even 262144 bytes of 0xFF sum to 66846720, which fits in the 28 bits kept.
  for (uint32_t k = first * ROW; k < (first + rows) * ROW; ++k)
    sum += bytes_[k];
  return sum & CHECKSUM_BITS;
}

}  // namespace pondus::emu
