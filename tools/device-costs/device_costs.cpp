// pondus_device_costs: what the device image spends on each board service and on the firmware
// between two of them, measured from the image's run on the emulator, as the host board charges
// it (board/sim/device_costs.h).
//
//   pondus_device_costs [--image ELF] --write FILE   writes the table
//   pondus_device_costs [--image ELF] --check FILE   exit 0 when FILE is the table the image gives
// (the image: by default the device build's, build/device/pondus.elf)
//
// It runs the image on a few scenarios (start-up, tare and weighing at both rates, a chip that
// never answers, one unplugged long enough for the notice and plugged back) with the emulator's
// observer on the board services: their entries and returns, the peripheral accesses, the busy
// waits fast-forwarded. A figure comes from two events with no fast-forward between them. Every
// figure must be the same each time it is seen, or the measurement fails, but for the stretches
// between two board-service calls whose code depends on the data (the formatting of a number):
// those carry their median, least and most.
#include <stdio.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "board/sim/service_calls.h"
#include "emu/elf_image.h"
#include "emu/machine.h"
#include "emu/soc_map.h"
#include "model/hx711_chip.h"
#include "model/wires.h"
#include "tools/run/scenario.h"

namespace {

using namespace pondus;
using sim::Call;
using sim::Service;

// The scenarios measured: between them every stretch the firmware runs through.
const std::vector<std::vector<std::string>> SCENARIOS = {
    {"--seconds", "3"},
    {"--rate", "80", "--noise", "2000", "--seconds", "2.5"},
    {"--weight", "0@0s,0@1s,-3@1.5s,12@2.5s", "--rate", "80", "--seconds", "3", "--seed", "5"},
    {"--absent", "--seconds", "1.3"},
    {"--disconnect-at", "0.9", "--reconnect-at", "2.2", "--seconds", "3"},
};

// main and the board services, by their symbols in the image (C++ linkage), in Service order.
const std::vector<std::string> SERVICE_SYMBOLS = {
    "main",          "_Z10UART_Startv",           "_Z12PD_SCK_Writeh",
    "_Z9DOUT_Readv", "_Z18UART_UartPutStringPKc", "_Z7CyDelaym"};

constexpr uint32_t DOUT_PS =
    emu::map::GPIO_BASE + 2 * emu::map::GPIO_PORT_STRIDE + emu::map::GPIO_PRT_PS;
constexpr uint32_t SCB0_TX_FIFO_STATUS = emu::map::SCB0_BASE + emu::map::SCB_TX_FIFO_STATUS;
constexpr uint32_t SCB0_TX_FIFO_WR = emu::map::SCB0_BASE + emu::map::SCB_TX_FIFO_WR;
constexpr uint32_t PORT2_DR_SET =
    emu::map::GPIO_BASE + 2 * emu::map::GPIO_PORT_STRIDE + emu::map::GPIO_PRT_DR_SET;
constexpr uint32_t PORT2_DR_CLR =
    emu::map::GPIO_BASE + 2 * emu::map::GPIO_PORT_STRIDE + emu::map::GPIO_PRT_DR_CLR;

struct Event {
  enum Kind { Entry, Return, Load, Store, Skip } kind;
  uint64_t cycle;
  uint32_t a = 0;  // Entry/Return: the service; Load/Store: the address
  uint32_t v = 0;  // Entry: r0; Return: r0; Load/Store: the value
};

class Recorder final : public emu::MachineObserver {
 public:
  void entered(size_t f, uint64_t c, uint32_t r0) override {
    events.push_back({Event::Entry, c, static_cast<uint32_t>(f), r0});
  }
  void returned(size_t f, uint64_t c, uint32_t r0) override {
    events.push_back({Event::Return, c, static_cast<uint32_t>(f), r0});
  }
  void accessed(uint32_t address, bool write, uint32_t value, uint64_t c) override {
    if (address == DOUT_PS || address == SCB0_TX_FIFO_STATUS || address == SCB0_TX_FIFO_WR ||
        address == PORT2_DR_SET || address == PORT2_DR_CLR) {
      events.push_back({write ? Event::Store : Event::Load, c, address, value});
    }
  }
  void skipped(uint64_t) override { events.push_back({Event::Skip, 0}); }
  std::vector<Event> events;
};

// The chip on ideal wires, noting what the emulator tells the lines of each data sample's flash
// stalls.
class StallWires final : public model::Wires {
 public:
  explicit StallWires(model::Wires& far) : far_(far) {}
  void pd_sck(bool high, uint64_t t) override { far_.pd_sck(high, t); }
  model::Level dout(uint64_t t) override { return far_.dout(t); }
  uint64_t dout_steady_until(uint64_t t) override { return far_.dout_steady_until(t); }
  bool exhausted(uint64_t t) override { return far_.exhausted(t); }
  void sample_spread(uint64_t, uint64_t later_ns) override {
    later_most_ns = std::max(later_most_ns, later_ns);
  }
  uint64_t later_most_ns = 0;

