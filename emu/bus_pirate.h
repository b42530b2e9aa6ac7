// The Bus Pirate's binary protocol, as far as a debugger's SWD driver uses it, on the adapter's
// side: bytes from the host in, the adapter's answers out, its two wires and its AUX pin driven
// through a RawWireLine. It knows no serial port (emu/swd_probe.h carries the bytes) and no SWD
// (the line behind it decides what a clock means).
//
// Modes (docs/hardware-facts.md §10.1):
// - terminal: the adapter's text console; silent here. 20 zero bytes in a row enter bitbang mode
//   and answer "BBIO1".
// - bitbang: 00 answers "BBIO1" again; 05 enters raw-wire mode ("RAW1"); 0F resets the adapter
//   to its terminal (no answer).
// - raw-wire: 00 back to bitbang ("BBIO1"); 01 "RAW1"; 02/03 start/stop and 04/05 chip select
//   answer 01 and touch no wire; 06 reads a byte (8 clocks, line released); 07 reads one bit,
//   08 peeks at the line without a clock (both answer exactly 00 or 01); 09 one clock; 0A/0B
//   clock low/high (a rising edge is a clock); 0C/0D data line low/high; 1x writes x+1 bytes
//   (answer 01, then one byte per data byte); 2x gives x+1 clocks; 3x writes the low x+1 bits of
//   the next byte; 4x sets the peripherals (bit 0x02: the AUX pin, wired to the chip's reset
//   line XRES: low holds the chip in reset); 60-63 set the speed; 8x configures (bit 0x02: least
//   bit first); all these answer 01 after their operands.
// Any other byte is one this emulator does not speak: the session ends with a message naming
// the byte and the mode (Result::Closed), and the adapter goes back to its terminal.
#ifndef PONDUS_EMU_BUS_PIRATE_H
#define PONDUS_EMU_BUS_PIRATE_H

#include <cstdint>
#include <string>

namespace pondus::emu {

// What the adapter's pins are wired to.
class RawWireLine {
 public:
  virtual ~RawWireLine() = default;
  // One clock with the adapter driving the data line at `bit`.
  virtual void clock_out(bool bit) = 0;
  // One clock with the data line released; the level the adapter samples.
  virtual bool clock_in() = 0;
  // The data line's level now, without a clock.
  virtual bool peek() = 0;
  // The AUX pin: false holds the chip in reset.
  virtual void aux(bool high) = 0;
};

class BusPirate {
 public:
  explicit BusPirate(RawWireLine& line) : line_(line) {}

  struct Result {
    std::string reply;  // bytes to send back, in order
    bool closed = false;
    std::string message;  // why the session ended (closed)
  };
  // Takes bytes from the host; returns what the adapter answers. After a Closed result the
  // adapter is back in its terminal mode and the rest of `bytes` was not read.
  Result feed(const uint8_t* bytes, size_t n);
  // The host went away (the line was closed): back to the terminal, AUX released.
  void hang_up();

  enum class Mode { Terminal, Bitbang, RawWire };
  Mode mode() const { return mode_; }

 private:
  // Handles the byte at hand; false: the session ends.
  bool command(uint8_t b, Result& out);
  void shift_out(uint8_t byte, uint32_t bits);
  uint8_t shift_in();
  void tick();

  RawWireLine& line_;
  Mode mode_ = Mode::Terminal;
  uint32_t zeros_ = 0;       // terminal: zero bytes in a row
  uint8_t pending_ = 0;      // raw-wire: a command waiting for its operands (0: none)
  uint32_t operands_ = 0;    // how many operand bytes it still takes
  bool lsb_first_ = false;   // raw-wire configuration
  bool driving_ = false;     // the adapter drives the data line (after a write)
  bool data_level_ = true;   // the level it drives
  bool clock_high_ = false;  // after 0B, before 0A
  bool aux_high_ = true;
};

}  // namespace pondus::emu

#endif  // PONDUS_EMU_BUS_PIRATE_H
