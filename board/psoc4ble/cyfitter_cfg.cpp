// The device configuration of this design, applied once before main: initialize_psoc and
// cyfitter_cfg. The values come from design.h; this file only says in which order they go where.
#include "board/psoc4ble/design.h"
#include "board/psoc4ble/mmio.h"
#include "board/psoc4ble/registers.h"
#include "board/psoc4ble/startup.h"
#include "board/psoc4ble/unconfirmed.h"

using namespace psoc4;

namespace {

// Spins for at least `cycles` CPU cycles: 4 cycles an iteration (SUBS 1, taken BNE 3) at zero
// wait states, more from flash. Used for the settling waits of the oscillator trim.
inline void wait_at_least_cycles(uint32_t cycles) {
  uint32_t iterations = cycles / 4 + 1;
  __asm volatile(".syntax unified\n\t1: subs %0, %0, #1\n\tbne 1b" : "+l"(iterations) : : "cc");
}

// Cycles of 5 us at the fastest IMO frequency, and the "at least 5 cycles" of a FREQ change.
constexpr uint32_t TRIM_SETTLE_CYCLES = unconfirmed::FASTEST_CPU_HZ / 1'000'000 * 5;
constexpr uint32_t FREQ_STEP_CYCLES = 5;

void configure_port(uint32_t port, const design::Port& pins) {
  const uint32_t base = GPIO_PRT_BASE(port);
  // The latches first, so that each pin drives its start level the moment its mode turns on.
  write32(base + GPIO_PRT_DR, design::port_dr(pins));
  write32(base + GPIO_PRT_PC2, design::port_pc2(pins));
  write32(base + GPIO_PRT_PC, design::port_pc(pins));
  // One store per port: on port 0 the SWD pins P0[6]/P0[7] keep selection 14 throughout.
  write32(HSIOM_PORT_SEL(port), design::port_sel(pins));
}

// Trims the IMO to 48 MHz from the factory values in SFLASH and selects it, undivided, as the
// high-frequency and CPU clock. The steps are the vendor's order for going up to 43 MHz and more.
void clock_imo_48mhz(void) {
  constexpr uint32_t mhz = design::CPU_MHZ;

  uint8_t maxf[SFLASH_IMO_LIMITS];
  for (uint32_t n = 0; n < SFLASH_IMO_LIMITS; ++n) {
    maxf[n] = read8(SFLASH_IMO_MAXF0 + n * SFLASH_IMO_TRIM_STRIDE);
  }
  const uint32_t pair = design::imo_bandgap_trim_index(maxf, mhz);
  const uint8_t abs_trim = pair < SFLASH_IMO_LIMITS
                               ? read8(SFLASH_IMO_ABS0 + pair * SFLASH_IMO_TRIM_STRIDE)
                               : read8(SFLASH_IMO_ABS4);
  const uint8_t tmpco_trim = pair < SFLASH_IMO_LIMITS
                                 ? read8(SFLASH_IMO_TMPCO0 + pair * SFLASH_IMO_TRIM_STRIDE)
                                 : read8(SFLASH_IMO_TMPCO4);

  // High codes are reached through the 24 MHz code, whatever the IMO runs at now.
  static_assert(CLK_IMO_TRIM2_FREQ_48MHZ >= CLK_IMO_TRIM2_FREQ_STEP_THRESHOLD);
  modify32(CLK_IMO_TRIM2, CLK_IMO_TRIM2_FREQ.mask(), CLK_IMO_TRIM2_FREQ(CLK_IMO_TRIM2_FREQ_24MHZ));
  wait_at_least_cycles(FREQ_STEP_CYCLES);

  // From 24 MHz the step to 48 MHz goes up: offset and bandgap trims first, then the new code.
  modify32(CLK_IMO_TRIM1, CLK_IMO_TRIM1_OFFSET.mask(),
           CLK_IMO_TRIM1_OFFSET(read8(design::sflash_imo_trim(mhz))));
  modify32(PWR_BG_TRIM4, PWR_BG_TRIM4_ABS_TRIM_IMO.mask(), PWR_BG_TRIM4_ABS_TRIM_IMO(abs_trim));
  modify32(PWR_BG_TRIM5, PWR_BG_TRIM5_TMPCO_TRIM_IMO.mask(),
           PWR_BG_TRIM5_TMPCO_TRIM_IMO(tmpco_trim));
  wait_at_least_cycles(TRIM_SETTLE_CYCLES);

  modify32(CLK_IMO_TRIM2, CLK_IMO_TRIM2_FREQ.mask(), CLK_IMO_TRIM2_FREQ(CLK_IMO_TRIM2_FREQ_48MHZ));
  wait_at_least_cycles(FREQ_STEP_CYCLES);

  write32(CLK_IMO_CONFIG, CLK_IMO_CONFIG_ENABLE(1));
  write32(CLK_SELECT, design::CLK_SELECT_IMO_UNDIVIDED);
}

// 48 MHz / 625 = 76.8 kHz into SCB0: 16-bit divider 0, enabled through the command register.
void clock_console(void) {
  while (PERI_DIV_CMD_ENABLE.get(read32(PERI_DIV_CMD)) != 0) {
    // an earlier divider command is still in progress
  }
  static_assert(unconfirmed::PERI_ENABLE_THROUGH_DIV_CMD_ONLY);
  write32(PERI_DIV_16_CTL(design::SCB0_DIVIDER), design::DIV_16_CTL_SCB0);
  write32(PERI_DIV_CMD, design::DIV_CMD_ENABLE_SCB0);
  write32(PERI_PCLK_CTL(PERI_PCLK_SLOT_SCB0), design::PCLK_CTL_SCB0);
}

}  // namespace

