// GPIO ports 0 and 2 and their HSIOM selections, with the pad levels worked out as the silicon
// would: from each pin's drive mode, output latch, input-buffer setting and routing, and from what
// drives the line from outside (the HX711's DOUT on P2[4]; PD_SCK on P2[5] goes to the chip).
//
// Registers: DR, PS (read only), PC (drive modes only), PC2, DR_SET / DR_CLR / DR_INV (write
// only), HSIOM PORT_SEL. Every other port register, and other ports, are not modelled.
#ifndef PONDUS_EMU_GPIO_H
#define PONDUS_EMU_GPIO_H

#include <cstdint>
#include <optional>

#include "model/hx711_chip.h"
#include "model/wires.h"

namespace pondus::emu {

// What sits on the far side of P2[4] (DOUT) and P2[5] (PD_SCK), and the chip model there.
using Wires = model::Wires;
using ChipWires = model::ChipWires;

// Drive modes of PC.DMn (docs/hardware-facts.md §1).
enum class DriveMode : uint8_t {
  AnalogHiZ = 0,
  DigitalHiZ = 1,
  PullUp = 2,    // strong 0, resistive pull-up
  PullDown = 3,  // resistive pull-down, strong 1
  OpenDrainLow = 4,
  OpenDrainHigh = 5,
  Strong = 6,
  PullUpDown = 7,  // resistive both ways
};

struct PortState {
  uint32_t dr = 0;
  uint32_t pc = 0;
  uint32_t pc2 = 0;
  uint32_t sel = 0;  // HSIOM PORT_SEL
};

class Gpio {
 public:
  static constexpr uint32_t DOUT_PIN = 4;    // P2[4]
  static constexpr uint32_t PD_SCK_PIN = 5;  // P2[5]
  static constexpr uint32_t HX711_PORT = 2;

  // `wires` may be null: nothing on P2[4]/P2[5].
  explicit Gpio(Wires* wires) : wires_(wires) {}
  // The ports' registers to their reset state at `t_ns` (every pin analog high-Z, routed to
  // GPIO), the wires told what that changes. The poll count goes on.
  void reset(uint64_t t_ns);

  // Bus side. `offset` within the port block; `t_ns` is when the access happens. Throws Fault.
  uint32_t read(uint32_t port, uint32_t offset, uint64_t t_ns);
  void write(uint32_t port, uint32_t offset, uint32_t value, uint64_t t_ns);
  uint32_t read_sel(uint32_t port) const;
  // What `read` would return at `t_ns`, for a debugger while the core is halted: PS shows DOUT
  // as the pin is then, but the read is no poll of the firmware's (not counted, not judged as a
  // sample, nothing cached). Throws Fault.
  uint32_t peek(uint32_t port, uint32_t offset, uint64_t t_ns) const;
  void write_sel(uint32_t port, uint32_t value, uint64_t t_ns);
  // The TX pin's peripheral drives it when routed (SCB0 enabled: the line idles high).
  void set_scb0_driving(bool on) { scb0_driving_ = on; }

  const PortState& port(uint32_t n) const { return n == 0 ? p0_ : p2_; }
  bool pd_sck_level() const { return pd_sck_; }
  // DOUT was sampled waiting for a conversion after the input was used up
  // (model::waits_past_input): the run's end on scripted input.
  bool polled_after_exhaustion() const { return polled_after_exhaustion_; }
  uint64_t dout_polls() const { return polls_; }

  // A read of `offset` at any time before the returned one gives what it gives now and changes
  // nothing but the poll count (0: no such promise). `count_skipped_reads` counts n reads that
  // a fast-forward did not make.
  uint64_t read_steady_until_ns(uint32_t port, uint32_t offset) const;
  void count_skipped_reads(uint32_t port, uint32_t offset, uint64_t n);

 private:
  PortState& state(uint32_t port);
  uint32_t pin_state(uint32_t port, uint64_t t_ns);
  uint32_t pad_levels(uint32_t port, std::optional<model::Level> dout = std::nullopt) const;
  // Tells the wires the pins' drive modes when they change, then PD_SCK's level.
  void update_pd_sck(uint64_t t_ns);
  model::PinDrives pin_drives() const;

  Wires* wires_;
  PortState p0_, p2_;
  bool pd_sck_ = false;
  model::PinDrives drives_;  // as last told to the wires (the reset state: all off)
  bool scb0_driving_ = false;
  model::Level dout_cached_ = model::Level::Floating;
  uint64_t dout_valid_until_ = 0;
  bool polled_after_exhaustion_ = false;
  uint64_t polls_ = 0;
};

}  // namespace pondus::emu

#endif  // PONDUS_EMU_GPIO_H
