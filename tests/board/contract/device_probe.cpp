// The probe on the device: the port 2 latches and the console's registers read back, and the
// Cortex-M0 SysTick as a cycle counter. Device code only.
#include "board/psoc4ble/design.h"
#include "board/psoc4ble/mmio.h"
#include "board/psoc4ble/registers.h"
#include "tests/board/contract/probe.h"

using namespace psoc4;

namespace pondus::contract {
namespace {

// SCB0 transmit FIFO fields the board backend does not use.                     [S1] [S3] §3
constexpr Field SCB_TX_FIFO_CTRL_TRIGGER_LEVEL{0, 4};
constexpr Field SCB_TX_FIFO_STATUS_SR_VALID = bit(15);
// A trigger level the console's configuration never sets (it writes TX_FIFO_CTRL = 0).
constexpr uint32_t MARK_TRIGGER_LEVEL = 5;

// SysTick: addresses [S1] §6; fields as the ARMv6-M architecture defines them.
constexpr uint32_t SYST_CSR = 0xE000'E010;
constexpr uint32_t SYST_RVR = 0xE000'E014;
constexpr uint32_t SYST_CVR = 0xE000'E018;
constexpr Field SYST_CSR_ENABLE = bit(0);
constexpr Field SYST_CSR_CLKSOURCE = bit(2);  // 1: counts CPU cycles
constexpr Field SYST_CVR_CURRENT{0, 24};

constexpr uint32_t HX711_PRT = GPIO_PRT_BASE(design::HX711_PORT);

uint32_t last_count = 0;  // SYST_CVR at the last reading
uint64_t total_ns = 0;    // since probe_init
uint32_t carry = 0;       // what the last conversion left over, in 1/6 ns

}  // namespace

void probe_init() {
  // Full 24-bit reload, counter cleared, counting the CPU clock with no interrupt.
  write32(SYST_RVR, SYST_CVR_CURRENT.mask());
  write32(SYST_CVR, 0);
  write32(SYST_CSR, SYST_CSR_ENABLE(1) | SYST_CSR_CLKSOURCE(1));
  last_count = 0;
  total_ns = 0;
  carry = 0;
}

uint8 probe_pd_sck_latch() {
  return static_cast<uint8>((read32(HX711_PRT + GPIO_PRT_DR) >> design::PD_SCK_PIN) & 1U);
}

uint8 probe_dout_latch() {
  return static_cast<uint8>((read32(HX711_PRT + GPIO_PRT_DR) >> design::DOUT_PIN) & 1U);
}

uint32 probe_console_queued() {
  return SCB_TX_FIFO_STATUS_USED.get(read32(SCB_TX_FIFO_STATUS));
}

// "All sent": nothing in the FIFO and nothing in the shift register.
bool probe_console_idle() {
  const uint32_t status = read32(SCB_TX_FIFO_STATUS);
  return SCB_TX_FIFO_STATUS_USED.get(status) == 0 && SCB_TX_FIFO_STATUS_SR_VALID.get(status) == 0;
}

bool probe_console_enabled() {
  const uint32_t tx_sel = HSIOM_PORT_SEL_IO_SEL(design::CONSOLE_TX_PIN)
                              .get(read32(HSIOM_PORT_SEL(design::CONSOLE_PORT)));
  return SCB_CTRL_ENABLED.get(read32(SCB_CTRL)) == 1 && tx_sel == HSIOM_SEL_SCB0_UART;
}

void probe_mark_uart() {
  modify32(SCB_TX_FIFO_CTRL, SCB_TX_FIFO_CTRL_TRIGGER_LEVEL.mask(),
           SCB_TX_FIFO_CTRL_TRIGGER_LEVEL(MARK_TRIGGER_LEVEL));
}

bool probe_uart_configured_since_mark() {
  const uint32_t level = SCB_TX_FIFO_CTRL_TRIGGER_LEVEL.get(read32(SCB_TX_FIFO_CTRL));
  modify32(SCB_TX_FIFO_CTRL, SCB_TX_FIFO_CTRL_TRIGGER_LEVEL.mask(), 0);  // the design's value
  return level != MARK_TRIGGER_LEVEL;
}

namespace {

// x / 6 for every 32-bit x as one multiply by the rounded-up reciprocal 2^34 / 6: the core has no
// divide instruction, and the library's division costs hundreds of cycles, all of them inside
// the interval a check measures.
constexpr uint32_t divide_by_6(uint32_t x) {
  return static_cast<uint32_t>((uint64_t{x} * 0xAAAA'AAABULL) >> 34);
}
static_assert(divide_by_6(5) == 0 && divide_by_6(6) == 1 && divide_by_6(0xFFFF'FFFF) == 715827882);
static_assert(divide_by_6(0xFFFF'FFFC) == 715827882 && divide_by_6(0xFFFF'FFFB) == 715827881);

}  // namespace

// The counter steps down once per CPU cycle and wraps within 24 bits: the cycles since the last
// reading are the difference modulo 2^24, which holds while readings are < 2^24 cycles apart.
// One cycle at 48 MHz is 125/6 ns; the conversion stays in 32 bits (2^24 x 125 < 2^32) and
// carries its remainder, so no time is lost from one reading to the next.
uint64_t probe_now_ns() {
  const uint32_t count = SYST_CVR_CURRENT.get(read32(SYST_CVR));
  const uint32_t cycles = (last_count - count) & SYST_CVR_CURRENT.mask();
  last_count = count;
  static_assert(design::CPU_HZ == 48'000'000, "125/6 ns per cycle");
  const uint32_t sixths = cycles * 125U + carry;
  const uint32_t ns = divide_by_6(sixths);
  carry = sixths - ns * 6U;
  total_ns += ns;
  return total_ns;
}

}  // namespace pondus::contract
