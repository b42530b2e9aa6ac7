// PSoC 4 BLE (256 KB / 32 KB die) registers used by this board backend, named as the register
// file spells them. Each constant carries the label of its fact in docs/hardware-facts.md: the
// source tag ([S1] .. [S7], explained there) and the section (§1 GPIO, §2 HSIOM, §3 SCB0 UART,
// §4 PERI dividers, §5 system clock, §6 CPU subsystem).
//
// Pure definitions: no access to hardware, so the host build compiles this header too and its
// tests check the values composed from it. Facts that no source confirmed are in unconfirmed.h.
#ifndef PONDUS_BOARD_PSOC4BLE_REGISTERS_H
#define PONDUS_BOARD_PSOC4BLE_REGISTERS_H

#include <stdint.h>

namespace psoc4 {

// A register field of `width` bits starting at bit `shift`; a single bit has width 1.
struct Field {
  uint32_t shift;
  uint32_t width;

  constexpr uint32_t mask() const {
    return (width >= 32 ? 0xFFFFFFFFU : ((1U << width) - 1U)) << shift;
  }
  // `value` placed in the field; bits that do not fit are dropped.
  constexpr uint32_t operator()(uint32_t value) const { return (value << shift) & mask(); }
  // The field's value taken out of a whole register value.
  constexpr uint32_t get(uint32_t reg) const { return (reg & mask()) >> shift; }
};

constexpr Field bit(uint32_t number) {
  return Field{number, 1};
}

// ---------------------------------------------------------------------------------------------
// Memory map                                                                    [S1] §6 Memory
// ---------------------------------------------------------------------------------------------
inline constexpr uint32_t FLASH_BASE = 0x0000'0000;   // [S1] §6
inline constexpr uint32_t FLASH_SIZE = 256U * 1024U;  // [S1] §6 (0x4_0000)
inline constexpr uint32_t SRAM_BASE = 0x2000'0000;    // [S1] §6
inline constexpr uint32_t SRAM_SIZE = 32U * 1024U;    // [S1] §6 (0x8000)
inline constexpr uint32_t SFLASH_BASE = 0x0FFF'F000;  // [S1] [S4] §6

// ---------------------------------------------------------------------------------------------
// GPIO (IOSS), one block per port                                                 [S1] [S3] §1
// ---------------------------------------------------------------------------------------------
inline constexpr uint32_t GPIO_PRT0_BASE = 0x4004'0000;  // [S1] [S3] §1 Port blocks
inline constexpr uint32_t GPIO_PRT_STRIDE = 0x100;       // [S1] §1 port n = base + n*0x100
constexpr uint32_t GPIO_PRT_BASE(uint32_t port) {
  return GPIO_PRT0_BASE + port * GPIO_PRT_STRIDE;
}

inline constexpr uint32_t GPIO_PRT_DR = 0x00;      // [S1] [S3] §1 output data, bit n = pin n
inline constexpr uint32_t GPIO_PRT_PS = 0x04;      // [S1] [S3] §1 pin state (the pad level)
inline constexpr uint32_t GPIO_PRT_PC = 0x08;      // [S1] [S3] §1 drive modes
inline constexpr uint32_t GPIO_PRT_PC2 = 0x18;     // [S1] [S3] §1 input buffer disable
inline constexpr uint32_t GPIO_PRT_DR_SET = 0x40;  // [S1] §1 write 1 sets DR bit n (atomic)
inline constexpr uint32_t GPIO_PRT_DR_CLR = 0x44;  // [S1] §1 write 1 clears DR bit n (atomic)

inline constexpr uint32_t GPIO_PINS_PER_PORT = 8;  // [S1] §1 bits 7:0
// PS bit 8: the level of the port's glitch-filtered pin.                        [S1] [S3] §1
inline constexpr Field GPIO_PRT_PS_FLT_DATA = bit(8);
// PC.DMn: drive mode of pin n in bits [3n+2 : 3n].                              [S1] [S3] §1
constexpr Field GPIO_PRT_PC_DM(uint32_t pin) {
  return Field{3U * pin, 3};
}
// PC2.INP_DISn: pin n's input buffer off whatever its drive mode.               [S1] [S3] §1
constexpr Field GPIO_PRT_PC2_INP_DIS(uint32_t pin) {
  return bit(pin);
}

// PC.DMn values.                                                                [S1] [S3] §1
enum class DriveMode : uint32_t {
  ANALOG_HIZ = 0,        // output off, input buffer off (reset state)
  DIGITAL_HIZ = 1,       // output off, input buffer on
  RES_PULL_UP = 2,       // strong 0, resistive pull-up (pulled up while DR = 1)
  RES_PULL_DOWN = 3,     // resistive pull-down, strong 1
  OPEN_DRAIN_LOW = 4,    // drives low only
  OPEN_DRAIN_HIGH = 5,   // drives high only
  STRONG = 6,            // strong drive both ways
  RES_PULL_UP_DOWN = 7,  // resistive pull-up and pull-down (level chosen by DR)
};

// ---------------------------------------------------------------------------------------------
// HSIOM: which block drives each pin                                              [S1] [S3] §2
// ---------------------------------------------------------------------------------------------
inline constexpr uint32_t HSIOM_PORT_SEL0 = 0x4002'0000;  // [S1] §2 port 0
inline constexpr uint32_t HSIOM_PORT_STRIDE = 0x100;      // [S1] §2 port n = base + n*0x100
constexpr uint32_t HSIOM_PORT_SEL(uint32_t port) {
  return HSIOM_PORT_SEL0 + port * HSIOM_PORT_STRIDE;
}
// IOn_SEL: pin n's selection in bits [4n+3 : 4n].                               [S1] [S3] §2
constexpr Field HSIOM_PORT_SEL_IO_SEL(uint32_t pin) {
  return Field{4U * pin, 4};
}

inline constexpr uint32_t HSIOM_SEL_GPIO = 0;         // [S1] [S3] §2 pin driven by DR (default)
inline constexpr uint32_t HSIOM_SEL_SCB0_UART = 9;    // [S2] [S3] §2 ACT_1: P0[4] rx, P0[5] tx
inline constexpr uint32_t HSIOM_SEL_P0_6_7_SWD = 14;  // [S2] [S1] §2 SWDIO/SWDCLK on P0[6]/P0[7]

// ---------------------------------------------------------------------------------------------
// SCB0 in UART mode                                                               [S1] [S3] §3
// ---------------------------------------------------------------------------------------------
inline constexpr uint32_t SCB0_BASE = 0x4024'0000;  // [S1] [S2] [S3] §3

inline constexpr uint32_t SCB_CTRL = SCB0_BASE + 0x000;  // [S1] §3
inline constexpr Field SCB_CTRL_OVS{0, 4};               // [S1] [S3] §3 ovs - 1
inline constexpr Field SCB_CTRL_EC_AM_MODE = bit(8);     // [S1] §3 0 for UART
inline constexpr Field SCB_CTRL_EC_OP_MODE = bit(9);     // [S1] §3 0 for UART
inline constexpr Field SCB_CTRL_BYTE_MODE = bit(11);     // [S1] §3 8-bit entries
inline constexpr Field SCB_CTRL_MODE{24, 2};             // [S1] [S3] §3
inline constexpr uint32_t SCB_CTRL_MODE_UART = 2;        // [S1] [S3] §3
inline constexpr Field SCB_CTRL_ENABLED = bit(31);       // [S1] [S3] §3

inline constexpr uint32_t SCB_UART_CTRL = SCB0_BASE + 0x040;     // [S3] [S2] §3
inline constexpr Field SCB_UART_CTRL_MODE{24, 2};                // [S3] §3 0 standard
inline constexpr uint32_t SCB_UART_TX_CTRL = SCB0_BASE + 0x044;  // [S1] [S2] §3
inline constexpr uint32_t SCB_UART_RX_CTRL = SCB0_BASE + 0x048;  // [S1] [S3] §3
// STOP_BITS = stop length in half bits - 1 (1 stop bit -> 1), TX and RX alike.  [S1] [S2] §3
inline constexpr Field SCB_UART_X_CTRL_STOP_BITS{0, 3};
inline constexpr Field SCB_UART_X_CTRL_PARITY_ENABLED = bit(5);    // [S1] [S3] §3
inline constexpr uint32_t SCB_UART_FLOW_CTRL = SCB0_BASE + 0x050;  // [S1] [S3] §3

inline constexpr uint32_t SCB_TX_CTRL = SCB0_BASE + 0x200;  // [S1] [S3] §3
inline constexpr uint32_t SCB_RX_CTRL = SCB0_BASE + 0x300;  // [S1] [S3] §3
// DATA_WIDTH = data bits - 1, MSB_FIRST 0 for UART; TX and RX alike.            [S1] [S3] §3
inline constexpr Field SCB_X_CTRL_DATA_WIDTH{0, 4};
inline constexpr Field SCB_X_CTRL_MSB_FIRST = bit(8);
inline constexpr Field SCB_TX_CTRL_ENABLED = bit(31);  // [S2] §3 (unconfirmed.h)

inline constexpr uint32_t SCB_TX_FIFO_CTRL = SCB0_BASE + 0x204;    // [S1] [S3] §3
inline constexpr uint32_t SCB_TX_FIFO_STATUS = SCB0_BASE + 0x208;  // [S1] [S3] §3
inline constexpr Field SCB_TX_FIFO_STATUS_USED{0, 5};              // [S1] [S3] §3 0..16
inline constexpr Field SCB_TX_FIFO_STATUS_SR_VALID = bit(15);      // [S1] [S3] §3 frame in SR
inline constexpr Field SCB_TX_FIFO_STATUS_RD_PTR{16, 4};           // [S1] [S3] §3
inline constexpr Field SCB_TX_FIFO_STATUS_WR_PTR{24, 4};           // [S1] [S3] §3
inline constexpr uint32_t SCB_TX_FIFO_WR = SCB0_BASE + 0x240;      // [S1] [S3] §3
inline constexpr uint32_t SCB_RX_FIFO_CTRL = SCB0_BASE + 0x304;    // [S1] [S3] §3
inline constexpr uint32_t SCB_RX_MATCH = SCB0_BASE + 0x310;        // [S1] §3

inline constexpr uint32_t SCB_INTR_I2C_EC_MASK = SCB0_BASE + 0xE88;  // [S1] §3
inline constexpr uint32_t SCB_INTR_SPI_EC_MASK = SCB0_BASE + 0xEC8;  // [S1] §3
inline constexpr uint32_t SCB_INTR_M_MASK = SCB0_BASE + 0xF08;       // [S1] §3
inline constexpr uint32_t SCB_INTR_S_MASK = SCB0_BASE + 0xF48;       // [S1] §3
inline constexpr uint32_t SCB_INTR_TX_MASK = SCB0_BASE + 0xF88;      // [S1] §3
inline constexpr uint32_t SCB_INTR_RX_MASK = SCB0_BASE + 0xFC8;      // [S1] §3

// Transmit FIFO depth with CTRL.BYTE_MODE = 0 (16-bit entries).                     [S2] §3
inline constexpr uint32_t SCB_FIFO_DEPTH = 8;

// ---------------------------------------------------------------------------------------------
// PERI clock dividers                                                             [S1] [S3] §4
// ---------------------------------------------------------------------------------------------
inline constexpr uint32_t PERI_DIV_CMD = 0x4001'0000;    // [S1] [S3] §4
inline constexpr Field PERI_DIV_CMD_SEL_DIV{0, 6};       // [S1] §4
inline constexpr Field PERI_DIV_CMD_SEL_TYPE{6, 2};      // [S1] §4
inline constexpr Field PERI_DIV_CMD_PA_SEL_DIV{8, 6};    // [S1] §4
inline constexpr Field PERI_DIV_CMD_PA_SEL_TYPE{14, 2};  // [S1] §4
inline constexpr Field PERI_DIV_CMD_DISABLE = bit(30);   // [S1] [S3] §4
inline constexpr Field PERI_DIV_CMD_ENABLE = bit(31);    // [S1] §4
// PA_SEL_DIV/PA_SEL_TYPE all ones (0xFF over bits 15:8): no phase alignment.        [S2] §4
inline constexpr uint32_t PERI_DIV_CMD_PA_NONE = 0xFF;

inline constexpr uint32_t PERI_DIV_TYPE_16 = 1;  // [S3] [S2] §4 16-bit

inline constexpr uint32_t PERI_PCLK_CTL0 = 0x4001'0100;  // [S1] §4
constexpr uint32_t PERI_PCLK_CTL(uint32_t slot) {
  return PERI_PCLK_CTL0 + 4U * slot;
}
inline constexpr uint32_t PERI_PCLK_SLOT_SCB0 = 1;    // [S2] §4 PCLK_CTL1
inline constexpr Field PERI_PCLK_CTL_SEL_DIV{0, 4};   // [S1] §4
inline constexpr Field PERI_PCLK_CTL_SEL_TYPE{6, 2};  // [S1] §4

inline constexpr uint32_t PERI_DIV_16_CTL0 = 0x4001'0300;  // [S1] §4
constexpr uint32_t PERI_DIV_16_CTL(uint32_t n) {
  return PERI_DIV_16_CTL0 + 4U * n;
}
inline constexpr Field PERI_DIV_16_CTL_INT16_DIV{8, 16};  // [S1] §4 divide - 1

// ---------------------------------------------------------------------------------------------
// SRSS clocks and trims                                                                [S1] §5
// ---------------------------------------------------------------------------------------------
inline constexpr uint32_t CLK_SELECT = 0x400B'0100;   // [S1] §5
inline constexpr Field CLK_SELECT_DIRECT_SEL{0, 3};   // [S1] §5 0 = IMO
inline constexpr Field CLK_SELECT_HFCLK_SEL{16, 2};   // [S1] §5 0 = DIRECT_SEL
inline constexpr Field CLK_SELECT_HALF_EN = bit(18);  // [S1] §5 (unconfirmed.h)
inline constexpr Field CLK_SELECT_SYSCLK_DIV{19, 3};  // [S1] §5 0 = /1

inline constexpr uint32_t CLK_IMO_CONFIG = 0x400B'0108;  // [S1] §5
inline constexpr Field CLK_IMO_CONFIG_ENABLE = bit(31);  // [S1] [S2] §5

inline constexpr uint32_t PWR_BG_TRIM4 = 0x400B'FF1C;      // [S1] §5
inline constexpr Field PWR_BG_TRIM4_ABS_TRIM_IMO{0, 6};    // [S1] §5
inline constexpr uint32_t PWR_BG_TRIM5 = 0x400B'FF20;      // [S1] §5
inline constexpr Field PWR_BG_TRIM5_TMPCO_TRIM_IMO{0, 6};  // [S1] §5
inline constexpr uint32_t CLK_IMO_TRIM1 = 0x400B'FF28;     // [S1] §5
inline constexpr Field CLK_IMO_TRIM1_OFFSET{0, 8};         // [S1] §5
inline constexpr uint32_t CLK_IMO_TRIM2 = 0x400B'FF2C;     // [S1] §5
inline constexpr Field CLK_IMO_TRIM2_FREQ{0, 6};           // [S1] §5

// TRIM2.FREQ codes.                                                     [S1] §5
inline constexpr uint32_t CLK_IMO_TRIM2_FREQ_24MHZ = 0x19;
inline constexpr uint32_t CLK_IMO_TRIM2_FREQ_48MHZ = 0x35;
// From this code up (43 MHz and above) the vendor procedure steps through 24 MHz. [S1] §5
inline constexpr uint32_t CLK_IMO_TRIM2_FREQ_STEP_THRESHOLD = 0x30;

// Factory trims in SFLASH, one byte each.                              [S1] §5
inline constexpr uint32_t SFLASH_IMO_MAXF0 = 0x0FFF'F340;   // MAXFn at +3n, n = 0..3
inline constexpr uint32_t SFLASH_IMO_ABS0 = 0x0FFF'F341;    // ABSn at +3n
inline constexpr uint32_t SFLASH_IMO_TMPCO0 = 0x0FFF'F342;  // TMPCOn at +3n
inline constexpr uint32_t SFLASH_IMO_TRIM_STRIDE = 3;
inline constexpr uint32_t SFLASH_IMO_LIMITS = 4;          // MAXF0..MAXF3
inline constexpr uint32_t SFLASH_IMO_ABS4 = 0x0FFF'F34C;  // above MAXF3
inline constexpr uint32_t SFLASH_IMO_TMPCO4 = 0x0FFF'F34D;
// IMO_TRIM0..45: CLK_IMO_TRIM1 offset for 3 .. 48 MHz, index = MHz - 3.  [S1] §5
inline constexpr uint32_t SFLASH_IMO_TRIM0 = 0x0FFF'F350;
inline constexpr uint32_t SFLASH_IMO_TRIM_FIRST_MHZ = 3;

// ---------------------------------------------------------------------------------------------
// CPU subsystem                                                                        [S1] §6
// ---------------------------------------------------------------------------------------------
inline constexpr uint32_t CPUSS_CONFIG = 0x4010'0000;      // [S1] §6
inline constexpr Field CPUSS_CONFIG_VECT_IN_RAM = bit(0);  // [S1] [S5] §6
inline constexpr uint32_t CPUSS_FLASH_CTL = 0x4010'0030;   // [S1] §5 §6
inline constexpr Field CPUSS_FLASH_CTL_FLASH_WS{0, 2};     // [S1] §5
inline constexpr Field CPUSS_FLASH_CTL_PREF_EN = bit(4);   // [S1] §5
inline constexpr uint32_t CPUSS_FLASH_WS_48MHZ = 2;        // [S1] [S2] §5 32-48 MHz

// Exception vectors: 16 system entries and 32 interrupts.          [S1] §6
inline constexpr uint32_t VECTOR_COUNT = 48;
inline constexpr uint32_t VECTOR_IRQ_BASE = 16;
inline constexpr uint32_t VECTOR_RESET = 1;
inline constexpr uint32_t VECTOR_NMI = 2;
inline constexpr uint32_t VECTOR_HARDFAULT = 3;
inline constexpr uint32_t IRQ_WDT = 8;  // [S2] §6
// The RAM vector table must sit exactly here: the core has no VTOR.          [S1] [S5] §6
inline constexpr uint32_t RAM_VECTORS_ADDRESS = SRAM_BASE;

}  // namespace psoc4

#endif  // PONDUS_BOARD_PSOC4BLE_REGISTERS_H
