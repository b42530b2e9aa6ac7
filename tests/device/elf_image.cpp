/*
 * Parses a 32-bit little-endian ARM ELF file into section and symbol tables, then answers lookups
 * by name and reads by target address. The constructor does all the parsing, sections before
 * symbols, because a symbol table finds its names through the section headers. A rejected file
 * sets error_ and leaves both tables empty, so later lookups return null or no value. Reads
 * translate an address through the section holding it into an offset in the file bytes kept in
 * memory.
 */
#include "tests/device/elf_image.h"

#include <cxxabi.h>
#include <elf.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>

namespace {

template <typename T>
bool load(const std::vector<uint8_t>& file, size_t offset, T* out) {
  // Subtracting after the first test avoids offset + sizeof(T), which could wrap round for a huge
  // offset.
  if (offset > file.size() || file.size() - offset < sizeof(T)) return false;
  std::memcpy(out, file.data() + offset, sizeof(T));
  return true;
}

std::string c_string(const std::vector<uint8_t>& file, size_t offset) {
  std::string s;
  while (offset < file.size() && file[offset] != 0)
    s += static_cast<char>(file[offset++]);
  return s;
}

// "_Z12PD_SCK_Writeh" -> "PD_SCK_Write"; C names come back as they are.
std::string plain_name(const std::string& raw) {
  int status = 0;
  char* demangled = abi::__cxa_demangle(raw.c_str(), nullptr, nullptr, &status);
  if (status != 0 || demangled == nullptr) return raw;
  std::string name(demangled);
  // The demangler allocates its result with malloc, so it is released with free.
  std::free(demangled);
  // Without a parameter list find gives npos and the whole name stays. Overloads all reduce to the
  // same name.
  return name.substr(0, name.find('('));
}

}  // namespace

bool ElfSection::allocated() const {
  return (flags & SHF_ALLOC) != 0;
}
bool ElfSection::has_bytes() const {
  return type != SHT_NOBITS && type != SHT_NULL;
}

ElfImage::ElfImage(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    error_ = "cannot open " + path;
    return;
  }
  file_.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());

  Elf32_Ehdr header{};
  if (!load(file_, 0, &header) || std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0 ||
      header.e_ident[EI_CLASS] != ELFCLASS32 || header.e_ident[EI_DATA] != ELFDATA2LSB ||
      header.e_machine != EM_ARM) {
    error_ = path + " is not a 32-bit little-endian ARM ELF file";
    return;
  }

  std::vector<Elf32_Shdr> headers(header.e_shnum);
  for (size_t i = 0; i < headers.size(); ++i) {
    if (!load(file_, header.e_shoff + i * sizeof(Elf32_Shdr), &headers[i])) {
      error_ = path + ": section header table is cut short";
      return;
    }
  }
  if (header.e_shstrndx >= headers.size()) {
    error_ = path + ": no section name table";
    return;
  }
  const uint32_t names = headers[header.e_shstrndx].sh_offset;
  for (const Elf32_Shdr& h : headers) {
    sections_.push_back({c_string(file_, names + h.sh_name), h.sh_type, h.sh_flags, h.sh_addr,
                         h.sh_offset, h.sh_size});
  }

  for (const Elf32_Shdr& h : headers) {
    // For a symbol table, sh_link is the index of the section holding its names.
    if (h.sh_type != SHT_SYMTAB || h.sh_link >= headers.size()) continue;
    const uint32_t strings = headers[h.sh_link].sh_offset;
    for (uint32_t off = 0; off + sizeof(Elf32_Sym) <= h.sh_size; off += sizeof(Elf32_Sym)) {
      Elf32_Sym sym{};
      if (!load(file_, h.sh_offset + off, &sym)) break;
      symbols_.push_back({plain_name(c_string(file_, strings + sym.st_name)), sym.st_value,
                          sym.st_size, static_cast<uint8_t>(ELF32_ST_TYPE(sym.st_info)),
                          sym.st_shndx});
    }
  }
}

const ElfSection* ElfImage::section(const std::string& name) const {
  for (const ElfSection& s : sections_) {
    if (s.name == name) return &s;
  }
  return nullptr;
}

const ElfSymbol* ElfImage::symbol(const std::string& name) const {
  for (const ElfSymbol& s : symbols_) {
    // An undefined entry only refers to the name, so it is passed over; the first definition wins.
    if (s.name == name && s.section != SHN_UNDEF) return &s;
  }
  return nullptr;
}

std::optional<uint32_t> ElfImage::read(uint32_t address, uint32_t bytes) const {
  for (const ElfSection& s : sections_) {
    // The whole read must fit in one section: with 2 bytes left, a halfword succeeds and a word
    // does not.
    if (!s.allocated() || !s.has_bytes() || !s.contains(address) ||
        s.size - (address - s.addr) < bytes) {
      continue;
    }
    uint32_t value = 0;
    const size_t at = s.offset + (address - s.addr);
    if (at + bytes > file_.size()) return std::nullopt;
    // The lowest address gives the lowest byte: FE E7 in the file reads as 0xE7FE.
    for (uint32_t i = 0; i < bytes; ++i)
      value |= static_cast<uint32_t>(file_[at + i]) << (8 * i);
    return value;
  }
  return std::nullopt;
}

std::optional<uint32_t> ElfImage::word(uint32_t address) const {
  return read(address, 4);
}

std::optional<uint16_t> ElfImage::halfword(uint32_t address) const {
  const auto v = read(address, 2);
  if (!v) return std::nullopt;
  return static_cast<uint16_t>(*v);
}
