/*
 * Turns the bytes of an ARM ELF file into segments, sections and symbols, and answers lookups by
 * name or address. load() reads the whole file and hands it to parse(), which checks the header,
 * then copies out the segments, the section headers and last the symbols, whose names come from
 * string tables found through those headers. Segments carry their own bytes, while sections hold
 * only offsets, so the image keeps a copy of the file for word() and halfword() to read from.
 */
#include "emu/elf_image.h"

#include <cxxabi.h>
#include <elf.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

namespace pondus::emu {

namespace {

// The file's structures copied out of its bytes (the ELF is little-endian, and so is every host
// we build on), every read checked against the file's end.
struct Reader {
  const std::vector<uint8_t>& file;
  const std::string& name;

  template <typename T>
  T get(size_t offset) const {
    // Testing the offset first keeps the subtraction from wrapping. In a 100-byte file, a 4-byte
    // read at 98 has 2 bytes left and throws.
    if (offset > file.size() || file.size() - offset < sizeof(T)) {
      throw std::runtime_error(name + ": truncated ELF file");
    }
    T out;
    // Copied rather than cast, since the offset may not be aligned for T.
    std::memcpy(&out, file.data() + offset, sizeof(T));
    return out;
  }
  std::vector<uint8_t> bytes(size_t offset, size_t count) const {
    if (offset > file.size() || file.size() - offset < count) {
      throw std::runtime_error(name + ": truncated ELF file");
    }
    return {file.begin() + static_cast<std::ptrdiff_t>(offset),
            file.begin() + static_cast<std::ptrdiff_t>(offset + count)};
  }
  std::string c_string(size_t offset) const {
    std::string s;
    // Unlike the reads above, this does not throw: a name cut off by the file's end stops there,
    // and an offset past the end gives an empty one.
    while (offset < file.size() && file[offset] != 0)
      s += static_cast<char>(file[offset++]);
    return s;
  }
};

// "_Z12PD_SCK_Writeh" -> "PD_SCK_Write"; C names come back as they are.
std::string plain_name(const std::string& raw) {
  int status = 0;
  char* demangled = abi::__cxa_demangle(raw.c_str(), nullptr, nullptr, &status);
  if (status != 0 || demangled == nullptr) return raw;
  std::string name(demangled);
  std::free(demangled);
  // "PD_SCK_Write(unsigned char)" is cut at 12. Without a parenthesis find() gives npos and the
  // whole name stays.
  return name.substr(0, name.find('('));
}

}  // namespace

bool ElfSection::allocated() const {
  return (flags & SHF_ALLOC) != 0;
}

bool ElfSection::has_bytes() const {
  return type != SHT_NOBITS && type != SHT_NULL;
}

ElfImage ElfImage::load(const std::string& path) {
  // Read with the system's calls: a stream reports a directory or an I/O error as its own
  // buffer's failure, without the reason.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw std::runtime_error(path + ": cannot read the image: " + std::strerror(errno));
  std::vector<uint8_t> bytes;
  uint8_t chunk[65536];
  while (true) {
    const ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // Saved because close() may change errno before the message is built.
      const int err = errno;
      ::close(fd);
      throw std::runtime_error(path + ": cannot read the image: " + std::strerror(err));
    }
    if (n == 0) break;
    bytes.insert(bytes.end(), chunk, chunk + n);
  }
  ::close(fd);
  return parse(bytes, path);
}

