#include "emu/design_check.h"

#include <algorithm>
#include <iterator>

#include "emu/clocks.h"
#include "emu/fault.h"
#include "emu/soc_map.h"

namespace pondus::emu {

using namespace map;

namespace {

struct PinPlan {
  uint32_t mode;  // drive mode
  uint32_t latch;
  uint32_t input_off;
  uint32_t sel;
};

// The design's pin table; pins not listed are off (analog high-Z, latch 0, GPIO).
constexpr PinPlan OFF{0, 0, 0, HSIOM_SEL_GPIO};
constexpr PinPlan PORT0[8] = {
    OFF,
    OFF,
    OFF,
    OFF,
    {1, 0, 0, HSIOM_SEL_SCB0_UART},  // P0[4] console receive: digital input
    {6, 1, 1, HSIOM_SEL_SCB0_UART},  // P0[5] console transmit: strong, input buffer off, idles 1
    {6, 0, 0, HSIOM_SEL_SWD},        // P0[6]
    {6, 0, 0, HSIOM_SEL_SWD},        // P0[7]
};
constexpr uint32_t PD_SCK = 5;
constexpr PinPlan PORT2[8] = {
    OFF,
    OFF,
    OFF,
    OFF,
    {2, 1, 0, HSIOM_SEL_GPIO},  // P2[4] DOUT: resistive pull-up, latch 1
    {7, 0, 0, HSIOM_SEL_GPIO},  // P2[5] PD_SCK: resistive pull-up and pull-down, latch 0
    OFF,
    OFF,
};
constexpr uint32_t PD_SCK_STRONG_MODE = 6;  // the strong-drive variant's PD_SCK

struct PortWords {
  uint32_t dr = 0, pc = 0, pc2 = 0, sel = 0;
};
PortWords words(const PinPlan (&plan)[8]) {
  PortWords w;
  for (uint32_t pin = 0; pin < 8; ++pin) {
    w.dr |= plan[pin].latch << pin;
    w.pc |= GPIO_PRT_PC_DM(pin)(plan[pin].mode);
    w.pc2 |= plan[pin].input_off << pin;
    w.sel |= HSIOM_IO_SEL(pin)(plan[pin].sel);
  }
  return w;
}

void item(std::vector<ConfigItem>& out, const std::string& name, uint32_t expected, uint32_t actual,
          bool as_hex = true) {
  auto text = [&](uint32_t v) { return as_hex ? hex32(v) : std::to_string(v); };
  out.push_back({name, text(expected), text(actual), expected == actual, expected, actual});
}

}  // namespace

std::vector<ConfigItem> check_design(const ConfigSnapshot& s, DesignVariant variant) {
  std::vector<ConfigItem> out;
  if (!s.taken) {
    out.push_back({"main", "reached", "never reached", false});
    return out;
  }
  constexpr uint32_t MHZ = 48;
  item(out, "clock.cpu_hz", MHZ * 1'000'000, s.cpu_hz, false);
  item(out, "clock.imo_freq_code", 0x35, CLK_IMO_TRIM2_FREQ.get(s.trim2));
  item(out, "clock.imo_trim1", Clocks::factory_trim1(MHZ), CLK_IMO_TRIM1_OFFSET.get(s.trim1));
  item(out, "clock.bg_trim4", Clocks::factory_abs(MHZ), PWR_BG_TRIM_IMO.get(s.bg_trim4));
  item(out, "clock.bg_trim5", Clocks::factory_tmpco(MHZ), PWR_BG_TRIM_IMO.get(s.bg_trim5));
  item(out, "clock.imo_enabled", 1, CLK_IMO_CONFIG_ENABLE.get(s.imo_config), false);
  // IMO direct, HFCLK from it, SYSCLK undivided (HALF_EN and the WDT lock are not the CPU's).
  const uint32_t clock_fields =
      CLK_SELECT_DIRECT_SEL.mask() | CLK_SELECT_HFCLK_SEL.mask() | CLK_SELECT_SYSCLK_DIV.mask();
  item(out, "clock.clk_select_source", 0, s.clk_select & clock_fields);
  item(out, "flash.wait_states", 2, CPUSS_FLASH_CTL_FLASH_WS.get(s.flash_ctl), false);

  PinPlan port2[8];
  std::copy(std::begin(PORT2), std::end(PORT2), std::begin(port2));
  if (variant.pd_sck_strong) port2[PD_SCK].mode = PD_SCK_STRONG_MODE;
  const PortWords p0 = words(PORT0), p2 = words(port2);
  item(out, "pins.port0.dr", p0.dr, s.port0.dr);
  item(out, "pins.port0.pc", p0.pc, s.port0.pc);
  item(out, "pins.port0.pc2", p0.pc2, s.port0.pc2);
  item(out, "routing.port0.sel", p0.sel, s.port0.sel);
  item(out, "pins.port2.dr", p2.dr, s.port2.dr);
  item(out, "pins.port2.pc", p2.pc, s.port2.pc);
  item(out, "pins.port2.pc2", p2.pc2, s.port2.pc2);
  item(out, "routing.port2.sel", p2.sel, s.port2.sel);

  // 48 MHz / 625 = 76.8 kHz: INT16_DIV holds 624; enabled; SCB0's slot on 16-bit divider 0.
  item(out, "divider.div16_0_int", 624, PERI_DIV_16_CTL_INT16_DIV.get(s.div16_ctl0), false);
  item(out, "divider.div16_0_enabled", 1, PERI_DIV_16_CTL_EN.get(s.div16_ctl0), false);
  item(out, "divider.pclk_scb0",
       PERI_PCLK_CTL_SEL_TYPE(PERI_DIV_TYPE_16) | PERI_PCLK_CTL_SEL_DIV(0), s.pclk_ctl1);
  item(out, "uart.scb0_enabled", 0, SCB_CTRL_ENABLED.get(s.scb_ctrl), false);
  item(out, "interrupts.primask", 1, s.primask & 1U, false);
  item(out, "vectors.vect_in_ram", 1, s.cpuss_config & 1U, false);

  // Every RAM vector after the stack pointer is a Thumb address inside flash or SRAM; the
  // Cortex-M0's reserved slots (4-10, 12, 13) may hold anything.
  uint32_t bad = 0;
  for (size_t i = 1; i < s.ram_vectors.size(); ++i) {
    if ((i >= 4 && i <= 10) || i == 12 || i == 13) continue;
    const uint32_t v = s.ram_vectors[i];
    const bool in_code = (v & ~1U) < FLASH_SIZE || ((v & ~1U) - SRAM_BASE) < SRAM_SIZE;
    if ((v & 1U) == 0 || !in_code) ++bad;
  }
  item(out, "vectors.ram_table_bad_entries", 0, bad, false);
  item(out, "vectors.ram_table_sp", SRAM_BASE + SRAM_SIZE,
       s.ram_vectors.empty() ? 0 : s.ram_vectors[0]);
  return out;
}

}  // namespace pondus::emu
