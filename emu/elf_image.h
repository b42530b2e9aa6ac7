// The one reader of device images (32-bit little-endian ARM ELF executables), for the emulator
// and for the tests that check what the image claims about itself: the bytes every loadable
// segment puts into memory at reset, every section, every symbol, and the words at an address.
// Knows nothing of Unicorn. load() and parse() throw std::runtime_error for a file that is not
// such an image or is cut short, naming the file.
#ifndef PONDUS_EMU_ELF_IMAGE_H
#define PONDUS_EMU_ELF_IMAGE_H

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace pondus::emu {

struct ElfSegment {
  uint32_t load_address;  // physical (load) address: where the bytes are at reset
  std::vector<uint8_t> bytes;
};

struct ElfSection {
  std::string name;
  uint32_t type;    // SHT_*
  uint32_t flags;   // SHF_*
  uint32_t addr;    // where it is when the program runs
  uint32_t offset;  // in the file
  uint32_t size;

  bool allocated() const;  // part of the program's memory (SHF_ALLOC)
  bool has_bytes() const;  // occupies bytes in the file (not .bss, not NOLOAD)
  bool contains(uint32_t address) const { return address >= addr && address - addr < size; }
};

struct ElfSymbol {
  std::string name;   // as in the file: "_Z12PD_SCK_Writeh"
  std::string plain;  // demangled, without the parameter list: "PD_SCK_Write"
  uint32_t value;     // Thumb functions carry bit 0
  uint32_t size;
  uint8_t type;      // STT_*
  uint16_t section;  // index into sections(), SHN_UNDEF if undefined
};

class ElfImage {
 public:
  static ElfImage load(const std::string& path);
  // `name` is the file's name for messages.
  static ElfImage parse(const std::vector<uint8_t>& file, const std::string& name);

  uint32_t entry() const { return entry_; }
  const std::vector<ElfSegment>& segments() const { return segments_; }
  const std::vector<ElfSection>& sections() const { return sections_; }
  const std::vector<ElfSymbol>& symbols() const { return symbols_; }

  const ElfSection* section(const std::string& name) const;
  // The first defined symbol called `name`, as in the file or by its plain name.
  const ElfSymbol* symbol(const std::string& name) const;
  std::optional<uint32_t> value_of(const std::string& name) const;
  // The 32-bit word or 16-bit halfword at `address` in an allocated section with file contents.
  std::optional<uint32_t> word(uint32_t address) const;
  std::optional<uint16_t> halfword(uint32_t address) const;

 private:
  std::optional<uint32_t> read(uint32_t address, uint32_t bytes) const;

  std::vector<uint8_t> file_;
  uint32_t entry_ = 0;
  std::vector<ElfSegment> segments_;
  std::vector<ElfSection> sections_;
  std::vector<ElfSymbol> symbols_;
};

}  // namespace pondus::emu

#endif  // PONDUS_EMU_ELF_IMAGE_H
