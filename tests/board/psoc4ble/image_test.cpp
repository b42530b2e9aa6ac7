// The device image is what it claims: vector table, memory reservations, entry points, budgets.
// Reads the ELF the device build produced (PONDUS_DEVICE_IMAGE).
#include <elf.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "emu/elf_image.h"

namespace {

using pondus::emu::ElfImage;
using pondus::emu::ElfSection;
using pondus::emu::ElfSymbol;

constexpr uint32_t FLASH_BASE = 0x0000'0000;
constexpr uint32_t FLASH_END = 0x0004'0000;  // 256 KB
constexpr uint32_t SRAM_BASE = 0x2000'0000;
constexpr uint32_t SRAM_END = 0x2000'8000;  // 32 KB
// 48 four-byte entries, 192 bytes: entry 0 is the initial stack pointer, entry 1 the reset vector,
// and 2 to 47 the remaining exceptions and interrupts.
constexpr uint32_t VECTOR_TABLE_BYTES = 48 * 4;
constexpr uint32_t HEAP_BYTES = 512;
constexpr uint32_t STACK_BYTES = 2048;
// The budgets are limits the project sets itself, far below the 256 KB and 32 KB the memories
// hold. The RAM vector table alone takes 192 of the 1024 static bytes, which leaves 832 for the
// rest.
constexpr uint32_t FLASH_BUDGET = 32 * 1024;
constexpr uint32_t STATIC_RAM_BUDGET = 1024;

// The range is half open, so FLASH_END itself is outside. Both bounds are even, so a Thumb bit
// left in `a` cannot change the answer; the tests pass raw vectors and symbol values. The same
// holds for in_sram.
bool in_flash(uint32_t a) {
  return a >= FLASH_BASE && a < FLASH_END;
}
bool in_sram(uint32_t a) {
  return a >= SRAM_BASE && a < SRAM_END;
}

// The image is loaded once for the whole suite and shared by its tests, which only read it.
class DeviceImage : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // A load failure is kept as text rather than thrown out of the suite's set-up, so that SetUp
    // can report the reason for each test.
    try {
      image_ = std::make_unique<ElfImage>(ElfImage::load(PONDUS_DEVICE_IMAGE));
    } catch (const std::exception& e) {
      error_ = e.what();
    }
  }
  static void TearDownTestSuite() { image_.reset(); }

  void SetUp() override {
    // A fatal failure here makes GoogleTest skip the test body, which is what lets image()
    // dereference the pointer without a check.
    ASSERT_NE(image_, nullptr)
        << error_
        << "; build the device image first: cmake --preset device && cmake --build --preset device";
  }

  static const ElfImage& image() { return *image_; }

  // The symbol's address, with the Thumb bit of a function cleared.
  static uint32_t address_of(const std::string& name) {
    // The failed expectation does not stop the caller. The 0 returned for a missing symbol equals
    // FLASH_BASE and could satisfy a later comparison, but the test has already failed by then.
    const ElfSymbol* s = image().symbol(name);
    EXPECT_NE(s, nullptr) << name << " is not defined in the image";
    return s == nullptr ? 0 : s->value & ~1U;
  }

  // The allocated section holding `address`, if any.
  static const ElfSection* section_at(uint32_t address) {
    for (const ElfSection& s : image().sections()) {
      if (s.allocated() && s.contains(address)) return &s;
    }
    return nullptr;
  }

  static std::unique_ptr<ElfImage> image_;
  static std::string error_;
};

std::unique_ptr<ElfImage> DeviceImage::image_;
std::string DeviceImage::error_;

TEST_F(DeviceImage, FlashVectorTableStartsWithTheStackTopAndReset) {
  const auto sp = image().word(FLASH_BASE);
  const auto reset = image().word(FLASH_BASE + 4);
  ASSERT_TRUE(sp && reset) << "no contents at flash address 0";
  // The stack top is one past the last SRAM byte. The core decrements the stack pointer before it
  // stores, so the first word pushed lands at 0x2000'7FFC.
  EXPECT_EQ(*sp, SRAM_END);
  EXPECT_EQ(*sp, address_of("__stack_top"));
  // The core has no ARM state: a vector with bit 0 clear faults at the first instruction. The bit
  // is not part of the address, so the next comparison masks it off.
  EXPECT_EQ(*reset & 1U, 1U) << "the reset vector must have the Thumb bit set";
  EXPECT_EQ(*reset & ~1U, address_of("Reset"));
  EXPECT_TRUE(in_flash(*reset));
  EXPECT_EQ(address_of("pondus_flash_vectors"), FLASH_BASE);
}

