// Peripheral clock dividers (PERI): the ten 16-bit dividers, the two 16.5 fractional ones, the
// divider command register and the peripheral clock slots. A command is carried out at once
// (PERI_DIV_CMD.ENABLE reads 0 afterwards); phase alignment to another divider is not modelled.
// A divider is enabled only through PERI_DIV_CMD: DIV_16_CTL.EN is read only here.
#ifndef PONDUS_EMU_PERI_H
#define PONDUS_EMU_PERI_H

#include <array>
#include <cstdint>
#include <optional>

namespace pondus::emu {

class Peri {
 public:
  uint32_t read(uint32_t address) const;
  void write(uint32_t address, uint32_t value);

  // Divide factor (INT16_DIV + 1) of the enabled 16-bit divider feeding peripheral clock `slot`;
  // nullopt when the slot has no enabled integer divider.
  std::optional<uint32_t> slot_divide_by(uint32_t slot) const;

  uint32_t div16_ctl(uint32_t n) const { return div16_[n]; }
  uint32_t pclk_ctl(uint32_t slot) const { return pclk_[slot]; }

 private:
  uint32_t div_cmd_ = 0;
  std::array<uint32_t, 16> pclk_{};
  std::array<uint32_t, 10> div16_{};
  std::array<uint32_t, 2> div16_5_{};
};

}  // namespace pondus::emu

#endif  // PONDUS_EMU_PERI_H