 private:
  model::Wires& far_;
};

// Values of one figure as measured.
class Figure {
 public:
  void add(uint64_t v) { values_.push_back(v); }
  bool seen() const { return !values_.empty(); }
  bool fixed() const {
    return seen() && std::all_of(values_.begin(), values_.end(),
                                 [&](uint64_t v) { return v == values_.front(); });
  }
  uint64_t median() const {
    std::vector<uint64_t> v = values_;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
  }
  uint64_t least() const { return *std::min_element(values_.begin(), values_.end()); }
  uint64_t most() const { return *std::max_element(values_.begin(), values_.end()); }
  size_t count() const { return values_.size(); }

 private:
  std::vector<uint64_t> values_;
};

struct CallEvents {
  Call call;
  uint64_t entry = 0, ret = 0;
  bool skip_before = false;   // a fast-forward since the previous call returned
  std::vector<Event> inside;  // loads, stores and fast-forwards between entry and return
  std::string text;           // UartPut: the characters written
};

struct Measurement {
  std::string error;
  uint64_t main_cycle = 0, anchor_cycle = 0, anchor_ps = 0;
  uint32_t hz = 0;
  uint64_t stall_cycles_most = 0;
  std::map<std::string, Figure> named;
  // Gaps by their two calls, in the order first seen.
  std::vector<std::pair<std::pair<Call, Call>, Figure>> gaps;
  std::vector<std::string> texts;