TEST_F(DeviceImage, EveryExceptionVectorIsThumbCodeInFlash) {
  // Vectors 2 .. 47 name the handler the core runs; only the watchdog's is not the halt loop.
  const uint32_t halt = address_of("pondus_fault_halt");
  const uint32_t watchdog = address_of("pondus_wdt_isr");
  for (uint32_t n = 2; n < 48; ++n) {
    SCOPED_TRACE("vector " + std::to_string(n));
    const auto v = image().word(FLASH_BASE + 4 * n);
    ASSERT_TRUE(v);
    EXPECT_EQ(*v & 1U, 1U);
    EXPECT_TRUE(in_flash(*v));
    const ElfSection* s = section_at(*v & ~1U);
    ASSERT_NE(s, nullptr);
    EXPECT_NE(s->flags & SHF_EXECINSTR, 0U) << s->name;
    // External interrupts start at vector 16, so this is interrupt 8: vector 24, stored at flash
    // address 0x60. Moving the watchdog to another interrupt means changing this number too.
    EXPECT_EQ(*v & ~1U, n == 16 + 8 ? watchdog : halt);
  }
}

TEST_F(DeviceImage, FaultHaltIsABranchToItself) {
  // Thumb "b ." is 0xE7FE: the emulator and a debugger see PC stay at pondus_fault_halt.
  const auto insn = image().halfword(address_of("pondus_fault_halt"));
  ASSERT_TRUE(insn);
  // The low 11 bits, 0x7FE, are -2 halfwords, or -4 bytes. A Thumb branch counts from its own
  // address plus 4, so it lands on itself.
  EXPECT_EQ(*insn, 0xE7FE);
}

TEST_F(DeviceImage, RamVectorTableIsReservedAloneAtTheStartOfSram) {
  const ElfSection* table = image().section(".ram_vectors");
  ASSERT_NE(table, nullptr);
  EXPECT_EQ(table->addr, SRAM_BASE);
  EXPECT_EQ(table->size, VECTOR_TABLE_BYTES);
  EXPECT_EQ(table->type, static_cast<uint32_t>(SHT_NOBITS)) << "filled at start-up, not loaded";

  for (const ElfSection& s : image().sections()) {
    if (!s.allocated() || &s == table) continue;
    // Both ranges are half open: a section that begins exactly at 0x2000'00C0, just after the
    // table, passes, while one that begins a byte earlier fails.
    EXPECT_FALSE(s.addr < SRAM_BASE + VECTOR_TABLE_BYTES && s.addr + s.size > SRAM_BASE)
        << s.name << " overlaps the RAM vector table";
  }
  for (const ElfSymbol& sym : image().symbols()) {
    // Only variables and functions count. Section symbols and untyped linker labels may carry an
    // address in this range without occupying any of it.
    if (sym.type != STT_OBJECT && sym.type != STT_FUNC) continue;
    if (sym.value >= SRAM_BASE && sym.value < SRAM_BASE + VECTOR_TABLE_BYTES) {
      EXPECT_EQ(sym.name, "pondus_ram_vectors") << "placed inside the RAM vector table";
      EXPECT_EQ(sym.size, VECTOR_TABLE_BYTES);
    }
  }
}

TEST_F(DeviceImage, HeapAndStackAreReservedAtTheTopOfSram) {
  struct Reservation {
    const char* section;
    const char* first;
    const char* end;
    uint32_t start;
    uint32_t bytes;
  };
  // The two areas adjoin: the heap runs from 0x2000'7600 to 0x2000'7800, and the stack from there
  // to 0x2000'8000. Each end label is therefore one past the last byte of its area.
  const Reservation reservations[] = {
      {".heap", "__heap_start", "__heap_end", SRAM_END - STACK_BYTES - HEAP_BYTES, HEAP_BYTES},
      {".stack", "__stack_limit", "__stack_top", SRAM_END - STACK_BYTES, STACK_BYTES},
  };
  for (const Reservation& r : reservations) {
    SCOPED_TRACE(r.section);
    const ElfSection* s = image().section(r.section);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->addr, r.start);
    EXPECT_EQ(s->size, r.bytes);
    EXPECT_EQ(s->type, static_cast<uint32_t>(SHT_NOBITS));
    EXPECT_EQ(address_of(r.first), r.start);
    EXPECT_EQ(address_of(r.end), r.start + r.bytes);
  }
  // Everything else in SRAM ends below the heap.
  for (const ElfSection& s : image().sections()) {
    // The heap and stack sections were checked above. A section may end exactly at 0x2000'7600,
    // where the heap begins.
    if (!s.allocated() || !in_sram(s.addr) || s.name == ".heap" || s.name == ".stack") continue;
    EXPECT_LE(s.addr + s.size, SRAM_END - STACK_BYTES - HEAP_BYTES) << s.name;
  }
}

