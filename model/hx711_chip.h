// The HX711 24-bit bridge ADC as its datasheet describes it, on the far side of the two wires,
// in virtual time (nanoseconds). It knows nothing of the firmware: it sees PD_SCK edges with
// their times and answers the level of DOUT at a time. Its facts, with their labels ([S8] the
// datasheet, [M] the bench measurement), are in docs/hardware-facts.md §8.
//
// What it does (datasheet terms):
// - converts continuously at the output data rate (RATE low 10 SPS, high 80 SPS, or the bench-
//   measured internal-oscillator periods 85.6 ms / 10.7 ms); DOUT high while converting, low when a
//   result is ready; an unread result is replaced by the next one after the no-read window;
// - shifts the result out MSB first, one bit per PD_SCK rising edge; the 25th edge drives DOUT
//   high; 25, 26 or 27 pulses select channel A/128, B/32 or A/64 for the next conversion;
// - PD_SCK held high for more than 60 us powers it down; the falling edge powers it up again:
//   reset to channel A gain 128 and settling before the first result;
// - checks every edge against T1..T4 and the pulse-count rule and counts the violations and the
//   power-downs (TimingReport).
//
// How it settles what the datasheet leaves open:
// - Conversions complete on a grid of periods from power-on (t = 0), power-up, re-plug or an
//   input change; the first result comes SETTLING_CONVERSIONS periods after that moment.
// - The no-read window lies before the replacing conversion: an unread result is withdrawn
//   (DOUT high) NO_READ_WINDOW_NS before the next conversion completes, and DOUT falls with the
//   new result exactly on the grid.
// - A read begins with a rising edge while a result is ready and ends once PD_SCK has stayed low
//   for READ_END_LOW_NS. A conversion that completes meanwhile does not disturb it: the read
//   keeps its data and the new result is presented when the read ends. The result counts as
//   read with the 24th rising edge; a read cut short leaves it unread.
// - The pulse count takes effect pulse by pulse (input() shows it at once); when the read ends on
//   a different input than it began on, the conversion under way is dropped and the chip
//   settles anew from that moment. Fewer than 25 or more than 27 pulses keep the old input.
// - A DOUT sample less than T2 after a rising edge returns the level DOUT had before the edge.
// - A rising edge while no result is ready is a "read before ready" violation unless PD_SCK
//   then stays high into power-down (a power-down request). A read that opens less than
//   READ_END_LOW_NS after such a pulse joined a train of pulses that began before ready (the
//   result came in the middle of it); its T1 and pulse count count as joined-read violations,
//   not as T1 and pulse-count ones: the sender could not have timed them on the chip's DOUT. T3 max
//   is judged only on pulses of a read, so a read pulse held into power-down counts as T3 max and
//   as a power-down.
// - Stuck-low DOUT overrides everything (even an unplugged chip): the chip behind it still sees
//   the clock and keeps its own state.
// - Phases shorter than T3/T4 min are counted but still shift a bit: missed pulses are not
//   modelled.
// - A glitch is drawn once per data pulse, at its rising edge; while such a pulse is high,
//   dout_steady_until answers t + 1 so that every sample is asked.
// - A result lost to power-down or unplugging was not read: the scripted source serves its code
//   again with the next result.
#ifndef PONDUS_MODEL_HX711_CHIP_H
#define PONDUS_MODEL_HX711_CHIP_H

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "model/load_cell.h"

