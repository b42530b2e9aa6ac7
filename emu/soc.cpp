/*
 * Dispatches bus accesses by address window to the peripheral models, stamping them with the CPU
 * cycle or the virtual time derived from it. read, peek, maps and write walk similar chains of
 * windows, so a change to one usually has to be matched in the others. Writes that touch clocks,
 * dividers or pin routing also pass the consequences on to vclock_, uart_ and gpio_. A read or
 * write that no window takes ends in unmodelled, which throws.
 */
#include "emu/soc.h"

#include <string>

#include "emu/fault.h"
#include "emu/scs.h"
#include "emu/soc_map.h"

namespace pondus::emu {

using namespace map;

namespace {

// Comparing the offset rather than base + size keeps a window near the top of the address space
// from overflowing; the first test stops a - base from wrapping.
bool in(uint32_t a, uint32_t base, uint32_t size) {
  return a >= base && a - base < size;
}

[[noreturn]] void unmodelled(const char* what, uint32_t address, uint32_t size) {
  throw Fault(std::string(what) + " " + hex32(address) + " (" + std::to_string(size) +
              " bytes), not modelled");
}

}  // namespace

// The lambda works out SCB0's clock when called, so it follows later changes to peri_ and clocks_;
// with no divider value for the slot it gives 0.0. It holds `this`, so the Soc has to stay at its
// address. The initial 24 MHz is replaced at once by the rate clocks_ reports.
Soc::Soc(Wires* wires, Uart::Sink sink)
    : vclock_(24'000'000), gpio_(wires), uart_(std::move(sink), [this]() -> double {
        const auto n = peri_.slot_divide_by(PERI_PCLK_SLOT_SCB0);
        return n ? static_cast<double>(clocks_.cpu_hz()) / *n : 0.0;
      }) {
  vclock_.set_hz(0, clocks_.running_hz());
}

void Soc::set_imo_error_ppm(int32_t ppm) {
  clocks_.set_imo_error_ppm(ppm);
  // 500 ppm gives a factor of 1.0005.
  uart_.set_rate_factor(1.0 + static_cast<double>(ppm) * 1e-6);
  // The rate is set from cycle 0, which is why this belongs before the run.
  vclock_.set_hz(0, clocks_.running_hz());
}

uint32_t Soc::read(uint32_t a, uint32_t size, uint64_t cycle) {
  // Comes before the size test because SFLASH is passed the access size, while the other models
  // take aligned words only.
  if (in(a, SFLASH_BASE, SFLASH_SIZE)) return clocks_.read_sflash(a, size);
  if (size != 4 || a % 4 != 0) unmodelled("peripheral read of", a, size);
  const uint64_t t = vclock_.ns(cycle);
  // Splits the offset into port and register: 0x4004'0204 is port 2, offset 0x04.
  if (in(a, GPIO_BASE, 3 * GPIO_PORT_STRIDE)) {
    return gpio_.read((a - GPIO_BASE) / GPIO_PORT_STRIDE, (a - GPIO_BASE) % GPIO_PORT_STRIDE, t);
  }
  // Only the first word of each port's stride is a selector register; other offsets fall through
  // to the throw.
  if (in(a, HSIOM_BASE, 3 * HSIOM_PORT_STRIDE) && (a - HSIOM_BASE) % HSIOM_PORT_STRIDE == 0) {
    return gpio_.read_sel((a - HSIOM_BASE) / HSIOM_PORT_STRIDE);
  }
  if (in(a, PERI_BASE, 0x1000)) return peri_.read(a);
  if (in(a, SRSS_BASE, 0x10000)) return clocks_.read_srss(a);
  if (in(a, CPUSS_BASE, 0x1000)) return clocks_.read_cpuss(a);
  if (in(a, SCB0_BASE, 0x1000)) return uart_.read(a - SCB0_BASE, t);
  // The window is 12 bytes, the three SysTick registers, and takes the cycle rather than
  // nanoseconds.
  if (in(a, SYST_CSR, SYST_CVR + 4 - SYST_CSR)) return systick_.read(a, cycle);
  if (const auto v = scs::read(a)) return *v;
  unmodelled("read of", a, size);
}

// Rounding down to a word lets a byte address inside a system control register count as mapped,
// though read would refuse it.
bool Soc::maps(uint32_t a) const {
  return in(a, SFLASH_BASE, SFLASH_SIZE) || in(a, GPIO_BASE, 3 * GPIO_PORT_STRIDE) ||
         in(a, HSIOM_BASE, 3 * HSIOM_PORT_STRIDE) || in(a, PERI_BASE, 0x1000) ||
         in(a, SRSS_BASE, 0x10000) || in(a, CPUSS_BASE, 0x1000) || in(a, SCB0_BASE, 0x1000) ||
         in(a, SYST_CSR, SYST_CVR + 4 - SYST_CSR) || scs::read(a & ~3U).has_value();
}

uint64_t Soc::read_steady_until(uint32_t a, uint32_t size) const {
  if (size != 4 || a % 4 != 0) return 0;
  uint64_t until_ns = 0;
  if (in(a, GPIO_BASE, 3 * GPIO_PORT_STRIDE)) {
    until_ns = gpio_.read_steady_until_ns((a - GPIO_BASE) / GPIO_PORT_STRIDE,
                                          (a - GPIO_BASE) % GPIO_PORT_STRIDE);
  } else if (in(a, SCB0_BASE, 0x1000)) {
    until_ns = uart_.read_steady_until_ns(a - SCB0_BASE);
  }
  // UINT64_MAX means no end and 0 means no promise; neither is a time, so neither is converted to
  // a cycle.
  if (until_ns == UINT64_MAX) return UINT64_MAX;
  return until_ns == 0 ? 0 : vclock_.cycle_at_ns(until_ns);
}

void Soc::count_skipped_reads(uint32_t a, uint64_t n) {
  if (in(a, GPIO_BASE, 3 * GPIO_PORT_STRIDE)) {
    gpio_.count_skipped_reads((a - GPIO_BASE) / GPIO_PORT_STRIDE,
                              (a - GPIO_BASE) % GPIO_PORT_STRIDE, n);
  }
}

// Same routing as read, but GPIO, SCB0 and SysTick are asked through their own peek. A Fault from
// a model becomes nullopt.
std::optional<uint32_t> Soc::peek(uint32_t a, uint32_t size, uint64_t cycle) const {
  try {
    if (in(a, SFLASH_BASE, SFLASH_SIZE)) return clocks_.read_sflash(a, size);
    if (size != 4 || a % 4 != 0) return std::nullopt;
    const uint64_t t = vclock_.ns(cycle);
    if (in(a, GPIO_BASE, 3 * GPIO_PORT_STRIDE)) {
      return gpio_.peek((a - GPIO_BASE) / GPIO_PORT_STRIDE, (a - GPIO_BASE) % GPIO_PORT_STRIDE, t);
    }
    if (in(a, HSIOM_BASE, 3 * HSIOM_PORT_STRIDE) && (a - HSIOM_BASE) % HSIOM_PORT_STRIDE == 0) {
      return gpio_.read_sel((a - HSIOM_BASE) / HSIOM_PORT_STRIDE);
    }
    if (in(a, PERI_BASE, 0x1000)) return peri_.read(a);
    if (in(a, SRSS_BASE, 0x10000)) return clocks_.read_srss(a);
    if (in(a, CPUSS_BASE, 0x1000)) return clocks_.read_cpuss(a);
    if (in(a, SCB0_BASE, 0x1000)) return uart_.peek(a - SCB0_BASE, t);
    if (in(a, SYST_CSR, SYST_CVR + 4 - SYST_CSR)) return systick_.peek(a, cycle);
    if (const auto v = scs::read(a)) return *v;
  } catch (const Fault&) {
  }
  return std::nullopt;
}

void Soc::write(uint32_t a, uint32_t size, uint32_t value, uint64_t cycle) {
  if (size != 4 || a % 4 != 0) unmodelled("peripheral write of", a, size);
  const uint64_t t = vclock_.ns(cycle);
  if (in(a, GPIO_BASE, 3 * GPIO_PORT_STRIDE)) {
    gpio_.write((a - GPIO_BASE) / GPIO_PORT_STRIDE, (a - GPIO_BASE) % GPIO_PORT_STRIDE, value, t);
    return;
  }
  if (in(a, HSIOM_BASE, 3 * HSIOM_PORT_STRIDE) && (a - HSIOM_BASE) % HSIOM_PORT_STRIDE == 0) {
    gpio_.write_sel((a - HSIOM_BASE) / HSIOM_PORT_STRIDE, value, t);
    // The UART drives its tx pin, P0[5], only while enabled and selected there. Either condition
    // can change alone, so this is worked out again here and after an SCB0 write.
    gpio_.set_scb0_driving(uart_.enabled() &&
                           HSIOM_IO_SEL(5).get(gpio_.port(0).sel) == HSIOM_SEL_SCB0_UART);
    return;
  }
  if (in(a, PERI_BASE, 0x1000)) {
    peri_.write(a, value);
    // A new divider setting can change the baud rate even though the CPU clock stays the same.
    uart_.clock_changed(t);
    return;
  }
  if (in(a, SRSS_BASE, 0x10000)) {
    clocks_.write_srss(a, value);
    after_clock_write(cycle);
    return;
  }
  if (in(a, CPUSS_BASE, 0x1000)) {
    clocks_.write_cpuss(a, value);
    after_clock_write(cycle);
    return;
  }
  if (in(a, SCB0_BASE, 0x1000)) {
    uart_.write(a - SCB0_BASE, value, t);
    gpio_.set_scb0_driving(uart_.enabled() &&
                           HSIOM_IO_SEL(5).get(gpio_.port(0).sel) == HSIOM_SEL_SCB0_UART);
    return;
  }
  if (in(a, SYST_CSR, SYST_CVR + 4 - SYST_CSR)) {
    systick_.write(a, value, cycle);
    return;
  }
  unmodelled("write of", a, size);
}

void Soc::reset(uint64_t cycle) {
  const uint64_t t = vclock_.ns(cycle);
  uart_.reset(t);
  gpio_.reset(t);
  // Saved because the fresh Clocks assigned below would lose it.
  const int32_t ppm = clocks_.imo_error_ppm();  // the oscillator is what it is
  clocks_ = Clocks();
  clocks_.set_imo_error_ppm(ppm);
  peri_ = Peri();
  systick_ = SysTick();
  vclock_.set_hz(cycle, clocks_.running_hz());
}

// Called after clocks_ has taken the write. vclock_ changes rate first, so that uart_ is told a
// time from the updated clock; a write that leaves the rate alone does nothing.
void Soc::after_clock_write(uint64_t cycle) {
  if (clocks_.running_hz() != vclock_.hz()) {
    vclock_.set_hz(cycle, clocks_.running_hz());
    uart_.clock_changed(vclock_.ns(cycle));
  }
}

}  // namespace pondus::emu
