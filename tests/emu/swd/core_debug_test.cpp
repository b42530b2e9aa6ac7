// The Cortex-M0 debug unit's registers and comparators without a core (a register file stands
// in for it), and the component IDs, held to the architecture's rules and to what the
// debugger decodes from them (docs/hardware-facts.md §10.5-§10.7).
#include <gtest/gtest.h>

#include <array>

#include "emu/core_debug.h"
#include "emu/debug_ids.h"
#include "emu/debug_map.h"

namespace pondus::emu {
namespace {

using namespace dbg;

struct Registers : CoreRegisters {
  std::array<uint32_t, 21> r{};
  uint32_t core_register(uint32_t sel) override { return r.at(sel); }
  void set_core_register(uint32_t sel, uint32_t v) override { r.at(sel) = v; }
};

struct Unit {
  Registers regs;
  CoreDebug d{regs};
  uint32_t rd(uint32_t a) {
    uint32_t v = 0;
    EXPECT_TRUE(d.read(a, &v)) << std::hex << a;
    return v;
  }
  void wr(uint32_t a, uint32_t v) { EXPECT_TRUE(d.write(a, v)) << std::hex << a; }
};

// Halting as the debugger drives it: the key, C_HALT reading 1 after every entry, the cause in
// DFSR, the sticky status bits, steps and resumes.
TEST(CoreDebug, HaltsStepsAndResumesAsDhcsrSays) {
  Unit u;
  u.d.power_on_reset();
  EXPECT_NE(u.rd(DHCSR) & DHCSR_S_RESET_ST.mask(), 0u) << "set by the reset";
  EXPECT_EQ(u.rd(DHCSR) & DHCSR_S_RESET_ST.mask(), 0u) << "cleared by the read";
  EXPECT_NE(u.rd(DHCSR) & DHCSR_S_REGRDY.mask(), 0u);

  u.wr(DHCSR, 0x00000003);  // no key: ignored
  EXPECT_FALSE(u.d.halt_pending());
  u.wr(DHCSR, 0xA05F0002);  // C_HALT without C_DEBUGEN: nothing
  EXPECT_FALSE(u.d.halt_pending());
  u.wr(DHCSR, 0xA05F0003);
  EXPECT_TRUE(u.d.halt_pending());
  u.d.enter_debug(CoreDebug::Cause::Request);
  EXPECT_EQ(u.rd(DHCSR) & 0x00030003u, 0x00030003u) << "S_HALT, S_REGRDY, C_HALT, C_DEBUGEN";
  EXPECT_EQ(u.rd(DFSR), DFSR_HALTED.mask());
  u.wr(DFSR, DFSR_HALTED.mask());
  EXPECT_EQ(u.rd(DFSR), 0u) << "write one to clear";

  // A breakpoint entry while running with C_HALT 0: C_HALT reads 1 afterwards all the same,
  // so the debugger's next write from its copy keeps the core halted.
  u.wr(DHCSR, 0xA05F0001);
  EXPECT_TRUE(u.d.run_pending());
  EXPECT_FALSE(u.d.step_pending());
  u.d.left_debug();
  EXPECT_NE(u.rd(DHCSR) & DHCSR_S_RETIRE_ST.mask(), 0u);
  u.d.enter_debug(CoreDebug::Cause::Breakpoint);
  EXPECT_NE(u.rd(DHCSR) & DHCSR_C_HALT.mask(), 0u);
  EXPECT_EQ(u.rd(DFSR), DFSR_BKPT.mask());
  u.wr(DHCSR, 0xA05F000B);  // mask interrupts, stay halted
  EXPECT_FALSE(u.d.run_pending());
  EXPECT_TRUE(u.d.masks_interrupts());
  u.wr(DHCSR, 0xA05F000D);  // step with interrupts masked
  EXPECT_TRUE(u.d.step_pending());
  u.d.left_debug();
  u.d.enter_debug(CoreDebug::Cause::Step);
  EXPECT_EQ(u.rd(DHCSR) & DHCSR_C_STEP.mask(), 0u) << "a step is done once";

  // System reset keeps the unit's settings, clears C_HALT; a power-on reset clears all.
  u.wr(DEMCR, 0xFFFFFFFF);
  EXPECT_EQ(u.rd(DEMCR), 0x01000401u) << "DWTENA, VC_HARDERR, VC_CORERESET";
  u.wr(AIRCR, 0x00000004);
  EXPECT_FALSE(u.d.reset_pending()) << "no key";
  u.wr(AIRCR, 0x05FA0004);
  EXPECT_TRUE(u.d.reset_pending());
  u.d.system_reset();
  EXPECT_FALSE(u.d.reset_pending());
  EXPECT_FALSE(u.d.halted());
  EXPECT_TRUE(u.d.debug_enabled());
  EXPECT_TRUE(u.d.vector_catch_on_reset());
  EXPECT_EQ(u.rd(AIRCR), 0xFA050000u);
  u.d.power_on_reset();
  EXPECT_FALSE(u.d.debug_enabled());
  EXPECT_EQ(u.rd(DEMCR), 0u);
  EXPECT_EQ(u.rd(CPUID), 0x410CC200u);
}

// Register transfers through DCRSR and DCRDR: only in Debug state, the selectors that exist,
// CONTROL and PRIMASK packed in selector 20.
TEST(CoreDebug, MovesCoreRegistersThroughDcrdrOnlyWhenHalted) {
  Unit u;
  u.regs.r[15] = 0x340;
  u.wr(DHCSR, 0xA05F0001);
  u.wr(DCRSR, REGSEL_PC);
  EXPECT_EQ(u.rd(DCRDR), 0u) << "running: no transfer";
  u.wr(DHCSR, 0xA05F0003);
  u.d.enter_debug(CoreDebug::Cause::Request);
  u.wr(DCRSR, REGSEL_PC);
  EXPECT_EQ(u.rd(DCRDR), 0x340u);
  u.wr(DCRDR, 0x20000000);
  u.wr(DCRSR, REGSEL_PC | DCRSR_REGWNR.mask());
  EXPECT_EQ(u.regs.r[15], 0x20000000u);
  u.regs.r[19] = 0;  // the register file's slot 19 is not a selector: nothing reaches it
  u.wr(DCRDR, 0xFFFFFFFF);
  u.wr(DCRSR, 19 | DCRSR_REGWNR.mask());
  EXPECT_EQ(u.regs.r[19], 0u);
  u.wr(DCRDR, 0x02FFFF01);  // CONTROL 2 (SPSEL), PRIMASK 1, the rest not kept
  u.wr(DCRSR, REGSEL_SPECIAL | DCRSR_REGWNR.mask());
  EXPECT_EQ(u.regs.r[REGSEL_SPECIAL], 0x02000001u);
}

// The breakpoint unit: comparators as the debugger encodes them, matching the halfword they
// name, only while the unit is enabled and below SRAM.
TEST(CoreDebug, BreakpointComparatorsMatchTheirHalfword) {
  Unit u;
  EXPECT_EQ(u.rd(BP_CTRL), 0x40u) << "four code comparators, disabled";
  u.wr(BP_CTRL, 1);  // without KEY
  EXPECT_FALSE(u.d.breakpoints_enabled());
  u.wr(BP_CTRL, 3);
  EXPECT_EQ(u.rd(BP_CTRL), 0x41u);
  struct Case {
    uint32_t comp;
    uint32_t pc;
    bool match;
  };
  const Case cases[] = {
      {0x40000101, 0x100, true},        // lower halfword of word 0x100
      {0x40000101, 0x102, false},       // ... not the upper one
      {0x900000A5, 0x100000A6, true},   // upper halfword in the system ROM, as encoded for it
      {0x800000A5, 0x100000A6, false},  // the same offset in flash is another word
      {0xC00000A5, 0x200000A4, false},  // SRAM: no comparator matches there
      {0x800000A5, 0x000000A6, true},   // upper halfword of word 0xA4
      {0x800000A5, 0x000000A4, false}, {0xC00000A5, 0x000000A4, true},  // both halfwords
      {0xC00000A5, 0x000000A6, true},  {0x40000100, 0x100, false},      // comparator not enabled
      {0x00000101, 0x100, false},                                       // no halfword named
  };
  for (const Case& c : cases) {
    u.wr(BP_COMP0 + 8, c.comp);  // comparator 2
    const auto hit = u.d.breakpoint_at(c.pc);
    EXPECT_EQ(hit.has_value(), c.match) << std::hex << c.comp << " at " << c.pc;
    if (hit) {
      EXPECT_EQ(*hit, 2u);
    }
  }
  u.wr(BP_COMP0 + 8, 0x40000101);
  u.wr(BP_CTRL, 2);  // disabled
  EXPECT_FALSE(u.d.breakpoint_at(0x100));
}

// The watchpoint unit: the block 2^MASK bytes wide, the access kinds, DWTENA, MATCHED read once.
TEST(CoreDebug, WatchpointComparatorsMatchAccessesInTheirBlock) {
  Unit u;
  EXPECT_EQ(u.rd(DWT_CTRL) >> 28, 2u);
  EXPECT_EQ(u.rd(DWT_DEVARCH), 0u);
  u.wr(DWT_COMP0 + DWT_STRIDE, 0x20000105);
  u.wr(DWT_MASK0 + DWT_STRIDE, 2);  // 4 bytes: 0x20000104..107
  u.wr(DWT_FUNCTION0 + DWT_STRIDE, DWT_FUNCTION_WRITE);
  EXPECT_FALSE(u.d.watch_hit(0x20000104, 4, CoreDebug::Access::Write)) << "DWTENA off";
  u.wr(DEMCR, DEMCR_DWTENA.mask());
  struct Case {
    uint32_t address, size;
    CoreDebug::Access access;
    bool match;
  };
  const Case cases[] = {
      {0x20000104, 4, CoreDebug::Access::Write, true},
      {0x20000107, 1, CoreDebug::Access::Write, true},
      {0x20000102, 2, CoreDebug::Access::Write, false},  // ends just below
      {0x20000103, 2, CoreDebug::Access::Write, true},   // reaches into it
      {0x20000108, 4, CoreDebug::Access::Write, false},
      {0x20000104, 4, CoreDebug::Access::Read, false},  // a write watchpoint
  };
  for (const Case& c : cases) {
    const auto hit = u.d.watch_hit(c.address, c.size, c.access);
    EXPECT_EQ(hit.has_value(), c.match) << std::hex << c.address << "/" << c.size;
    if (hit) {
      EXPECT_EQ(*hit, 1u);
      EXPECT_NE(u.rd(DWT_FUNCTION0 + DWT_STRIDE) & DWT_FUNCTION_MATCHED.mask(), 0u);
      EXPECT_EQ(u.rd(DWT_FUNCTION0 + DWT_STRIDE) & DWT_FUNCTION_MATCHED.mask(), 0u)
          << "MATCHED clears when read";
    }
  }
  const auto w = u.d.watch(1);
  ASSERT_TRUE(w);
  EXPECT_EQ(w->address, 0x20000104u);
  EXPECT_EQ(w->length, 4u);
  EXPECT_TRUE(w->writes && !w->reads);
  u.wr(DWT_FUNCTION0 + DWT_STRIDE, DWT_FUNCTION_PC);
  EXPECT_FALSE(u.d.watch(1)) << "a PC comparator watches no data";
}

// The IDs the debugger reads and decodes: the vendor table's family and designer, the ARM
// ROM table's entries leading to the three components.
TEST(CoreDebug, ComponentIdsDecodeAsTheDebuggerDecodesThem) {
  uint32_t pidr[3];
  for (int k = 0; k < 3; ++k) {
    const auto v = debug_id_register(VENDOR_ROM_TABLE + PIDR0 + 4 * k);
    ASSERT_TRUE(v);
    EXPECT_EQ(*v & 0xFFFFFF00u, 0u) << "bits 31:8 must be clear";
    pidr[k] = *v;
  }
  EXPECT_EQ(pidr[0] | (pidr[1] & 0xF) << 8, FAMILY_ID);
  EXPECT_EQ((pidr[1] >> 4) | (pidr[2] & 0xF) << 4, 0xB4u);
  // Entry k of the ARM table points at component k.
  const uint32_t components[] = {SCS_BASE, DWT_BASE, BPU_BASE};
  for (uint32_t k = 0; k < 3; ++k) {
    const auto e = debug_id_register(ARM_ROM_TABLE + 4 * k);
    ASSERT_TRUE(e);
    EXPECT_EQ(*e & 3u, 3u);
    EXPECT_EQ(ARM_ROM_TABLE + (*e & ~0xFFFu), components[k]);
    EXPECT_EQ(*debug_id_register(components[k] + CIDR0 + 4), 0xE0u);
  }
  EXPECT_EQ(*debug_id_register(ARM_ROM_TABLE + 12), 0u) << "the table ends";
  const auto vendor_entry = debug_id_register(VENDOR_ROM_TABLE);
  ASSERT_TRUE(vendor_entry);
  EXPECT_EQ(VENDOR_ROM_TABLE + (*vendor_entry & ~0xFFFu), ARM_ROM_TABLE);
  // The debug unit's own registers are not IDs; nothing answers outside the windows.
  EXPECT_FALSE(debug_id_register(DHCSR));
  EXPECT_FALSE(debug_id_register(0xE0003000));
}

}  // namespace
}  // namespace pondus::emu
