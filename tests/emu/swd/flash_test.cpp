// The chip's flash through its system calls, driven as the debugger's flash driver drives
// them: keys, parameter blocks in SRAM, status words, and the failures (docs/hardware-facts.md
// §10.8).
#include <gtest/gtest.h>

#include <map>
#include <vector>

#include "emu/debug_map.h"
#include "emu/elf_image.h"
#include "emu/flash.h"
#include "emu/srom.h"

namespace pondus::emu {
namespace {

using namespace dbg;

constexpr uint32_t BLOCK = 0x20000104;  // where the driver puts its parameter blocks

struct Chip {
  Flash flash;
  std::map<uint32_t, uint32_t> sram;
  std::vector<std::pair<uint32_t, uint32_t>> changes;
  SystemCalls srom{flash, [this](uint32_t a, uint32_t* w) {
                     if (a < map::SRAM_BASE || a >= map::SRAM_BASE + map::SRAM_SIZE) return false;
                     *w = sram[a];
                     return true;
                   }};
  Chip() {
    flash.on_change = [this](uint32_t a, uint32_t n) { changes.emplace_back(a, n); };
  }

  static uint32_t key(uint32_t opcode, uint32_t arg = 0) {
    return SROM_KEY1 | ((SROM_KEY2_BASE + opcode) & 0xFF) << 8 | arg << 16;
  }
  // A call as the driver makes it: SYSARG, then SYSREQ with the request and debugger bits.
  uint32_t call(uint32_t opcode, uint32_t sysarg) {
    srom.write(CPUSS_SYSARG, sysarg);
    srom.write(CPUSS_SYSREQ, 0x80000000 | 0x40000000 | opcode);
    EXPECT_EQ(srom.read(CPUSS_SYSREQ) & 0x90000000, 0u) << "SYSCALL_REQ and PRIVILEGED clear";
    return srom.read(CPUSS_SYSARG);
  }
  uint32_t block_call(uint32_t opcode, const std::vector<uint32_t>& words) {
    for (size_t k = 0; k < words.size(); ++k)
      sram[BLOCK + 4 * static_cast<uint32_t>(k)] = words[k];
    return call(opcode, BLOCK);
  }
  uint32_t load_latch(uint32_t macro, const std::vector<uint8_t>& data, uint32_t offset = 0) {
    std::vector<uint32_t> w = {key(SROM_LOAD_LATCH, offset | macro << 8),
                               static_cast<uint32_t>(data.size() - 1)};
    for (size_t k = 0; k < data.size(); k += 4) {
      uint32_t v = 0;
      for (size_t b = 0; b < 4 && k + b < data.size(); ++b)
        v |= static_cast<uint32_t>(data[k + b]) << (8 * b);
      w.push_back(v);
    }
    return block_call(SROM_LOAD_LATCH, w);
  }
  uint32_t write_row(uint32_t row) {
    return block_call(SROM_WRITE_ROW, {key(SROM_WRITE_ROW, row)});
  }
  std::vector<uint8_t> row(uint32_t r) const {
    return {flash.bytes() + r * Flash::ROW, flash.bytes() + (r + 1) * Flash::ROW};
  }
};

std::vector<uint8_t> pattern(uint8_t seed) {
  std::vector<uint8_t> v(Flash::ROW);
  for (uint32_t k = 0; k < Flash::ROW; ++k)
    v[k] = static_cast<uint8_t>(seed + 7 * k);
  return v;
}

// The identity calls and a row written as `program` writes one, in both macros.
TEST(Flash, ProgramsRowsThroughTheSystemCallsAsTheDriverMakesThem) {
  Chip c;
  EXPECT_EQ(Flash::ROWS, 1024u);
  for (uint32_t k = 0; k < Flash::SIZE; k += 997)
    ASSERT_EQ(c.flash.bytes()[k], 0) << "erased flash reads 0x00";

  EXPECT_EQ(c.call(SROM_GET_SILICON_ID, 0x0000D3B6), 0xA0111A17u);
  EXPECT_EQ(c.srom.read(CPUSS_SYSREQ) & 0xFFFF, 0x10AAu) << "family 0xAA, protection open";
  EXPECT_EQ(c.call(SROM_SET_IMO48, 0x0000E8B6), 0xA0000000u);

  for (const uint32_t row : {0u, 1u, 511u, 512u, 1023u}) {
    const std::vector<uint8_t> data = pattern(static_cast<uint8_t>(row));
    EXPECT_EQ(c.load_latch(row / 512, data), 0xA0000000u) << row;
    c.changes.clear();
    EXPECT_EQ(c.write_row(row), 0xA0000000u) << row;
    EXPECT_EQ(c.row(row), data) << row;
    EXPECT_EQ(c.changes, (std::vector<std::pair<uint32_t, uint32_t>>{{row * 256, 256}}));
  }
  EXPECT_EQ(c.row(2), std::vector<uint8_t>(256, 0)) << "untouched rows stay erased";

  // A latch loaded in pieces; PROGRAM_ROW only adds ones, WRITE_ROW erases first.
  c.load_latch(0, std::vector<uint8_t>(256, 0x0F));
  c.load_latch(0, std::vector<uint8_t>(16, 0xF0), 240);
  ASSERT_EQ(c.write_row(5), 0xA0000000u);
  EXPECT_EQ(c.row(5)[239], 0x0F);
  EXPECT_EQ(c.row(5)[240], 0xF0);
  c.load_latch(0, std::vector<uint8_t>(256, 0x30));
  EXPECT_EQ(c.block_call(SROM_PROGRAM_ROW, {Chip::key(SROM_PROGRAM_ROW, 5)}), 0xA0000000u);
  EXPECT_EQ(c.row(5)[0], 0x3F);
  EXPECT_EQ(c.row(5)[255], 0xF0);

  // The checksum of a row and of everything; ERASE_ALL.
  uint32_t sum = 0;
  for (uint8_t b : c.row(5))
    sum += b;
  EXPECT_EQ(c.call(SROM_CHECKSUM, Chip::key(SROM_CHECKSUM, 5)), 0xA0000000u | sum);
  EXPECT_EQ(c.block_call(SROM_ERASE_ALL, {0x0000DDB6}), 0xA0000000u);
  EXPECT_EQ(c.call(SROM_CHECKSUM, Chip::key(SROM_CHECKSUM, 0x8000)), 0xA0000000u);
  EXPECT_EQ(c.row(1023), std::vector<uint8_t>(256, 0));
}

// Every way a call can fail, with its status word; a failed call changes nothing.
TEST(Flash, RefusedCallsAnswerTheirStatusAndLeaveTheFlash) {
  Chip c;
  c.load_latch(0, pattern(1));
  ASSERT_EQ(c.write_row(3), 0xA0000000u);
  const std::vector<uint8_t> before = c.row(3);
  // Protection of row 3 in macro 0: its bits through the latch, then WRITE_PROTECTION.
  std::vector<uint8_t> bits(64, 0);
  bits[0] = 1U << 3;
  c.load_latch(0, bits);
  EXPECT_EQ(c.call(SROM_WRITE_PROTECTION, Chip::key(SROM_WRITE_PROTECTION, 1)), 0xA0000000u);
  EXPECT_TRUE(c.flash.row_protected(3));
  EXPECT_EQ(c.flash.protection_bits(0)[0], 1U << 3);
  c.load_latch(0, pattern(9));

  struct Case {
    const char* what;
    uint32_t opcode;
    bool block;
    std::vector<uint32_t> words;  // the block, or SYSARG alone
    uint32_t status;
  };
  const Case cases[] = {
      {"wrong first key byte", SROM_WRITE_ROW, true, {0x0004D8B7}, 0xF0000003},
      {"key of another call", SROM_WRITE_ROW, true, {Chip::key(SROM_PROGRAM_ROW, 4)}, 0xF0000003},
      {"silicon ID without its key", SROM_GET_SILICON_ID, false, {0}, 0xF0000003},
      {"unknown opcode", 0x3F, false, {Chip::key(0x3F)}, 0xF0000003},
      {"row past the flash", SROM_WRITE_ROW, true, {Chip::key(SROM_WRITE_ROW, 1024)}, 0xF0000004},
      {"protected row", SROM_WRITE_ROW, true, {Chip::key(SROM_WRITE_ROW, 3)}, 0xF0000005},
      {"protected row, program only",
       SROM_PROGRAM_ROW,
       true,
       {Chip::key(SROM_PROGRAM_ROW, 3)},
       0xF0000005},
      {"latch of a third macro",
       SROM_LOAD_LATCH,
       true,
       {Chip::key(SROM_LOAD_LATCH, 2 << 8), 3, 0},
       0xF0000004},
      {"latch overrun",
       SROM_LOAD_LATCH,
       true,
       {Chip::key(SROM_LOAD_LATCH, 0xF0), 31, 0},
       0xF0000004},
      {"checksum of a row past the flash",
       SROM_CHECKSUM,
       false,
       {Chip::key(SROM_CHECKSUM, 2000)},
       0xF0000004},
      {"protection mode other than open",
       SROM_WRITE_PROTECTION,
       false,
       {Chip::key(SROM_WRITE_PROTECTION, 2)},
       0xF0000003},
  };
  for (const Case& k : cases) {
    c.changes.clear();
    const uint32_t r = k.block ? c.block_call(k.opcode, k.words) : c.call(k.opcode, k.words[0]);
    EXPECT_EQ(r, k.status) << k.what;
    EXPECT_TRUE(c.changes.empty()) << k.what;
  }
  // A parameter block outside SRAM.
  EXPECT_EQ(c.call(SROM_WRITE_ROW, 0x10000000), 0xF0000004u);
  EXPECT_EQ(c.row(3), before);
  // A row of the unprotected neighbour still writes; ERASE_ALL lifts the protection.
  EXPECT_EQ(c.write_row(4), 0xA0000000u);
  EXPECT_EQ(c.block_call(SROM_ERASE_ALL, {0x0000DDB6}), 0xA0000000u);
  EXPECT_FALSE(c.flash.row_protected(3));
}

// A given image goes in as a programmer would put it: whole rows erased, then the bytes.
TEST(Flash, AnImageIsWrittenOverErasedRows) {
  Chip c;
  c.load_latch(0, std::vector<uint8_t>(256, 0xEE));
  c.write_row(0);
  c.write_row(2);
  const std::vector<ElfSegment> image = {{0x10, {1, 2, 3}}, {0x100, {4}}};
  EXPECT_EQ(c.flash.program_image(image), "");
  EXPECT_EQ(c.row(0)[0], 0) << "the row the image touches is erased first";
  EXPECT_EQ(c.row(0)[0x10], 1);
  EXPECT_EQ(c.row(0)[0x12], 3);
  EXPECT_EQ(c.row(1)[0], 4);
  EXPECT_EQ(c.row(2)[0], 0xEE) << "rows it does not touch keep their bytes";
  const std::vector<ElfSegment> outside = {{0x3FFFF, {1, 2}}};
  EXPECT_NE(c.flash.program_image(outside), "");
  EXPECT_EQ(c.row(1)[0], 4) << "a refused image changes nothing";
}

}  // namespace
}  // namespace pondus::emu