namespace pondus::model {

// Datasheet timing table, in nanoseconds.                                               [S8] §8
inline constexpr uint64_t T1_MIN_NS = 100;         // DOUT falling edge -> first PD_SCK rising edge
inline constexpr uint64_t T2_MAX_NS = 100;         // PD_SCK rising edge -> DOUT valid
inline constexpr uint64_t T3_MIN_NS = 200;         // PD_SCK high time, min
inline constexpr uint64_t T3_MAX_NS = 50'000;      // PD_SCK high time, max
inline constexpr uint64_t T4_MIN_NS = 200;         // PD_SCK low time, min
inline constexpr uint64_t POWER_DOWN_NS = 60'000;  // PD_SCK high longer than this: power down
inline constexpr uint64_t NO_READ_WINDOW_NS = 75'000;  // DOUT high before a replacing result [M]

// Conversions the chip discards after power-up, reset or a channel/gain change: the first result
// comes after this many conversion periods (400 ms at 10 SPS, 50 ms at 80 SPS; unconfirmed
// datasheet figure).
inline constexpr uint32_t SETTLING_CONVERSIONS = 4;

// The chip cannot see where a read ends: it takes a read as over once PD_SCK has stayed low this
// long after the read's last pulse (the no-read window again). Until then a rising edge is one
// more pulse of the same read; a result that came due meanwhile is presented at that moment.
inline constexpr uint64_t READ_END_LOW_NS = NO_READ_WINDOW_NS;

// Conversion periods of the internal oscillator, before the oscillator_ppm offset.
inline constexpr uint64_t PERIOD_RATE_LOW_NS = 100'000'000;           // 10 SPS nominal
inline constexpr uint64_t PERIOD_RATE_HIGH_NS = 12'500'000;           // 80 SPS nominal
inline constexpr uint64_t PERIOD_RATE_LOW_MEASURED_NS = 85'600'000;   // [M] about 11.7 SPS
inline constexpr uint64_t PERIOD_RATE_HIGH_MEASURED_NS = 10'700'000;  // [M] about 93 SPS

// Input and gain of a conversion, selected by the pulse count of the read before it.
enum class Input : uint8_t { A128, B32, A64 };

// RATE pin.
enum class Rate : uint8_t { Low, High };  // nominal 10 SPS / 80 SPS

// Level of the chip's DOUT output. Floating: nothing drives the line (chip absent, unplugged or
// unpowered); the microcontroller pin's own pull-up then decides what is read.
enum class Level : uint8_t { Low, High, Floating };

// Where conversion results come from.
class Source {
 public:
  virtual ~Source() = default;
  // The result of the conversion that completes at `t_ns` on `input`, as the chip sends it: a
  // 24-bit two's-complement code in bits 0-23. `replaces_unread` is true when the previous result
  // was never read and this one replaces it. std::nullopt: there are no more conversions (the
  // scripted input is used up); the chip then stays busy (DOUT high) for good.
  virtual std::optional<uint32_t> convert(uint64_t t_ns, Input input, bool replaces_unread) = 0;
  // False once a conversion that does not replace an unread result would get std::nullopt: the
  // chip then knows, as soon as its last result has been read, that no result will follow.
  virtual bool has_more() const { return true; }
};

// Conversion results from a list. The i-th result that is read is the i-th code: a conversion
// that replaces an unread one carries the same code again, so the codes reach the reader in
// order whatever its timing.
std::unique_ptr<Source> scripted_source(std::vector<uint32_t> codes);

// A load cell on channel A (weight in kilograms over time -> bridge voltage -> code at the
// selected gain, clipped to the 24-bit range, plus seeded Gaussian noise). The defaults make
// -96650 counts per kilogram at gain 128 and a load reads positive through that negative scale.
//
// Full scale is +-20 mV at gain 128 with AVDD = 5 V (the datasheet's rounded figure), scaled by
// excitation_v / 5 V and by 128 / gain (A/64: +-40 mV, B/32: +-80 mV); the bridge output
// (zero_offset_mv, mv_per_kg) is taken as given in millivolts. code = round(mV / full scale *
// 2^23), clipped to 0x800000..0x7FFFFF. The noise is input-referred: noise_counts at gain 128,
// half of it at gain 64, a quarter at gain 32. Channel B has nothing connected: 0 V plus noise.
// Noise uses the model's own generator and Box-Muller, so a seed gives the same codes everywhere.
// The cell's own errors (non-linearity, hysteresis, creep, temperature effect on zero) are those
// of model/load_cell.h; the drift is the zero's, growing linearly with time from the start.
struct LoadCellConfig {
  std::vector<WeightPoint> profile{{0.0, 0.0}};  // kg at times, linear between, held after the last
  double noise_counts = 0.0;                     // standard deviation at gain 128, in counts
  uint64_t seed = 1;
  LoadCellErrors errors;                              // none: an ideal cell
  double drift_kg_per_hour = 0.0;                     // added to the profile, growing linearly
  double excitation_v = 5.0;                          // AVDD
  double zero_offset_mv = 0.0;                        // bridge output at no load
  double mv_per_kg = -96650.0 * (40.0 / 16777216.0);  // gain-128 full scale is +-20 mV
};
std::unique_ptr<Source> load_cell_source(const LoadCellConfig& config);

// Edge statistics and rule checks over a run.
struct TimingReport {
  uint64_t edges = 0;                                  // PD_SCK edges seen while connected
  uint64_t reads = 0;                                  // reads completed (24 data bits clocked out)
  uint64_t conversions = 0;                            // conversions completed
  uint64_t high_ns_min = UINT64_MAX, high_ns_max = 0;  // PD_SCK high phases
  uint64_t low_ns_min = UINT64_MAX;                    // PD_SCK low phases inside a read
  uint64_t t1_ns_min = UINT64_MAX;                     // DOUT falling -> first rising edge
  uint64_t read_clocking_ns_max = 0;                   // first rising edge -> last falling edge
  uint64_t violations = 0;  // every rule broken, counted once per offending edge
  uint64_t t1_violations = 0, t2_violations = 0, t3_min_violations = 0, t3_max_violations = 0,
           t4_violations = 0, pulse_count_violations = 0;
  uint64_t read_before_ready_violations = 0;  // a clock pulse while no result was ready
  // T1 and pulse-count violations of a read that joined a clock already running (it opened
  // less than READ_END_LOW_NS after a pulse before ready): the result came in the middle of
  // pulses sent before it, which the pulse before ready already counts against the sender.
  uint64_t joined_read_violations = 0;
  uint64_t power_downs = 0;
  std::vector<std::string> first_violations;  // the first few, with time and rule
};

struct ChipConfig {
  Rate rate = Rate::Low;
  bool measured_oscillator = false;  // use the bench-measured periods instead of the nominal ones
  double oscillator_ppm = 0.0;       // internal oscillator off by this much (+ faster, - slower)
  bool absent = false;               // no chip on the wires at all: DOUT floats for the whole run
  // Scheduled faults, applied when virtual time passes them (UINT64_MAX: never).
  uint64_t disconnect_at_ns = UINT64_MAX;  // chip unplugged: DOUT floats, edges are lost
  uint64_t reconnect_at_ns = UINT64_MAX;   // plugged back: powers up anew (reset, settling)
  bool dout_stuck_low = false;             // DOUT shorted to ground for the whole run
  double glitch_rate = 0.0;                // probability that a data bit read comes out flipped
  uint64_t glitch_seed = 1;
};

class Hx711 {
 public:
  Hx711(const ChipConfig& config, std::unique_ptr<Source> source);
  ~Hx711();
  Hx711(const Hx711&) = delete;
  Hx711& operator=(const Hx711&) = delete;

