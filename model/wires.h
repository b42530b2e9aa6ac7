// What sits on the far side of the HX711's two wires, as the board that drives them sees it:
// the chip model, or a test's stand-in. Both the host board and the emulator wire their pins to
// one of these. Times in nanoseconds; they never go backwards from one call to the next.
#ifndef PONDUS_MODEL_WIRES_H
#define PONDUS_MODEL_WIRES_H

#include <cstdint>

#include "model/hx711_chip.h"

namespace pondus::model {

class Wires {
 public:
  virtual ~Wires() = default;
  // PD_SCK moved to `high` at `t_ns` (called only when the level changes).
  virtual void pd_sck(bool high, uint64_t t_ns) = 0;
  // The level the far side puts on DOUT at `t_ns`. Floating: nothing drives the line, and the
  // microcontroller pin's own configuration (its pull-up) decides what is read.
  virtual Level dout(uint64_t t_ns) = 0;
  // DOUT keeps its level at `t_ns` until at least this time unless PD_SCK moves first.
  virtual uint64_t dout_steady_until(uint64_t t_ns) = 0;
  // True once no conversion will ever be ready again (scripted input used up).
  virtual bool exhausted(uint64_t t_ns) = 0;
};

// The end of the input as the two wires show it, one rule for every board: a DOUT sample taken
// with PD_SCK low that finds no result ready (DOUT not held low) once none will ever be ready
// again. Whoever samples like that waits for a conversion that never comes. A sample inside a
// clock pulse is a data bit, whatever its level, and never ends the input.
inline bool waits_past_input(Wires& wires, bool pd_sck_high, Level dout, uint64_t t_ns) {
  return !pd_sck_high && dout != Level::Low && wires.exhausted(t_ns);
}

// The chip model on the wires.
class ChipWires final : public Wires {
 public:
  explicit ChipWires(Hx711& chip) : chip_(chip) {}
  void pd_sck(bool high, uint64_t t_ns) override { chip_.pd_sck(high, t_ns); }
  Level dout(uint64_t t_ns) override { return chip_.dout(t_ns); }
  uint64_t dout_steady_until(uint64_t t_ns) override { return chip_.dout_steady_until(t_ns); }
  bool exhausted(uint64_t t_ns) override { return chip_.exhausted(t_ns); }

 private:
  Hx711& chip_;
};

}  // namespace pondus::model

#endif  // PONDUS_MODEL_WIRES_H
