// The HX711 state machine. Everything that happens by itself (a conversion completing, a read
// ending, the power-down after 60 us of PD_SCK high, a scheduled unplug or re-plug) is an event
// at a known time; every call first runs the events up to its own time (advance), so nothing
// is done per nanosecond and a poller that trusts dout_steady_until rarely calls at all.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <utility>

#include "model/hx711_chip.h"
#include "model/prng.h"

namespace pondus::model {
namespace {

constexpr uint64_t NEVER = UINT64_MAX;
constexpr size_t FIRST_VIOLATIONS_KEPT = 10;
constexpr int DATA_BITS = 24;

uint64_t period_for(const ChipConfig& c) {
  uint64_t base = 0;
  if (c.rate == Rate::Low) {
    base = c.measured_oscillator ? PERIOD_RATE_LOW_MEASURED_NS : PERIOD_RATE_LOW_NS;
  } else {
    base = c.measured_oscillator ? PERIOD_RATE_HIGH_MEASURED_NS : PERIOD_RATE_HIGH_NS;
  }
  // A faster oscillator (positive ppm) gives a shorter period.
  const double scaled = static_cast<double>(base) / (1.0 + c.oscillator_ppm * 1e-6);
  return scaled < 1.0 ? 1 : static_cast<uint64_t>(std::llround(scaled));
}

// Input selected by the pulse count of a read (datasheet Fig. 2; 27 pulses is A/64).
Input input_for_pulses(uint32_t pulses) {
  return pulses == 26 ? Input::B32 : pulses == 27 ? Input::A64 : Input::A128;
}

}  // namespace

struct Hx711::State {
  ChipConfig config;
  std::unique_ptr<Source> source;
  uint64_t period;
  TimingReport report;
  Prng glitch_rng;

  // Wires and power.
  bool connected = true;         // a chip is on the wires (not absent, not unplugged)
  bool powered = true;           // not in power-down
  bool disconnect_done = false;  // the scheduled unplug has happened
  bool reconnect_done = false;   // the scheduled re-plug has happened
  bool sck_high = false;         // PD_SCK level as driven by the microcontroller
  uint64_t rise_ns = 0;          // time of the last rising edge
  bool phase_tracked = false;    // the present high phase began on a connected, powered chip
  bool high_in_read = false;     // the present high phase is a pulse of a read
  bool t2_checked = false;       // a T2 violation is already counted for the present pulse

  // Conversions.
  Input input = Input::A128;  // selection by the pulses clocked so far
  uint64_t next_tick = 0;     // next conversion completion (NEVER: none will come)
  bool result_ready = false;  // a result is presented and no read has begun on it
  uint64_t ready_ns = 0;      // when it was presented (DOUT fell)
  uint32_t result = 0;
  bool last_result_read = true;   // all 24 bits of the latest result reached a reader
  bool tick_during_read = false;  // a conversion completed while a read was open
  uint64_t tick_during_read_ns = 0;

  // The read in progress.
  bool read_open = false;
  uint32_t pulses = 0;
  uint32_t shift = 0;  // the result being shifted out
  Input input_before_read = Input::A128;
  uint64_t first_rise_ns = 0;
  uint64_t last_fall_ns = 0;
  // The read opened on a clock that was already running: less than READ_END_LOW_NS after a
  // pulse before ready. Its T1 and pulse count are the train's, not a read's of their own.
  bool read_joined = false;
  uint64_t early_fall_ns = NEVER;   // falling edge of the last pulse before ready
  Level level = Level::High;        // DOUT driven for the present pulse
  Level level_before = Level::Low;  // DOUT before the last rising edge (what a T2 sample sees)

  State(const ChipConfig& c, std::unique_ptr<Source> s)
      : config(c), source(std::move(s)), period(period_for(c)), glitch_rng(c.glitch_seed) {
    if (!source) source = scripted_source({});
    connected = !config.absent;
    power_on(0);
  }

