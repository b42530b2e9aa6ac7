// The settings of this design (clock, console, pins) and the register values composed from them.
//
// Everything here is a constant expression: the device configuration and the console write these
// values, and the host tests check them against the figures worked out by hand from the register
// facts (docs/hardware-facts.md). No access to hardware.
#ifndef PONDUS_BOARD_PSOC4BLE_DESIGN_H
#define PONDUS_BOARD_PSOC4BLE_DESIGN_H

#include <stdint.h>

#include "board/psoc4ble/registers.h"
#include "board/psoc4ble/unconfirmed.h"

namespace psoc4::design {

// ---------------------------------------------------------------------------------------------
// Clock
// ---------------------------------------------------------------------------------------------
inline constexpr uint32_t CPU_HZ = 48'000'000;  // IMO at 48 MHz, undivided
inline constexpr uint32_t CPU_MHZ = CPU_HZ / 1'000'000;
inline constexpr uint32_t CYCLES_PER_MS = CPU_HZ / 1000;  // the delay calibration: 48,000

// CPUSS_FLASH_CTL for 48 MHz: 2 wait states, prefetch on (0x12).
inline constexpr uint32_t FLASH_CTL_48MHZ =
    CPUSS_FLASH_CTL_FLASH_WS(CPUSS_FLASH_WS_48MHZ) | CPUSS_FLASH_CTL_PREF_EN(1);

// CLK_SELECT: IMO direct, HFCLK = DIRECT_SEL, SYSCLK undivided.
inline constexpr uint32_t CLK_SELECT_IMO_UNDIVIDED =
    CLK_SELECT_DIRECT_SEL(0) | CLK_SELECT_HFCLK_SEL(0) | CLK_SELECT_SYSCLK_DIV(0) |
    CLK_SELECT_HALF_EN(unconfirmed::CLK_SELECT_SET_HALF_EN ? 1 : 0);

// SFLASH address of the CLK_IMO_TRIM1 offset for `mhz` (3 .. 48).
constexpr uint32_t sflash_imo_trim(uint32_t mhz) {
  return SFLASH_IMO_TRIM0 + (mhz - SFLASH_IMO_TRIM_FIRST_MHZ);
}

// Which bandgap trim pair the IMO uses at `mhz`: the first n (0 .. 3) whose frequency limit
// IMO_MAXFn is at least `mhz`, or 4 (ABS4/TMPCO4) when none is.
constexpr uint32_t imo_bandgap_trim_index(const uint8_t (&maxf)[SFLASH_IMO_LIMITS], uint32_t mhz) {
  for (uint32_t n = 0; n < SFLASH_IMO_LIMITS; ++n) {
    if (mhz <= maxf[n]) return n;
  }
  return SFLASH_IMO_LIMITS;
}

// ---------------------------------------------------------------------------------------------
// Pins of ports 0 and 2
// ---------------------------------------------------------------------------------------------
struct Pin {
  DriveMode mode;
  uint32_t latch;       // DR bit at start
  bool input_disabled;  // PC2.INP_DIS
  uint32_t selection;   // HSIOM selection
};

using Port = Pin[GPIO_PINS_PER_PORT];

inline constexpr Pin OFF{DriveMode::ANALOG_HIZ, 0, false, HSIOM_SEL_GPIO};

inline constexpr uint32_t CONSOLE_PORT = 0;
inline constexpr uint32_t CONSOLE_RX_PIN = 4;
inline constexpr uint32_t CONSOLE_TX_PIN = 5;
inline constexpr uint32_t HX711_PORT = 2;  // DOUT__0__PORT, PD_SCK__0__PORT
inline constexpr uint32_t DOUT_PIN = 4;    // DOUT__0__SHIFT
inline constexpr uint32_t PD_SCK_PIN = 5;  // PD_SCK__0__SHIFT

// Port 0: the console on P0[4]/P0[5], the debug port on P0[6]/P0[7].
inline constexpr Port PORT0 = {
    OFF,
    OFF,
    OFF,
    OFF,
    {DriveMode::DIGITAL_HIZ, 0, false, HSIOM_SEL_SCB0_UART},  // P0[4] console receive
    {DriveMode::STRONG, 1, true, HSIOM_SEL_SCB0_UART},        // P0[5] console transmit, idles high
    {DriveMode::STRONG, 0, false, HSIOM_SEL_P0_6_7_SWD},      // P0[6]
    {DriveMode::STRONG, 0, false, HSIOM_SEL_P0_6_7_SWD},      // P0[7]
};

// PD_SCK's drive mode. The design drives it through the pull resistors (mode 7), not strongly.
// Through a resistor the rising edge reaches the HX711's input threshold only after about
// 1.2 R C, and the DOUT sample comes 229 ns after the store: at the typical resistor a line of
// more than about 19 pF makes every bit read one clock late (README, "The two wires on a
// board"). The build option PONDUS_PD_SCK_STRONG_DRIVE drives it strongly (mode 6) instead;
// without it the image is byte for byte the design's (tests/board/psoc4ble/pd_sck_drive_option.py).
#ifdef PONDUS_PD_SCK_STRONG_DRIVE
inline constexpr DriveMode PD_SCK_DRIVE_MODE = DriveMode::STRONG;
#else
inline constexpr DriveMode PD_SCK_DRIVE_MODE = DriveMode::RES_PULL_UP_DOWN;
#endif

// Port 2: the HX711 lines.
inline constexpr Port PORT2 = {
    OFF,
    OFF,
    OFF,
    OFF,
    {DriveMode::RES_PULL_UP, 1, false, HSIOM_SEL_GPIO},  // P2[4] DOUT, pulled up
    {PD_SCK_DRIVE_MODE, 0, false, HSIOM_SEL_GPIO},       // P2[5] PD_SCK, low at rest
    OFF,
    OFF,
};

constexpr uint32_t port_dr(const Port& port) {
  uint32_t value = 0;
  for (uint32_t pin = 0; pin < GPIO_PINS_PER_PORT; ++pin)
    value |= bit(pin)(port[pin].latch);
  return value;
}

constexpr uint32_t port_pc(const Port& port) {
  uint32_t value = 0;
  for (uint32_t pin = 0; pin < GPIO_PINS_PER_PORT; ++pin) {
    value |= GPIO_PRT_PC_DM(pin)(static_cast<uint32_t>(port[pin].mode));
  }
  return value;  // PORT_VTRIP_SEL, PORT_SLOW and PORT_IB_MODE_SEL stay 0: CMOS, fast edges
}

constexpr uint32_t port_pc2(const Port& port) {
  uint32_t value = 0;
  for (uint32_t pin = 0; pin < GPIO_PINS_PER_PORT; ++pin) {
    value |= GPIO_PRT_PC2_INP_DIS(pin)(port[pin].input_disabled ? 1 : 0);
  }
  return value;
}

constexpr uint32_t port_sel(const Port& port) {
  uint32_t value = 0;
  for (uint32_t pin = 0; pin < GPIO_PINS_PER_PORT; ++pin) {
    value |= HSIOM_PORT_SEL_IO_SEL(pin)(port[pin].selection);
  }
  return value;
}

// A port's HSIOM selection with pin `pin` routed to `selection`, every other pin as it was.
constexpr uint32_t route_pin(uint32_t port_sel_value, uint32_t pin, uint32_t selection) {
  return (port_sel_value & ~HSIOM_PORT_SEL_IO_SEL(pin).mask()) |
         HSIOM_PORT_SEL_IO_SEL(pin)(selection);
}

inline constexpr uint32_t PD_SCK_MASK = bit(PD_SCK_PIN).mask();
inline constexpr uint32_t DOUT_MASK = bit(DOUT_PIN).mask();

// ---------------------------------------------------------------------------------------------
// Console: SCB0 as UART, 9600 baud, 8N1, oversampling 8, clock from 16-bit divider 0
// ---------------------------------------------------------------------------------------------
inline constexpr uint32_t BAUD = 9600;
inline constexpr uint32_t OVERSAMPLING = 8;
inline constexpr uint32_t DATA_BITS = 8;
inline constexpr uint32_t STOP_HALF_BITS = 2;  // one stop bit
inline constexpr uint32_t SCB0_DIVIDER = 0;    // 16-bit divider number

// The divider's INT16_DIV field holds the division factor minus one: 625 -> 624.
inline constexpr uint32_t SCB0_DIVIDE_BY = CPU_HZ / (BAUD * OVERSAMPLING);
static_assert(SCB0_DIVIDE_BY * BAUD * OVERSAMPLING == CPU_HZ, "9600 baud must be exact");

inline constexpr uint32_t DIV_16_CTL_SCB0 = PERI_DIV_16_CTL_INT16_DIV(SCB0_DIVIDE_BY - 1);

// Enable 16-bit divider 0, no phase alignment: 0x8000_FF40.
inline constexpr uint32_t DIV_CMD_ENABLE_SCB0 =
    PERI_DIV_CMD_ENABLE(1) | PERI_DIV_CMD_PA_SEL_DIV(PERI_DIV_CMD_PA_NONE) |
    PERI_DIV_CMD_PA_SEL_TYPE(PERI_DIV_CMD_PA_NONE >> 6) | PERI_DIV_CMD_SEL_TYPE(PERI_DIV_TYPE_16) |
    PERI_DIV_CMD_SEL_DIV(SCB0_DIVIDER);

// SCB0's clock slot fed by 16-bit divider 0: 0x40.
inline constexpr uint32_t PCLK_CTL_SCB0 =
    PERI_PCLK_CTL_SEL_TYPE(PERI_DIV_TYPE_16) | PERI_PCLK_CTL_SEL_DIV(SCB0_DIVIDER);

// CTRL with the block still disabled; UART_Start sets ENABLED afterwards. BYTE_MODE stays 0 so
// the FIFOs hold 8 entries.
inline constexpr uint32_t SCB_CTRL_UART =
    SCB_CTRL_OVS(OVERSAMPLING - 1) | SCB_CTRL_MODE(SCB_CTRL_MODE_UART) | SCB_CTRL_BYTE_MODE(0) |
    SCB_CTRL_EC_AM_MODE(0) | SCB_CTRL_EC_OP_MODE(0);
inline constexpr uint32_t SCB_UART_CTRL_STANDARD = SCB_UART_CTRL_MODE(0);
inline constexpr uint32_t SCB_UART_X_CTRL_8N1 =
    SCB_UART_X_CTRL_STOP_BITS(STOP_HALF_BITS - 1) | SCB_UART_X_CTRL_PARITY_ENABLED(0);
inline constexpr uint32_t SCB_RX_CTRL_8_LSB_FIRST =
    SCB_X_CTRL_DATA_WIDTH(DATA_BITS - 1) | SCB_X_CTRL_MSB_FIRST(0);
inline constexpr uint32_t SCB_TX_CTRL_8_LSB_FIRST =
    SCB_RX_CTRL_8_LSB_FIRST | SCB_TX_CTRL_ENABLED(unconfirmed::SCB_TX_CTRL_SET_ENABLED ? 1 : 0);

}  // namespace psoc4::design

#endif  // PONDUS_BOARD_PSOC4BLE_DESIGN_H
