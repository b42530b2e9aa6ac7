// The electrical figures of the two HX711 wires, in one place. None of them is confirmed by a
// source in this repository (docs/hardware-facts.md §9): each is the usual figure for
// this class of part, used as a default that a scenario can override (--pull-ohms,
// --pd-sck-load, --dout-load). Nothing else in the tree decides them.
//
// What the line model does with them (model/line.h): a pin drives its line through a resistance
// into the line's load capacitance, so the voltage moves exponentially towards the driven level
// with time constant R * C; an input sees a rising edge when the line crosses HIGH_THRESHOLD and
// a falling edge when it crosses LOW_THRESHOLD (the levels a CMOS input is guaranteed to read;
// between them it keeps reading what it read last).
#ifndef PONDUS_MODEL_ELECTRICAL_H
#define PONDUS_MODEL_ELECTRICAL_H

namespace pondus::model::electrical {

// PSoC 4 GPIO resistive pull-up / pull-down (drive modes 2, 3 and 7), ohms. Unconfirmed: the
// family's GPIO DC table, not in a stored source.
inline constexpr double PULL_OHMS_MIN = 3'500.0;
inline constexpr double PULL_OHMS_TYP = 5'600.0;
inline constexpr double PULL_OHMS_MAX = 8'500.0;

// A strong CMOS output (PSoC 4 drive mode 6, and the HX711's DOUT) as the resistance that gives
// edges of a few nanoseconds into tens of picofarads. Unconfirmed: no source gives an output
// resistance; 100 ohms into 30 pF crosses the threshold in 3.6 ns.
inline constexpr double STRONG_OHMS = 100.0;

// CMOS input thresholds as fractions of the supply: an input is guaranteed high above 0.7 and
// low below 0.3. Unconfirmed for both chips (no logic-level table in a stored source); the same
// supply on both sides is assumed.
inline constexpr double HIGH_THRESHOLD = 0.7;
inline constexpr double LOW_THRESHOLD = 0.3;

// Capacitance of one pin, the HX711's PD_SCK input or a PSoC 4 GPIO, picofarads. Unconfirmed:
// "a few pF".
inline constexpr double PIN_PF = 5.0;

// The load a scenario puts on each line unless told otherwise: the two pins' own capacitance on
// a very short trace, the least any board has. At the design's drive this still leaves the DOUT
// sample a positive margin with every pull resistor of the range, so a default run reads every
// bit as ideal wires would.
inline constexpr double DEFAULT_LOAD_PF = 2 * PIN_PF;

// Load of a short trace, connector and wires to an HX711 breakout board: roughly 10 to 30 pF.
// Unconfirmed: an estimate; measure it on the board. The middle of that range is the
// "plausible board" the margin figures are quoted at.
inline constexpr double BOARD_LOAD_PF_ESTIMATE = 20.0;

}  // namespace pondus::model::electrical

#endif  // PONDUS_MODEL_ELECTRICAL_H
