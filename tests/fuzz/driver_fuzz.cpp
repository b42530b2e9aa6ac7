// Fuzzes the HX711 driver through the host board with arbitrary DOUT behaviour and timing and
// arbitrary tare offset, scale and sample counts, and checks what must hold whatever the line
// does:
//   - every echo is "Count: " and a raw count in 0..16777215 without leading zeros, and the
//     console carries nothing else but the not-responding notice;
//   - each echoed count is the 24 levels sampled inside the first 24 high phases of its read,
//     MSB first, with the sign bit inverted (decoded here from the board's pin log);
//   - read_average is the floor mean of the echoed counts; get_value is their difference to the
//     offset, exactly; get_units is that difference divided by the scale in double precision and
//     rounded once to single precision; tare stores the mean;
//   - PD_SCK is low whenever the driver returns.
// AddressSanitizer and UndefinedBehaviorSanitizer catch the rest.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "board/sim/sim_board.h"
#include "console/protocol.h"
#include "hx711/hx711.h"
#include "tests/fuzz/console_text.h"

namespace {

using pondus::model::Level;
namespace sim = pondus::sim;

// Reads the fuzz input front to back; past its end it yields zeros.
class Bytes {
 public:
  Bytes(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  bool empty() const { return pos_ >= size_; }
  uint8_t u8() { return pos_ < size_ ? data_[pos_++] : 0; }
  uint16_t u16() { return static_cast<uint16_t>(u8() | (u8() << 8)); }
  uint32_t u32() { return u16() | (static_cast<uint32_t>(u16()) << 16); }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t pos_ = 0;
};

// A far side driven by the fuzz input: between reads DOUT stays high (or floats) for a
// fuzz-chosen time, then goes low; inside a read every rising edge puts a fuzz-chosen level on
// the line. When the input is used up the line goes quiet for good and the run ends.
class FuzzWires final : public sim::Wires {
 public:
  explicit FuzzWires(Bytes& in) : in_(in) { schedule_next(0); }

  void pd_sck(bool high, uint64_t t_ns) override {
    if (high) {
      if (t_ns >= ready_at_ && !done_) in_read_ = true;
      if (in_read_) level_ = (in_.u8() & 1U) != 0;
    } else if (in_read_ && in_.u8() < 24) {
      // The far side ends its read after an arbitrary falling edge, like a chip whose next
      // conversion is due; the driver keeps clocking its own count.
      in_read_ = false;
      schedule_next(t_ns);
    }
  }

  Level dout(uint64_t t_ns) override {
    if (in_read_) return level_ ? Level::High : Level::Low;
    if (done_) return Level::Floating;
    if (t_ns >= ready_at_) return Level::Low;
    return floating_ ? Level::Floating : Level::High;
  }

  uint64_t dout_steady_until(uint64_t t_ns) override {
    return !in_read_ && !done_ && t_ns < ready_at_ ? ready_at_ : t_ns + 1;
  }

  bool exhausted(uint64_t) override { return done_ && !in_read_; }