extern "C" {

void cyfitter_cfg(void) {
  // Nothing may interrupt the configuration or, later, the HX711 clock edges: interrupts stay
  // masked for the whole run.
  __asm volatile("cpsid i" ::: "memory");

  // Pins: PD_SCK low and DOUT pulled up from here on; the console pins routed to SCB0.
  configure_port(design::CONSOLE_PORT, design::PORT0);
  configure_port(design::HX711_PORT, design::PORT2);

  // Flash must be slow enough for 48 MHz before the clock can get there, glitches included.
  write32(CPUSS_FLASH_CTL, design::FLASH_CTL_48MHZ);
  clock_imo_48mhz();

  // The console block's clock. The block itself stays disabled until UART_Start.
  clock_console();
}

void initialize_psoc(void) {
  // Reset has already selected the flash table. The RAM table gets the same entries, with the
  // watchdog's do-nothing handler in its slot. Words 0 and 1 are written from their symbols, not
  // read back from flash words 0 and 1, which the boot code may redirect to SROM.
  pondus_ram_vectors[0] = reinterpret_cast<Vector>(__stack_top);
  pondus_ram_vectors[VECTOR_RESET] = Reset;
  for (uint32_t i = VECTOR_NMI; i < VECTOR_COUNT; ++i) {
    pondus_ram_vectors[i] = pondus_flash_vectors[i];
  }
  pondus_ram_vectors[VECTOR_IRQ_BASE + IRQ_WDT] = pondus_wdt_isr;

  cyfitter_cfg();

  // The table must be complete in SRAM before the core fetches vectors from it.
  __asm volatile("dsb" ::: "memory");
  modify32(CPUSS_CONFIG, CPUSS_CONFIG_VECT_IN_RAM.mask(), CPUSS_CONFIG_VECT_IN_RAM(1));
}

// Registered as the first of the image's initialisers: __libc_init_array runs .preinit_array
// before _init and every constructor, so the device is configured before any of them.
__attribute__((section(".preinit_array"), used)) static const Vector pondus_preinit[] = {
    initialize_psoc};

}  // extern "C"