  // ---- rule bookkeeping ----
  void violation(uint64_t& counter, uint64_t t, const char* rule, const char* what, uint64_t value,
                 const char* relation, uint64_t limit) {
    ++counter;
    ++report.violations;
    if (report.first_violations.size() < FIRST_VIOLATIONS_KEPT) {
      char line[128];
      std::snprintf(line, sizeof line, "t=%lluns %s: %s %llu ns %s %llu ns",
                    static_cast<unsigned long long>(t), rule, what,
                    static_cast<unsigned long long>(value), relation,
                    static_cast<unsigned long long>(limit));
      report.first_violations.emplace_back(line);
    }
  }
  void violation_text(uint64_t& counter, uint64_t t, const char* rule, const char* text) {
    ++counter;
    ++report.violations;
    if (report.first_violations.size() < FIRST_VIOLATIONS_KEPT) {
      char line[128];
      std::snprintf(line, sizeof line, "t=%lluns %s: %s", static_cast<unsigned long long>(t), rule,
                    text);
      report.first_violations.emplace_back(line);
    }
  }

  uint64_t& pulse_count_counter() {
    return read_joined ? report.joined_read_violations : report.pulse_count_violations;
  }
  const char* pulse_count_rule() const {
    return read_joined ? "joined read, pulse count" : "pulse count";
  }

  // ---- state changes ----
  // Power-on, power-up after power-down and re-plug: reset to A/128, nothing ready, settling.
  void power_on(uint64_t t) {
    powered = true;
    early_fall_ns = NEVER;
    input = Input::A128;
    result_ready = false;
    read_open = false;
    tick_during_read = false;
    next_tick = t + SETTLING_CONVERSIONS * period;
  }

  // An unread result stays owed to the reader (the scripted source serves its code again).
  void lose_chip_state() {
    result_ready = false;
    read_open = false;
    tick_during_read = false;
  }

  uint64_t window_start() const {
    // The no-read window lies just before the conversion that replaces an unread result: DOUT
    // rises NO_READ_WINDOW_NS before the tick and falls with the new result at the tick.
    if (next_tick == NEVER) return NEVER;
    const uint64_t w = next_tick >= NO_READ_WINDOW_NS ? next_tick - NO_READ_WINDOW_NS : 0;
    return w > ready_ns ? w : ready_ns;
  }

  void present(uint64_t t, uint64_t converted_at) {
    const std::optional<uint32_t> code = source->convert(converted_at, input, !last_result_read);
    if (!code) {
      next_tick = NEVER;  // input used up: busy for good
      return;
    }
    result = *code & 0xFF'FFFFu;
    last_result_read = false;
    result_ready = true;
    ready_ns = t;
  }

  void conversion_completes(uint64_t t) {
    ++report.conversions;
    next_tick = t + period;
    if (read_open) {
      // The read in progress keeps its data; the new result waits for the read to end.
      tick_during_read = true;
      tick_during_read_ns = t;
      return;
    }
    present(t, t);
  }

  void read_ends(uint64_t t) {
    read_open = false;
    if (pulses < 25) {
      char text[64];
      std::snprintf(text, sizeof text, "%u pulses < 25", static_cast<unsigned>(pulses));
      violation_text(pulse_count_counter(), t, pulse_count_rule(), text);
    }
    if (input != input_before_read) {
      // A new input or gain: the conversion under way is dropped and the filter settles anew.
      tick_during_read = false;
      next_tick = t + SETTLING_CONVERSIONS * period;
      return;
    }
    if (tick_during_read) {
      tick_during_read = false;
      present(t, tick_during_read_ns);
    }
  }

  void power_down(uint64_t t) {
    powered = false;
    ++report.power_downs;
    (void)t;
    lose_chip_state();
  }

  void unplug() {
    connected = false;
    lose_chip_state();
  }

  void plug(uint64_t t) {
    connected = true;
    power_on(t);
    // A PD_SCK already high counts towards power-down from the moment the chip has power.
    rise_ns = t;
    phase_tracked = false;
    high_in_read = false;
  }

  // ---- events ----
  enum class Event { None, Disconnect, Reconnect, PowerDown, ReadEnd, Conversion };