  // --- the wires. Times never go backwards from one call to the next. ---
  // PD_SCK moved to `high` at `t_ns`.
  void pd_sck(bool high, uint64_t t_ns);
  // DOUT at `t_ns`.
  Level dout(uint64_t t_ns);
  // DOUT keeps the level it has at `t_ns` at every time before the returned one (which is always
  // later than `t_ns`), unless PD_SCK moves or a fault setter below is called first. Lets a
  // poller skip asking while nothing can change.
  uint64_t dout_steady_until(uint64_t t_ns);
  // True once the input is used up and no further conversion will ever be ready.
  bool exhausted(uint64_t t_ns);

  // --- the chip's state, for tests and reports ---
  Input input() const;  // selection made by the pulses clocked so far (A128 after reset)
  bool powered_down() const;
  uint64_t period_ns() const;  // conversion period of this chip's oscillator
  const TimingReport& timing() const;

  // --- faults on the wires, for tests and fault scenarios ---
  // Chip unplugged (DOUT floating, edges lost) from `t_ns`; reconnect powers it up anew.
  void disconnect(uint64_t t_ns);
  void reconnect(uint64_t t_ns);
  // DOUT held low by a fault on the line (short to ground).
  void set_dout_stuck_low(bool stuck);
  // Each data bit read is flipped with this probability (seeded).
  void set_glitch_rate(double probability, uint64_t seed);

 private:
  struct State;
  std::unique_ptr<State> s_;
};

}  // namespace pondus::model

#endif  // PONDUS_MODEL_HX711_CHIP_H
