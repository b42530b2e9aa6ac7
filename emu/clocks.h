// The system clock side: the IMO with its trims and frequency code, CLK_SELECT, the flash wait
// states (CPUSS_FLASH_CTL), the vector-in-RAM bit (CPUSS_CONFIG) and the factory trim bytes in
// SFLASH. It works out the CPU clock from what the firmware wrote and refuses settings it does
// not model (another clock source, a frequency code it does not know, too few wait states).
//
// Boot state (the real one is not documented): IMO at 24 MHz (FREQ code 0x19) with the factory
// trims for 24 MHz, CLK_SELECT 0 (IMO, undivided), FLASH_CTL 0x11 (1 wait state, prefetch on).
//
// Factory trim bytes: invented but plausible values, fixed here (a real part has its own):
// IMO_MAXF0..3 = 12, 24, 33, 43 MHz; ABSn = 0x20 + n, TMPCOn = 0x08 + n (n = 0..4); IMO_TRIMk
// (3 + k MHz) = 0x80 + k.
#ifndef PONDUS_EMU_CLOCKS_H
#define PONDUS_EMU_CLOCKS_H

#include <cstdint>
#include <optional>

namespace pondus::emu {

class Clocks {
 public:
  static constexpr uint32_t BOOT_FREQ_CODE = 0x19;  // 24 MHz
  static constexpr uint32_t BOOT_FLASH_CTL = 0x11;

  Clocks();

  // SRSS registers (absolute address). Throw Fault.
  uint32_t read_srss(uint32_t address) const;
  void write_srss(uint32_t address, uint32_t value);
  // CPUSS registers.
  uint32_t read_cpuss(uint32_t address) const;
  void write_cpuss(uint32_t address, uint32_t value);
  // SFLASH bytes; `size` 1, 2 or 4, little endian.
  uint32_t read_sflash(uint32_t address, uint32_t size) const;

  // MHz of an IMO frequency code, if the model knows it.
  static std::optional<uint32_t> imo_mhz(uint32_t freq_code);
  // The factory TRIM1 offset for `mhz` and the bandgap trim pair the IMO needs at `mhz`.
  static uint8_t factory_trim1(uint32_t mhz);
  static uint8_t factory_abs(uint32_t mhz);
  static uint8_t factory_tmpco(uint32_t mhz);

  // The CPU clock the registers select (what the design is judged by), and the one the IMO
  // really gives: off by set_imo_error_ppm (an oscillator outside its accuracy, or trims of
  // another part).
  uint32_t cpu_hz() const { return cpu_hz_; }
  uint32_t running_hz() const;
  void set_imo_error_ppm(int32_t ppm) { imo_error_ppm_ = ppm; }
  int32_t imo_error_ppm() const { return imo_error_ppm_; }
  uint32_t imo_hz() const;
  uint32_t flash_wait_states() const;
  bool vect_in_ram() const { return (cpuss_config_ & 1U) != 0; }

  uint32_t clk_select() const { return clk_select_; }
  uint32_t imo_config() const { return imo_config_; }
  uint32_t trim1() const { return trim1_; }
  uint32_t trim2() const { return trim2_; }
  uint32_t bg_trim4() const { return bg_trim4_; }
  uint32_t bg_trim5() const { return bg_trim5_; }
  uint32_t flash_ctl() const { return flash_ctl_; }

 private:
  void recompute();  // cpu_hz_ from the registers; Fault on what is not modelled

  uint32_t clk_select_ = 0;
  uint32_t ilo_config_ = 0x8000'0000;
  uint32_t imo_config_ = 0x8000'0000;
  uint32_t imo_spread_ = 0;
  uint32_t bg_trim4_, bg_trim5_;
  uint32_t trim1_, trim2_ = BOOT_FREQ_CODE, trim3_ = 0, trim4_ = 0;
  uint32_t flash_ctl_ = BOOT_FLASH_CTL;
  uint32_t cpuss_config_ = 0;
  uint32_t cpu_hz_ = 24'000'000;
  int32_t imo_error_ppm_ = 0;
};

}  // namespace pondus::emu

#endif  // PONDUS_EMU_CLOCKS_H
