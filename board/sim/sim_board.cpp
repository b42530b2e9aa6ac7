#include "board/sim/sim_board.h"

#include <algorithm>
#include <array>

uint8 UART_initVar;

namespace pondus::sim {
namespace {

constexpr uint64_t PS_PER_NS = 1000;

void sent(char c, uint64_t start_ps, uint64_t end_ps);

struct Board {
  // --- hot: touched by every DOUT_Read ---
  uint64_t now = 0;
  uint64_t dout_valid_until = 0;  // the cached DOUT level holds for samples before this time
  uint64_t polls = 0;
  uint8 dout_level = 1;

  // --- everything else ---
  bool sck_high = false;
  // The last board service was a PD_SCK_Write that raised the line at rise_ns: a DOUT_Read now
  // samples BOARD_DOUT_SAMPLE_AFTER_RISE_NS after that edge.
  bool just_rose = false;
  uint64_t rise_ns = 0;
  bool recording = false;
  Wires* wires = nullptr;
  ConsoleSink* sink = nullptr;
  RunLimits limits;
  Counters counters;
  std::vector<PinEvent> log;
  // Polls already counted into the log. Polls served from the cached level are added to the
  // last DOUT entry in bulk when the log is next touched: while the pin log records, every other
  // board service settles it first and drops the cache, so those polls were back to back.
  uint64_t logged_polls = 0;

  // The transmit side: FIFO and shift register (model/uart_tx.h), handing each character to the
  // sink as it leaves the line.
  model::UartTx line{sent};
  bool stop_requested = false;  // by the console hook: end after the string under way
};

Board g;

[[noreturn]] void end_run(EndReason reason) {
  throw RunEnd{reason};
}

// Virtual time reached the limit: the run ends at `t`, unless the limit is moved on.
void limit_reached(uint64_t t) {
  const uint64_t next = g.limits.on_limit ? g.limits.on_limit(g.limits.end_ns) : g.limits.end_ns;
  if (next <= g.limits.end_ns) {
    g.now = t;
    end_run(EndReason::TimeUp);
  }
  g.limits.end_ns = next;
}

void check_time() {
  while (g.now >= g.limits.end_ns)
    limit_reached(g.now);
}

void sent(char c, uint64_t start_ps, uint64_t) {
  g.sink->put(c, start_ps / PS_PER_NS);
  ++g.counters.bytes;
}

// Hands the sink the characters that have left the line by `t` (the FIFO's head taking the shift
// register each time).
void drain(uint64_t t) {
  g.line.advance(t * PS_PER_NS);
}

// When the next character leaves the line.
uint64_t next_delivery() {
  const uint64_t end = g.line.next_end_ps();
  return end == UINT64_MAX ? UINT64_MAX : (end + PS_PER_NS - 1) / PS_PER_NS;
}

// Moves the clock to `t` (not beyond the time limit), draining the console on the way.
void advance_to(uint64_t t) {
  while (t >= g.limits.end_ns) {
    g.now = g.limits.end_ns;
    drain(g.now);
    limit_reached(g.now);
  }
  g.now = t;
  drain(t);
}

void queue_char(char8 c) {
  drain(g.now);
  if (g.line.full(g.now * PS_PER_NS)) {
    // USED is 8: the poll sees a free entry once the shift register's character has left the
    // line and the FIFO's head has moved into it.
    ++g.counters.console_waits;
    advance_to(next_delivery());
  }
  g.line.write(c, g.now * PS_PER_NS);
  // A character that leaves the line later may end the cached DOUT level's validity window
  // early.
  g.dout_valid_until = std::min(g.dout_valid_until, next_delivery());
  if (g.limits.on_console && g.limits.on_console(c)) g.stop_requested = true;
}

void settle_log() {
  g.just_rose = false;
  if (!g.recording) return;
  if (!g.log.empty() && g.log.back().kind == PinEvent::Kind::DoutSamples) {
    g.log.back().count += g.polls - g.logged_polls;
  }
  g.logged_polls = g.polls;
  g.dout_valid_until = 0;
}

// Logs the poll under way (already counted in g.polls) after the cached ones before it.
void log_dout(uint64_t t, uint8 level) {
  if (!g.log.empty() && g.log.back().kind == PinEvent::Kind::DoutSamples) {
    g.log.back().count += g.polls - 1 - g.logged_polls;
  }
  g.logged_polls = g.polls;
  if (!g.log.empty()) {
    PinEvent& e = g.log.back();
    if (e.kind == PinEvent::Kind::DoutSamples && e.level == level &&
        e.t_ns + e.count * BOARD_DOUT_READ_NS == t) {
      ++e.count;
      return;
    }
  }
  g.log.push_back(PinEvent{t, PinEvent::Kind::DoutSamples, level, 1});
}

// DOUT_Read when the cached level may be stale: asks the wires, ends the run when the input is
// used up while the firmware waits for a conversion, and caches the level for as long as nothing
// can change it (the wires' steady time, the next console delivery, the time limit).
uint8 dout_read_slow(uint64_t t) {
  while (t >= g.limits.end_ns)
    limit_reached(t);
  drain(t);
  const model::Level level = g.wires->dout(t);
  const uint8 value = level == model::Level::Low ? 0 : 1;
  if (model::waits_past_input(*g.wires, g.sck_high, level, t)) {
    g.now = t;
    end_run(EndReason::InputUsedUp);
  }
  g.dout_level = value;
  if (g.recording) log_dout(t, value);
  g.dout_valid_until = std::min({g.wires->dout_steady_until(t), next_delivery(), g.limits.end_ns});
  return value;
}

}  // namespace

const char* to_string(EndReason reason) {
  switch (reason) {
    case EndReason::InputUsedUp:
      return "input used up";
    case EndReason::TimeUp:
      return "time up";
    case EndReason::Stopped:
      return "stopped";
  }
  return "?";
}

void reset(Wires& wires, ConsoleSink& sink, const RunLimits& limits) {
  g.now = 0;
  g.dout_valid_until = 0;
  g.polls = 0;
  g.dout_level = 1;
  g.sck_high = false;
  g.just_rose = false;
  g.rise_ns = 0;
  g.recording = false;
  g.wires = &wires;
  wires.pin_drives(DESIGN_PIN_DRIVES, 0);
  g.sink = &sink;
  g.limits = limits;
  g.counters = Counters{};
  g.log.clear();
  g.logged_polls = 0;
  g.line.clear();
  g.line.set_frame_ps(UART_CHAR_NS * PS_PER_NS);
  g.line.set_fifo_entries(UART_FIFO_ENTRIES);
  g.stop_requested = false;
  UART_initVar = 0;
}

void flush_console() {
  g.line.flush();
}

void record_pins(bool on) {
  settle_log();
  g.recording = on;
  g.logged_polls = g.polls;
  g.dout_valid_until = 0;
}

const std::vector<PinEvent>& pin_log() {
  settle_log();
  return g.log;
}

uint64_t now_ns() {
  return g.now;
}

const Counters& counters() {
  g.counters.polls = g.polls;
  return g.counters;
}

bool pd_sck_high() {
  return g.sck_high;
}

ConsoleStatus console_status() {
  drain(g.now);
  const model::UartTx::Status s = g.line.status(g.now * PS_PER_NS);
  return ConsoleStatus{s.fifo_used, s.shifting};
}

}  // namespace pondus::sim

