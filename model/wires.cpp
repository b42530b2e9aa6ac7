/*
 * Follows each PD_SCK latch change along RC lines at three corners and judges DOUT samples against
 * the edge times that result. A latch or drive change settles the crossings already due, then aims
 * the lines anew and works out the pending crossings. settle() later turns these into edges the
 * input sees, and only the typical view hands them to the far side; the other views feed the
 * report alone. Public calls that take a point in time settle first, so they must come in time
 * order. The report's minima and counts finally become failure phrases and a verdict.
 */
#include "model/wires.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace pondus::model {
namespace {

constexpr uint64_t NEVER = UINT64_MAX;

// The fast corner takes T2_NS_MIN where the other two take T2_MAX_NS; with the order reversed, the
// fast corner would no longer leave the sample the most time.
static_assert(electrical::T2_NS_MIN <= T2_MAX_NS);

// DOUT's edge at the microcontroller's pin: the HX711's output, with the pin's pull resistor
// (if any) working against it on one edge and with it on the other, into the line's load, to the
// pin's switching point for a rising and for a falling bit. The slower of the two, rounded up to
// whole nanoseconds; NEVER if one of them never gets there.
uint64_t dout_edge(PinDrives::Pull pull, double pull_ohms, double out_ohms, double load_pf,
                   double rise_switch, double fall_switch) {
  // Levels are fractions of the full swing. The pull and the output form a divider: with 1000 ohms
  // out and a 9000 ohm pull-up, a low bit settles at 0.1 instead of 0 through 900 ohms.
  double high = 1.0, low = 0.0, ohms = out_ohms;
  if (pull != PinDrives::Pull::None) {
    ohms = out_ohms * pull_ohms / (out_ohms + pull_ohms);
    if (pull == PinDrives::Pull::Up) low = out_ohms / (out_ohms + pull_ohms);
    if (pull == PinDrives::Pull::Down) high = pull_ohms / (out_ohms + pull_ohms);
  }
  const double tau = tau_ns(ohms, load_pf);
  const std::optional<double> rise = crossing_delay_ns(low, high, rise_switch, tau);
  const std::optional<double> fall = crossing_delay_ns(high, low, fall_switch, tau);
  if (!rise || !fall) return NEVER;
  // The 1e-9 keeps floating-point noise from adding a nanosecond: 12.0000000001 gives 12, not 13.
  return static_cast<uint64_t>(std::ceil(std::max(*rise, *fall) - 1e-9));
}

// Caps before the cast, so NEVER becomes INT64_MAX and not -1.
int64_t signed_ns(uint64_t t) {
  return static_cast<int64_t>(std::min<uint64_t>(t, INT64_MAX));
}

// A measured resistor fills all three places, so the corners no longer differ in it.
electrical::Spread pull_spread(const ElectricalConfig& config) {
  if (!config.pull_ohms) return electrical::PULL_OHMS;
  const double r = *config.pull_ohms;
  return {r, r, r};
}

std::string ns_text(uint64_t ns) {
  return std::to_string(ns) + " ns";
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

const char* to_string(Corner c) {
  switch (c) {
    case Corner::Slow:
      return "slow";
    case Corner::Typical:
      return "typical";
    case Corner::Fast:
      return "fast";
  }
  return "?";
}

const char* to_string(Verdict v) {
  switch (v) {
    case Verdict::Unmeasured:
      return "unmeasured";
    case Verdict::Safe:
      return "safe";
    case Verdict::AtRisk:
      return "at_risk";
    case Verdict::FailsAtTypical:
      return "fails_at_typical";
  }
  return "?";
}

// The values are positional, in CornerFigures' order. Slow pairs the largest resistances with the
// switching points farthest from where each edge starts (VIH rising, VIL falling); Fast does the
// reverse.
CornerFigures corner_figures(Corner c, const ElectricalConfig& config) {
  namespace el = electrical;
  const el::Spread pull = pull_spread(config);
  switch (c) {
    case Corner::Slow:
      return {
          pull.max, el::STRONG_DRIVE_OHMS.max, el::HX711_DOUT_OHMS.max, el::VIH, el::VIH, el::VIL,
          T2_MAX_NS};
    case Corner::Typical:
      return {pull.typ,
              el::STRONG_DRIVE_OHMS.typ,
              el::HX711_DOUT_OHMS.typ,
              el::SWITCHING_POINT_TYP,
              el::SWITCHING_POINT_TYP,
              el::SWITCHING_POINT_TYP,
              T2_MAX_NS};
    case Corner::Fast:
      return {pull.min,
              el::STRONG_DRIVE_OHMS.min,
              el::HX711_DOUT_OHMS.min,
              el::VIL,
              el::VIL,
              el::VIH,
              el::T2_NS_MIN};
  }
  return corner_figures(Corner::Typical, config);
}

std::vector<std::string> corner_failures(const ElectricalReport& r, Corner c) {
  const CornerReport& k = r.at(c);
  std::vector<std::string> out;
  // An unseen rise is counted in late_samples as well. Taking it out reports each sample once: 5
  // late with 2 unseen gives 3 here and 2 in the next phrase.
  const uint64_t timed_late = k.late_samples - k.unseen_rises;
  if (timed_late > 0) {
    std::string e = std::to_string(timed_late) + " data sample(s) before DOUT was valid at the pin";
    // The margin is still INT64_MAX when each late sample had a DOUT edge that never arrives, so
    // no worst figure is given then.
    if (k.margin_ns_min < 0) e += ", worst by " + ns_text(static_cast<uint64_t>(-k.margin_ns_min));
    if (k.dout_edge_ns == NEVER) e += ", DOUT's edge never reaching the pin's switching point";
    out.push_back(e);
  }
  if (k.unseen_rises > 0) {
    out.push_back(std::to_string(k.unseen_rises) +
                  " data sample(s) in a clock pulse the HX711's input never saw rise");
  }
  if (k.missed_edges > 0) {
    out.push_back(std::to_string(k.missed_edges) +
                  " PD_SCK edge(s) the HX711's input never saw (the line turned back first)");
  }
  if (k.high_ns_min != UINT64_MAX && k.high_ns_min < T3_MIN_NS) {
    out.push_back("PD_SCK high for " + ns_text(k.high_ns_min) + " at the HX711's input (T3 min " +
                  ns_text(T3_MIN_NS) + ")");
  }
  if (k.low_ns_min != UINT64_MAX && k.low_ns_min < T4_MIN_NS) {
    out.push_back("PD_SCK low for " + ns_text(k.low_ns_min) + " at the HX711's input (T4 min " +
                  ns_text(T4_MIN_NS) + ")");
  }
  return out;
}

Verdict verdict(const ElectricalReport& r) {
  // A missed edge counts as a measurement too, so a clock that always turns back before the
  // switching point still gets a verdict.
  bool measured = r.data_samples > 0;
  for (const CornerReport& k : r.corners) {
    measured =
        measured || k.high_ns_min != UINT64_MAX || k.low_ns_min != UINT64_MAX || k.missed_edges > 0;
  }
  if (!measured) return Verdict::Unmeasured;
  // Typical is tested first because it outranks the others: a run failing at both the typical and
  // the slow corner is FailsAtTypical, not AtRisk.
  if (!corner_failures(r, Corner::Typical).empty()) return Verdict::FailsAtTypical;
  if (!corner_failures(r, Corner::Slow).empty() || !corner_failures(r, Corner::Fast).empty()) {
    return Verdict::AtRisk;
  }
  return Verdict::Safe;
}

ElectricalWires::ElectricalWires(Wires& far, const ElectricalConfig& config)
    : far_(far), config_(config) {
  for (int c = 0; c < CORNERS; ++c)
    figures_[c] = corner_figures(static_cast<Corner>(c), config_);
  const int slow = static_cast<int>(Corner::Slow), typ = static_cast<int>(Corner::Typical),
            fast = static_cast<int>(Corner::Fast);
  // The slow line has two views because no single switching point makes both phases shortest. Each
  // view keeps its line and switching point for the object's life.
  views_[VIEW_CHIP].line = typ;
  views_[VIEW_CHIP].switching_point = figures_[typ].sck_switch;
  views_[VIEW_SLOW_HIGH].line = slow;
  views_[VIEW_SLOW_HIGH].switching_point = electrical::VIH;
  views_[VIEW_SLOW_LOW].line = slow;
  views_[VIEW_SLOW_LOW].switching_point = electrical::VIL;
  views_[VIEW_FAST].line = fast;
  views_[VIEW_FAST].switching_point = figures_[fast].sck_switch;
  // Reads figures_, so it comes after the loop that fills them.
  update_dout_edges();
}

void ElectricalWires::update_dout_edges() {
  // Each pin has a pull resistor of its own: DOUT's may sit anywhere in the range whatever
  // PD_SCK's is, so each corner takes DOUT's worst (slow) or best (fast) over the range.
  const electrical::Spread pull = pull_spread(config_);
  const double pulls[] = {pull.min, pull.typ, pull.max};
  for (int c = 0; c < CORNERS; ++c) {
    const CornerFigures& f = figures_[c];
    const auto edge = [&](double pull_ohms) {
      return dout_edge(drives_.dout_pull, pull_ohms, f.hx711_ohms, config_.dout_line_pf(),
                       f.dout_rise_switch, f.dout_fall_switch);
    };
    uint64_t e = edge(f.pull_ohms);
    if (static_cast<Corner>(c) != Corner::Typical) {
      // NEVER is the largest uint64_t, so the slow corner keeps it if one pull value gives it,
      // while the fast corner drops it once one value gets there.
      for (double p : pulls)
        e = static_cast<Corner>(c) == Corner::Slow ? std::max(e, edge(p)) : std::min(e, edge(p));
    }
    dout_edge_ns_[c] = e;
    CornerReport& k = report_.corners[c];
    // The report keeps the longest edge over all drive settings of the run; dout_edge_ns_ holds
    // the present one.
    k.dout_edge_ns = std::max(k.dout_edge_ns, e);
  }
}

double ElectricalWires::sck_tau(Corner c, bool high) const {
  const CornerFigures& f = figures_[static_cast<int>(c)];
  switch (high ? drives_.pd_sck_high : drives_.pd_sck_low) {
    case Strength::Off:
      // A negative value marks a line that nothing drives at this level.
      return -1.0;
    case Strength::Strong:
      return tau_ns(f.strong_ohms, config_.pd_sck_line_pf());
    case Strength::Resistive:
      return tau_ns(f.pull_ohms, config_.pd_sck_line_pf());
  }
  return -1.0;
}

uint64_t ElectricalWires::dout_valid_after(Corner c, uint64_t seen_ns) const {
  const int k = static_cast<int>(c);
  // NEVER is passed on, not added to: the sum would wrap to a small time, and the sample would
  // look as if it came after a valid bit.
  return dout_edge_ns_[k] == NEVER ? NEVER : seen_ns + figures_[k].t2_ns + dout_edge_ns_[k];
}

void ElectricalWires::cross(int v) {
  InputView& view = views_[v];
  // The view must have a pending crossing. Clearing it here is what lets settle()'s loop end.
  const uint64_t tc = *view.crossing;
  view.crossing.reset();
  // The corner whose figures this view follows, and which of its figures it measures: the slow
  // corner's high phases and rises at VIH, its low phases at VIL.
  CornerReport& k = report_.corners[view.line];
  const bool rises_and_highs = v != VIEW_SLOW_LOW;
  const bool lows = v != VIEW_SLOW_HIGH;
  if (!view.seen_high) {
    if (v == VIEW_CHIP) {
      // What DOUT showed before this edge is what the pin reads until the new bit arrives.
      dout_before_rise_ = far_.dout(tc);
      // Must follow the read above, since the far side may move to its next bit on this edge. It
      // gets the crossing time, not the latch's, so its own timing runs from the edge its input
      // saw.
      far_.pd_sck(true, tc);
      dout_valid_ns_ = dout_valid_after(Corner::Typical, tc);
    }
    view.seen_high = true;
    // The first low phase has no seen fall to start from and is not measured.
    if (lows && view.seen_any_fall) {
      k.low_ns_min = std::min(k.low_ns_min, tc - view.seen_fall_ns);
    }
    view.seen_rise_ns = tc;
    view.seen_any_rise = true;
    view.rise_seen_for_latch = true;
    if (rises_and_highs) k.rise_ns_max = std::max(k.rise_ns_max, tc - latch_rise_ns_);
  } else {
    if (v == VIEW_CHIP) far_.pd_sck(false, tc);
    view.seen_high = false;
    if (rises_and_highs && view.seen_any_rise) {
      // Phases are measured between crossings, not latch changes: a rise seen at 1030 and a fall
      // at 1250 give 220 ns.
      k.high_ns_min = std::min(k.high_ns_min, tc - view.seen_rise_ns);
    }
    view.seen_fall_ns = tc;
    view.seen_any_fall = true;
  }
}

void ElectricalWires::settle(uint64_t t_ns) {
  // Views are settled one after another, not merged by time. That works because only the chip's
  // view calls the far side and the others just update minima and maxima in the report.
  for (int v = 0; v < VIEWS; ++v) {
    while (views_[v].crossing && *views_[v].crossing <= t_ns)
      cross(v);
  }
}

// Aims every line at the latch's level and works out each view's crossing again. Callers settle
// before, so that a crossing already due is not discarded, and after, so that one due at t_ns
// itself happens at once.
void ElectricalWires::retarget(uint64_t t_ns) {
  for (int c = 0; c < CORNERS; ++c)
    lines_[c].drive(t_ns, latch_high_ ? 1.0 : 0.0, sck_tau(static_cast<Corner>(c), latch_high_));
  for (InputView& view : views_) {
    const bool was_moving = view.crossing.has_value();
    view.crossing.reset();
    // A view that already shows the latch's level has nothing to wait for. If the latch rises at 0
    // with the crossing due at 300 but falls again at 200, the pending rise is dropped and counted
    // below as a missed edge.
    if (latch_high_ != view.seen_high) {
      view.crossing = lines_[view.line].crossing(view.switching_point);
    }
    if (was_moving && !view.crossing) ++report_.corners[view.line].missed_edges;
  }
}

void ElectricalWires::pd_sck(bool high, uint64_t t_ns) {
  // Comes before the latch fields change: an earlier rise still due must be measured against its
  // own latch time, and must not mark the new rise as seen.
  settle(t_ns);
  latch_high_ = high;
  if (high) {
    latch_rise_ns_ = t_ns;
    data_sample_due_ = true;
    for (InputView& view : views_)
      view.rise_seen_for_latch = false;
  } else {
    data_sample_due_ = false;
  }
  retarget(t_ns);
  settle(t_ns);
}

void ElectricalWires::sample_spread(uint64_t earlier_ns, uint64_t later_ns) {
  spread_earlier_ns_ = earlier_ns;
  spread_later_ns_ = later_ns;
}

void ElectricalWires::judge_data_sample(uint64_t t_ns) {
  ++report_.data_samples;
  report_.sample_after_rise_ns_min =
      std::min(report_.sample_after_rise_ns_min, t_ns - latch_rise_ns_);
  // Indexed by Corner, so the order must match the enum. The slow corner uses its VIH view, where
  // a rise is seen latest.
  static constexpr int VIEW_OF[CORNERS] = {VIEW_SLOW_HIGH, VIEW_CHIP, VIEW_FAST};
  int right = 0;
  for (int c = 0; c < CORNERS; ++c) {
    const Corner corner = static_cast<Corner>(c);
    CornerReport& k = report_.corners[c];
    const InputView& view = views_[VIEW_OF[c]];
    // The earlier time stops at 0 instead of wrapping below it.
    const uint64_t sample = corner == Corner::Slow   ? t_ns - std::min(t_ns, spread_earlier_ns_)
                            : corner == Corner::Fast ? t_ns + spread_later_ns_
                                                     : t_ns;
    const int64_t shift = signed_ns(sample) - signed_ns(t_ns);
    if (std::llabs(shift) > std::llabs(k.sample_shift_ns)) k.sample_shift_ns = shift;
    std::optional<uint64_t> seen;
    // Either the rise was seen, or it is pending and its future crossing time is used, or neither
    // holds and the pulse counts as unseen.
    if (view.rise_seen_for_latch) {
      seen = view.seen_rise_ns;
    } else if (!view.seen_high && view.crossing) {
      seen = *view.crossing;  // the rise is on its way: it comes after the sample
    }
    if (!seen) {
      ++k.unseen_rises;
      ++k.late_samples;
      continue;
    }
    const uint64_t valid = dout_valid_after(corner, *seen);
    if (valid == NEVER) {
      // Counted as late without a margin, so margin_ns_min holds only real time differences.
      ++k.late_samples;
      continue;
    }
    // At the slow corner, a sample at 1500 that could come 100 sooner counts as 1400. With the
    // rise seen at 1200, a T2 of 100 and an edge of 150, DOUT is valid at 1450: the margin is -50
    // and the sample late.
    const int64_t margin = signed_ns(sample) - signed_ns(valid);
    k.margin_ns_min = std::min(k.margin_ns_min, margin);
    if (margin < 0) {
      ++k.late_samples;
    } else {
      ++right;
    }
  }
  // A sample late at the slow corner alone leaves right at 2 and is indeterminate.
  if (right == CORNERS) {
    ++report_.right_samples;
  } else if (right == 0) {
    ++report_.late_samples;
  } else {
    ++report_.indeterminate_samples;
  }
  // A spread serves one judged sample; without a new sample_spread() call, the next is judged at
  // its own time at every corner.
  spread_earlier_ns_ = spread_later_ns_ = 0;
}

Level ElectricalWires::dout(uint64_t t_ns) {
  settle(t_ns);
  if (data_sample_due_ && latch_high_) {
    // Cleared so that further reads in the same high phase are not judged.
    data_sample_due_ = false;
    judge_data_sample(t_ns);
  }
  return level_at_pin(t_ns, false);
}

// Leaves data_sample_due_ alone, so a debugger's look does not use up the firmware's data sample.
Level ElectricalWires::dout_seen_halted(uint64_t t_ns) {
  settle(t_ns);
  return level_at_pin(t_ns, true);
}

Level ElectricalWires::level_at_pin(uint64_t t_ns, bool halted) {
  // After T2 the HX711 drives the new bit, but the pin reads it only once the line has crossed
  // the pin's switching point. Before T2 the chip itself still shows the old bit.
  const InputView& chip = views_[VIEW_CHIP];
  // Only the stretch between T2 and the line's own edge needs the saved level. If dout_valid_ns_
  // is NEVER, the old level stays until the next rise the chip sees.
  if (chip.seen_any_rise && t_ns >= chip.seen_rise_ns + T2_MAX_NS && t_ns < dout_valid_ns_) {
    return dout_before_rise_;
  }
  return halted ? far_.dout_seen_halted(t_ns) : far_.dout(t_ns);
}

uint64_t ElectricalWires::dout_steady_until(uint64_t t_ns) {
  settle(t_ns);
  uint64_t s = far_.dout_steady_until(t_ns);
  const InputView& chip = views_[VIEW_CHIP];
  // A pending crossing will clock the far side, and dout_valid_ns_ is when the pin changes to the
  // new bit; either can end the level sooner than the far side says.
  if (chip.crossing && *chip.crossing > t_ns) s = std::min(s, *chip.crossing);
  if (chip.seen_any_rise && t_ns < dout_valid_ns_) s = std::min(s, dout_valid_ns_);
  // The answer is later than t_ns, so a caller stepping to it moves forward.
  return s > t_ns ? s : t_ns + 1;
}

bool ElectricalWires::exhausted(uint64_t t_ns) {
  // Edges due by now must reach the far side before it is asked.
  settle(t_ns);
  return far_.exhausted(t_ns);
}

void ElectricalWires::pin_drives(const PinDrives& drives, uint64_t t_ns) {
  settle(t_ns);
  // Equal drives leave the lines and their pending crossings untouched.
  if (drives == drives_) return;
  drives_ = drives;
  // Reads drives_, so it follows the assignment. The latch has not moved, but PD_SCK's resistance
  // may have, so its crossings are worked out again too.
  update_dout_edges();
  retarget(t_ns);
  settle(t_ns);
}

}  // namespace pondus::model