ElfImage ElfImage::parse(const std::vector<uint8_t>& file, const std::string& name) {
  const Reader r{file, name};
  const auto header = r.get<Elf32_Ehdr>(0);
  if (std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0 || header.e_ident[EI_CLASS] != ELFCLASS32 ||
      header.e_ident[EI_DATA] != ELFDATA2LSB || header.e_machine != EM_ARM) {
    throw std::runtime_error(name + ": not a 32-bit little-endian ARM ELF file");
  }
  ElfImage image;
  image.file_ = file;
  image.entry_ = header.e_entry;

  for (size_t i = 0; i < header.e_phnum; ++i) {
    const auto p = r.get<Elf32_Phdr>(header.e_phoff + i * header.e_phentsize);
    // p_filesz counts only bytes present in the file, so a segment that is all zero-fill has
    // nothing to load.
    if (p.p_type != PT_LOAD || p.p_filesz == 0) continue;
    image.segments_.push_back({p.p_paddr, r.bytes(p.p_offset, p.p_filesz)});
  }

  // Without section headers the image still has its entry and segments; lookups by name or address
  // then find nothing.
  if (header.e_shoff == 0 || header.e_shnum == 0) return image;
  std::vector<Elf32_Shdr> headers;
  for (size_t i = 0; i < header.e_shnum; ++i)
    headers.push_back(r.get<Elf32_Shdr>(header.e_shoff + i * header.e_shentsize));
  if (header.e_shstrndx >= headers.size()) {
    throw std::runtime_error(name + ": no section name table");
  }
  const uint32_t names = headers[header.e_shstrndx].sh_offset;
  // Kept in the file's order, null section included, because a symbol's section number indexes
  // this list.
  for (const Elf32_Shdr& h : headers) {
    image.sections_.push_back({r.c_string(size_t{names} + h.sh_name), h.sh_type, h.sh_flags,
                               h.sh_addr, h.sh_offset, h.sh_size});
  }

  for (const Elf32_Shdr& h : headers) {
    // For a symbol table, sh_link is the index of the section holding its names.
    if (h.sh_type != SHT_SYMTAB || h.sh_link >= headers.size()) continue;
    const uint32_t strings = headers[h.sh_link].sh_offset;
    // Entry 0 is the null symbol.
    for (size_t off = sizeof(Elf32_Sym); off + sizeof(Elf32_Sym) <= h.sh_size;
         off += sizeof(Elf32_Sym)) {
      // A partial entry at the end is left out: with 16-byte entries and a size of 40, only the
      // one at 16 is read.
      const auto sym = r.get<Elf32_Sym>(h.sh_offset + off);
      std::string raw = r.c_string(size_t{strings} + sym.st_name);
      if (raw.empty()) continue;
      std::string plain = plain_name(raw);
      image.symbols_.push_back({std::move(raw), std::move(plain), sym.st_value, sym.st_size,
                                static_cast<uint8_t>(ELF32_ST_TYPE(sym.st_info)), sym.st_shndx});
    }
  }
  return image;
}

const ElfSection* ElfImage::section(const std::string& name) const {
  for (const ElfSection& s : sections_) {
    if (s.name == name) return &s;
  }
  return nullptr;
}

const ElfSymbol* ElfImage::symbol(const std::string& name) const {
  for (const ElfSymbol& s : symbols_) {
    // Overloads share a plain name, so the first in file order wins.
    if ((s.name == name || s.plain == name) && s.section != SHN_UNDEF) return &s;
  }
  return nullptr;
}

std::optional<uint32_t> ElfImage::value_of(const std::string& name) const {
  const ElfSymbol* s = symbol(name);
  if (s == nullptr) return std::nullopt;
  // A Thumb function's value has bit 0 set; clear it before passing it to halfword(), or the read
  // starts one byte late.
  return s->value;
}

std::optional<uint32_t> ElfImage::read(uint32_t address, uint32_t bytes) const {
  for (const ElfSection& s : sections_) {
    // Addresses are matched where the section runs, not where it is loaded. The whole read must
    // fit in one section: with 6 bytes at 0x100, a word at 0x104 has only 2 left and is passed
    // over.
    if (!s.allocated() || !s.has_bytes() || !s.contains(address) ||
        s.size - (address - s.addr) < bytes) {
      continue;
    }
    const size_t at = size_t{s.offset} + (address - s.addr);
    // parse() does not check section offsets against the file's size, so it is done here.
    if (at + bytes > file_.size()) return std::nullopt;
    // Lowest address is the lowest byte: 78 56 34 12 gives 0x12345678.
    uint32_t value = 0;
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

}  // namespace pondus::emu
