// What sits on the far side of the HX711's two wires, as the board that drives them sees it:
// the chip model, or a test's stand-in. Both the host board and the emulator wire their pins to
// one of these. Times in nanoseconds; they never go backwards from one call to the next.
//
// ElectricalWires puts the two lines themselves between the board and the far side: each pin
// drives its line through its output stage (strong, through a pull resistor, or not at all) into
// the line's load capacitance, the HX711 sees a PD_SCK edge only when its input crosses a
// threshold, and DOUT is valid at the microcontroller's pin T2 after that plus the line's own
// edge; a sample taken earlier reads the old level.
#ifndef PONDUS_MODEL_WIRES_H
#define PONDUS_MODEL_WIRES_H

#include <cstdint>
#include <optional>

#include "model/electrical.h"
#include "model/hx711_chip.h"
#include "model/line.h"

namespace pondus::model {

// A microcontroller pin's output stage for one level: a strong driver, a pull resistor, or
// nothing (the line keeps its charge).
enum class Strength : uint8_t { Off, Strong, Resistive };
const char* to_string(Strength s);

// How the microcontroller's pins drive the two lines, as its drive-mode register says.
struct PinDrives {
  // PD_SCK's output stage while its latch is 1 and while it is 0 (mode 7: both resistive; mode 6:
  // both strong).
  Strength pd_sck_high = Strength::Off;
  Strength pd_sck_low = Strength::Off;
  // DOUT is an input; its pull resistor (mode 2 with latch 1: up) loads the HX711's output.
  enum class Pull : uint8_t { None, Up, Down };
  Pull dout_pull = Pull::None;
  bool operator==(const PinDrives&) const = default;
};

class Wires {
 public:
  virtual ~Wires() = default;
  // PD_SCK's latch moved to `high` at `t_ns` (called only when the level changes).
  virtual void pd_sck(bool high, uint64_t t_ns) = 0;
  // The level the far side puts on DOUT at `t_ns`. Floating: nothing drives the line, and the
  // microcontroller pin's own configuration (its pull-up) decides what is read.
  virtual Level dout(uint64_t t_ns) = 0;
  // DOUT keeps its level at `t_ns` until at least this time unless PD_SCK moves first.
  virtual uint64_t dout_steady_until(uint64_t t_ns) = 0;
  // True once no conversion will ever be ready again (scripted input used up).
  virtual bool exhausted(uint64_t t_ns) = 0;
  // The pins' drive modes from `t_ns` on (the board calls it at reset and whenever the firmware
  // changes them). Ideal wires have instant edges whatever drives them and ignore it.
  virtual void pin_drives(const PinDrives& drives, uint64_t t_ns) {
    (void)drives;
    (void)t_ns;
  }
};

// The end of the input as the two wires show it, one rule for every board: a DOUT sample taken
// with PD_SCK low that finds no result ready (DOUT not held low) once none will ever be ready
// again. Whoever samples like that waits for a conversion that never comes. A sample inside a
// clock pulse is a data bit, whatever its level, and never ends the input.
inline bool waits_past_input(Wires& wires, bool pd_sck_high, Level dout, uint64_t t_ns) {
  return !pd_sck_high && dout != Level::Low && wires.exhausted(t_ns);
}

// The chip model on ideal wires.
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

// The two lines' electrical figures for a run (defaults: model/electrical.h).
struct ElectricalConfig {
  double pull_ohms = electrical::PULL_OHMS_TYP;  // the microcontroller's pull resistors
  double pd_sck_load_pf = electrical::DEFAULT_LOAD_PF;
  double dout_load_pf = electrical::DEFAULT_LOAD_PF;
};

// What the lines did over a run. A "data sample" is the first DOUT sample of a PD_SCK high phase
// (the firmware takes one in each data pulse and none in the gain pulses).
struct ElectricalReport {
  uint64_t data_samples = 0;
  // Data sample time minus the time DOUT is valid at the pin (the HX711 saw the rising edge, T2
  // max passed, DOUT's own edge reached the pin's threshold); negative: the sample read the old
  // level. INT64_MAX: no data sample.
  int64_t margin_ns_min = INT64_MAX;
  uint64_t late_samples = 0;                       // data samples with a negative margin
  uint64_t sample_after_rise_ns_min = UINT64_MAX;  // driver's rising edge -> data sample
  uint64_t rise_ns_max = 0;   // driver's rising edge -> the HX711's input crosses its threshold
  uint64_t fall_ns_max = 0;   // likewise for the falling edge
  uint64_t dout_edge_ns = 0;  // DOUT's own edge at the microcontroller's pin, the slower way
  // PD_SCK phases as the HX711's input sees them (every phase, not only those inside a read).
  uint64_t high_ns_min_at_input = UINT64_MAX;
  uint64_t low_ns_min_at_input = UINT64_MAX;
  uint64_t missed_edges = 0;  // driver edges the input never saw: the line turned back first
};

class ElectricalWires final : public Wires {
 public:
  // `far`: what sits behind the lines (the chip on ideal wires, or a test's stand-in).
  ElectricalWires(Wires& far, const ElectricalConfig& config);

  void pd_sck(bool high, uint64_t t_ns) override;
  Level dout(uint64_t t_ns) override;
  uint64_t dout_steady_until(uint64_t t_ns) override;
  bool exhausted(uint64_t t_ns) override;
  void pin_drives(const PinDrives& drives, uint64_t t_ns) override;

  const ElectricalReport& report() const { return report_; }
  const ElectricalConfig& config() const { return config_; }
  const PinDrives& drives() const { return drives_; }
  // DOUT's edge at the pin for the present drives, the slower of rising and falling (ns).
  uint64_t dout_edge_ns() const { return dout_edge_ns_; }

 private:
  void settle(uint64_t t_ns);  // hands the far side every crossing up to `t_ns`
  void retarget(uint64_t t_ns);
  double sck_tau(bool high) const;
  // When DOUT is valid at the pin after the HX711 saw PD_SCK rise at `seen_rise_ns`.
  uint64_t dout_valid_after(uint64_t seen_rise_ns) const;

  Wires& far_;
  ElectricalConfig config_;
  PinDrives drives_;
  ElectricalReport report_;
  uint64_t dout_edge_ns_ = 0;

  RcLine sck_;
  bool latch_high_ = false;           // what the pin drives
  bool seen_high_ = false;            // what the HX711's input sees
  std::optional<uint64_t> crossing_;  // when the input will see the latch's level
  uint64_t latch_rise_ns_ = 0;        // last rising edge of the latch
  uint64_t latch_fall_ns_ = 0;        // last falling edge of the latch
  bool data_sample_due_ = false;      // no DOUT sample yet in this high phase
  bool rise_seen_for_latch_ = false;  // the input has seen the latch's last rising edge
  uint64_t seen_rise_ns_ = 0, seen_fall_ns_ = 0;
  bool seen_any_rise_ = false, seen_any_fall_ = false;
  Level dout_before_rise_ = Level::High;  // DOUT just before the input saw the last rise
  uint64_t dout_valid_ns_ = 0;            // DOUT valid at the pin after that rise
};

}  // namespace pondus::model

#endif  // PONDUS_MODEL_WIRES_H
