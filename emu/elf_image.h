// A 32-bit little-endian ARM ELF executable as the emulator needs it: the bytes every loadable
// segment puts into memory at reset (at its load address), the allocated sections, and the symbol
// table. Throws std::runtime_error for a file that is not such an image.
#ifndef PONDUS_EMU_ELF_IMAGE_H
#define PONDUS_EMU_ELF_IMAGE_H

#include <cstdint>
#include <map>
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
  uint32_t address;
  uint32_t size;
  bool occupies_file;  // false for .bss and NOLOAD sections
};

class ElfImage {
 public:
  static ElfImage load(const std::string& path);
  static ElfImage parse(const std::vector<uint8_t>& file, const std::string& name);

  const std::vector<ElfSegment>& segments() const { return segments_; }
  const std::vector<ElfSection>& sections() const { return sections_; }
  std::optional<uint32_t> symbol(const std::string& name) const;
  uint32_t entry() const { return entry_; }

 private:
  std::vector<ElfSegment> segments_;
  std::vector<ElfSection> sections_;
  std::map<std::string, uint32_t> symbols_;
  uint32_t entry_ = 0;
};

}  // namespace pondus::emu

#endif  // PONDUS_EMU_ELF_IMAGE_H
