// One wire as the electrical layer sees it: a driver pushes the line through a resistance towards
// a level, into the line's load capacitance, so the voltage moves exponentially with time
// constant R * C; an undriven line keeps its charge. Voltages are fractions of the supply (0 to
// 1), times nanoseconds.
#ifndef PONDUS_MODEL_LINE_H
#define PONDUS_MODEL_LINE_H

#include <cstdint>
#include <optional>

namespace pondus::model {

// How long a line driven from `from` towards `to` with time constant `tau_ns` takes to reach
// `threshold`: tau * ln((from - to) / (threshold - to)). 0 when it is there already; nothing when
// it never gets there (the threshold lies beyond the level it is driven to, or nothing drives
// it).
std::optional<double> crossing_delay_ns(double from, double to, double threshold, double tau_ns);

// Time constant, in nanoseconds, of `ohms` into `picofarads`.
constexpr double tau_ns(double ohms, double picofarads) {
  return ohms * picofarads * 1e-3;
}

class RcLine {
 public:
  // From `t_ns` on the line is driven towards `level` with time constant `tau_ns` (starting from
  // the voltage it has then). A negative `tau_ns` means undriven: the line holds its voltage.
  void drive(uint64_t t_ns, double level, double tau_ns);
  double voltage(uint64_t t_ns) const;
  // The first whole nanosecond at which the line has reached `threshold` on its way to the
  // level it is driven to; nothing when it never does.
  std::optional<uint64_t> crossing(double threshold) const;

 private:
  uint64_t t0_ = 0;
  double v0_ = 0.0;
  double level_ = 0.0;
  double tau_ = -1.0;  // undriven
};

}  // namespace pondus::model

#endif  // PONDUS_MODEL_LINE_H