using pondus::sim::g;

void UART_Start(void) {
  pondus::sim::settle_log();
  pondus::sim::check_time();
  ++g.counters.uart_starts;
  if (UART_initVar == 0) {
    // 9600 baud, 8N1, 8-entry FIFO before the shift register: the figures the console model
    // runs on.
    ++g.counters.uart_configures;
    UART_initVar = 1;
  }
}

void UART_UartPutString(const char8 string[]) {
  pondus::sim::settle_log();
  pondus::sim::check_time();
  if (UART_initVar == 0) {
    // The block is neither configured nor enabled: nothing reaches the line.
    for (const char8* p = string; *p != '\0'; ++p)
      ++g.counters.dropped_chars;
    return;
  }
  for (const char8* p = string; *p != '\0'; ++p)
    pondus::sim::queue_char(*p);
  if (g.stop_requested) pondus::sim::end_run(pondus::sim::EndReason::Stopped);
}

void PD_SCK_Write(uint8 value) {
  pondus::sim::settle_log();
  pondus::sim::check_time();
  const uint64_t t = g.now;
  const bool high = (value & 1U) != 0;
  const bool rose = high && !g.sck_high;
  if (high != g.sck_high) {
    g.sck_high = high;
    ++g.counters.edges;
    g.wires->pd_sck(high, t);
    g.dout_valid_until = 0;
    if (g.recording) {
      g.log.push_back(pondus::sim::PinEvent{
          t, high ? pondus::sim::PinEvent::Kind::SckRise : pondus::sim::PinEvent::Kind::SckFall,
          static_cast<uint8_t>(high ? 1 : 0), 1});
    }
  }
  g.now = t + BOARD_PD_SCK_WRITE_NS;
  g.just_rose = rose;
  g.rise_ns = t;
}

uint8 DOUT_Read(void) {
  const uint64_t start = g.now;
  const bool data = g.just_rose;
  const uint64_t t = data ? g.rise_ns + BOARD_DOUT_SAMPLE_AFTER_RISE_NS : start;
  g.just_rose = false;
  g.now = start + BOARD_DOUT_READ_NS;
  ++g.polls;
  if (data) g.wires->sample_spread(0, pondus::sim::DATA_SAMPLE_STALL_NS_MAX);
  const uint8 level = t < g.dout_valid_until ? g.dout_level : pondus::sim::dout_read_slow(t);
  if (data) g.now = start + (level != 0 ? BOARD_DATA_READ_ONE_NS : BOARD_DATA_READ_ZERO_NS);
  return level;
}

void CyDelay(uint32 milliseconds) {
  pondus::sim::settle_log();
  pondus::sim::check_time();
  pondus::sim::advance_to(g.now + static_cast<uint64_t>(milliseconds) * pondus::sim::NS_PER_MS);
}
