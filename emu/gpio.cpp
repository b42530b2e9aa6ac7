#include "emu/gpio.h"

#include <string>

#include "emu/fault.h"
#include "emu/soc_map.h"

namespace pondus::emu {

namespace {

using namespace map;

// What the output stage does with latch (or peripheral output) `out`.
enum class Drive : uint8_t { None, Strong0, Strong1, Pull0, Pull1 };

Drive output_drive(DriveMode dm, bool out) {
  switch (dm) {
    case DriveMode::AnalogHiZ:
    case DriveMode::DigitalHiZ:
      return Drive::None;
    case DriveMode::PullUp:
      return out ? Drive::Pull1 : Drive::Strong0;
    case DriveMode::PullDown:
      return out ? Drive::Strong1 : Drive::Pull0;
    case DriveMode::OpenDrainLow:
      return out ? Drive::None : Drive::Strong0;
    case DriveMode::OpenDrainHigh:
      return out ? Drive::Strong1 : Drive::None;
    case DriveMode::Strong:
      return out ? Drive::Strong1 : Drive::Strong0;
    case DriveMode::PullUpDown:
      return out ? Drive::Pull1 : Drive::Pull0;
  }
  return Drive::None;
}

DriveMode mode_of(const PortState& p, uint32_t pin) {
  return static_cast<DriveMode>(GPIO_PRT_PC_DM(pin).get(p.pc));
}

std::string pin_name(uint32_t port, uint32_t pin) {
  return "P" + std::to_string(port) + "[" + std::to_string(pin) + "]";
}

}  // namespace

PortState& Gpio::state(uint32_t port) {
  if (port == 0) return p0_;
  if (port == 2) return p2_;
  throw Fault("GPIO port " + std::to_string(port) + " is not modelled");
}

uint32_t Gpio::read_sel(uint32_t port) const {
  if (port == 0) return p0_.sel;
  if (port == 2) return p2_.sel;
  throw Fault("HSIOM port " + std::to_string(port) + " is not modelled");
}

void Gpio::write_sel(uint32_t port, uint32_t value, uint64_t t_ns) {
  state(port).sel = value;
  if (port == HX711_PORT) update_pd_sck(t_ns);
}

// The level the pad has, as PS shows it: 0 for a pin whose input buffer is off. Reading it polls
// the HX711's DOUT when P2[4]'s input buffer is on.
uint32_t Gpio::pin_state(uint32_t port, uint64_t t_ns) {
  const PortState& p = state(port);
  const bool dout_input =
      mode_of(p, DOUT_PIN) != DriveMode::AnalogHiZ && (p.pc2 >> DOUT_PIN & 1U) == 0;
  if (port == HX711_PORT && wires_ != nullptr && dout_input) {
    ++polls_;
    if (t_ns >= dout_valid_until_) {
      dout_cached_ = wires_->dout(t_ns);
      dout_valid_until_ = wires_->dout_steady_until(t_ns);
      // PD_SCK and DOUT hold until the cache runs out, so the first sample of the window
      // answers for all of it.
      if (model::waits_past_input(*wires_, pd_sck_, dout_cached_, t_ns)) {
        polled_after_exhaustion_ = true;
      }
    }
  }
  return pad_levels(port);
}

// PS from the pins' settings, with DOUT at the level the last poll found (or at `dout`).
uint32_t Gpio::pad_levels(uint32_t port, std::optional<model::Level> dout) const {
  const PortState& p = port == 0 ? p0_ : p2_;
  uint32_t ps = 0;
  for (uint32_t pin = 0; pin < 8; ++pin) {
    const DriveMode dm = mode_of(p, pin);
    if (dm == DriveMode::AnalogHiZ || (p.pc2 >> pin & 1U) != 0) continue;  // input buffer off
    const uint32_t sel = HSIOM_IO_SEL(pin).get(p.sel);
    bool out = (p.dr >> pin & 1U) != 0;
    if (sel != HSIOM_SEL_GPIO) out = (port == 0 && pin == 5 && scb0_driving_);  // peripheral output
    const Drive drive = output_drive(dm, out);

    model::Level outside = model::Level::Floating;
    if (port == HX711_PORT && pin == DOUT_PIN && wires_ != nullptr) {
      outside = dout ? *dout : dout_cached_;
    }

    bool level = false;
    if (outside != model::Level::Floating) {
      level = outside == model::Level::High;
      if ((drive == Drive::Strong0 && level) || (drive == Drive::Strong1 && !level)) {
        throw Fault(pin_name(port, pin) + " drives " + (level ? "low" : "high") +
                    " strongly against the HX711's DOUT");
      }
    } else {
      switch (drive) {
        case Drive::Strong1:
        case Drive::Pull1:
          level = true;
          break;
        case Drive::Strong0:
        case Drive::Pull0:
          level = false;
          break;
        case Drive::None:
          if (port == HX711_PORT && pin == DOUT_PIN) {
            throw Fault(
                "P2[4] (DOUT) is read while nothing drives it and no pull-up holds it "
                "(drive mode " +
                std::to_string(static_cast<int>(dm)) + ", latch " +
                std::to_string(p.dr >> pin & 1U) + "): the level is undefined");
          }
          level = false;  // an unconnected, undriven input: read as 0
          break;
      }
    }
    if (level) ps |= 1U << pin;
  }
  return ps;
}

uint32_t Gpio::peek(uint32_t port, uint32_t offset, uint64_t t_ns) const {
  if (port != 0 && port != 2) throw Fault("GPIO port " + std::to_string(port) + " is not modelled");
  const PortState& p = port == 0 ? p0_ : p2_;
  switch (offset) {
    case GPIO_PRT_DR:
      return p.dr;
    case GPIO_PRT_PS: {
      // DOUT as the pin is now: a debugger's read neither polls nor counts as the firmware's.
      const bool dout_input =
          mode_of(p, DOUT_PIN) != DriveMode::AnalogHiZ && (p.pc2 >> DOUT_PIN & 1U) == 0;
      if (port == HX711_PORT && wires_ != nullptr && dout_input) {
        return pad_levels(port, wires_->dout_seen_halted(t_ns));
      }
      return pad_levels(port);
    }
    case GPIO_PRT_PC:
      return p.pc;
    case GPIO_PRT_PC2:
      return p.pc2;
    default:
      throw Fault("GPIO register at offset " + hex32(offset) + " is not modelled");
  }
}

// The output stages of P2[4] and P2[5] as the wires see them: PD_SCK's for each latch level
// (nothing when the pin is routed away from its latch), DOUT's pull resistor.
model::PinDrives Gpio::pin_drives() const {
  const PortState& p = p2_;
  auto strength = [](Drive d) {
    switch (d) {
      case Drive::Strong0:
      case Drive::Strong1:
        return model::Strength::Strong;
      case Drive::Pull0:
      case Drive::Pull1:
        return model::Strength::Resistive;
      case Drive::None:
        break;
    }
    return model::Strength::Off;
  };
  model::PinDrives d;
  if (HSIOM_IO_SEL(PD_SCK_PIN).get(p.sel) == HSIOM_SEL_GPIO) {
    const DriveMode dm = mode_of(p, PD_SCK_PIN);
    d.pd_sck_high = strength(output_drive(dm, true));
    d.pd_sck_low = strength(output_drive(dm, false));
  }
  const Drive dout = output_drive(mode_of(p, DOUT_PIN), (p.dr >> DOUT_PIN & 1U) != 0);
  d.dout_pull = dout == Drive::Pull1   ? model::PinDrives::Pull::Up
                : dout == Drive::Pull0 ? model::PinDrives::Pull::Down
                                       : model::PinDrives::Pull::None;
  return d;
}

void Gpio::reset(uint64_t t_ns) {
  p0_ = PortState{};
  p2_ = PortState{};
  scb0_driving_ = false;
  update_pd_sck(t_ns);
}

void Gpio::update_pd_sck(uint64_t t_ns) {
  const model::PinDrives drives = pin_drives();
  if (!(drives == drives_)) {
    drives_ = drives;
    dout_valid_until_ = 0;
    if (wires_ != nullptr) wires_->pin_drives(drives, t_ns);
  }
  const PortState& p = p2_;
  const uint32_t sel = HSIOM_IO_SEL(PD_SCK_PIN).get(p.sel);
  bool level = false;  // an undriven PD_SCK: the chip sees its low level
  if (sel == HSIOM_SEL_GPIO) {
    const Drive d = output_drive(mode_of(p, PD_SCK_PIN), (p.dr >> PD_SCK_PIN & 1U) != 0);
    level = d == Drive::Strong1 || d == Drive::Pull1;
  }
  if (level != pd_sck_) {
    pd_sck_ = level;
    dout_valid_until_ = 0;
    if (wires_ != nullptr) wires_->pd_sck(level, t_ns);
  }
}

uint64_t Gpio::read_steady_until_ns(uint32_t port, uint32_t offset) const {
  if (port != 0 && port != HX711_PORT) return 0;
  if (offset != GPIO_PRT_PS) return UINT64_MAX;  // latches and modes change only when written
  if (port != HX711_PORT || wires_ == nullptr) return UINT64_MAX;
  // DOUT is taken from the line again at dout_valid_until_; until then the level read is the
  // one cached, unless the input has ended.
  if (polled_after_exhaustion_) return 0;
  return dout_valid_until_;
}

void Gpio::count_skipped_reads(uint32_t port, uint32_t offset, uint64_t n) {
  if (port == HX711_PORT && offset == GPIO_PRT_PS && wires_ != nullptr) polls_ += n;
}

uint32_t Gpio::read(uint32_t port, uint32_t offset, uint64_t t_ns) {
  PortState& p = state(port);
  switch (offset) {
    case GPIO_PRT_DR:
      return p.dr;
    case GPIO_PRT_PS:
      return pin_state(port, t_ns);
    case GPIO_PRT_PC:
      return p.pc;
    case GPIO_PRT_PC2:
      return p.pc2;
    default:
      throw Fault("read of GPIO port " + std::to_string(port) + " register at offset " +
                  hex32(offset) + ", not modelled");
  }
}

void Gpio::write(uint32_t port, uint32_t offset, uint32_t value, uint64_t t_ns) {
  PortState& p = state(port);
  const std::string where = "GPIO_PRT" + std::to_string(port);
  auto pins_only = [&](const char* reg) {
    if ((value & ~0xFFU) != 0) {
      throw Fault(where + "_" + reg + " = " + hex32(value) + ": bits above the 8 pins");
    }
  };
  switch (offset) {
    case GPIO_PRT_DR:
      pins_only("DR");
      p.dr = value;
      break;
    case GPIO_PRT_PC:
      if ((value & ~GPIO_PRT_PC_DM_ALL) != 0) {
        throw Fault(where + "_PC = " + hex32(value) +
                    ": PORT_VTRIP_SEL, PORT_SLOW and PORT_IB_MODE_SEL are not modelled");
      }
      p.pc = value;
      break;
    case GPIO_PRT_PC2:
      pins_only("PC2");
      p.pc2 = value;
      break;
    case GPIO_PRT_DR_SET:
      pins_only("DR_SET");
      p.dr |= value;
      break;
    case GPIO_PRT_DR_CLR:
      pins_only("DR_CLR");
      p.dr &= ~value;
      break;
    case GPIO_PRT_DR_INV:
      pins_only("DR_INV");
      p.dr ^= value;
      break;
    case GPIO_PRT_PS:
      throw Fault(where + "_PS is read only");
    default:
      throw Fault("write of GPIO port " + std::to_string(port) + " register at offset " +
                  hex32(offset) + ", not modelled");
  }
  if (port == HX711_PORT) update_pd_sck(t_ns);
}

}  // namespace pondus::emu