  Event next_event(uint64_t& at) const {
    Event e = Event::None;
    at = NEVER;
    auto consider = [&](uint64_t when, Event what) {
      if (when < at) {
        at = when;
        e = what;
      }
    };
    if (config.absent) return e;
    if (!disconnect_done && config.disconnect_at_ns != NEVER) {
      consider(config.disconnect_at_ns, Event::Disconnect);
    }
    if (!connected && !reconnect_done && config.reconnect_at_ns != NEVER && disconnect_done) {
      consider(config.reconnect_at_ns, Event::Reconnect);
    }
    if (connected && powered) {
      if (sck_high) consider(rise_ns + POWER_DOWN_NS + 1, Event::PowerDown);
      if (read_open && !sck_high) consider(last_fall_ns + READ_END_LOW_NS, Event::ReadEnd);
      consider(next_tick, Event::Conversion);
    }
    return e;
  }

  void advance(uint64_t t) {
    for (;;) {
      uint64_t at = NEVER;
      const Event e = next_event(at);
      if (e == Event::None || at > t) return;
      switch (e) {
        case Event::Disconnect:
          disconnect_done = true;
          if (connected) unplug();
          break;
        case Event::Reconnect:
          reconnect_done = true;
          if (!connected) plug(at);
          break;
        case Event::PowerDown:
          power_down(at);
          break;
        case Event::ReadEnd:
          read_ends(at);
          break;
        case Event::Conversion:
          conversion_completes(at);
          break;
        case Event::None:
          return;
      }
    }
  }

  // ---- the wires ----
  void clock_pulse(uint64_t t) {
    ++pulses;
    level_before = level;
    t2_checked = false;
    if (pulses <= DATA_BITS) {
      bool bit = ((shift >> (DATA_BITS - pulses)) & 1u) != 0;
      if (config.glitch_rate > 0.0 && glitch_rng.uniform() <= config.glitch_rate) bit = !bit;
      level = bit ? Level::High : Level::Low;
      if (pulses == DATA_BITS) {
        ++report.reads;
        last_result_read = true;
      }
      return;
    }
    // The 25th pulse drives DOUT high; the pulse count picks the next input.
    level = Level::High;
    if (pulses <= 27) {
      input = input_for_pulses(pulses);
    } else if (pulses == 28) {
      input = input_before_read;
      violation_text(pulse_count_counter(), t, pulse_count_rule(), "more than 27 pulses");
    }
  }

  void rising(uint64_t t) {
    sck_high = true;
    rise_ns = t;
    phase_tracked = true;
    high_in_read = false;
    if (read_open) {
      const uint64_t low = t - last_fall_ns;
      if (low < report.low_ns_min) report.low_ns_min = low;
      if (low < T4_MIN_NS) violation(report.t4_violations, t, "T4", "low", low, "<", T4_MIN_NS);
      high_in_read = true;
      clock_pulse(t);
      return;
    }
    if (result_ready && t < window_start()) {
      const uint64_t t1 = t - ready_ns;
      read_joined = early_fall_ns != NEVER && t - early_fall_ns < READ_END_LOW_NS;
      if (read_joined) {
        if (t1 < T1_MIN_NS) {
          violation(report.joined_read_violations, t, "joined read, T1", "DOUT low", t1, "<",
                    T1_MIN_NS);
        }
      } else {
        if (t1 < report.t1_ns_min) report.t1_ns_min = t1;
        if (t1 < T1_MIN_NS) {
          violation(report.t1_violations, t, "T1", "DOUT low", t1, "<", T1_MIN_NS);
        }
      }
      result_ready = false;
      read_open = true;
      pulses = 0;
      shift = result;
      input_before_read = input;
      first_rise_ns = t;
      level = Level::Low;
      high_in_read = true;
      clock_pulse(t);
    }
    // Otherwise no result is ready: judged at the falling edge (a power-down request or a
    // pulse before ready).
  }

  void falling(uint64_t t) {
    sck_high = false;
    if (!powered) {
      // Power-up: reset to A/128 and settle. The long high phase was a power-down, no pulse.
      if (phase_tracked) note_high(t - rise_ns);
      if (phase_tracked && high_in_read) {
        violation(report.t3_max_violations, t, "T3", "high", t - rise_ns, ">", T3_MAX_NS);
      }
      phase_tracked = false;
      power_on(t);
      return;
    }
    if (!phase_tracked) return;
    phase_tracked = false;
    const uint64_t high = t - rise_ns;
    note_high(high);
    if (!high_in_read) {
      violation_text(report.read_before_ready_violations, rise_ns, "read before ready",
                     "rising edge while DOUT high (no result ready)");
      early_fall_ns = t;
      return;
    }
    if (high < T3_MIN_NS)
      violation(report.t3_min_violations, t, "T3", "high", high, "<", T3_MIN_NS);
    if (high > T3_MAX_NS)
      violation(report.t3_max_violations, t, "T3", "high", high, ">", T3_MAX_NS);
    last_fall_ns = t;
    const uint64_t clocking = t - first_rise_ns;
    if (clocking > report.read_clocking_ns_max) report.read_clocking_ns_max = clocking;
  }

