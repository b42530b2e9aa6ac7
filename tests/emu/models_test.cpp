// The peripheral models from the bus side, without firmware: reset state, what they refuse, the
// UART's bit rate and FIFO, and the pad levels of the HX711 pins.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "emu/fault.h"
#include "emu/soc.h"
#include "emu/soc_map.h"

namespace pondus::emu {
namespace {

using namespace map;

// What the far side of the HX711 pins does, set by the test; records PD_SCK edges.
class FakeWires : public Wires {
 public:
  model::Level level = model::Level::High;
  std::vector<std::pair<bool, uint64_t>> edges;
  std::vector<model::PinDrives> drives;  // every change the GPIO model announced
  void pd_sck(bool high, uint64_t t) override { edges.emplace_back(high, t); }
  void pin_drives(const model::PinDrives& d, uint64_t) override { drives.push_back(d); }
  model::Level dout(uint64_t) override { return level; }
  uint64_t dout_steady_until(uint64_t t) override { return t; }  // ask every time
  bool exhausted(uint64_t) override { return false; }
};

struct Bus {
  FakeWires wires;
  std::string console;
  Soc soc{&wires, [this](char c) { console.push_back(c); }};
  uint64_t cycle = 0;
  uint32_t rd(uint32_t a) { return soc.read(a, 4, cycle); }
  void wr(uint32_t a, uint32_t v) { soc.write(a, 4, v, cycle); }
  // The clock as the firmware sets it up: wait states, IMO to 48 MHz, undivided.
  void clock_48mhz() {
    wr(CPUSS_FLASH_CTL, 0x12);
    wr(CLK_IMO_TRIM2, 0x35);
    wr(CLK_SELECT, 0);
  }
  void uart(uint32_t div_field, uint32_t ovs) {
    wr(PERI_DIV_16_CTL0, div_field << 8);
    wr(PERI_DIV_CMD, 0x8000FF40);
    wr(PERI_PCLK_CTL0 + 4, 0x40);
    wr(SCB0_BASE + SCB_CTRL, 0x02000000 | ovs);
    wr(SCB0_BASE + SCB_TX_CTRL, 7);
    wr(SCB0_BASE + SCB_UART_TX_CTRL, 1);
    wr(SCB0_BASE + SCB_CTRL, 0x82000000 | ovs);
  }
};

TEST(Models, ResetState) {
  Bus b;
  EXPECT_EQ(b.soc.clocks().cpu_hz(), 24'000'000u);  // boot clock of the model
  const std::pair<uint32_t, uint32_t> regs[] = {
      {CLK_IMO_TRIM2, 0x19},
      {CLK_SELECT, 0},
      {CPUSS_CONFIG, 0},
      {GPIO_BASE + GPIO_PRT_PC, 0},
      {GPIO_BASE + 0x200 + GPIO_PRT_DR, 0},
      {HSIOM_BASE + 0x200, 0},
      {PERI_DIV_CMD, 0},
      {PERI_DIV_16_CTL0, 0},
      {SCB0_BASE + SCB_CTRL, 0},
      {SCB0_BASE + SCB_TX_FIFO_STATUS, 0},
  };
  for (const auto& [address, value] : regs)
    EXPECT_EQ(b.rd(address), value) << hex32(address);
}

TEST(Models, RefuseWhatTheyDoNotModel) {
  struct Case {
    const char* what;
    void (*access)(Bus&);
    const char* message;
  };
  const Case cases[] = {
      {"GPIO port 1", [](Bus& b) { b.rd(GPIO_BASE + 0x100); }, "port 1"},
      {"watchdog", [](Bus& b) { b.rd(0x400B0200); }, "0x400B0200"},
      {"byte access", [](Bus& b) { b.soc.read(GPIO_BASE, 1, 0); }, "1 bytes"},
      {"PS write", [](Bus& b) { b.wr(GPIO_BASE + GPIO_PRT_PS, 1); }, "read only"},
      {"PC slew bit", [](Bus& b) { b.wr(GPIO_BASE + GPIO_PRT_PC, 1u << 25); }, "PORT_SLOW"},
      {"external clock", [](Bus& b) { b.wr(CLK_SELECT, 1); }, "only the IMO"},
      {"unknown FREQ code", [](Bus& b) { b.wr(CLK_IMO_TRIM2, 0x20); }, "code not modelled"},
      {"48 MHz on 1 wait state", [](Bus& b) { b.wr(CLK_IMO_TRIM2, 0x35); }, "wait state"},
      {"IMO off", [](Bus& b) { b.wr(CLK_IMO_CONFIG, 0); }, "stops the IMO"},
      {"phase alignment", [](Bus& b) { b.wr(PERI_DIV_CMD, 0x80000040); }, "phase alignment"},
      {"EN written directly", [](Bus& b) { b.wr(PERI_DIV_16_CTL0, 0x27001); }, "DIV_CMD only"},
      {"no such divider", [](Bus& b) { b.wr(PERI_DIV_CMD, 0x8000FF4A); }, "no divider"},
      {"UART without clock", [](Bus& b) { b.wr(SCB0_BASE + SCB_CTRL, 0x82000007); }, "clock"},
      {"TX while disabled", [](Bus& b) { b.wr(SCB0_BASE + SCB_TX_FIFO_WR, 'x'); }, "disabled"},
      {"RX FIFO read", [](Bus& b) { b.rd(SCB0_BASE + 0x340); }, "not modelled"},
      {"SFLASH outside trims", [](Bus& b) { b.soc.read(SFLASH_BASE, 1, 0); }, "trim table"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Bus b;
    try {
      c.access(b);
      ADD_FAILURE() << "accepted";
    } catch (const Fault& f) {
      EXPECT_NE(std::string(f.what()).find(c.message), std::string::npos) << f.what();
    }
  }
}

TEST(Models, UartBitRateFromClockDividerAndOversampling) {
  struct Case {
    uint32_t div_field, ovs;
    bool at_48mhz;
    double baud;  // 0: refused
  };
  const Case cases[] = {
      {624, 7, true, 9600.0},            // the design: 48 MHz / 625 / 8
      {416, 11, true, 48e6 / 417 / 12},  // -0.08 %
      {623, 7, true, 48e6 / 624 / 8},    // +0.16 %
      {624, 8, true, 0},                 // oversampling 9: -11 %
      {625, 7, true, 48e6 / 626 / 8},    // N stored instead of N-1: -0.16 %, accepted
      {624, 7, false, 0},                // clock never raised: 4800 baud
      {311, 7, true, 0},                 // 19230 baud
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.div_field << " ovs " << c.ovs);
    Bus b;
    if (c.at_48mhz) b.clock_48mhz();
    if (c.baud == 0) {
      EXPECT_THROW(b.uart(c.div_field, c.ovs), Fault);
    } else {
      b.uart(c.div_field, c.ovs);
      EXPECT_NEAR(b.soc.uart().baud(), c.baud, 1e-6);
    }
  }
}

TEST(Models, TransmitFifoDrainsOneFramePerTenBitTimes) {
  Bus b;
  b.clock_48mhz();
  b.uart(624, 7);
  const uint32_t status = SCB0_BASE + SCB_TX_FIFO_STATUS;
  for (char c : std::string("abcdefghi"))
    b.wr(SCB0_BASE + SCB_TX_FIFO_WR, c);  // 1 + 8
  EXPECT_EQ(b.rd(status) & 0x1F, 8u);
  EXPECT_THROW(b.wr(SCB0_BASE + SCB_TX_FIFO_WR, 'j'), Fault);  // full
  const uint64_t frame_ns = 10 * 1'000'000'000ULL / 9600;      // 1,041,666 ns
  b.cycle = b.soc.clock().cycle_at_ns(frame_ns - 1000);
  EXPECT_EQ(b.rd(status) & 0x1F, 8u);
  EXPECT_EQ(b.console, "");
  b.cycle = b.soc.clock().cycle_at_ns(frame_ns + 1000);
  EXPECT_EQ(b.rd(status) & 0x1F, 7u);
  EXPECT_EQ(b.console, "a");
  b.soc.uart().flush();
  EXPECT_EQ(b.console, "abcdefghi");
}

TEST(Models, DoutLevelFollowsDriveModeLatchAndInputBuffer) {
  struct Case {
    uint32_t mode, latch, input_off;
    model::Level chip;
    int ps_bit;  // -1: refused
  };
  const Case cases[] = {
      {2, 1, 0, model::Level::Floating, 1},  // pulled up: an absent chip reads high
      {2, 1, 0, model::Level::Low, 0},       // the chip pulls it low through the resistor
      {2, 1, 1, model::Level::Low, 0},       // input buffer off: PS reads 0
      {2, 1, 1, model::Level::High, 0},
      {0, 1, 0, model::Level::High, 0},       // analog high-Z: no input buffer
      {1, 0, 0, model::Level::High, 1},       // digital input, driven by the chip
      {1, 0, 0, model::Level::Floating, -1},  // nothing holds the line
      {2, 0, 0, model::Level::High, -1},      // latch 0 drives low strongly against the chip
      {6, 1, 0, model::Level::Low, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "mode " << c.mode << " latch " << c.latch);
    Bus b;
    b.wires.level = c.chip;
    const uint32_t port2 = GPIO_BASE + 0x200;
    b.wr(port2 + GPIO_PRT_DR, c.latch << 4);
    b.wr(port2 + GPIO_PRT_PC2, c.input_off << 4);
    b.wr(port2 + GPIO_PRT_PC, c.mode << 12);
    if (c.ps_bit < 0) {
      EXPECT_THROW(b.rd(port2 + GPIO_PRT_PS), Fault);
    } else {
      EXPECT_EQ((b.rd(port2 + GPIO_PRT_PS) >> 4) & 1, static_cast<uint32_t>(c.ps_bit));
    }
  }
}

TEST(Models, PdSckEdgesReachTheChipWithTheirTimes) {
  Bus b;
  const uint32_t port2 = GPIO_BASE + 0x200;
  b.wr(port2 + GPIO_PRT_DR_SET, 1u << 5);  // analog high-Z: the pin drives nothing yet
  EXPECT_TRUE(b.wires.edges.empty());
  b.wr(port2 + GPIO_PRT_PC, 7u << 15);     // mode 7: the latch's 1 now pulls the line up
  b.cycle = 2400;                          // 100 us at 24 MHz
  b.wr(port2 + GPIO_PRT_DR_SET, 1u << 4);  // DOUT's latch: no PD_SCK edge
  b.wr(port2 + GPIO_PRT_DR_CLR, 1u << 5);
  b.cycle = 4800;
  b.wr(port2 + GPIO_PRT_DR_INV, 1u << 5);
  const std::vector<std::pair<bool, uint64_t>> expected = {
      {true, 0}, {false, 100'000}, {true, 200'000}};
  EXPECT_EQ(b.wires.edges, expected);
  EXPECT_EQ(b.rd(port2 + GPIO_PRT_DR), 0x30u);
}

TEST(Models, TheWiresLearnThePinsDriveModesFromTheRegisters) {
  using model::PinDrives;
  using model::Strength;
  struct Case {
    uint32_t pd_sck_mode, dout_mode, dout_latch;
    uint32_t pd_sck_sel;  // HSIOM selection of P2[5]; not GPIO: the latch drives nothing
    PinDrives expected;
  };
  const Case cases[] = {
      {7, 2, 1, 0, {Strength::Resistive, Strength::Resistive, PinDrives::Pull::Up}},  // design
      {6, 2, 1, 0, {Strength::Strong, Strength::Strong, PinDrives::Pull::Up}},
      {2, 2, 1, 0, {Strength::Resistive, Strength::Strong, PinDrives::Pull::Up}},
      {3, 3, 0, 0, {Strength::Strong, Strength::Resistive, PinDrives::Pull::Down}},
      {5, 1, 1, 0, {Strength::Strong, Strength::Off, PinDrives::Pull::None}},
      {7, 2, 1, 3, {Strength::Off, Strength::Off, PinDrives::Pull::Up}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "PD_SCK mode " << c.pd_sck_mode << ", DOUT mode "
                                    << c.dout_mode << " latch " << c.dout_latch);
    Bus b;
    const uint32_t port2 = GPIO_BASE + 0x200;
    b.wr(HSIOM_BASE + 0x200, c.pd_sck_sel << 20);
    b.wr(port2 + GPIO_PRT_DR, c.dout_latch << 4);
    b.wr(port2 + GPIO_PRT_PC, c.pd_sck_mode << 15 | c.dout_mode << 12);
    ASSERT_FALSE(b.wires.drives.empty());
    EXPECT_EQ(b.wires.drives.back(), c.expected);
  }
}

}  // namespace
}  // namespace pondus::emu
