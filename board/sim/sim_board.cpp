#include "board/sim/sim_board.h"

#include <algorithm>
#include <unordered_map>

#include "board/sim/device_costs.h"
#include "board/sim/service_calls.h"
#include "model/uart_tx.h"

uint8 UART_initVar;

namespace pondus::sim {
namespace {

namespace costs = device_costs;

static_assert(costs::CPU_HZ == 48'000'000, "the host board's clock is the design's 48 MHz");
static_assert(CYCLES_PER_MS * 1000 == costs::CPU_HZ);

constexpr uint64_t PS_PER_NS = 1000;
constexpr int TEXT_COUNT = static_cast<int>(std::size(costs::TEXTS));

// A call packed for the lookup of the stretch before it.
uint64_t pack(const Call& c) {
  return static_cast<uint64_t>(c.service) | uint64_t{c.level} << 3 | uint64_t{c.pulse} << 4 |
         uint64_t{c.data} << 12 | uint64_t{c.spoke} << 13 |
         uint64_t{static_cast<uint8_t>(c.text)} << 14 | uint64_t{c.reads} << 22;
}
uint64_t pack(const Call& from, const Call& to) {
  return pack(from) << 32 | pack(to);
}
Call any_reads(Call c) {
  c.reads = READS_ANY;
  return c;
}

const std::unordered_map<uint64_t, uint32_t>& gap_table() {
  static const std::unordered_map<uint64_t, uint32_t> table = [] {
    std::unordered_map<uint64_t, uint32_t> t;
    for (const costs::Gap& g : costs::GAPS)
      t.emplace(pack(g.from, g.to), g.cycles);
    return t;
  }();
  return table;
}

void sent(char c, uint64_t start_ps, uint64_t end_ps);

struct Board {
  // --- hot: touched by every DOUT_Read ---
  uint64_t cycle = 0;
  // The cached DOUT level holds for samples before this cycle (the first whose time is past it).
  uint64_t dout_valid_cycle = 0;
  uint64_t polls = 0;
  uint8 dout_level = 1;
  uint64_t last_key = 0;  // the last stretch looked up, and what it costs
  uint32_t last_gap = 0;
  // The last service was a ready poll that read 1 and nothing else came since: the next
  // DOUT_Read is the same call again, `poll_step` cycles of firmware after it.
  bool hot_poll = false;
  uint32_t poll_step = 0;

  // --- everything else ---
  bool sck_high = false;
  bool recording = false;
  bool polls_back_to_back = false;  // the last service was a DOUT_Read
  Wires* wires = nullptr;
  ConsoleSink* sink = nullptr;
  RunLimits limits;
  Counters counters;
  std::vector<PinEvent> log;
  // Polls already counted into the log. Polls served from the cached level are added to the
  // last DOUT entry in bulk when the log is next touched: while the pin log records, every other
  // board service settles it first and drops the cache, so those polls were back to back.
  uint64_t logged_polls = 0;
  CallTracker tracker{costs::TEXTS, TEXT_COUNT};
  Call last;  // the last call, with its result