TEST_F(DeviceImage, EntryPointsArePresentWhereTheyRun) {
  struct Entry {
    const char* name;
    bool in_sram;
  };
  // CyDelay's counted loop runs from SRAM (no flash wait states); its load image travels with
  // .data. CyDelay itself is in flash, within reach of a BL from its callers.
  const Entry entries[] = {
      {"Reset", false},
      {"Start_c", false},
      {"main", false},
      {"initialize_psoc", false},
      {"cyfitter_cfg", false},
      {"UART_Start", false},
      {"UART_UartPutString", false},
      {"PD_SCK_Write", false},
      {"DOUT_Read", false},
      {"CyDelay", false},
      {"pondus_delay_loop", true},
      {"pondus_fault_halt", false},
      {"pondus_wdt_isr", false},
      {"_sbrk", false},
      {"__assert_func", false},
  };
  for (const Entry& e : entries) {
    SCOPED_TRACE(e.name);
    const ElfSymbol* s = image().symbol(e.name);
    ASSERT_NE(s, nullptr) << "missing";
    EXPECT_EQ(s->type, STT_FUNC);
    EXPECT_EQ(s->value & 1U, 1U) << "not Thumb code";
    // Exactly one of the two memories must hold the entry, so an address outside both fails one of
    // these checks, whichever side was expected.
    EXPECT_EQ(in_sram(s->value), e.in_sram);
    EXPECT_EQ(in_flash(s->value), !e.in_sram);
  }
  if (const ElfSymbol* delay = image().symbol("pondus_delay_loop")) {
    const ElfSection* data = image().section(".data");
    ASSERT_NE(data, nullptr);
    EXPECT_TRUE(data->contains(delay->value & ~1U)) << "the delay loop must be copied with .data";
  }

  const ElfSymbol* init_var = image().symbol("UART_initVar");
  ASSERT_NE(init_var, nullptr);
  EXPECT_EQ(init_var->size, 1U);
  const ElfSection* bss = image().section(".bss");
  ASSERT_NE(bss, nullptr);
  EXPECT_TRUE(bss->contains(init_var->value)) << "UART_initVar must be 0 from reset";
}

TEST_F(DeviceImage, DeviceConfigurationIsTheFirstRegisteredInitialiser) {
  const ElfSection* preinit = image().section(".preinit_array");
  ASSERT_NE(preinit, nullptr);
  ASSERT_GE(preinit->size, 4U);
  // The array holds four-byte function pointers that start-up code calls in order, ahead of the
  // ordinary constructors and main, so its first word is the first initialiser to run.
  const auto first = image().word(preinit->addr);
  ASSERT_TRUE(first);
  EXPECT_EQ(*first & ~1U, address_of("initialize_psoc"));
}

TEST_F(DeviceImage, FitsTheFlashAndStaticRamBudgets) {
  uint32_t flash = 0;
  uint32_t static_ram = 0;
  for (const ElfSection& s : image().sections()) {
    // Sections that are not allocated, such as debug information and the symbol table, exist only
    // in the ELF file and take no device memory.
    if (!s.allocated()) continue;
    // Initialised data counts twice, since it occupies SRAM and its initial values are stored in
    // flash: 100 bytes of .data add 100 to both totals, 100 bytes of .bss only to static RAM.
    if (in_sram(s.addr)) {
      if (s.name != ".heap" && s.name != ".stack") static_ram += s.size;
      if (s.has_bytes()) flash += s.size;  // initial values stored in flash
    } else if (s.has_bytes()) {
      flash += s.size;
    }
  }
  EXPECT_LE(flash, FLASH_BUDGET);
  EXPECT_LE(static_ram, STATIC_RAM_BUDGET) << "RAM vector table, .data and .bss";
  // The checks above are not fatal, so both sizes reach the test report even when a budget is
  // exceeded.
  RecordProperty("flash_bytes", static_cast<int>(flash));
  RecordProperty("static_ram_bytes", static_cast<int>(static_ram));
}

}  // namespace