 private:
  void schedule_next(uint64_t t_ns) {
    if (in_.empty()) {
      done_ = true;
      return;
    }
    const uint8_t mode = in_.u8();
    const uint64_t wait = in_.u16();
    floating_ = (mode & 1U) != 0;
    // Mostly short waits; now and then one around the one second of the not-responding
    // notice (0.9 s to 1.16 s).
    ready_at_ = t_ns + ((mode & 0xF0U) == 0xF0U ? 900'000'000U + wait * 4'000U : wait * 100U);
  }

  Bytes& in_;
  uint64_t ready_at_ = 0;
  bool in_read_ = false;
  bool level_ = true;
  bool floating_ = false;
  bool done_ = false;
};

[[noreturn]] void fail(const char* what, const std::string& detail) {
  std::fprintf(stderr, "property broken: %s\n%s\n", what, detail.c_str());
  std::abort();
}

// The counts the pin log says were clocked out: a read starts with the first rising edge after
// a poll found DOUT low; the level sampled inside each of its first 24 high phases is a bit,
// MSB first; the sign bit is inverted.
std::vector<int64_t> decoded(const std::vector<sim::PinEvent>& log, size_t from) {
  std::vector<int64_t> counts;
  bool high = false;
  bool ready_seen = false;
  bool reading = false;
  int bits = 0;
  uint32_t code = 0;
  int sampled = -1;  // level sampled in the present high phase, -1 for none
  for (size_t i = from; i < log.size(); ++i) {
    const sim::PinEvent& e = log[i];
    switch (e.kind) {
      case sim::PinEvent::Kind::DoutSamples:
        if (high) {
          sampled = e.level;
        } else {
          reading = false;  // polling again: the previous read is over
          ready_seen = e.level == 0;
        }
        break;
      case sim::PinEvent::Kind::SckRise:
        high = true;
        sampled = -1;
        if (!reading && ready_seen) {
          reading = true;
          ready_seen = false;
          bits = 0;
          code = 0;
        }
        break;
      case sim::PinEvent::Kind::SckFall:
        high = false;
        if (reading && bits < 24) {
          if (sampled < 0) fail("a data pulse without a DOUT read", std::to_string(bits));
          code = (code << 1) | static_cast<uint32_t>(sampled);
          if (++bits == 24) counts.push_back(static_cast<int64_t>(code ^ 0x800000U));
        }
        break;
    }
  }
  return counts;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Bytes in(data, size);
  static const uint8_t kGains[] = {128, 64, 32};
  const uint8_t gain = kGains[in.u8() % 3];
  const uint8_t op = in.u8() % 4;
  const uint8_t times = in.u8();
  const int32_t offset = static_cast<int32_t>(in.u32());
  float scale = 0.0F;
  const uint32_t scale_bits = in.u32();
  std::memcpy(&scale, &scale_bits, sizeof scale);

  FuzzWires wires(in);
  sim::StringSink sink;
  sim::reset(wires, sink, sim::RunLimits{.end_ns = 3'000'000'000ULL});
  sim::record_pins(true);
  UART_Start();
  set_scale(scale);
  set_offset(offset);

  int64_t mean = -1;
  double value = 0;
  float units = 0;
  bool finished = false;
  size_t log_start = 0;
  try {
    set_gain(gain);
    sim::flush_console();
    sink.text.clear();
    sink.times.clear();
    log_start = sim::pin_log().size();
    switch (op) {
      case 0:
        mean = read_average(times);
        break;
      case 1:
        value = get_value(times);
        break;
      case 2:
        units = get_units(times);
        break;
      default:
        tare(times);
        value = get_value(0);
        break;
    }
    finished = true;
  } catch (const sim::RunEnd&) {
    // The input ran out inside a wait: the partial run is still checked below.
  }
  sim::flush_console();
  if (sim::pd_sck_high()) fail("PD_SCK left high", "");

  // A run the time limit cut may stop inside an echo or the notice: only what was finished is
  // judged.
  const pondus::fuzz::ConsoleText console =
      pondus::fuzz::read_console_text(sink.text, pondus::console::NOT_RESPONDING_NOTICE, !finished);
  if (!console.broken.empty()) fail(console.broken.c_str(), console.detail);
  const std::vector<int64_t>& counts = console.counts;
  if (!finished) return 0;
  if (decoded(sim::pin_log(), log_start) != counts) fail("echo equals the clocked-out bits", "");
  if (counts.size() != times) {
    fail("one echo per conversion", std::to_string(counts.size()) + " != " + std::to_string(times));
  }
  int64_t sum = 0;
  for (int64_t c : counts)
    sum += c;
  const int64_t floor_mean = times == 0 ? 0 : sum / times;
  switch (op) {
    case 0:
      if (mean != floor_mean) fail("floor mean", std::to_string(mean));
      break;
    case 1:
      if (value != static_cast<double>(floor_mean - offset)) fail("get_value", "");
      break;
    case 2: {
      const float expect =
          static_cast<float>(static_cast<double>(floor_mean - offset) / static_cast<double>(scale));
      if (!(std::isnan(expect) && std::isnan(units)) &&
          std::memcmp(&expect, &units, sizeof units) != 0) {
        fail("get_units", std::to_string(units));
      }
      break;
    }
    default:
      if (value != -static_cast<double>(floor_mean)) fail("tare", std::to_string(value));
      break;
  }
  return 0;
}
