/*
 * Turns command-line flags into a checked Scenario and translates that into the chip model's
 * configuration. A table holds one apply function per flag; scenario_options() binds them to a
 * Scenario, and each checks its own value alone, as the command line is parsed. finish_scenario()
 * then compares the flags with each other, fills in defaults that depend on which were given and
 * loads the codes file. That order matters: bound_seconds() counts the loaded codes, and
 * chip_config() converts times that the flags' own checks have kept in range. usage() builds its
 * text from the same table.
 */
#include "tools/run/scenario.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <set>
#include <string_view>

#include "tools/run/codes_file.h"

namespace pondus::tools {
namespace {

// Longest run or fault time accepted, in virtual seconds (about 115 days): far beyond any soak,
// and small enough that every time converts to nanoseconds without overflow.
constexpr double MAX_SECONDS = 1e7;
// The most reading lines a run may be asked for: their bound (BOUND_SECONDS_PER_READING each)
// stays within MAX_SECONDS.
constexpr uint64_t MAX_READINGS = 5'000'000;
// Ties the two limits together: at 2 s a reading line, 5000000 lines come to exactly 10000000 s,
// so raising either the count or the seconds per line stops the build until MAX_SECONDS is
// reconsidered.
static_assert(MAX_READINGS * BOUND_SECONDS_PER_READING <= MAX_SECONDS);
constexpr double MAX_RATE_PPM = 500'000;  // an oscillator off by half its frequency either way
constexpr double MAX_COUNTS_PER_KG = 8'388'608;  // a kilogram spanning half the code range

std::string q(const std::string& s) {
  return quote(s);
}

// Like the other helpers that return a string, this gives "" for success and otherwise the message
// to show, so a caller can hand a non-empty result straight on.
std::string number(const std::string& value, double& out) {
  return parse_decimal(value, out);
}

// Drops the parser's own message: parse_points() writes one that also says which point of the list
// is bad.
bool to_double(const std::string& text, double& out) {
  return parse_decimal(text, out).empty();
}

// `out` is written before the range is checked, so it may hold a rejected value. The callers pass
// a local and copy it into the Scenario only on success, which keeps an optional time unset after
// an error. `zero_allowed` separates instants, where 0 is the start of the run, from a duration,
// where 0 would be no run at all.
std::string seconds_value(const std::string& value, double& out, bool zero_allowed) {
  if (std::string e = number(value, out); !e.empty()) return e;
  if (out < 0 || (!zero_allowed && out == 0) || out > MAX_SECONDS) {
    return q(value) + " is out of range (" + (zero_allowed ? "0" : "more than 0") +
           " to 10000000 seconds)";
  }
  return "";
}

// VALUE@T[s],VALUE@T[s],...: `form` and `unit` for the messages ("KG@SECONDS (e.g. 1.25@2s)",
// "kg").
template <typename Point>
std::string parse_points(const std::string& text, std::vector<Point>& out, const char* form,
                         const char* unit, double Point::*value) {
  // A list replaces what was there instead of adding to it. After an error `out` still holds the
  // points before the bad one, so it is usable only when "" is returned.
  out.clear();
  std::string_view rest = text;
  // For "0@0s,1.25@2" the first pass cuts off "0@0s" and stores value 0 at time 0; the second
  // finds no comma, takes the whole rest, stores 1.25 at 2 and returns. Empty text, or a comma at
  // the end, leaves an empty item without '@' and is an error, so success means at least one
  // point.
  for (std::size_t n = 1;; ++n) {
    const std::size_t comma = rest.find(',');
    const std::string item(rest.substr(0, comma));
    const std::string where = "point " + std::to_string(n) + " " + q(item);
    const std::size_t at = item.find('@');
    if (at == std::string::npos) return where + " is not " + form;
    const std::string value_text = item.substr(0, at);
    std::string t_text = item.substr(at + 1);
    // Only one trailing 's' is taken off, so "2s" and "2" give the same time.
    if (!t_text.empty() && t_text.back() == 's') t_text.pop_back();
    Point p{};
    // The member pointer chooses which field receives the value, kg or celsius, so both kinds of
    // profile share this parser and its messages.
    if (!to_double(value_text, p.*value)) {
      return where + ": " + q(value_text) + " is not a number of " + unit;
    }
    if (!to_double(t_text, p.t_s)) return where + ": " + q(t_text) + " is not a time in seconds";
    if (p.t_s < 0 || p.t_s > MAX_SECONDS)
      return where + ": the time is out of range (0 to 10000000 s)";
    if (!out.empty() && p.t_s <= out.back().t_s) {
      return where + ": the time is not after the previous point's";
    }
    out.push_back(p);
    if (comma == std::string_view::npos) return "";
    rest.remove_prefix(comma + 1);
  }
}

// KG@T[s],KG@T[s],...
std::string parse_profile(const std::string& text, std::vector<model::WeightPoint>& out) {
  return parse_points(text, out, "KG@SECONDS (e.g. 1.25@2s)", "kg", &model::WeightPoint::kg);
}

// A load cell figure in per cent, within +-`limit`.
std::string percent(const std::string& value, double& out, double limit) {
  if (std::string e = number(value, out); !e.empty()) return e;
  // Both ends of the range are accepted. The message has wording for a limit of 100 and for one of
  // 10 only, so another limit needs its own text here.
  if (std::fabs(out) > limit) {
    return q(value) + " is out of range (" + (limit == 100 ? "-100 to 100" : "-10 to 10") + " %)";
  }
  return "";
}

// The flags given, for the checks of flags against each other.
struct State {
  // Both members are references: a State is valid only while the Scenario and the parsed command
  // line it was made from exist. finish_scenario() builds one for the length of its own call.
  Scenario& s;
  const std::set<std::string>& given;
  bool has(const char* name) const { return given.count(name) != 0; }
};

using Apply = std::string (*)(const std::string& value, Scenario& s);

// `apply` is a plain function pointer, so the lambdas in the table capture nothing and get the
// Scenario as an argument. That lets the table be one constant shared by every parse. An apply
// function sees its own flag's value and cannot tell which other flags are given; rules between
// flags belong in contradiction().
struct FlagDef {
  const char* section;  // starts a new group in the help text when not null
  const char* name;
  const char* metavar;  // nullptr: no value
  const char* help;
  Apply apply;
};

// Every scenario flag once: the parser and usage() both read this table.
const FlagDef FLAGS[] = {
    {"The scale's input (at most one; without any, the weighing scenario under --weight):",
     "--weight", "PROFILE",
     "A load cell carrying KG@T points, comma-separated: T in seconds, the 's' optional, "
     "times increasing; linear between the points, held after the last; kg may be negative. "
     "The console shows the weight in kilograms, tared on the first 10 conversions. "
     "Default: 0@0s,0@2s,1.25@4s,1.25@8s,0@10s with 40 counts of noise.",
     [](const std::string& v, Scenario& sc) {
       // The input flags each overwrite `input`, so the last one on the line would win. This does
       // no harm, because contradiction() looks at the flags given and rejects any two of them
       // together.
       sc.input = Scenario::Input::Weight;
       return parse_profile(v, sc.weight);
     }},
    {nullptr, "--codes", "FILE",
     "Conversion results from FILE, one a line as the chip sends them: decimal -8388608 to "
     "8388607 or hex 0x000000 to 0xFFFFFF; blank lines and '#' comments allowed. Each result "
     "is read once, in order (the first 11 go to the start-up read and the tare); the run ends "
     "when the firmware waits for a conversion after the last one.",
     [](const std::string& v, Scenario& sc) {
       // Only the path is kept here. The file is read in finish_scenario(), once the flags are
       // known to fit together, so a clash is reported before any trouble with the file.
       if (v.empty()) return std::string("the file name is empty");
       sc.input = Scenario::Input::Codes;
       sc.codes_path = v;
       return std::string();
     }},
    {nullptr, "--absent", nullptr,
     "No chip on the wires: DOUT floats and the pull-up reads it high, so no conversion is "
     "ever ready. The console shows no count and no reading, only the notice "
     "\"HX711 not responding\" about 1 s into the run.",
     [](const std::string&, Scenario& sc) {
       sc.input = Scenario::Input::Absent;
       return std::string();
     }},
    {nullptr, "--noise", "COUNTS",
     "Gaussian noise on the load cell, standard deviation in counts at gain 128 (0 or more; "
     "default 40). 96650 counts are 1 kg, so 40 counts stay below the reading's last digit.",
     [](const std::string& v, Scenario& sc) {
       // The value goes straight into the Scenario, before its range is checked. That is enough
       // because an error message means the Scenario is not to be used.
       if (std::string e = number(v, sc.noise_counts); !e.empty()) return e;
       if (sc.noise_counts < 0) return q(v) + " is out of range (0 or more)";
       return std::string();
     }},
    {nullptr, "--counts-per-kg", "C",
     "The load cell's sensitivity at gain 128: counts per kg with the firmware's sign, "
     "negative when a load lowers the count (default -96650, what the firmware's scale "
     "expects; 1 to 8388608 either sign). Another cell reads off by the ratio of the two.",
     [](const std::string& v, Scenario& sc) {
       if (std::string e = number(v, sc.counts_per_kg); !e.empty()) return e;
       // The range applies to the size alone and the sign is kept: -96650 has magnitude 96650 and
       // passes, while 0.5 and -0.5 both fail. The lower bound also excludes 0, a cell that would
       // not respond to its load.
       const double magnitude = std::fabs(sc.counts_per_kg);
       if (magnitude < 1 || magnitude > MAX_COUNTS_PER_KG) {
         return q(v) + " is out of range (1 to 8388608, either sign)";
       }
       return std::string();
     }},
    {nullptr, "--seed", "N",
     "Seed of the load cell's noise and of --glitch-rate's bit errors (unsigned integer, "
     "default 1): the same seed gives the same console bytes.",
     [](const std::string& v, Scenario& sc) { return parse_whole(v, 0, UINT64_MAX, sc.seed); }},
    {"The chip:", "--rate", "10|80", "The RATE pin: 10 or 80 conversions a second (default 10).",
     [](const std::string& v, Scenario& sc) {
       // The text itself is compared, not its numeric value, so "10.0" or "080" is refused.
       if (v == "10") {
         sc.rate = model::Rate::Low;
       } else if (v == "80") {
         sc.rate = model::Rate::High;
       } else {
         return q(v) + " is not a rate (10 or 80)";
       }
       return std::string();
     }},
    {nullptr, "--measured-oscillator", nullptr,
     "Convert at the periods measured on a bench board, 85.6 ms (RATE 10) or 10.7 ms "
     "(RATE 80), instead of the nominal 100 ms and 12.5 ms.",
     [](const std::string&, Scenario& sc) {
       sc.measured_oscillator = true;
       return std::string();
     }},
    {"When the run ends (virtual time):", "--readings", "N",
     "End after N reading lines, 1 to 5000000 (a run is bounded at 10000000 virtual seconds, "
     "2 s a reading line).",
     [](const std::string& v, Scenario& sc) {
       // Parsed into a local first: a set `readings` is what makes end_seconds() treat the count
       // as the end of the run, so it must not be set from a bad value.
       uint64_t n = 0;
       if (std::string e = parse_whole(v, 1, MAX_READINGS, n); !e.empty()) return e;
       sc.readings = n;
       return std::string();
     }},
    {nullptr, "--seconds", "T",
     "End after T virtual seconds (more than 0, up to 10000000). Without it a run with --codes "
     "lasts until the last result or --readings, a load-cell run with --readings until that "
     "many readings, and every other run 12 s; a run whose chip never answers again (--absent, "
     "or --disconnect-at without --reconnect-at) always ends at 12 s. Every run is bounded: "
     "one that ends by its codes or readings fails if it has not ended after 1 s a result, "
     "2 s a reading line and 12 s more (past --reconnect-at).",
     [](const std::string& v, Scenario& sc) {
       double t = 0;
       if (std::string e = seconds_value(v, t, false); !e.empty()) return e;
       sc.seconds = t;
       return std::string();
     }},
    {"Faults:", "--disconnect-at", "T",
     "Unplug the chip T seconds into the run: DOUT floats high and clock edges are lost. A "
     "read cut short shows a garbled count; about 1 s later the console shows the notice "
     "\"HX711 not responding\", once per outage.",
     [](const std::string& v, Scenario& sc) {
       double t = 0;
       if (std::string e = seconds_value(v, t, true); !e.empty()) return e;
       sc.disconnect_at_s = t;
       return std::string();
     }},
    {nullptr, "--reconnect-at", "T",
     "Plug it back T seconds into the run (after --disconnect-at): the chip powers up anew "
     "(channel A, gain 128, settling) and the readings resume with the tare of the start.",
     [](const std::string& v, Scenario& sc) {
       // Zero passes this check but not the later one: the disconnect time is at least 0, and the
       // reconnect time must be greater than it.
       double t = 0;
       if (std::string e = seconds_value(v, t, true); !e.empty()) return e;
       sc.reconnect_at_s = t;
       return std::string();
     }},
    {nullptr, "--dout-stuck-low", nullptr,
     "DOUT shorted to ground for the whole run: every conversion looks ready and reads as all "
     "zeros, so every count is 8388608 and every reading -0.00 (the tare is 8388608 too, and "
     "zero over the negative scale is a negative zero), with no wait.",
     [](const std::string&, Scenario& sc) {
       sc.dout_stuck_low = true;
       return std::string();
     }},
    {nullptr, "--glitch-rate", "P",
     "Flip each data bit read with probability P (0 to 1), seeded by --seed: some counts and "
     "readings jump; every line stays well formed.",
     [](const std::string& v, Scenario& sc) {
       if (std::string e = number(v, sc.glitch_rate); !e.empty()) return e;
       if (sc.glitch_rate < 0 || sc.glitch_rate > 1) return q(v) + " is out of range (0 to 1)";
       return std::string();
     }},
    {nullptr, "--rate-ppm", "PPM",
     "The chip's internal oscillator runs this many parts per million fast (+) or slow (-), "
     "-500000 to 500000: conversions, and so the readings, come that much sooner or later; "
     "their values do not change.",
     [](const std::string& v, Scenario& sc) {
       if (std::string e = number(v, sc.rate_ppm); !e.empty()) return e;
       if (std::fabs(sc.rate_ppm) > MAX_RATE_PPM) {
         return q(v) + " is out of range (-500000 to 500000)";
       }
       return std::string();
     }},
    {nullptr, "--drift", "KG_PER_HOUR",
     "The load cell's zero creeps by this many kg an hour (either sign): the readings move "
     "away from the profile by that much, since the tare was taken.",
     [](const std::string& v, Scenario& sc) { return number(v, sc.drift_kg_per_hour); }},
    {nullptr, "--pull-ohms", "OHMS",
     "The microcontroller's pull resistors as measured on the board (100 to 100000): PD_SCK's "
     "edges through them and DOUT's pull-up. Without it the resistors are not known: anywhere "
     "in the unconfirmed 3500 to 8500 range, 5600 typical, and the margins span the range.",
     [](const std::string& v, Scenario& sc) {
       // The optional is filled only with a value in range, since its being set at all means that
       // the resistors were measured. Left unset, it stands for the unknown range that the help
       // text describes.
       double ohms = 0;
       if (std::string e = number(v, ohms); !e.empty()) return e;
       if (ohms < 100 || ohms > 100'000) return q(v) + " is out of range (100 to 100000)";
       sc.electrical.pull_ohms = ohms;
       return std::string();
     }},
    {nullptr, "--pd-sck-board-load", "PF",
     "What the board adds to PD_SCK's capacitance, in picofarads (trace, connector, wires: 0 to "
     "1000, default 0), on top of the two pins' own 10 pF (unconfirmed): the HX711 sees an edge "
     "only once its input crosses its switching point, and a slow rising edge leaves the DOUT "
     "sample too little time.",
     [](const std::string& v, Scenario& sc) {
       if (std::string e = number(v, sc.electrical.pd_sck_board_pf); !e.empty()) return e;
       // The figure is what the board adds to the pins' own capacitance, so 0 is a valid answer
       // and a negative one would put the line below its pins.
       if (sc.electrical.pd_sck_board_pf < 0 || sc.electrical.pd_sck_board_pf > 1000) {
         return q(v) + " is out of range (0 to 1000: the line never has less than its pins)";
       }
       return std::string();
     }},
    {nullptr, "--dout-board-load", "PF",
     "What the board adds to DOUT's capacitance, in picofarads (0 to 1000, default 0), on top of "
     "the two pins' own 10 pF: the new bit reaches the pin that much later.",
     [](const std::string& v, Scenario& sc) {
       if (std::string e = number(v, sc.electrical.dout_board_pf); !e.empty()) return e;
       if (sc.electrical.dout_board_pf < 0 || sc.electrical.dout_board_pf > 1000) {
         return q(v) + " is out of range (0 to 1000: the line never has less than its pins)";
       }
       return std::string();
     }},
    {"The load cell's own errors, as its datasheet states them (none by default: an ideal "
     "cell):",
     "--capacity", "KG",
     "The cell's rated capacity (more than 0, up to 100000 kg): the load at which its rated "
     "output is stated, the reference of --nonlinearity, --hysteresis and --tc-zero.",
     [](const std::string& v, Scenario& sc) {
       if (std::string e = number(v, sc.cell.capacity_kg); !e.empty()) return e;
       // Zero must be refused here, because the load is divided by the capacity to get the u that
       // the non-linearity and hysteresis curves use.
       if (sc.cell.capacity_kg <= 0 || sc.cell.capacity_kg > 100'000) {
         return q(v) + " is out of range (more than 0, up to 100000 kg)";
       }
       return std::string();
     }},
    {nullptr, "--nonlinearity", "PCT",
     "Non-linearity in % of the rated output (-10 to 10): the increasing-load curve bows away "
     "from the straight line through zero and the capacity by this much at half the capacity, "
     "4u(1-u) times it at u = load / capacity. Needs --capacity.",
     [](const std::string& v, Scenario& sc) { return percent(v, sc.cell.nonlinearity_pct, 10); }},
    {nullptr, "--hysteresis", "PCT",
     "Hysteresis in % of the rated output (-10 to 10): after a cycle from zero to the capacity "
     "and back, decreasing loads read this much above increasing ones at half the capacity "
     "(4u(1-u) times it elsewhere); a reversal part-way moves over to the other curve within "
     "about a tenth of the capacity. Needs --capacity.",
     [](const std::string& v, Scenario& sc) { return percent(v, sc.cell.hysteresis_pct, 10); }},
    {nullptr, "--creep", "PCT",
     "Creep in % of the load over 30 minutes (-10 to 10): a load put on and held moves the "
     "output by this much in its first 30 minutes, a first-order lag; taking it off recovers "
     "the same way (the zero returns late).",
     [](const std::string& v, Scenario& sc) { return percent(v, sc.cell.creep_pct, 10); }},
    {nullptr, "--creep-minutes", "MIN",
     "The creep's time constant in minutes (more than 0, up to 10000; default 5). Needs "
     "--creep.",
     [](const std::string& v, Scenario& sc) {
       if (std::string e = number(v, sc.cell.creep_minutes); !e.empty()) return e;
       // A time constant of zero is excluded because the creep is a first-order lag, whose elapsed
       // time is measured against it.
       if (sc.cell.creep_minutes <= 0 || sc.cell.creep_minutes > 10'000) {
         return q(v) + " is out of range (more than 0, up to 10000 minutes)";
       }
       return std::string();
     }},
    {nullptr, "--tc-zero", "PCT",
     "Temperature effect on zero in % of the rated output per 10 K (-10 to 10), away from "
     "20 C. Needs --capacity; the temperature is 20 C unless --temperature says otherwise.",
     [](const std::string& v, Scenario& sc) { return percent(v, sc.cell.tc_zero_pct, 10); }},
    {nullptr, "--temperature", "PROFILE",
     "The cell's temperature over time as C@T points (C in degrees Celsius, -100 to 200; T in "
     "seconds, increasing), linear between them and held after the last, like --weight. Needs "
     "--tc-zero.",
     [](const std::string& v, Scenario& sc) {
       std::string e = parse_points(v, sc.cell.temperature, "CELSIUS@SECONDS (e.g. 35@600s)",
                                    "degrees Celsius", &model::TemperaturePoint::celsius);
       if (!e.empty()) return e;
       // parse_points() checks the times but knows no limits for the values, so the temperatures
       // are checked in a second pass. The index is raised by one to match the numbering of its
       // messages: in 20@0s,250@600s the bad point is "point 2".
       for (std::size_t i = 0; i < sc.cell.temperature.size(); ++i) {
         const double c = sc.cell.temperature[i].celsius;
         if (c < -100 || c > 200) {
           return "point " + std::to_string(i + 1) +
                  ": the temperature is out of range (-100 "
                  "to 200 C)";
         }
       }
       return std::string();
     }},
};

// Flags that make no sense together, in the order they are checked.
std::string contradiction(const State& st) {
  struct Pair {
    const char* a;
    const char* b;
    const char* why;
  };
  static const Pair PAIRS[] = {
      {"--codes", "--weight", "both give the conversion results"},
      {"--codes", "--absent", "--absent leaves no chip to send them"},
      {"--weight", "--absent", "--absent leaves no chip to carry the load cell"},
      {"--noise", "--codes", "the noise belongs to the load cell, which --codes replaces"},
      {"--drift", "--codes", "the drift belongs to the load cell, which --codes replaces"},
      {"--counts-per-kg", "--codes",
       "the sensitivity belongs to the load cell, which --codes replaces"},
      {"--noise", "--absent", "the noise belongs to the load cell, and --absent has none"},
      {"--counts-per-kg", "--absent",
       "the sensitivity belongs to the load cell, and --absent has none"},
      {"--drift", "--absent", "the drift belongs to the load cell, and --absent has none"},
      {"--dout-stuck-low", "--absent", "--absent leaves no chip whose DOUT could be stuck"},
      {"--disconnect-at", "--absent", "--absent leaves no chip to unplug"},
      {"--glitch-rate", "--absent", "--absent leaves no chip whose bits could flip"},
      {"--dout-stuck-low", "--codes",
       "a DOUT stuck low reads every conversion as zeros, so the codes would never be used"},
  };
  // What counts is that a flag was given, not its value: --noise 0 with --codes is refused
  // although it asks for no noise.
  for (const Pair& p : PAIRS) {
    if (st.has(p.a) && st.has(p.b)) {
      return std::string(p.a) + " cannot be combined with " + p.b + ": " + p.why;
    }
  }
  // Each of these flags clashes with both --codes and --absent for the same reason, so a loop
  // stands in for two rows per flag in PAIRS. A new flag for the cell's errors must be added to
  // this list as well as to FLAGS.
  static const char* const CELL[] = {"--capacity",      "--nonlinearity", "--hysteresis", "--creep",
                                     "--creep-minutes", "--tc-zero",      "--temperature"};
  for (const char* flag : CELL) {
    if (!st.has(flag)) continue;
    if (st.has("--codes")) {
      return std::string(flag) +
             " cannot be combined with --codes: the cell's errors belong to "
             "the load cell, which --codes replaces";
    }
    if (st.has("--absent")) {
      return std::string(flag) +
             " cannot be combined with --absent: the cell's errors belong "
             "to the load cell, and --absent has none";
    }
  }
  // A row with `needs` set asks for that one flag. A null `needs` is the reverse case: the flag is
  // only a reference for others, and at least one of them must be there to use it.
  struct Needs {
    const char* flag;
    const char* needs;
    const char* why;
  };
  static const Needs NEEDS[] = {
      {"--nonlinearity", "--capacity", "its per cent are of the rated output"},
      {"--hysteresis", "--capacity", "its per cent are of the rated output"},
      {"--tc-zero", "--capacity", "its per cent are of the rated output"},
      {"--creep-minutes", "--creep", "there is no creep to time"},
      {"--temperature", "--tc-zero", "nothing in the cell responds to the temperature"},
      {"--capacity", nullptr,
       "it is the reference of --nonlinearity, --hysteresis and --tc-zero, and none is given"},
  };
  // Chains are followed one link at a time: --temperature needs --tc-zero, which needs --capacity.
  // With --temperature alone the first message names --tc-zero, and once that is added the next
  // names --capacity.
  for (const Needs& n : NEEDS) {
    if (!st.has(n.flag)) continue;
    if (n.needs != nullptr && !st.has(n.needs)) {
      return std::string(n.flag) + " needs " + n.needs + ": " + n.why;
    }
    // These three names must match the rows above that need --capacity. A further flag that is
    // relative to the capacity has to be added here too, or using it with --capacity would be
    // refused as changing nothing.
    if (n.needs == nullptr && !st.has("--nonlinearity") && !st.has("--hysteresis") &&
        !st.has("--tc-zero")) {
      return std::string(n.flag) + " alone changes nothing: " + n.why;
    }
  }
  if (st.has("--reconnect-at") && !st.has("--disconnect-at")) {
    return "--reconnect-at needs --disconnect-at: there is nothing to reconnect";
  }
  // This must follow the check above, which has already returned if --disconnect-at is missing;
  // otherwise an empty optional would be dereferenced. Equal times are refused as well, since the
  // outage would have no length.
  if (st.has("--reconnect-at") && *st.s.reconnect_at_s <= *st.s.disconnect_at_s) {
    return "--reconnect-at must be later than --disconnect-at";
  }
  return "";
}

}  // namespace

// An empty result means that the run has no fixed end and stops at its last code or reading. The
// order of the tests is the precedence: an explicit time wins over everything, then a chip that
// stays silent gets the default time even with --readings, because the lines it waits for might
// never come.
std::optional<double> Scenario::end_seconds() const {
  if (seconds) return seconds;
  const bool never_answers = input == Input::Absent || (disconnect_at_s && !reconnect_at_s);
  if (never_answers) return DEFAULT_SECONDS;
  if (input == Input::Codes || readings) return std::nullopt;
  return DEFAULT_SECONDS;
}

// The ceiling for a run that ends by its codes or readings. With --readings 10 and a reconnection
// at 20 s it is 12 + 20 + 2 * 10 = 52 s. When both codes and readings are given their allowances
// add up, so the ceiling is never tighter than either needs. Call it after finish_scenario():
// until the file is loaded `codes` is empty and adds nothing.
double Scenario::bound_seconds() const {
  if (const auto end = end_seconds()) return *end;
  double t = DEFAULT_SECONDS + reconnect_at_s.value_or(0.0);
  if (input == Input::Codes) t += BOUND_SECONDS_PER_CODE * static_cast<double>(codes.size());
  if (readings) t += BOUND_SECONDS_PER_READING * static_cast<double>(*readings);
  // The cap is needed because the largest reading count alone fills MAX_SECONDS, and the default
  // time comes on top: 10000012 s is cut to 10000000.
  return std::min(t, MAX_SECONDS);
}

// Resets `out` first, so nothing from an earlier parse remains. The returned options keep a
// reference to `out`, which therefore has to outlive them.
std::vector<Option> scenario_options(Scenario& out) {
  out = Scenario{};
  std::vector<Option> options;
  for (const FlagDef& f : FLAGS) {
    const Apply apply = f.apply;
    // Null table entries become "", because a string must not be built from a null pointer.
    options.push_back(Option{f.name, f.metavar ? f.metavar : "", f.help,
                             [&out, apply](const std::string& v) { return apply(v, out); },
                             f.section ? f.section : ""});
  }
  return options;
}

// Runs once on a freshly parsed Scenario. After an error `out` may be partly filled and must not
// be run.
std::string finish_scenario(Scenario& out, const CliResult& parsed) {
  const State st{out, parsed.given};
  if (std::string e = contradiction(st); !e.empty()) return e;
  if (out.input == Scenario::Input::Weight) {
    // An empty profile means that --weight was not given, since a successful parse stores at least
    // one point. The result is ignored because the text is a built-in constant, not user input.
    if (out.weight.empty()) parse_profile(DEFAULT_WEIGHT_PROFILE, out.weight);
    // Asks whether the flag was given instead of looking at the value, so that an explicit --noise
    // 0 is kept and not replaced by the default.
    if (!st.has("--noise")) out.noise_counts = DEFAULT_NOISE_COUNTS;
  }
  if (out.input == Scenario::Input::Codes) {
    // The loader appends, so it relies on the empty list that scenario_options() left. Finishing
    // the same Scenario twice would store every code twice.
    if (std::string e = load_codes_file(out.codes_path, out.codes); !e.empty()) return e;
  }
  return "";
}

std::vector<NamedPath> scenario_inputs(const Scenario& s) {
  if (s.input != Scenario::Input::Codes) return {};
  return {NamedPath{"the --codes file", s.codes_path}};
}

namespace {

CommandLine scenario_command_line(const std::string& program, const std::string& summary,
                                  Scenario& out, const std::vector<ToolFlag>& tool_flags) {
  CommandLine cli{program, "[options]", summary, scenario_options(out), "", nullptr, ""};
  for (std::size_t i = 0; i < tool_flags.size(); ++i) {
    cli.options.push_back(tool_flags[i]);
    // The first tool flag opens a group named after the program unless it brings its own heading;
    // without one it would be listed under the load cell's errors, the last group of the table.
    // The change is made to the copy in `cli`, not to the caller's flag.
    if (i == 0 && cli.options.back().section.empty()) cli.options.back().section = program + ":";
  }
  return cli;
}

}  // namespace

ParseResult parse_scenario(int argc, const char* const* argv, Scenario& out,
                           const std::vector<ToolFlag>& tool_flags) {
  const CommandLine cli = scenario_command_line("", "", out, tool_flags);
  const CliResult r = parse_command_line(cli, argc, argv);
  switch (r.action) {
    // Help and version return before finish_scenario(), so `out` has had no cross-checks and no
    // defaults filled in: the caller should print what was asked for and not start a run.
    case CliResult::Action::Help:
    case CliResult::Action::Version:
      return {true, true, ""};
    case CliResult::Action::Bad:
      return {false, false, r.error};
    case CliResult::Action::Run:
      break;
  }
  if (std::string e = finish_scenario(out, r); !e.empty()) return {false, false, e};
  return {true, false, ""};
}

std::string usage(const std::string& program, const std::string& summary,
                  const std::vector<ToolFlag>& tool_flags) {
  // Building the options needs a Scenario to bind to, even though no flag is applied here. It
  // lives until the text has been made, so the references to it stay valid.
  Scenario unused;
  return help_text(scenario_command_line(program, summary, unused, tool_flags));
}

model::ChipConfig chip_config(const Scenario& s) {
  // Rounds to the nearest nanosecond, because a decimal fraction is rarely exact in binary and
  // truncation could lose one. 2.5 s gives 2500000000. The flags limit times to 0 to 1e7 s, so the
  // result is at most 1e16, which fits, and the cast never sees a negative number.
  auto ns = [](double seconds) { return static_cast<uint64_t>(std::llround(seconds * 1e9)); };
  model::ChipConfig c;
  c.rate = s.rate;
  c.measured_oscillator = s.measured_oscillator;
  c.oscillator_ppm = s.rate_ppm;
  c.absent = s.input == Scenario::Input::Absent;
  // An unset time is not passed on, which leaves the configuration's own default in place. Writing
  // 0 instead would mean an event at the very start of the run.
  if (s.disconnect_at_s) c.disconnect_at_ns = ns(*s.disconnect_at_s);
  if (s.reconnect_at_s) c.reconnect_at_ns = ns(*s.reconnect_at_s);
  c.dout_stuck_low = s.dout_stuck_low;
  c.glitch_rate = s.glitch_rate;
  // make_chip() gives the same seed to the load cell's noise, so one number fixes both random
  // sequences.
  c.glitch_seed = s.seed;
  return c;
}

}  // namespace pondus::tools
