#include "model/wires.h"

#include <algorithm>
#include <cmath>

namespace pondus::model {
namespace {

constexpr uint64_t NEVER = UINT64_MAX;

// DOUT's edge at the microcontroller's pin: the HX711's strong output, with the pin's pull
// resistor (if any) working against it on one edge and with it on the other, into the line's
// load. The slower of the two edges, rounded up to whole nanoseconds; NEVER if one of them never
// reaches the pin's threshold.
uint64_t dout_edge(PinDrives::Pull pull, double pull_ohms, double load_pf) {
  const double rs = electrical::STRONG_OHMS;
  double high = 1.0, low = 0.0, ohms = rs;
  if (pull != PinDrives::Pull::None) {
    ohms = rs * pull_ohms / (rs + pull_ohms);
    if (pull == PinDrives::Pull::Up) low = rs / (rs + pull_ohms);
    if (pull == PinDrives::Pull::Down) high = pull_ohms / (rs + pull_ohms);
  }
  const double tau = tau_ns(ohms, load_pf);
  const std::optional<double> rise = crossing_delay_ns(low, high, electrical::HIGH_THRESHOLD, tau);
  const std::optional<double> fall = crossing_delay_ns(high, low, electrical::LOW_THRESHOLD, tau);
  if (!rise || !fall) return NEVER;
  return static_cast<uint64_t>(std::ceil(std::max(*rise, *fall) - 1e-9));
}

int64_t signed_ns(uint64_t t) {
  return static_cast<int64_t>(std::min<uint64_t>(t, INT64_MAX));
}

}  // namespace

const char* to_string(Strength s) {
  switch (s) {
    case Strength::Off:
      return "off";
    case Strength::Strong:
      return "strong";
    case Strength::Resistive:
      return "resistive";
  }
  return "?";
}

ElectricalWires::ElectricalWires(Wires& far, const ElectricalConfig& config)
    : far_(far), config_(config) {
  dout_edge_ns_ = dout_edge(drives_.dout_pull, config_.pull_ohms, config_.dout_load_pf);
  report_.dout_edge_ns = dout_edge_ns_;
}

double ElectricalWires::sck_tau(bool high) const {
  switch (high ? drives_.pd_sck_high : drives_.pd_sck_low) {
    case Strength::Off:
      return -1.0;
    case Strength::Strong:
      return tau_ns(electrical::STRONG_OHMS, config_.pd_sck_load_pf);
    case Strength::Resistive:
      return tau_ns(config_.pull_ohms, config_.pd_sck_load_pf);
  }
  return -1.0;
}

uint64_t ElectricalWires::dout_valid_after(uint64_t seen_rise_ns) const {
  return dout_edge_ns_ == NEVER ? NEVER : seen_rise_ns + T2_MAX_NS + dout_edge_ns_;
}

void ElectricalWires::settle(uint64_t t_ns) {
  while (crossing_ && *crossing_ <= t_ns) {
    const uint64_t tc = *crossing_;
    crossing_.reset();
    if (!seen_high_) {
      // What DOUT showed before this edge is what the pin reads until the new bit arrives.
      dout_before_rise_ = far_.dout(tc);
      far_.pd_sck(true, tc);
      seen_high_ = true;
      if (seen_any_fall_) {
        report_.low_ns_min_at_input = std::min(report_.low_ns_min_at_input, tc - seen_fall_ns_);
      }
      seen_rise_ns_ = tc;
      seen_any_rise_ = true;
      rise_seen_for_latch_ = true;
      report_.rise_ns_max = std::max(report_.rise_ns_max, tc - latch_rise_ns_);
      dout_valid_ns_ = dout_valid_after(tc);
    } else {
      far_.pd_sck(false, tc);
      seen_high_ = false;
      if (seen_any_rise_) {
        report_.high_ns_min_at_input = std::min(report_.high_ns_min_at_input, tc - seen_rise_ns_);
      }
      seen_fall_ns_ = tc;
      seen_any_fall_ = true;
      report_.fall_ns_max = std::max(report_.fall_ns_max, tc - latch_fall_ns_);
    }
  }
}

void ElectricalWires::retarget(uint64_t t_ns) {
  const bool was_moving = crossing_.has_value();
  sck_.drive(t_ns, latch_high_ ? 1.0 : 0.0, sck_tau(latch_high_));
  crossing_.reset();
  if (latch_high_ && !seen_high_) crossing_ = sck_.crossing(electrical::HIGH_THRESHOLD);
  if (!latch_high_ && seen_high_) crossing_ = sck_.crossing(electrical::LOW_THRESHOLD);
  if (was_moving && !crossing_) ++report_.missed_edges;
}

void ElectricalWires::pd_sck(bool high, uint64_t t_ns) {
  settle(t_ns);
  latch_high_ = high;
  if (high) {
    latch_rise_ns_ = t_ns;
    data_sample_due_ = true;
    rise_seen_for_latch_ = false;
  } else {
    latch_fall_ns_ = t_ns;
    data_sample_due_ = false;
  }
  retarget(t_ns);
  settle(t_ns);
}

Level ElectricalWires::dout(uint64_t t_ns) {
  settle(t_ns);
  if (data_sample_due_ && latch_high_) {
    data_sample_due_ = false;
    ++report_.data_samples;
    report_.sample_after_rise_ns_min =
        std::min(report_.sample_after_rise_ns_min, t_ns - latch_rise_ns_);
    uint64_t valid = NEVER;
    if (rise_seen_for_latch_) {
      valid = dout_valid_ns_;
    } else if (crossing_) {
      valid = dout_valid_after(*crossing_);
    }
    const int64_t margin = valid == NEVER ? INT64_MIN : signed_ns(t_ns) - signed_ns(valid);
    report_.margin_ns_min = std::min(report_.margin_ns_min, margin);
    if (margin < 0) ++report_.late_samples;
  }
  // After T2 the HX711 drives the new bit, but the pin reads it only once the line has crossed
  // the pin's threshold. Before T2 the chip itself still shows the old bit.
  if (seen_any_rise_ && t_ns >= seen_rise_ns_ + T2_MAX_NS && t_ns < dout_valid_ns_) {
    return dout_before_rise_;
  }
  return far_.dout(t_ns);
}

uint64_t ElectricalWires::dout_steady_until(uint64_t t_ns) {
  settle(t_ns);
  uint64_t s = far_.dout_steady_until(t_ns);
  if (crossing_ && *crossing_ > t_ns) s = std::min(s, *crossing_);
  if (seen_any_rise_ && t_ns < dout_valid_ns_) s = std::min(s, dout_valid_ns_);
  return s > t_ns ? s : t_ns + 1;
}

bool ElectricalWires::exhausted(uint64_t t_ns) {
  settle(t_ns);
  return far_.exhausted(t_ns);
}

void ElectricalWires::pin_drives(const PinDrives& drives, uint64_t t_ns) {
  settle(t_ns);
  if (drives == drives_) return;
  drives_ = drives;
  dout_edge_ns_ = dout_edge(drives_.dout_pull, config_.pull_ohms, config_.dout_load_pf);
  report_.dout_edge_ns = std::max(report_.dout_edge_ns, dout_edge_ns_);
  retarget(t_ns);
  settle(t_ns);
}

}  // namespace pondus::model
