// HX711 driver: the bit-banged two-wire read with input and gain selection, the raw-count echo,
// and averaging, tare and conversion to units on top of it.
//
// A raw count is the chip's 24-bit two's-complement result with bit 23 inverted: 0 to 16777215,
// zero input at 8388608. Every conversion the driver reads is echoed on the console as "Count: "
// and the raw count in decimal, with no line end (console/protocol.h: the echo).
//
// One thread of control; nothing here is reentrant. No operation reports an error.
#ifndef PONDUS_HX711_HX711_H
#define PONDUS_HX711_HX711_H

#include <stdint.h>

#include "board/board.h"

// The driver's text buffer: after each read it holds the raw count in decimal, NUL-terminated.
extern char8 print_buffer1[100];

// The ready wait sends the not-responding notice (console/protocol.h) once per outage when no
// conversion has been ready for about one second: HX711_NOT_RESPONDING_POLLS polls, each of which
// takes the device 43 cycles (896 ns) at 48 MHz. The wait then goes on; the next conversion is
// read normally.
inline constexpr uint32 HX711_NOT_RESPONDING_POLLS = 1'116'071;

// --- Conversion read ---------------------------------------------------------------------------

// Re-arms the chip: set_gain(gain) and nothing else. Does not set up pins.
void hx711_init(uint8 gain);

// 1 when DOUT reads low (a result is ready), 0 when it reads high. One DOUT_Read.
int32_t is_ready(void);

// 128 -> channel A gain 128 (25 pulses a read), 64 -> channel A gain 64 (27), 32 -> channel B
// gain 32 (26); any other value keeps the current selection. Then drives PD_SCK low and performs
// one read, whose result is dropped (its echo is still sent). The new selection applies from the
// conversion after that read.
void set_gain(uint8 gain);

// Waits for the next ready conversion, clocks out its 24 bits (MSB first) and the gain pulses,
// echoes the raw count and returns it (0 to 16777215). PD_SCK is low on return.
int32_t read(void);

// --- Averaging, tare and units -------------------------------------------------------------------

// Floor mean of `times` raw counts (each read and echoed); 0 without a read when times is 0.
int32_t read_average(uint8 times);

// read_average(times) minus the tare offset, exactly, in double precision.
double get_value(uint8 times);

// get_value(times) divided by the scale in double precision, rounded once to single precision.
float get_units(uint8 times);

// The floor mean of `times` conversions becomes the tare offset.
void tare(uint8 times);

// Stores the scale (raw counts per unit), all 32 bits unchanged.
void set_scale(float scale);

// Stores the tare offset in raw counts.
void set_offset(int32_t offset);

// PD_SCK low then high, left high: the chip powers down after 60 us.
void power_down(void);

// PD_SCK low: the chip resets to channel A, gain 128, and converts again after settling.
void power_up(void);

#endif  // PONDUS_HX711_HX711_H