  void note_high(uint64_t high) {
    if (high < report.high_ns_min) report.high_ns_min = high;
    if (high > report.high_ns_max) report.high_ns_max = high;
  }

  Level dout(uint64_t t) {
    if (config.dout_stuck_low) return Level::Low;
    if (!connected) return Level::Floating;
    if (!powered) return Level::High;
    if (read_open) {
      if (sck_high && high_in_read && t - rise_ns < T2_MAX_NS) {
        if (!t2_checked) {
          t2_checked = true;
          violation(report.t2_violations, t, "T2", "DOUT sampled", t - rise_ns,
                    "after the rising edge <", T2_MAX_NS);
        }
        return level_before;
      }
      return level;
    }
    if (result_ready) return t < window_start() ? Level::Low : Level::High;
    return Level::High;
  }

  uint64_t steady_until(uint64_t t) const {
    if (config.dout_stuck_low) return NEVER;
    uint64_t at = NEVER;
    next_event(at);
    if (connected && powered) {
      if (read_open && sck_high && high_in_read) {
        if (t - rise_ns < T2_MAX_NS) return std::min(at, rise_ns + T2_MAX_NS);
        if (config.glitch_rate > 0.0 && pulses <= DATA_BITS) return t + 1;
      }
      if (result_ready && !read_open) {
        const uint64_t w = window_start();
        if (w > t && w < at) at = w;
      }
    }
    return at > t ? at : t + 1;
  }
};

Hx711::Hx711(const ChipConfig& config, std::unique_ptr<Source> source)
    : s_(std::make_unique<State>(config, std::move(source))) {}

Hx711::~Hx711() = default;

void Hx711::pd_sck(bool high, uint64_t t_ns) {
  State& s = *s_;
  s.advance(t_ns);
  if (high == s.sck_high) return;
  if (!s.connected) {
    s.sck_high = high;  // the microcontroller still drives the line; the edge is lost
    s.phase_tracked = false;
    if (high) s.rise_ns = t_ns;
    return;
  }
  ++s.report.edges;
  if (high) {
    s.rising(t_ns);
  } else {
    s.falling(t_ns);
  }
}

Level Hx711::dout(uint64_t t_ns) {
  s_->advance(t_ns);
  return s_->dout(t_ns);
}

uint64_t Hx711::dout_steady_until(uint64_t t_ns) {
  s_->advance(t_ns);
  return s_->steady_until(t_ns);
}

bool Hx711::exhausted(uint64_t t_ns) {
  State& s = *s_;
  s.advance(t_ns);
  if (s.config.absent) return false;
  if (s.next_tick == NEVER) return true;
  return s.last_result_read && !s.result_ready && !s.source->has_more();
}

Input Hx711::input() const {
  return s_->input;
}
bool Hx711::powered_down() const {
  return !s_->powered;
}
uint64_t Hx711::period_ns() const {
  return s_->period;
}
const TimingReport& Hx711::timing() const {
  return s_->report;
}

void Hx711::disconnect(uint64_t t_ns) {
  State& s = *s_;
  s.advance(t_ns);
  if (s.connected) s.unplug();
}

void Hx711::reconnect(uint64_t t_ns) {
  State& s = *s_;
  s.advance(t_ns);
  if (!s.connected && !s.config.absent) s.plug(t_ns);
}

void Hx711::set_dout_stuck_low(bool stuck) {
  s_->config.dout_stuck_low = stuck;
}

void Hx711::set_glitch_rate(double probability, uint64_t seed) {
  s_->config.glitch_rate = probability;
  s_->glitch_rng = Prng(seed);
}

}  // namespace pondus::model