  // The transmit side: FIFO and shift register (model/uart_tx.h), handing each character to the
  // sink as it leaves the line.
  model::UartTx line{sent};
  bool stop_requested = false;  // by the console hook: end after the string under way
};

Board g;

[[noreturn]] void end_run(EndReason reason) {
  throw RunEnd{reason};
}

// A cycle's time as the emulator counts it: picoseconds since the anchor, 10^12 / CPU_HZ a
// cycle (62,500 / 3 at 48 MHz, exact in 64 bits for 70 days of cycles), rounded down, then
// whole nanoseconds rounded down.
inline uint64_t ns_at(uint64_t cycle) {
  if (cycle <= costs::CLOCK_ANCHOR_CYCLE) return costs::CLOCK_ANCHOR_PS / 1000;
  return (costs::CLOCK_ANCHOR_PS + (cycle - costs::CLOCK_ANCHOR_CYCLE) * 62'500 / 3) / 1000;
}

// The first cycle whose time is `ns` or later.
uint64_t cycle_at(uint64_t ns) {
  if (ns >= UINT64_MAX / 1000) return UINT64_MAX;  // never
  const uint64_t ps = ns * 1000;
  if (ps <= costs::CLOCK_ANCHOR_PS) return costs::CLOCK_ANCHOR_CYCLE;
  const unsigned __int128 d =
      static_cast<unsigned __int128>(ps - costs::CLOCK_ANCHOR_PS) * costs::CPU_HZ;
  constexpr uint64_t PER = 1'000'000'000'000ULL;
  return costs::CLOCK_ANCHOR_CYCLE + static_cast<uint64_t>((d + PER - 1) / PER);
}

// Virtual time reached the limit: the run ends at it, unless the limit is moved on.
void limit_reached() {
  const uint64_t next = g.limits.on_limit ? g.limits.on_limit(g.limits.end_ns) : g.limits.end_ns;
  if (next <= g.limits.end_ns) {
    g.cycle = std::max(g.cycle, cycle_at(g.limits.end_ns));
    end_run(EndReason::TimeUp);
  }
  g.limits.end_ns = next;
}

void check_time() {
  while (ns_at(g.cycle) >= g.limits.end_ns)
    limit_reached();
}

void sent(char c, uint64_t start_ps, uint64_t) {
  g.sink->put(c, start_ps / PS_PER_NS);
  ++g.counters.bytes;
}

// Hands the sink the characters that have left the line by `t_ns` (the FIFO's head taking the
// shift register each time).
void drain(uint64_t t_ns) {
  g.line.advance(t_ns * PS_PER_NS);
}

// When the next character leaves the line (UINT64_MAX: none on it).
uint64_t next_delivery() {
  const uint64_t end = g.line.next_end_ps();
  return end == UINT64_MAX ? UINT64_MAX : (end + PS_PER_NS - 1) / PS_PER_NS;
}

// Moves the clock to cycle `c` (not beyond the time limit), draining the console on the way.
void advance_to(uint64_t c) {
  while (ns_at(c) >= g.limits.end_ns) {
    g.cycle = std::max(g.cycle, cycle_at(g.limits.end_ns));
    drain(g.limits.end_ns);
    limit_reached();
  }
  g.cycle = c;
  drain(ns_at(c));
}

// The firmware since the last call returned, as the device spends it, up to `to`'s entry.
void charge(const Call& to) {
  const uint64_t key = pack(g.last, to);
  if (key != g.last_key) {
    const auto& table = gap_table();
    auto it = table.find(key);
    if (it == table.end()) it = table.find(pack(any_reads(g.last), any_reads(to)));
    g.last_key = key;
    g.last_gap = it == table.end() ? 0 : it->second;
    if (it == table.end()) ++g.counters.uncosted;
  }
  g.cycle += g.last_gap;
}

void settle_log() {
  g.polls_back_to_back = false;
  g.hot_poll = false;
  if (!g.recording) return;
  if (!g.log.empty() && g.log.back().kind == PinEvent::Kind::DoutSamples) {
    g.log.back().count += g.polls - g.logged_polls;
  }
  g.logged_polls = g.polls;
  g.dout_valid_cycle = 0;
}

// Logs the poll under way (already counted in g.polls) after the cached ones before it.
void log_dout(uint64_t t, uint8 level, bool back_to_back) {
  if (!g.log.empty() && g.log.back().kind == PinEvent::Kind::DoutSamples) {
    g.log.back().count += g.polls - 1 - g.logged_polls;
  }
  g.logged_polls = g.polls;
  if (!g.log.empty() && back_to_back) {
    PinEvent& e = g.log.back();
    if (e.kind == PinEvent::Kind::DoutSamples && e.level == level) {
      ++e.count;
      return;
    }
  }
  g.log.push_back(PinEvent{t, PinEvent::Kind::DoutSamples, level, 1});
}

// The DOUT sample when the cached level may be stale: asks the wires, ends the run when the
// input is used up while the firmware waits for a conversion, and caches the level for as long as
// nothing can change it (the wires' steady time, the next console delivery, the time limit).
uint8 dout_read_slow(uint64_t t, bool back_to_back) {
  while (t >= g.limits.end_ns)
    limit_reached();
  drain(t);
  const model::Level level = g.wires->dout(t);
  const uint8 value = level == model::Level::Low ? 0 : 1;
  if (model::waits_past_input(*g.wires, g.sck_high, level, t)) {
    end_run(EndReason::InputUsedUp);
  }
  g.dout_level = value;
  if (g.recording) log_dout(t, value, back_to_back);
  g.dout_valid_cycle =
      cycle_at(std::min({g.wires->dout_steady_until(t), next_delivery(), g.limits.end_ns}));
  return value;
}

// One character of UART_UartPutString, its status load at cycle `poll`: waits while the FIFO is
// full, polling as the device polls, and writes it. Returns the write's cycle.
uint64_t queue_char(char8 c, uint64_t poll) {
  advance_to(poll);
  if (g.line.full(ns_at(poll) * PS_PER_NS)) {
    ++g.counters.console_waits;
    // The FIFO's head moves into the shift register when the character there ends: the first
    // poll of the loop at or after that instant sees room.
    const uint64_t frees = cycle_at(next_delivery());
    const uint64_t period = costs::UART_PUT_POLL_PERIOD;
    uint64_t seen = poll + (frees - poll + period - 1) / period * period;
    while (g.line.full(ns_at(seen) * PS_PER_NS))
      seen += period;
    poll = seen;
    advance_to(poll);
  }
  const uint64_t write = poll + costs::UART_PUT_POLL_TO_WRITE;
  advance_to(write);
  g.line.write(c, ns_at(write) * PS_PER_NS);
  // A character that leaves the line later may end the cached DOUT level's validity window
  // early.
  g.dout_valid_cycle = std::min(g.dout_valid_cycle, cycle_at(next_delivery()));
  if (g.limits.on_console && g.limits.on_console(c)) g.stop_requested = true;
  return write;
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

uint64_t cycle_ns(uint64_t cycle) {
  return ns_at(cycle);
}

void reset(Wires& wires, ConsoleSink& sink, const RunLimits& limits) {
  g.cycle = costs::MAIN_CYCLE;
  g.dout_valid_cycle = 0;
  g.polls = 0;
  g.dout_level = 1;
  g.last_key = ~uint64_t{0};
  g.last_gap = 0;
  g.hot_poll = false;
  g.poll_step = 0;
  g.sck_high = false;
  g.recording = false;
  g.polls_back_to_back = false;
  g.wires = &wires;
  wires.pin_drives(DESIGN_PIN_DRIVES, 0);
  g.sink = &sink;
  g.limits = limits;
  g.counters = Counters{};
  g.log.clear();
  g.logged_polls = 0;
  g.tracker.reset();
  g.last = g.tracker.main();
  g.line.clear();
  g.line.set_frame_ps(UART_CHAR_PS);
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
  g.dout_valid_cycle = 0;
}

const std::vector<PinEvent>& pin_log() {
  if (g.recording && !g.log.empty() && g.log.back().kind == PinEvent::Kind::DoutSamples) {
    g.log.back().count += g.polls - g.logged_polls;
    g.logged_polls = g.polls;
  }
  return g.log;
}

uint64_t now_ns() {
  return ns_at(g.cycle);
}

uint64_t now_cycle() {
  return g.cycle;
}

const Counters& counters() {
  g.counters.polls = g.polls;
  return g.counters;
}

bool pd_sck_high() {
  return g.sck_high;
}

ConsoleStatus console_status() {
  drain(now_ns());
  const model::UartTx::Status s = g.line.status(now_ns() * PS_PER_NS);
  return ConsoleStatus{s.fifo_used, s.shifting};
}

}  // namespace pondus::sim

using pondus::sim::g;
namespace costs = pondus::sim::device_costs;

void UART_Start(void) {
  pondus::sim::settle_log();
  pondus::sim::charge(g.tracker.uart_start());
  pondus::sim::check_time();
  ++g.counters.uart_starts;
  if (UART_initVar == 0) {
    // 9600 baud, 8N1, 8-entry FIFO before the shift register: the figures the console model
    // runs on.
    ++g.counters.uart_configures;
    UART_initVar = 1;
  }
  g.cycle += costs::UART_START_RETURN;
  g.last = g.tracker.uart_start();
}

void UART_UartPutString(const char8 string[]) {
  pondus::sim::settle_log();
  const pondus::sim::Call call = g.tracker.uart_put(string);
  pondus::sim::charge(call);
  pondus::sim::check_time();
  g.last = call;
  const uint64_t entry = g.cycle;
  if (UART_initVar == 0) {
    // The block is neither configured nor enabled: nothing reaches the line.
    for (const char8* p = string; *p != '\0'; ++p)
      ++g.counters.dropped_chars;
    g.cycle = entry + costs::UART_PUT_FIRST_POLL;
    return;
  }
  if (*string == '\0') {
    g.cycle = entry + costs::UART_PUT_FIRST_POLL;
    return;
  }
  uint64_t poll = entry + costs::UART_PUT_FIRST_POLL;
  uint64_t write = poll;
  for (const char8* p = string; *p != '\0'; ++p) {
    write = pondus::sim::queue_char(*p, poll);
    poll = write + costs::UART_PUT_WRITE_TO_POLL;
  }
  pondus::sim::advance_to(write + costs::UART_PUT_WRITE_TO_RETURN);
  if (g.stop_requested) pondus::sim::end_run(pondus::sim::EndReason::Stopped);
}

void PD_SCK_Write(uint8 value) {
  pondus::sim::settle_log();
  const pondus::sim::Call call = g.tracker.pd_sck_write(value);
  pondus::sim::charge(call);
  pondus::sim::check_time();
  g.last = call;
  const bool high = (value & 1U) != 0;
  const uint64_t entry = g.cycle;
  const uint64_t store = entry + (high ? costs::PD_SCK_WRITE_1_STORE : costs::PD_SCK_WRITE_0_STORE);
  if (high != g.sck_high) {
    const uint64_t t = pondus::sim::ns_at(store);
    g.sck_high = high;
    ++g.counters.edges;
    g.wires->pd_sck(high, t);
    g.dout_valid_cycle = 0;
    if (g.recording) {
      g.log.push_back(pondus::sim::PinEvent{
          t, high ? pondus::sim::PinEvent::Kind::SckRise : pondus::sim::PinEvent::Kind::SckFall,
          static_cast<uint8_t>(high ? 1 : 0), 1});
    }
  }
  g.cycle = entry + (high ? costs::PD_SCK_WRITE_1_RETURN : costs::PD_SCK_WRITE_0_RETURN);
}

uint8 DOUT_Read(void) {
  if (g.hot_poll) {
    // The ready wait's loop, poll after poll: the same call, the same stretch before it.
    g.cycle += g.poll_step;
    const uint64_t load = g.cycle + costs::DOUT_READ_LOAD;
    ++g.polls;
    const uint8 level = load < g.dout_valid_cycle
                            ? g.dout_level
                            : pondus::sim::dout_read_slow(pondus::sim::ns_at(load), true);
    g.cycle += costs::DOUT_READ_RETURN;
    if (level == 0) {
      g.hot_poll = false;
      g.last = g.tracker.dout_result(g.tracker.dout_read(), level);
    }
    return level;
  }
  const bool back_to_back = g.polls_back_to_back;
  pondus::sim::Call call = g.tracker.dout_read();
  pondus::sim::charge(call);
  const uint64_t entry = g.cycle;
  const uint64_t t = pondus::sim::ns_at(entry + costs::DOUT_READ_LOAD);
  ++g.polls;
  if (call.data) {
    const uint64_t later =
        pondus::sim::ns_at(entry + costs::DOUT_READ_LOAD + costs::DATA_SAMPLE_STALL_CYCLES_MAX) - t;
    g.wires->sample_spread(0, later);
  }
  const uint8 level = entry + costs::DOUT_READ_LOAD < g.dout_valid_cycle
                          ? g.dout_level
                          : pondus::sim::dout_read_slow(t, back_to_back);
  g.cycle = entry + costs::DOUT_READ_RETURN;
  g.last = g.tracker.dout_result(call, level);
  g.polls_back_to_back = true;
  if (!call.data && level != 0) {
    // The next poll of this wait: the stretch before it, looked up once for the whole wait.
    const uint64_t before = g.cycle;
    pondus::sim::charge(g.tracker.dout_read());
    g.poll_step = static_cast<uint32_t>(g.cycle - before);
    g.cycle = before;
    g.hot_poll = true;
  }
  return level;
}

void CyDelay(uint32 milliseconds) {
  pondus::sim::settle_log();
  const pondus::sim::Call call = g.tracker.cy_delay();
  pondus::sim::charge(call);
  pondus::sim::check_time();
  g.last = call;
  pondus::sim::advance_to(g.cycle +
                          static_cast<uint64_t>(milliseconds) * pondus::sim::CYCLES_PER_MS +
                          costs::CY_DELAY_CALL);
}