  Figure& gap(const Call& from, const Call& to) {
    for (auto& [k, f] : gaps) {
      if (k.first == from && k.second == to) return f;
    }
    gaps.push_back({{from, to}, Figure{}});
    return gaps.back().second;
  }
};

// The fixed strings the image sends: every console text that is not a number, in the order first
// written.
void collect_texts(const std::vector<CallEvents>& calls, std::vector<std::string>& texts) {
  const std::string_view none[1] = {};
  sim::CallTracker plain(none, 0);
  for (const CallEvents& c : calls) {
    if (c.call.service != Service::UartPut) continue;
    if (plain.classify(c.text) == sim::TEXT_NUMBER) continue;
    if (std::find(texts.begin(), texts.end(), c.text) == texts.end()) texts.push_back(c.text);
  }
}

std::vector<CallEvents> calls_of(const std::vector<Event>& events) {
  std::vector<CallEvents> calls;
  bool skip = false;
  CallEvents* open = nullptr;
  for (const Event& e : events) {
    switch (e.kind) {
      case Event::Entry:
        calls.push_back(CallEvents{});
        open = &calls.back();
        open->call.service = static_cast<Service>(e.a);
        open->entry = e.cycle;
        open->skip_before = skip;
        open->call.level = static_cast<uint8_t>(e.v);  // the argument, until classified
        skip = false;
        if (open->call.service == Service::Main) {
          open->ret = e.cycle;
          open = nullptr;
        }
        break;
      case Event::Return:
        if (open != nullptr) {
          open->ret = e.cycle;
          if (open->call.service == Service::DoutRead) open->call.level = static_cast<uint8_t>(e.v);
        }
        open = nullptr;
        break;
      case Event::Skip:
        if (open != nullptr) {
          open->inside.push_back(e);
        } else {
          skip = true;
        }
        break;
      case Event::Load:
      case Event::Store:
        if (open != nullptr) {
          open->inside.push_back(e);
          if (e.kind == Event::Store && e.a == SCB0_TX_FIFO_WR) {
            open->text.push_back(static_cast<char>(e.v & 0xFF));
          }
        }
        break;
    }
  }
  if (!calls.empty() && open == &calls.back()) calls.pop_back();  // cut off by the run's end
  return calls;
}

// Classifies the calls as the host board does and adds their figures.
void measure_calls(std::vector<CallEvents>& calls, Measurement& m) {
  std::vector<std::string_view> views(m.texts.begin(), m.texts.end());
  sim::CallTracker tracker(views.data(), static_cast<int>(views.size()));
  tracker.reset();
  for (CallEvents& c : calls) {
    const uint8_t arg = c.call.level;
    switch (c.call.service) {
      case Service::Main:
        c.call = tracker.main();
        break;
      case Service::UartStart:
        c.call = tracker.uart_start();
        break;
      case Service::PdSckWrite:
        c.call = tracker.pd_sck_write(arg);
        break;
      case Service::DoutRead:
        c.call = tracker.dout_result(tracker.dout_read(), arg);
        break;
      case Service::UartPut:
        c.call = tracker.uart_put(c.text);
        break;
      case Service::CyDelay:
        c.call = tracker.cy_delay();
        m.named["CyDelay(" + std::to_string(arg) + ") cycles"].add(c.ret - c.entry);
        break;
    }
  }
  for (size_t i = 0; i < calls.size(); ++i) {
    const CallEvents& c = calls[i];
    if (i > 0 && !c.skip_before) {
      Call to = c.call;
      if (to.service == Service::DoutRead) to.level = 0;  // not known at the call
      m.gap(calls[i - 1].call, to).add(c.entry - calls[i - 1].ret);
    }
    // Within the call: each figure between two events with no fast-forward between them.
    uint64_t at = c.entry;
    bool clean = true;
    constexpr uint64_t NONE = UINT64_MAX;
    uint64_t last_poll = NONE, last_write = NONE;
    for (const Event& e : c.inside) {
      if (e.kind == Event::Skip) {
        clean = false;
        last_poll = last_write = NONE;
        continue;
      }
      switch (c.call.service) {
        case Service::PdSckWrite:
          if (clean) {
            m.named["PD_SCK_Write(" + std::to_string(c.call.level) + ") store"].add(e.cycle - at);
          }
          break;
        case Service::DoutRead:
          if (clean && e.a == DOUT_PS) m.named["DOUT_Read load"].add(e.cycle - at);
          break;
        case Service::UartPut:
          if (e.a == SCB0_TX_FIFO_STATUS) {
            if (last_poll == NONE && last_write == NONE && clean) {
              m.named["UART put first poll"].add(e.cycle - at);
            }
            if (last_write != NONE) m.named["UART put write to poll"].add(e.cycle - last_write);
            if (last_poll != NONE) m.named["UART put poll period"].add(e.cycle - last_poll);
            last_poll = e.cycle;
            last_write = NONE;
          } else if (e.a == SCB0_TX_FIFO_WR && last_poll != NONE) {
            m.named["UART put poll to write"].add(e.cycle - last_poll);
            last_write = e.cycle;
            last_poll = NONE;
          }
          break;
        default:
          break;
      }
    }
    if (c.call.service == Service::Main) continue;
    const bool whole = std::none_of(c.inside.begin(), c.inside.end(),
                                    [](const Event& e) { return e.kind == Event::Skip; });
    switch (c.call.service) {
      case Service::UartStart:
        m.named["UART_Start return"].add(c.ret - c.entry);
        break;
      case Service::PdSckWrite:
        if (whole)
          m.named["PD_SCK_Write(" + std::to_string(c.call.level) + ") return"].add(c.ret - c.entry);
        break;
      case Service::DoutRead:
        if (whole) m.named["DOUT_Read return"].add(c.ret - c.entry);
        break;
      case Service::UartPut:
        if (last_write != NONE) m.named["UART put write to return"].add(c.ret - last_write);
        break;
      default:
        break;
    }
  }
}

std::string run_scenario(const emu::ElfImage& image, const std::vector<std::string>& args,
                         Measurement& m, std::vector<std::vector<CallEvents>>& runs) {
  std::vector<const char*> argv = {"pondus_device_costs"};
  for (const std::string& a : args)
    argv.push_back(a.c_str());
  tools::Scenario scenario;
  const tools::ParseResult parsed =
      tools::parse_scenario(static_cast<int>(argv.size()), argv.data(), scenario, {});
  if (!parsed.ok) return parsed.error;
  std::unique_ptr<model::Hx711> chip = tools::make_chip(scenario);
  model::ChipWires chip_wires(*chip);
  StallWires wires(chip_wires);
  Recorder recorder;
  emu::MachineOptions options;
  options.observer = &recorder;
  options.observed = SERVICE_SYMBOLS;
  options.end_ns = static_cast<uint64_t>(*scenario.end_seconds() * 1e9);
  emu::Machine machine(
      image, &wires, [](char) {}, options);
  const emu::RunResult r = machine.run();
  if (r.end == emu::RunResult::End::Error) return "the run failed: " + r.error;
  const emu::VirtualClock& clock = machine.soc().clock();
  m.anchor_cycle = clock.anchor_cycle();
  m.anchor_ps = clock.anchor_ps();
  m.hz = clock.hz();
  const uint64_t cycle_ps = 1'000'000'000'000ULL / m.hz;
  m.stall_cycles_most =
      std::max(m.stall_cycles_most, (wires.later_most_ns * 1000 + cycle_ps / 2) / cycle_ps);
  runs.push_back(calls_of(recorder.events));
  if (runs.back().empty() || runs.back().front().call.service != Service::Main) {
    return "the run never reached main";
  }
  m.main_cycle = runs.back().front().entry;
  return "";
}

std::string name_of(Service s) {
  switch (s) {
    case Service::Main:
      return "Service::Main";
    case Service::UartStart:
      return "Service::UartStart";
    case Service::PdSckWrite:
      return "Service::PdSckWrite";
    case Service::DoutRead:
      return "Service::DoutRead";
    case Service::UartPut:
      return "Service::UartPut";
    case Service::CyDelay:
      return "Service::CyDelay";
  }
  return "?";
}

std::string escaped(const std::string& s) {
  std::string out;
  for (char c : s) {
    if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else {
      out += c;
    }
  }
  return out;
}

std::string call_text(const Call& c, const std::vector<std::string>& texts) {
  std::string s;
  switch (c.service) {
    case Service::Main:
      s = "main";
      break;
    case Service::UartStart:
      s = "UART_Start";
      break;
    case Service::PdSckWrite:
      s = "PD_SCK_Write(" + std::to_string(c.level) + ")" +
          (c.pulse == 0 ? " unchanged" : " pulse " + std::to_string(c.pulse));
      break;
    case Service::DoutRead:
      s = std::string("DOUT_Read ") + (c.data ? "data" : c.spoke ? "poll past the notice" : "poll");
      if (c.level != 0) s += " read 1";
      break;
    case Service::UartPut:
      s = c.text == sim::TEXT_NUMBER ? "put a number"
          : c.text == sim::TEXT_OTHER
              ? "put other text"
              : "put \"" + escaped(texts[static_cast<size_t>(c.text)]) + "\"";
      break;
    case Service::CyDelay:
      s = "CyDelay";
      break;
  }
  return s;
}

std::string call_init(const Call& c) {
  std::ostringstream o;
  o << "{" << name_of(c.service) << ", " << int{c.level} << ", " << int{c.pulse} << ", "
    << (c.data ? "true" : "false") << ", " << (c.spoke ? "true" : "false") << ", " << int{c.text}
    << ", " << (c.reads == sim::READS_ANY ? "READS_ANY" : std::to_string(c.reads)) << "}";
  return o.str();
}

struct Row {
  Call from, to;
  uint64_t cycles, least, most, seen;
  bool fixed;
};

Call without_reads(Call c) {
  c.reads = sim::READS_ANY;
  return c;
}

// The table's rows: a stretch that costs the same whatever the count of reads begun is one row
// for every count.
std::vector<Row> rows_of(const Measurement& m) {
  std::vector<Row> rows;
  std::vector<bool> done(m.gaps.size(), false);
  for (size_t i = 0; i < m.gaps.size(); ++i) {
    if (done[i]) continue;
    const Call from = without_reads(m.gaps[i].first.first),
               to = without_reads(m.gaps[i].first.second);
    std::vector<size_t> same;
    for (size_t j = i; j < m.gaps.size(); ++j) {
      if (without_reads(m.gaps[j].first.first) == from &&
          without_reads(m.gaps[j].first.second) == to) {
        same.push_back(j);
      }
    }
    const Figure& f = m.gaps[i].second;
    const bool alike = std::all_of(same.begin(), same.end(), [&](size_t j) {
      const Figure& g = m.gaps[j].second;
      return g.median() == f.median() && g.least() == f.least() && g.most() == f.most();
    });
    for (size_t j : same) {
      const Figure& g = m.gaps[j].second;
      if (alike && j != i) {
        rows.back().seen += g.count();
        done[j] = true;
        continue;
      }
      if (!alike || j == i) {
        if (!alike && done[j]) continue;
        rows.push_back(Row{alike ? from : m.gaps[j].first.first,
                           alike ? to : m.gaps[j].first.second, g.median(), g.least(), g.most(),
                           g.count(), g.fixed()});
        done[j] = true;
      }
    }
  }
  return rows;
}

// The header the host board includes.
std::string table(const Measurement& m) {
  auto fixed = [&](const std::string& name) { return m.named.at(name).median(); };
  std::ostringstream o;
  o << "// What the device image spends on each board service and on the firmware between two of\n"
       "// them, in CPU cycles: generated by pondus_device_costs from the image's run on the "
       "emulator\n"
       "// (tools/device-costs). Do not edit: after a change of the firmware or the compiler, "
       "build the\n"
       "// device image and run `build/host-release/tools/device-costs/pondus_device_costs "
       "--write\n"
       "// board/sim/device_costs.h`; the test sim.device_costs_are_the_images checks it.\n"
       "#ifndef PONDUS_BOARD_SIM_DEVICE_COSTS_H\n#define PONDUS_BOARD_SIM_DEVICE_COSTS_H\n\n"
       "#include <cstdint>\n#include <string_view>\n\n#include \"board/sim/service_calls.h\"\n\n"
       "namespace pondus::sim::device_costs {\n\n";
  o << "// The clock main runs at, and the time it took over: a cycle's time is the anchor's time "
       "plus\n"
       "// the cycles since, at this frequency.\n";
  o << "inline constexpr uint32_t CPU_HZ = " << m.hz << ";\n";
  o << "inline constexpr uint64_t CLOCK_ANCHOR_CYCLE = " << m.anchor_cycle << ";\n";
  o << "inline constexpr uint64_t CLOCK_ANCHOR_PS = " << m.anchor_ps << ";\n";
  o << "// The cycle at which main begins (the start-up before it is the image's own).\n";
  o << "inline constexpr uint64_t MAIN_CYCLE = " << m.main_cycle << ";\n\n";
  o << "// Inside the services, from the call's first instruction.\n";
  o << "inline constexpr uint32_t UART_START_RETURN = " << fixed("UART_Start return") << ";\n";
  for (int level : {0, 1}) {
    const std::string l = std::to_string(level);
    o << "inline constexpr uint32_t PD_SCK_WRITE_" << l
      << "_STORE = " << fixed("PD_SCK_Write(" + l + ") store")
      << ";  // the store to DR_SET / DR_CLR\n";
    o << "inline constexpr uint32_t PD_SCK_WRITE_" << l
      << "_RETURN = " << fixed("PD_SCK_Write(" + l + ") return") << ";\n";
  }
  o << "inline constexpr uint32_t DOUT_READ_LOAD = " << fixed("DOUT_Read load")
    << ";  // the load of PS\n";
  o << "inline constexpr uint32_t DOUT_READ_RETURN = " << fixed("DOUT_Read return") << ";\n";
  o << "// UART_UartPutString, character by character: it loads TX_FIFO_STATUS (the first time "
       "this\n"
       "// long after the call), loads it again every POLL_PERIOD while the FIFO is full, writes "
       "the\n"
       "// character POLL_TO_WRITE after the load that found room, loads the status for the next "
       "one\n"
       "// WRITE_TO_POLL after the write, and returns WRITE_TO_RETURN after the last write.\n";
  o << "inline constexpr uint32_t UART_PUT_FIRST_POLL = " << fixed("UART put first poll") << ";\n";
  o << "inline constexpr uint32_t UART_PUT_POLL_PERIOD = " << fixed("UART put poll period")
    << ";\n";
  o << "inline constexpr uint32_t UART_PUT_POLL_TO_WRITE = " << fixed("UART put poll to write")
    << ";\n";
  o << "inline constexpr uint32_t UART_PUT_WRITE_TO_POLL = " << fixed("UART put write to poll")
    << ";\n";
  o << "inline constexpr uint32_t UART_PUT_WRITE_TO_RETURN = " << fixed("UART put write to return")
    << ";\n";
  o << "// CyDelay(ms) takes ms x the milliseconds' cycles of the board contract and this.\n";
  o << "inline constexpr uint32_t CY_DELAY_CALL = "
    << fixed("CyDelay(100) cycles") - 100 * (m.hz / 1000) << ";\n";
  o << "// The most the data sample in a data pulse may come later than the table has it: the "
       "jumps\n"
       "// into flash between the rising store and the load, each stalled by the flash wait states "
       "the\n"
       "// image sets.\n";
  o << "inline constexpr uint32_t DATA_SAMPLE_STALL_CYCLES_MAX = " << m.stall_cycles_most
    << ";\n\n";
  o << "// The fixed strings the image sends (UartPut's text indices).\n";
  o << "inline constexpr std::string_view TEXTS[] = {\n";
  for (const std::string& t : m.texts)
    o << "    \"" << escaped(t) << "\",\n";
  o << "};\n\n";
  o << "// The firmware between two calls, from the first's return to the second's entry: `cycles` "
       "as\n"
       "// charged (the median where the path depends on the data), the least and the most seen, "
       "and\n"
       "// how many times it was seen.\n";
  o << "struct Gap {\n  Call from, to;\n  uint32_t cycles, least, most, seen;\n};\n\n";
  o << "// clang-format off\n";
  o << "inline constexpr Gap GAPS[] = {\n";
  for (const Row& r : rows_of(m)) {
    o << "    // " << call_text(r.from, m.texts) << " > " << call_text(r.to, m.texts)
      << (r.to.reads == sim::READS_ANY ? "" : ", reads begun " + std::to_string(r.to.reads))
      << (r.fixed ? "" : ": depends on the data") << "\n";
    o << "    {" << call_init(r.from) << ", " << call_init(r.to) << ", " << r.cycles << ", "
      << r.least << ", " << r.most << ", " << r.seen << "},\n";
  }
  o << "};\n// clang-format on\n\n}  // namespace pondus::sim::device_costs\n\n#endif  // "
       "PONDUS_BOARD_SIM_DEVICE_COSTS_H\n";
  return o.str();
}

std::string check_fixed(const Measurement& m) {
  for (const auto& [name, f] : m.named) {
    if (!f.fixed()) {
      return name + " is not the same each time: " + std::to_string(f.least()) + " to " +
             std::to_string(f.most()) + " cycles";
    }
  }
  for (const char* name :
       {"UART_Start return", "PD_SCK_Write(0) store", "PD_SCK_Write(0) return",
        "PD_SCK_Write(1) store", "PD_SCK_Write(1) return", "DOUT_Read load", "DOUT_Read return",
        "UART put first poll", "UART put poll period", "UART put poll to write",
        "UART put write to poll", "UART put write to return", "CyDelay(100) cycles"}) {
    if (m.named.count(name) == 0) return std::string(name) + " was never measured";
  }
  return "";
}

int usage() {
  fprintf(stderr, "usage: pondus_device_costs [--image ELF] --write FILE | --check FILE\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::string image_path = PONDUS_DEVICE_IMAGE, write, check;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (i + 1 >= argc) return usage();
    if (a == "--image") {
      image_path = argv[++i];
    } else if (a == "--write") {
      write = argv[++i];
    } else if (a == "--check") {
      check = argv[++i];
    } else {
      return usage();
    }
  }
  if (write.empty() == check.empty()) return usage();
  emu::ElfImage image;
  try {
    image = emu::ElfImage::load(image_path);
  } catch (const std::exception& e) {
    fprintf(stderr, "pondus_device_costs: %s: %s\n", image_path.c_str(), e.what());
    return 2;
  }
  Measurement m;
  std::vector<std::vector<CallEvents>> runs;
  for (const std::vector<std::string>& s : SCENARIOS) {
    if (std::string e = run_scenario(image, s, m, runs); !e.empty()) {
      fprintf(stderr, "pondus_device_costs: %s\n", e.c_str());
      return 1;
    }
  }
  for (const std::vector<CallEvents>& r : runs)
    collect_texts(r, m.texts);
  for (std::vector<CallEvents>& r : runs)
    measure_calls(r, m);
  if (std::string e = check_fixed(m); !e.empty()) {
    fprintf(stderr, "pondus_device_costs: %s\n", e.c_str());
    return 1;
  }
  const std::string text = table(m);
  if (!write.empty()) {
    const std::string part = write + ".part";
    std::ofstream out(part, std::ios::binary);
    out << text;
    out.close();
    if (!out || std::rename(part.c_str(), write.c_str()) != 0) {
      std::remove(part.c_str());
      fprintf(stderr, "pondus_device_costs: cannot write %s\n", write.c_str());
      return 1;
    }
    return 0;
  }
  std::ifstream in(check, std::ios::binary);
  std::stringstream have;
  have << in.rdbuf();
  if (!in.good() && !in.eof()) {
    fprintf(stderr, "pondus_device_costs: cannot read %s\n", check.c_str());
    return 2;
  }
  if (have.str() != text) {
    fprintf(stderr,
            "pondus_device_costs: %s is not what %s spends (re-measure with --write and review "
            "the difference)\n",
            check.c_str(), image_path.c_str());
    return 1;
  }
  return 0;
}
