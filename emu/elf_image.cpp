#include "emu/elf_image.h"

#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace pondus::emu {

namespace {

struct Reader {
  const std::vector<uint8_t>& f;
  const std::string& name;
  void need(size_t off, size_t n) const {
    if (off > f.size() || n > f.size() - off) {
      throw std::runtime_error(name + ": truncated ELF file");
    }
  }
  uint32_t u32(size_t off) const {
    need(off, 4);
    return static_cast<uint32_t>(f[off] | f[off + 1] << 8 | f[off + 2] << 16) |
           static_cast<uint32_t>(f[off + 3]) << 24;
  }
  uint16_t u16(size_t off) const {
    need(off, 2);
    return static_cast<uint16_t>(f[off] | f[off + 1] << 8);
  }
  std::string str(size_t off) const {
    std::string s;
    while (off < f.size() && f[off] != 0)
      s.push_back(static_cast<char>(f[off++]));
    return s;
  }
};

constexpr uint32_t PT_LOAD = 1;
constexpr uint32_t SHT_SYMTAB = 2;
constexpr uint32_t SHT_NOBITS = 8;
constexpr uint32_t SHF_ALLOC = 2;

}  // namespace

ElfImage ElfImage::load(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error(path + ": cannot open the image");
  std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                             std::istreambuf_iterator<char>());
  return parse(bytes, path);
}

ElfImage ElfImage::parse(const std::vector<uint8_t>& f, const std::string& name) {
  Reader r{f, name};
  r.need(0, 52);
  if (std::memcmp(f.data(),
                  "\x7f"
                  "ELF",
                  4) != 0 ||
      f[4] != 1 || f[5] != 1 || r.u16(18) != 40 /* EM_ARM */) {
    throw std::runtime_error(name + ": not a 32-bit little-endian ARM ELF file");
  }
  ElfImage img;
  img.entry_ = r.u32(24);
  const uint32_t phoff = r.u32(28), shoff = r.u32(32);
  const uint16_t phentsize = r.u16(42), phnum = r.u16(44);
  const uint16_t shentsize = r.u16(46), shnum = r.u16(48), shstrndx = r.u16(50);

  for (uint32_t i = 0; i < phnum; ++i) {
    const size_t p = phoff + static_cast<size_t>(i) * phentsize;
    if (r.u32(p) != PT_LOAD) continue;
    const uint32_t offset = r.u32(p + 4), paddr = r.u32(p + 12), filesz = r.u32(p + 16);
    if (filesz == 0) continue;
    r.need(offset, filesz);
    img.segments_.push_back(
        {paddr, std::vector<uint8_t>(f.begin() + offset, f.begin() + offset + filesz)});
  }

  if (shoff != 0 && shnum != 0) {
    const size_t strtab_hdr = shoff + static_cast<size_t>(shstrndx) * shentsize;
    const uint32_t names = r.u32(strtab_hdr + 16);
    for (uint32_t i = 0; i < shnum; ++i) {
      const size_t s = shoff + static_cast<size_t>(i) * shentsize;
      const uint32_t type = r.u32(s + 4), flags = r.u32(s + 8);
      if (type == SHT_SYMTAB) {
        const uint32_t off = r.u32(s + 16), size = r.u32(s + 20), link = r.u32(s + 24);
        const uint32_t strs = r.u32(shoff + static_cast<size_t>(link) * shentsize + 16);
        for (uint32_t e = 16; e + 16 <= size; e += 16) {
          const std::string sym = r.str(strs + r.u32(off + e));
          if (!sym.empty()) img.symbols_.emplace(sym, r.u32(off + e + 4));
        }
      }
      if ((flags & SHF_ALLOC) != 0) {
        img.sections_.push_back(
            {r.str(names + r.u32(s)), r.u32(s + 12), r.u32(s + 20), type != SHT_NOBITS});
      }
    }
  }
  return img;
}

std::optional<uint32_t> ElfImage::symbol(const std::string& name) const {
  const auto it = symbols_.find(name);
  if (it == symbols_.end()) return std::nullopt;
  return it->second;
}

}  // namespace pondus::emu
