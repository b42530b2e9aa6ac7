// What sits on the far side of the HX711's two wires, as the board that drives them sees it:
// the chip model, or a test's stand-in. Both the host board and the emulator wire their pins to
// one of these. Times in nanoseconds; they never go backwards from one call to the next.
//
// ElectricalWires puts the two lines themselves between the board and the far side: each pin
// drives its line through its output stage (strong, through a pull resistor, or not at all) into
// the line's capacitance, the HX711 sees a PD_SCK edge only when its input crosses its switching
// point, and DOUT is valid at the microcontroller's pin T2 after that plus the line's own edge;
// a sample taken earlier reads the old level. The run itself takes every unknown figure at its
// typical value; the same edges are followed at the slow and the fast corner too, so that each
// data sample and each clock phase is judged over every value the figures may have.
#ifndef PONDUS_MODEL_WIRES_H
#define PONDUS_MODEL_WIRES_H

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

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
  // The level a debugger sees on DOUT at `t_ns`, the firmware halted: dout()'s, but never
  // judged as one of the firmware's samples (nor counted as one).
  virtual Level dout_seen_halted(uint64_t t_ns) { return dout(t_ns); }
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
  // The DOUT sample about to be taken, if it is a data sample, is the one the board's timing
  // gives; with the least flash stalls the instruction timing allows it would come `earlier_ns`
  // sooner, with the most `later_ns` later. Only the lines' corners use it.
  virtual void sample_spread(uint64_t earlier_ns, uint64_t later_ns) {
    (void)earlier_ns;
    (void)later_ns;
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

// The two lines' figures for a run (the unconfirmed ones: model/electrical.h).
struct ElectricalConfig {
  // The microcontroller's pull resistors as measured on the board; none: not known, anywhere in
  // electrical::PULL_OHMS.
  std::optional<double> pull_ohms;
  // What the board adds to each line on top of the two pins' own capacitance (trace, connector,
  // wires), picofarads.
  double pd_sck_board_pf = 0.0;
  double dout_board_pf = 0.0;

  double pd_sck_line_pf() const { return electrical::LINE_PINS_PF + pd_sck_board_pf; }
  double dout_line_pf() const { return electrical::LINE_PINS_PF + dout_board_pf; }
};

// The corners a margin is judged at. Every figure the model does not know (the pull resistor
// unless measured, the two output resistances, where each input switches between VIL and VIH,
// T2, the flash stalls before the data sample) is taken at the end that leaves the data sample
// the least time (Slow), at its usual value (Typical: what the run itself does, the chip sees
// and the console shows) and at the end that leaves it the most (Fast).
enum class Corner : uint8_t { Slow, Typical, Fast };
inline constexpr int CORNERS = 3;
const char* to_string(Corner c);

struct CornerFigures {
  double pull_ohms, strong_ohms, hx711_ohms;
  double sck_switch;        // where the HX711's PD_SCK input switches
  double dout_rise_switch;  // where the microcontroller's DOUT input sees a rising bit arrive
  double dout_fall_switch;  // ... and a falling one
  uint64_t t2_ns;
};
CornerFigures corner_figures(Corner c, const ElectricalConfig& config);

// What the lines did over a run at one corner. A "data sample" is the first DOUT sample of a
// PD_SCK high phase (the firmware takes one in each data pulse and none in the gain pulses).
struct CornerReport {
  // Worst data sample time minus the time DOUT was valid at the pin (the HX711's input crossed
  // its switching point, T2 passed, DOUT's own edge reached the pin's); negative: the sample
  // came before the new bit. INT64_MAX: no data sample in a pulse the input saw.
  int64_t margin_ns_min = INT64_MAX;
  uint64_t late_samples = 0;  // data samples with a negative margin or in an unseen pulse
  // Data samples in a clock pulse whose rise the HX711's input never saw: the line stayed above
  // the switching point through the low phase before it, or cannot reach it.
  uint64_t unseen_rises = 0;
  uint64_t missed_edges = 0;  // latch edges the input never saw: the line turned back first
  uint64_t rise_ns_max = 0;   // latch rise -> the input's switching point
  uint64_t dout_edge_ns = 0;  // DOUT's own edge to the pin's switching point, the slower way
  // The largest shift of a data sample from the run's own time at this corner (the flash stalls
  // the instruction timing leaves open): negative at the slow corner, positive at the fast.
  int64_t sample_shift_ns = 0;
  // PD_SCK phases at the HX711's input (every phase, not only those inside a read). Slow: each at
  // the switching point that makes it shortest (a high phase at VIH, a low phase at VIL).
  uint64_t high_ns_min = UINT64_MAX;
  uint64_t low_ns_min = UINT64_MAX;
};

struct ElectricalReport {
  uint64_t data_samples = 0;
  CornerReport corners[CORNERS];
  // Data samples right at every corner, before DOUT was valid at every corner, and in between:
  // inside the window in which the pin may read either bit.
  uint64_t right_samples = 0;
  uint64_t indeterminate_samples = 0;
  uint64_t late_samples = 0;
  uint64_t sample_after_rise_ns_min = UINT64_MAX;  // latch rise -> data sample (the run's)
  const CornerReport& at(Corner c) const { return corners[static_cast<int>(c)]; }
  CornerReport& at(Corner c) { return corners[static_cast<int>(c)]; }
};

// The board's verdict: every corner reads right and keeps the HX711's phases (Safe); some
// corner does not (AtRisk); the typical corner does not, so the run itself reads wrong or breaks
// the chip's timing (FailsAtTypical). Unmeasured: no clock pulse and no data sample to judge.
enum class Verdict : uint8_t { Unmeasured, Safe, AtRisk, FailsAtTypical };
const char* to_string(Verdict v);  // "unmeasured", "safe", "at_risk", "fails_at_typical"
Verdict verdict(const ElectricalReport& r);
// What fails at `c`, one phrase each ("3 data samples late, worst by 12 ns", "PD_SCK low for
// 180 ns at the input (T4 min 200 ns)"); empty when nothing does.
std::vector<std::string> corner_failures(const ElectricalReport& r, Corner c);

class ElectricalWires final : public Wires {
 public:
  // `far`: what sits behind the lines (the chip on ideal wires, or a test's stand-in).
  ElectricalWires(Wires& far, const ElectricalConfig& config);

  void pd_sck(bool high, uint64_t t_ns) override;
  Level dout(uint64_t t_ns) override;
  Level dout_seen_halted(uint64_t t_ns) override;
  uint64_t dout_steady_until(uint64_t t_ns) override;
  bool exhausted(uint64_t t_ns) override;
  void pin_drives(const PinDrives& drives, uint64_t t_ns) override;
  void sample_spread(uint64_t earlier_ns, uint64_t later_ns) override;

  const ElectricalReport& report() const { return report_; }
  const ElectricalConfig& config() const { return config_; }
  const PinDrives& drives() const { return drives_; }

 private:
  // One input's view of the PD_SCK line at one corner: the line crossing one switching point.
  struct InputView {
    int line = 0;  // which of lines_
    double switching_point = 0.5;
    bool seen_high = false;
    std::optional<uint64_t> crossing;  // when the input will see the latch's level
    bool rise_seen_for_latch = false;  // the input has seen the latch's last rising edge
    uint64_t seen_rise_ns = 0, seen_fall_ns = 0;
    bool seen_any_rise = false, seen_any_fall = false;
  };

  void settle(uint64_t t_ns);  // every view's crossings up to `t_ns`, the chip's handed on
  void cross(int view);        // the view's pending crossing happens
  void retarget(uint64_t t_ns);
  double sck_tau(Corner c, bool high) const;
  void update_dout_edges();
  // When DOUT is valid at the pin at corner `c` after its input saw PD_SCK rise at `seen_ns`.
  uint64_t dout_valid_after(Corner c, uint64_t seen_ns) const;
  void judge_data_sample(uint64_t t_ns);
  Level level_at_pin(uint64_t t_ns, bool halted);

  Wires& far_;
  ElectricalConfig config_;
  PinDrives drives_;
  ElectricalReport report_;
  CornerFigures figures_[CORNERS];
  uint64_t dout_edge_ns_[CORNERS] = {};

  RcLine lines_[CORNERS];  // PD_SCK through each corner's drive resistance
  // The chip's view (typical), the slow line at VIH and at VIL, the fast line at VIL.
  static constexpr int VIEW_CHIP = 0, VIEW_SLOW_HIGH = 1, VIEW_SLOW_LOW = 2, VIEW_FAST = 3;
  static constexpr int VIEWS = 4;
  InputView views_[VIEWS];
  uint64_t spread_earlier_ns_ = 0, spread_later_ns_ = 0;

  bool latch_high_ = false;               // what the pin drives
  uint64_t latch_rise_ns_ = 0;            // last rising edge of the latch
  bool data_sample_due_ = false;          // no DOUT sample yet in this high phase
  Level dout_before_rise_ = Level::High;  // DOUT just before the chip saw the last rise
  uint64_t dout_valid_ns_ = 0;            // DOUT valid at the pin (typical) after that rise
};

}  // namespace pondus::model

#endif  // PONDUS_MODEL_WIRES_H
