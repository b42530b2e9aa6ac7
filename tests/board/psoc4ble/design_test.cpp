// The register values the device backend writes, checked against figures worked out by hand from
// the register facts (and, for port 0, the value a generated 48 MHz configuration writes).
#include <gtest/gtest.h>

#include "board/psoc4ble/design.h"
#include "board/psoc4ble/heap.h"
#include "board/psoc4ble/registers.h"

namespace {

using namespace psoc4;

struct PortValues {
  const char* name;
  const design::Port& pins;
  uint32_t dr, pc, pc2, sel;
};

TEST(DeviceDesign, PortRegistersMatchThePinTable) {
  const PortValues ports[] = {
      // P0[4] digital input, P0[5] strong with its input buffer off and latch 1, P0[6]/P0[7]
      // strong; P0[4]/P0[5] on SCB0 (9), P0[6]/P0[7] on selection 14.
      {"port 0", design::PORT0, 0x20, 0x00DB'1000, 0x20, 0xEE99'0000},
      // P2[4] resistive pull-up (2) with latch 1, P2[5] mode 7 with latch 0, both GPIO.
      {"port 2", design::PORT2, 0x10, 0x0003'A000, 0x00, 0x0000'0000},
  };
  for (const PortValues& p : ports) {
    SCOPED_TRACE(p.name);
    EXPECT_EQ(design::port_dr(p.pins), p.dr);
    EXPECT_EQ(design::port_pc(p.pins), p.pc);
    EXPECT_EQ(design::port_pc2(p.pins), p.pc2);
    EXPECT_EQ(design::port_sel(p.pins), p.sel);
  }
}

TEST(DeviceDesign, FieldsSitWhereTheRegisterFileSaysForTheHighestPin) {
  struct Case {
    const char* field;
    uint32_t mask, expected;
  };
  const Case cases[] = {
      {"PC.DM7", GPIO_PRT_PC_DM(7).mask(), 0x00E0'0000},
      {"PC2.INP_DIS7", GPIO_PRT_PC2_INP_DIS(7).mask(), 0x0000'0080},
      {"HSIOM IO7_SEL", HSIOM_PORT_SEL_IO_SEL(7).mask(), 0xF000'0000},
      {"DIV_16_CTL.INT16_DIV", PERI_DIV_16_CTL_INT16_DIV.mask(), 0x00FF'FF00},
      {"TX_FIFO_STATUS.USED", SCB_TX_FIFO_STATUS_USED.mask(), 0x0000'001F},
      {"CLK_SELECT.SYSCLK_DIV", CLK_SELECT_SYSCLK_DIV.mask(), 0x0038'0000},
  };
  for (const Case& c : cases)
    EXPECT_EQ(c.mask, c.expected) << c.field;
}

TEST(DeviceDesign, RoutingTheTransmitPinTouchesOnlyItsSelection) {
  struct Case {
    uint32_t before, after;
  };
  const Case cases[] = {
      {0xEE99'0000, 0xEE99'0000},  // as the device configuration left it
      {0xEE00'0000, 0xEE90'0000},  // SWD kept, P0[5] routed
      {0xFFFF'FFFF, 0xFF9F'FFFF},  // every other nibble kept
      {0x0000'0000, 0x0090'0000},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(design::route_pin(c.before, 5, HSIOM_SEL_SCB0_UART), c.after)
        << std::hex << "from 0x" << c.before;
  }
}

TEST(DeviceDesign, ConsoleClockGivesExactly9600Baud) {
  EXPECT_EQ(design::DIV_16_CTL_SCB0, 0x0002'7000U);  // INT16_DIV = 624: divide by 625
  EXPECT_EQ(design::DIV_CMD_ENABLE_SCB0, 0x8000'FF40U);
  EXPECT_EQ(design::PCLK_CTL_SCB0, 0x40U);

  // Decode the written values the way the hardware uses them: divide by field + 1, oversample
  // by OVS + 1.
  const uint32_t divide = PERI_DIV_16_CTL_INT16_DIV.get(design::DIV_16_CTL_SCB0) + 1;
  const uint32_t oversample = SCB_CTRL_OVS.get(design::SCB_CTRL_UART) + 1;
  EXPECT_EQ(design::CPU_HZ % (divide * oversample), 0U);
  EXPECT_EQ(design::CPU_HZ / (divide * oversample), 9600U);
}

TEST(DeviceDesign, SerialBlockIsSetUpFor8N1) {
  struct Case {
    const char* reg;
    uint32_t value, expected;
  };
  const Case cases[] = {
      {"CTRL, once enabled", design::SCB_CTRL_UART | SCB_CTRL_ENABLED(1), 0x8200'0007},
      {"CTRL before enabling", design::SCB_CTRL_UART, 0x0200'0007},
      {"UART_CTRL", design::SCB_UART_CTRL_STANDARD, 0x0000'0000},
      {"UART_TX_CTRL / UART_RX_CTRL", design::SCB_UART_X_CTRL_8N1, 0x0000'0001},
      {"RX_CTRL", design::SCB_RX_CTRL_8_LSB_FIRST, 0x0000'0007},
      {"TX_CTRL", design::SCB_TX_CTRL_8_LSB_FIRST, 0x8000'0007},
  };
  for (const Case& c : cases)
    EXPECT_EQ(c.value, c.expected) << c.reg;
}

TEST(DeviceDesign, ClockRegistersFor48MHz) {
  EXPECT_EQ(design::FLASH_CTL_48MHZ, 0x12U);                  // 2 wait states, prefetch
  EXPECT_EQ(design::CLK_SELECT_IMO_UNDIVIDED, 0x0004'0000U);  // IMO, /1, HALF_EN as generated
  EXPECT_EQ(design::sflash_imo_trim(48), 0x0FFF'F37DU);
  EXPECT_EQ(design::sflash_imo_trim(3), 0x0FFF'F350U);
}

TEST(DeviceDesign, BandgapTrimIsTheFirstPairWhoseLimitReaches48MHz) {
  struct Case {
    uint8_t maxf[4];
    uint32_t pair;
  };
  const Case cases[] = {
      {{48, 48, 48, 48}, 0},  // a limit equal to the frequency is enough
      {{24, 36, 48, 48}, 2}, {{24, 32, 40, 49}, 3},
      {{12, 24, 36, 47}, 4},  // none reaches 48: ABS4/TMPCO4
      {{60, 24, 12, 3}, 0},   // the first match wins, not the closest
  };
  for (const Case& c : cases) {
    EXPECT_EQ(design::imo_bandgap_trim_index(c.maxf, 48), c.pair)
        << +c.maxf[0] << " " << +c.maxf[1] << " " << +c.maxf[2] << " " << +c.maxf[3];
  }
}

}  // namespace

TEST(DeviceHeap, BreakStaysInsideTheHeap) {
  struct Case {
    ptrdiff_t used, increment, after;  // after = -1: refused
  };
  const Case cases[] = {
      {0, 0, 0},      {0, 428, 428},   {428, 84, 512},  // up to the very end
      {428, 85, -1},  {512, 1, -1},    {0, 513, -1},    // one byte past it
      {512, -512, 0}, {100, -101, -1},                  // back down, not below the start
  };
  for (const Case& c : cases) {
    EXPECT_EQ(heap_move(c.used, 512, c.increment), c.after)
        << "used " << c.used << ", increment " << c.increment;
  }
}
