// A small reader of 32-bit little-endian ARM ELF files: sections, symbols and the bytes of the
// loaded image, enough to check what the device image claims about itself.
#ifndef PONDUS_TESTS_DEVICE_ELF_IMAGE_H
#define PONDUS_TESTS_DEVICE_ELF_IMAGE_H

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

struct ElfSection {
  std::string name;
  uint32_t type;   // SHT_*
  uint32_t flags;  // SHF_*
  uint32_t addr;
  uint32_t offset;
  uint32_t size;

  bool allocated() const;
  bool has_bytes() const;  // occupies bytes in the file (not NOBITS)
  bool contains(uint32_t address) const { return address >= addr && address - addr < size; }
};

struct ElfSymbol {
  std::string name;  // demangled, without the parameter list: "PD_SCK_Write"
  uint32_t value;    // Thumb functions carry bit 0
  uint32_t size;
  uint8_t type;      // STT_*
  uint16_t section;  // index into sections(), SHN_UNDEF if undefined
};

class ElfImage {
 public:
  // Reads `path`; on failure error() says why and the lists are empty.
  explicit ElfImage(const std::string& path);

  const std::string& error() const { return error_; }
  const std::vector<ElfSection>& sections() const { return sections_; }
  const std::vector<ElfSymbol>& symbols() const { return symbols_; }

  const ElfSection* section(const std::string& name) const;
  const ElfSymbol* symbol(const std::string& name) const;
  // The 32-bit word or 16-bit halfword at `address` in a section with file contents.
  std::optional<uint32_t> word(uint32_t address) const;
  std::optional<uint16_t> halfword(uint32_t address) const;

 private:
  std::optional<uint32_t> read(uint32_t address, uint32_t bytes) const;

  std::string error_;
  std::vector<uint8_t> file_;
  std::vector<ElfSection> sections_;
  std::vector<ElfSymbol> symbols_;
};

#endif  // PONDUS_TESTS_DEVICE_ELF_IMAGE_H
