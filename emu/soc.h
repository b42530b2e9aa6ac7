// The peripheral side of the emulated PSoC 4 BLE as the bus sees it: one read and one write entry
// that route an access by address to the models (GPIO ports 0 and 2, HSIOM, PERI dividers, SRSS
// clocks, CPUSS, SFLASH trims, SCB0, the core's SysTick and, read only, its system control and
// interrupt registers: emu/scs.h), stamp it with virtual time, and keep the CPU frequency in
// step with the clock the firmware configured. Anything else throws Fault naming the address
// and the access size.
#ifndef PONDUS_EMU_SOC_H
#define PONDUS_EMU_SOC_H

#include <cstdint>
#include <optional>

#include "emu/clocks.h"
#include "emu/gpio.h"
#include "emu/peri.h"
#include "emu/systick.h"
#include "emu/uart.h"
#include "emu/vclock.h"

namespace pondus::emu {

class Soc {
 public:
  // `wires` may be null (nothing on the HX711 pins); `sink` receives the console characters.
  Soc(Wires* wires, Uart::Sink sink);

  // `cycle`: the CPU cycle at which the accessing instruction runs.
  uint32_t read(uint32_t address, uint32_t size, uint64_t cycle);
  void write(uint32_t address, uint32_t size, uint32_t value, uint64_t cycle);
  // What `read` would return at `cycle`, with no effect on any model (a debugger's read):
  // nullopt where `read` would refuse the access.
  std::optional<uint32_t> peek(uint32_t address, uint32_t size, uint64_t cycle) const;

  // Whether `address` lies in a window of a model (GPIO ports 0 and 2, HSIOM, PERI, SRSS, CPUSS,
  // SFLASH, SCB0, SysTick, the system control registers of emu/scs.h): an access there is the
  // model's to take or refuse. Elsewhere nothing answers.
  bool maps(uint32_t address) const;

  // A read at `address` at any cycle before the returned one gives what the last one gave and
  // changes nothing but the models' read counts, as long as nothing is written (0: no such
  // promise; only the GPIO ports and SCB0 give one). count_skipped_reads adds n such reads.
  uint64_t read_steady_until(uint32_t address, uint32_t size) const;
  void count_skipped_reads(uint32_t address, uint64_t n);

  // The IMO runs `ppm` parts per million off the frequency its registers select (before the
  // run starts): the CPU and the console's line run that much fast or slow.
  void set_imo_error_ppm(int32_t ppm);
  // A system reset at `cycle`: every model to its reset state (the CPU clock back to the boot
  // clock), what sits on the wires told; virtual time goes on.
  void reset(uint64_t cycle);

  VirtualClock& clock() { return vclock_; }
  const VirtualClock& clock() const { return vclock_; }
  Gpio& gpio() { return gpio_; }
  const Gpio& gpio() const { return gpio_; }
  Clocks& clocks() { return clocks_; }
  const Clocks& clocks() const { return clocks_; }
  Peri& peri() { return peri_; }
  const Peri& peri() const { return peri_; }
  Uart& uart() { return uart_; }
  const Uart& uart() const { return uart_; }
  const SysTick& systick() const { return systick_; }

 private:
  void after_clock_write(uint64_t cycle);

  VirtualClock vclock_;
  Clocks clocks_;
  Gpio gpio_;
  Peri peri_;
  Uart uart_;
  SysTick systick_;
};

}  // namespace pondus::emu

#endif  // PONDUS_EMU_SOC_H
