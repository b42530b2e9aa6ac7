// The electrical figures of the two HX711 wires, in one place. No source in this repository
// confirms any of them (docs/hardware-facts.md §9): each is the usual figure for this class of
// part, and where a part's figure is only known to lie in a range, the range is given with the
// end each corner of a margin takes. Nothing else in the tree decides them; a scenario
// overrides the pull resistor (--pull-ohms, a measured value) and gives the board's own load on
// each line (--pd-sck-board-load, --dout-board-load).
//
// What the line model does with them (model/line.h, model/wires.h): a pin drives its line
// through a resistance into the line's capacitance (the two pins' own plus the board's), so the
// voltage moves exponentially towards the driven level with time constant R * C; an input sees
// the line change level when it crosses the input's switching point, one voltage somewhere
// between the levels the input is guaranteed to read low and high.
#ifndef PONDUS_MODEL_ELECTRICAL_H
#define PONDUS_MODEL_ELECTRICAL_H

#include <cstdint>

namespace pondus::model::electrical {

// A figure known to lie between `min` and `max`, `typ` the usual one.
struct Spread {
  double min, typ, max;
};

// PSoC 4 GPIO resistive pull-up / pull-down (drive modes 2, 3 and 7), ohms. Unconfirmed: the
// family's GPIO DC table, not in a stored source. A run given --pull-ohms takes that one value
// at every corner.
inline constexpr Spread PULL_OHMS{3'500.0, 5'600.0, 8'500.0};

// A strong CMOS output as a resistance, ohms: the PSoC 4's drive mode 6 and the HX711's DOUT.
// Unconfirmed: no source gives an output resistance; the one fact is "edges of a few ns into
// tens of pF" for the PSoC 4 (2.2 R C, 10 to 90 %, is 1.7 ns at 25 ohms and 13 ns at 200 ohms
// into 30 pF). The HX711 is a low-power part whose DOUT may well be weaker: its range reaches
// further.
inline constexpr Spread STRONG_DRIVE_OHMS{25.0, 100.0, 200.0};
inline constexpr Spread HX711_DOUT_OHMS{25.0, 100.0, 500.0};

// Input levels as fractions of the supply, the same supply on both chips: an input reads low
// below VIL and high above VIH; in between it switches at one point that no source gives.
// Unconfirmed for both chips (no logic-level table in a stored source): the CMOS figures
// 0.3 / 0.7, and half the supply as the typical switching point.
inline constexpr double VIL = 0.3;
inline constexpr double VIH = 0.7;
inline constexpr double SWITCHING_POINT_TYP = 0.5;

// T2, PD_SCK rising at the HX711's input -> DOUT valid: the datasheet gives a maximum of
// 0.1 us (T2_MAX_NS, model/hx711_chip.h) and no minimum, so it may be anything from 0 up. The
// typical corner takes the maximum, the one figure the datasheet states, as the chip model does.
inline constexpr uint64_t T2_NS_MIN = 0;

// Capacitance of one pin, picofarads: the PSoC 4 GPIO and the HX711's PD_SCK input or DOUT
// output. Unconfirmed: "a few pF". Each line has two pins on it, whatever the board adds.
inline constexpr double PIN_PF = 5.0;
inline constexpr double LINE_PINS_PF = 2 * PIN_PF;

// Load of a short trace, connector and wires to an HX711 breakout board, on top of the pins:
// roughly 10 to 30 pF. Unconfirmed: an estimate; measure it on the board. The load sweep and the
// figures in docs/electrical.md quote margins at these three boards.
inline constexpr double BOARD_PF_ESTIMATES[] = {10.0, 20.0, 30.0};

}  // namespace pondus::model::electrical

#endif  // PONDUS_MODEL_ELECTRICAL_H
