// Addresses and fields of the PSoC 4 BLE (256 KB die) that the emulator models, as the register
// facts name them. The label (§1 .. §6) is the section of docs/hardware-facts.md that gives the
// fact and its sources.
#ifndef PONDUS_EMU_SOC_MAP_H
#define PONDUS_EMU_SOC_MAP_H

#include <cstdint>

namespace pondus::emu::map {

// A field of `width` bits at bit `lsb`.
struct Field {
  uint32_t lsb;
  uint32_t width;
  // Shifting a 32-bit value by 32 is undefined, hence the separate case for a full-width field.
  // {8, 16} gives 0x00FF'FF00.
  constexpr uint32_t mask() const { return (width >= 32 ? ~0U : ((1U << width) - 1)) << lsb; }
  // The value comes back shifted down to bit 0: {8, 16} applied to 0x0000'1901 gives 0x19.
  constexpr uint32_t get(uint32_t reg) const { return (reg & mask()) >> lsb; }
  // Places a value in the field, ready to be ORed with others. Bits that do not fit are dropped
  // silently: {0, 4} turns 0x19 into 9.
  constexpr uint32_t operator()(uint32_t v) const { return (v << lsb) & mask(); }
};
constexpr Field bit(uint32_t n) {
  return {n, 1};
}

// --- memory §6 ---
inline constexpr uint32_t FLASH_BASE = 0x0000'0000;
inline constexpr uint32_t FLASH_SIZE = 0x4'0000;  // 256 KB
inline constexpr uint32_t SFLASH_BASE = 0x0FFF'F000;
// The last byte is at 0x0FFF'FFFF.
inline constexpr uint32_t SFLASH_SIZE = 0x1000;
inline constexpr uint32_t SRAM_BASE = 0x2000'0000;
inline constexpr uint32_t SRAM_SIZE = 0x8000;  // 32 KB
// At four bytes a vector the table takes 192 bytes, 0x00 to 0xBF.
inline constexpr uint32_t VECTOR_COUNT = 48;   // 16 system + 32 IRQs §6

// --- GPIO §1 ---
inline constexpr uint32_t GPIO_BASE = 0x4004'0000;
// Register offsets below are added to GPIO_BASE + port * stride, so port 2's GPIO_PRT_PS is at
// 0x4004'0204.
inline constexpr uint32_t GPIO_PORT_STRIDE = 0x100;
inline constexpr uint32_t GPIO_PRT_DR = 0x00;
inline constexpr uint32_t GPIO_PRT_PS = 0x04;
inline constexpr uint32_t GPIO_PRT_PC = 0x08;
inline constexpr uint32_t GPIO_PRT_PC2 = 0x18;
inline constexpr uint32_t GPIO_PRT_DR_SET = 0x40;
inline constexpr uint32_t GPIO_PRT_DR_CLR = 0x44;
inline constexpr uint32_t GPIO_PRT_DR_INV = 0x48;
// Three bits a pin, for pins 0 to 7: pin 5 has bits 15 to 17.
constexpr Field GPIO_PRT_PC_DM(uint32_t pin) {
  return {3 * pin, 3};
}
// The eight pins' 3-bit fields together, bits 0 to 23.
inline constexpr uint32_t GPIO_PRT_PC_DM_ALL = 0x00FF'FFFF;  // bits 24, 25, 30, 31 not modelled

// --- HSIOM §2 ---
inline constexpr uint32_t HSIOM_BASE = 0x4002'0000;
inline constexpr uint32_t HSIOM_PORT_STRIDE = 0x100;
// Four bits a pin: pin 5 has bits 20 to 23, so selector 9 there reads as 0x0090'0000. Pin 7 is the
// last that fits; a higher one would shift past the register.
constexpr Field HSIOM_IO_SEL(uint32_t pin) {
  return {4 * pin, 4};
}
inline constexpr uint32_t HSIOM_SEL_GPIO = 0;
// Soc::write compares pin 5's field with this to decide whether the UART drives the line.
inline constexpr uint32_t HSIOM_SEL_SCB0_UART = 9;  // P0[4] rx, P0[5] tx
inline constexpr uint32_t HSIOM_SEL_SWD = 14;       // P0[6], P0[7] (inferred)

// --- PERI clock dividers §4 ---
inline constexpr uint32_t PERI_BASE = 0x4001'0000;
// The command register is the first word of the block, hence the same address as PERI_BASE.
inline constexpr uint32_t PERI_DIV_CMD = 0x4001'0000;
inline constexpr Field PERI_DIV_CMD_SEL_DIV{0, 6};
// Takes one of the PERI_DIV_TYPE values below: type 1 here is 0x40, and in
// PERI_DIV_CMD_PA_SEL_TYPE it is 0x4000.
inline constexpr Field PERI_DIV_CMD_SEL_TYPE{6, 2};
inline constexpr Field PERI_DIV_CMD_PA_SEL_DIV{8, 6};
inline constexpr Field PERI_DIV_CMD_PA_SEL_TYPE{14, 2};
inline constexpr Field PERI_DIV_CMD_DISABLE = bit(30);
inline constexpr Field PERI_DIV_CMD_ENABLE = bit(31);
inline constexpr uint32_t PERI_PCLK_CTL0 = 0x4001'0100;
inline constexpr uint32_t PERI_PCLK_SLOTS = 16;
// The slot whose divider Soc uses to work out the UART's clock.
inline constexpr uint32_t PERI_PCLK_SLOT_SCB0 = 1;
inline constexpr Field PERI_PCLK_CTL_SEL_DIV{0, 4};
// Bits 4 and 5 lie between the two fields and belong to neither, unlike in PERI_DIV_CMD, where the
// divider number is six bits wide.
inline constexpr Field PERI_PCLK_CTL_SEL_TYPE{6, 2};
inline constexpr uint32_t PERI_DIV_16_CTL0 = 0x4001'0300;
inline constexpr uint32_t PERI_DIV_16_COUNT = 10;
inline constexpr Field PERI_DIV_16_CTL_EN = bit(0);
// Bits 8 to 23, above the enable bit: a field value of 25 is stored as 0x1900.
inline constexpr Field PERI_DIV_16_CTL_INT16_DIV{8, 16};
inline constexpr uint32_t PERI_DIV_16_5_CTL0 = 0x4001'0400;
inline constexpr uint32_t PERI_DIV_16_5_COUNT = 2;
inline constexpr uint32_t PERI_DIV_TYPE_16 = 1;
inline constexpr uint32_t PERI_DIV_TYPE_16_5 = 2;

// --- SRSS clocks §5 ---
inline constexpr uint32_t SRSS_BASE = 0x400B'0000;
inline constexpr uint32_t CLK_SELECT = 0x400B'0100;
// The CLK_SELECT fields follow one another without gaps from bit 0 to bit 21.
inline constexpr Field CLK_SELECT_DIRECT_SEL{0, 3};
inline constexpr Field CLK_SELECT_DBL_SEL{3, 3};
inline constexpr Field CLK_SELECT_PLL_SEL{6, 3};
inline constexpr Field CLK_SELECT_DPLLIN_SEL{9, 3};
inline constexpr Field CLK_SELECT_DPLLREF_SEL{12, 2};
inline constexpr Field CLK_SELECT_WDT_LOCK{14, 2};
inline constexpr Field CLK_SELECT_HFCLK_SEL{16, 2};
inline constexpr Field CLK_SELECT_HALF_EN = bit(18);
// The topmost field, with mask 0x0038'0000.
inline constexpr Field CLK_SELECT_SYSCLK_DIV{19, 3};
inline constexpr uint32_t CLK_ILO_CONFIG = 0x400B'0104;
inline constexpr uint32_t CLK_IMO_CONFIG = 0x400B'0108;
inline constexpr Field CLK_IMO_CONFIG_ENABLE = bit(31);
inline constexpr uint32_t CLK_IMO_SPREAD = 0x400B'010C;
inline constexpr Field CLK_IMO_SPREAD_SS_MODE{30, 2};
// The trim registers sit at the far end of the block, at offset 0xFF1C and up, so Soc gives SRSS a
// 0x10000 window where 0x1000 would miss them.
inline constexpr uint32_t PWR_BG_TRIM4 = 0x400B'FF1C;
inline constexpr uint32_t PWR_BG_TRIM5 = 0x400B'FF20;
// One layout for both PWR_BG_TRIM4 and PWR_BG_TRIM5.
inline constexpr Field PWR_BG_TRIM_IMO{0, 6};  // ABS_TRIM_IMO / TMPCO_TRIM_IMO
inline constexpr uint32_t CLK_IMO_TRIM1 = 0x400B'FF28;
inline constexpr Field CLK_IMO_TRIM1_OFFSET{0, 8};
inline constexpr uint32_t CLK_IMO_TRIM2 = 0x400B'FF2C;
inline constexpr Field CLK_IMO_TRIM2_FREQ{0, 6};
inline constexpr uint32_t CLK_IMO_TRIM3 = 0x400B'FF30;
inline constexpr uint32_t CLK_IMO_TRIM4 = 0x400B'FF34;

// Factory trim bytes in SFLASH §5
inline constexpr uint32_t SFLASH_IMO_MAXF0 = 0x0FFF'F340;  // MAXFn, ABSn, TMPCOn at +3n
// Set 4 has no MAXF byte, so ABS4 takes the place at 0x340 + 3 * 4 = 0x34C where the set begins,
// and TMPCO4 follows it.
inline constexpr uint32_t SFLASH_IMO_ABS4 = 0x0FFF'F34C;
inline constexpr uint32_t SFLASH_IMO_TMPCO4 = 0x0FFF'F34D;
// One byte per MHz, indexed from the first frequency: 24 MHz is at 0x0FFF'F350 + (24 - 3) =
// 0x0FFF'F365, and 48 MHz at 0x0FFF'F37D.
inline constexpr uint32_t SFLASH_IMO_TRIM0 = 0x0FFF'F350;  // TRIM1 offset for 3 MHz .. 48 MHz
inline constexpr uint32_t SFLASH_IMO_TRIM_FIRST_MHZ = 3;
inline constexpr uint32_t SFLASH_IMO_TRIM_LAST_MHZ = 48;

// --- CPUSS §6 ---
inline constexpr uint32_t CPUSS_BASE = 0x4010'0000;
inline constexpr uint32_t CPUSS_CONFIG = 0x4010'0000;
inline constexpr Field CPUSS_CONFIG_VECT_IN_RAM = bit(0);
inline constexpr uint32_t CPUSS_FLASH_CTL = 0x4010'0030;
inline constexpr Field CPUSS_FLASH_CTL_FLASH_WS{0, 2};
inline constexpr Field CPUSS_FLASH_CTL_PREF_EN = bit(4);
inline constexpr Field CPUSS_FLASH_CTL_FLASH_INVALIDATE = bit(8);
inline constexpr Field CPUSS_FLASH_CTL_ARB{16, 2};

// --- SysTick §6 (addresses); fields from the ARMv6-M architecture ---
inline constexpr uint32_t SCS_BASE = 0xE000'E000;
// The three SysTick registers are adjacent; Soc's window runs from this one to the end of
// SYST_CVR.
inline constexpr uint32_t SYST_CSR = 0xE000'E010;
inline constexpr uint32_t SYST_RVR = 0xE000'E014;
inline constexpr uint32_t SYST_CVR = 0xE000'E018;
inline constexpr Field SYST_CSR_ENABLE = bit(0);
inline constexpr Field SYST_CSR_TICKINT = bit(1);
inline constexpr Field SYST_CSR_CLKSOURCE = bit(2);  // 1: the processor clock
// In the architecture a read of SYST_CSR clears this flag, so a debugger's look must not go the
// way of an ordinary read.
inline constexpr Field SYST_CSR_COUNTFLAG = bit(16);
// The counter is 24 bits wide and a period lasts reload + 1 clocks: 23,999 at 24 MHz is 1 ms.
inline constexpr Field SYST_RVR_RELOAD{0, 24};
inline constexpr Field SYST_CVR_CURRENT{0, 24};

// --- the system control block and the NVIC §6 ---
inline constexpr uint32_t NVIC_ISER = 0xE000'E100;
inline constexpr uint32_t NVIC_ICER = 0xE000'E180;
inline constexpr uint32_t NVIC_ISPR = 0xE000'E200;
inline constexpr uint32_t NVIC_ICPR = 0xE000'E280;
inline constexpr uint32_t NVIC_IPR0 = 0xE000'E400;  // IPR0..7, 4 interrupts each
// Eight words of four interrupts cover the 32 IRQs counted in VECTOR_COUNT.
inline constexpr uint32_t NVIC_IPR_WORDS = 8;
// These four SCB_ names are absolute addresses in the core's system control block. The SCB_ names
// after SCB0_BASE are offsets into the serial block, so the two groups cannot be mixed.
inline constexpr uint32_t SCB_CPUID = 0xE000'ED00;
inline constexpr uint32_t SCB_ICSR = 0xE000'ED04;
inline constexpr uint32_t SCB_AIRCR = 0xE000'ED0C;
inline constexpr uint32_t SCB_SCR = 0xE000'ED10;

// --- SCB0 §3 ---
inline constexpr uint32_t SCB0_BASE = 0x4024'0000;
// From here on the values are offsets: Soc subtracts SCB0_BASE before it calls the UART model.
inline constexpr uint32_t SCB_CTRL = 0x000;
inline constexpr Field SCB_CTRL_OVS{0, 4};
inline constexpr Field SCB_CTRL_EC_AM_MODE = bit(8);
inline constexpr Field SCB_CTRL_EC_OP_MODE = bit(9);
inline constexpr Field SCB_CTRL_EZ_MODE = bit(10);
inline constexpr Field SCB_CTRL_BYTE_MODE = bit(11);
inline constexpr Field SCB_CTRL_ADDR_ACCEPT = bit(16);
inline constexpr Field SCB_CTRL_BLOCK = bit(17);
inline constexpr Field SCB_CTRL_MODE{24, 2};
inline constexpr Field SCB_CTRL_ENABLED = bit(31);
// The value for SCB_CTRL_MODE; in place it is 0x0200'0000, and with SCB_CTRL_ENABLED 0x8200'0000.
inline constexpr uint32_t SCB_CTRL_MODE_UART = 2;
inline constexpr uint32_t SCB_STATUS = 0x004;
inline constexpr uint32_t SCB_UART_CTRL = 0x040;
inline constexpr Field SCB_UART_CTRL_LOOPBACK = bit(16);
inline constexpr Field SCB_UART_CTRL_MODE{24, 2};
inline constexpr uint32_t SCB_UART_TX_CTRL = 0x044;
inline constexpr uint32_t SCB_UART_RX_CTRL = 0x048;
// Shared by the UART's TX and RX control registers above.
inline constexpr Field SCB_UART_X_CTRL_STOP_BITS{0, 3};
inline constexpr Field SCB_UART_X_CTRL_PARITY = bit(4);
inline constexpr Field SCB_UART_X_CTRL_PARITY_ENABLED = bit(5);
inline constexpr uint32_t SCB_UART_RX_STATUS = 0x04C;
inline constexpr uint32_t SCB_UART_FLOW_CTRL = 0x050;
inline constexpr Field SCB_UART_FLOW_CTRL_CTS_ENABLED = bit(25);
inline constexpr uint32_t SCB_TX_CTRL = 0x200;
// Shared by SCB_TX_CTRL and SCB_RX_CTRL.
inline constexpr Field SCB_X_CTRL_DATA_WIDTH{0, 4};
inline constexpr Field SCB_X_CTRL_MSB_FIRST = bit(8);
inline constexpr uint32_t SCB_TX_FIFO_CTRL = 0x204;
inline constexpr Field SCB_FIFO_CTRL_CLEAR = bit(16);
inline constexpr Field SCB_FIFO_CTRL_FREEZE = bit(17);
inline constexpr uint32_t SCB_TX_FIFO_STATUS = 0x208;
// Five bits, because a full FIFO in byte mode counts 16 and four bits would stop at 15.
inline constexpr Field SCB_FIFO_STATUS_USED{0, 5};
inline constexpr Field SCB_FIFO_STATUS_SR_VALID = bit(15);
inline constexpr uint32_t SCB_TX_FIFO_WR = 0x240;
inline constexpr uint32_t SCB_RX_CTRL = 0x300;
inline constexpr uint32_t SCB_RX_FIFO_CTRL = 0x304;
inline constexpr uint32_t SCB_RX_FIFO_STATUS = 0x308;
inline constexpr uint32_t SCB_RX_MATCH = 0x310;
inline constexpr uint32_t SCB_INTR_CAUSE = 0xE00;
inline constexpr uint32_t SCB_INTR_I2C_EC_MASK = 0xE88;
inline constexpr uint32_t SCB_INTR_SPI_EC_MASK = 0xEC8;
// In this and the three groups that follow, the mask register lies 8 bytes after the request
// register.
inline constexpr uint32_t SCB_INTR_M = 0xF00;
inline constexpr uint32_t SCB_INTR_M_MASK = 0xF08;
inline constexpr uint32_t SCB_INTR_S = 0xF40;
inline constexpr uint32_t SCB_INTR_S_MASK = 0xF48;
inline constexpr uint32_t SCB_INTR_TX = 0xF80;
inline constexpr uint32_t SCB_INTR_TX_MASK = 0xF88;
inline constexpr uint32_t SCB_INTR_RX = 0xFC0;
inline constexpr uint32_t SCB_INTR_RX_MASK = 0xFC8;
// Both depths describe the same 16 bytes of storage, so the limit depends on SCB_CTRL_BYTE_MODE.
inline constexpr uint32_t SCB_FIFO_DEPTH = 8;             // 16-bit entries
inline constexpr uint32_t SCB_FIFO_DEPTH_BYTE_MODE = 16;  // 8-bit entries

}  // namespace pondus::emu::map

#endif  // PONDUS_EMU_SOC_MAP_H
