// The host board: the board services of board/board.h on a virtual clock, with the HX711 lines
// wired to whatever sits on the far side (the chip model, or a test's fake) and the console
// modelled as the serial block's transmit side at 9600 baud 8N1 (docs/hardware-facts.md §3, [S1]
// [S2] [S3]): an 8-entry FIFO in front of the shift register, the one model both builds run
// (model/uart_tx.h). A character written while the shift register is free goes on the line at
// once; otherwise it waits in the FIFO, and the FIFO's head moves into the shift register the
// moment the character there has sent its stop bit. So up to nine characters are in the block:
// eight in the FIFO (TX_FIFO_STATUS.USED 0 .. 8) and one on the line (SR_VALID). The device's
// UART_UartPutString waits only while USED is 8.
//
// Virtual time counts the device's CPU cycles at 48 MHz, and a cycle's time in nanoseconds is
// the device's (the cycle the clock switched to 48 MHz at, plus the cycles since). It moves only
// when a board service is called, and by what the device image spends, as the emulator measures
// it (board/sim/device_costs.h, kept current by a test): the stretch of firmware since the last
// service returned (looked up by the pair of calls around it, board/sim/service_calls.h; the
// median where the code's path depends on the data, such as the formatting of a number), then
// the service itself, with its pin or console access at the cycle the device makes it:
//   DOUT_Read      the load of the pin at its cycle in the call
//   PD_SCK_Write   the store that moves the latch at its cycle in the call
//   UART_UartPutString  for each character a load of TX_FIFO_STATUS, repeated at the device's
//                  polling period while the FIFO is full, then the write; the FIFO and the line
//                  timed in picoseconds, a frame as long as the emulator's serial block makes it
//   CyDelay(ms)    ms x 48,000 cycles and the call's own
// A run starts where the device's main does (the start-up before it is the image's own).
//
// One board per process (the services are free functions). `reset` puts it in its power-on
// state; a run ends by a `RunEnd` thrown from inside a board service when the input is used up,
// the virtual time limit is reached or the program that runs the board asks it to stop. What
// the console's text means is that program's business: the board hands it every character
// queued and asks it at the time limit (RunLimits).
#ifndef PONDUS_BOARD_SIM_SIM_BOARD_H
#define PONDUS_BOARD_SIM_SIM_BOARD_H

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "board/board.h"
#include "model/hx711_chip.h"
#include "model/uart_tx.h"
#include "model/wires.h"

namespace pondus::sim {

// One character time on the console: 10 bit times (start, 8 data, stop) at 9600 baud, in
// picoseconds as the emulator's serial block rounds it, and in whole nanoseconds.
inline constexpr uint64_t UART_CHAR_PS = 1'041'666'667;
inline constexpr uint64_t UART_CHAR_NS = UART_CHAR_PS / 1000;
// Entries of the transmit FIFO (16-bit entries, CTRL.BYTE_MODE 0), besides the shift register.
inline constexpr unsigned UART_FIFO_ENTRIES = model::UartTx::FIFO_ENTRIES;
inline constexpr uint64_t NS_PER_MS = 1'000'000;
// CPU cycles a millisecond of CyDelay takes (board/board.h).
inline constexpr uint64_t CYCLES_PER_MS = 48'000;

// What sits on the far side of DOUT and PD_SCK (a Floating DOUT reads 1 through P2[4]'s
// pull-up), and the chip model there.
using Wires = model::Wires;
using ChipWires = model::ChipWires;

// The design's drive modes, which this board announces to the wires at reset: PD_SCK (P2[5]) in
// mode 7, through the pull resistors both ways; DOUT (P2[4]) in mode 2 with its latch at 1, an
// input with the resistive pull-up.
inline constexpr model::PinDrives DESIGN_PIN_DRIVES{
    model::Strength::Resistive, model::Strength::Resistive, model::PinDrives::Pull::Up};

// Where the console's characters go, in order: each once its stop bit has left the line, with the
// virtual time its start bit went on it.
class ConsoleSink {
 public:
  virtual ~ConsoleSink() = default;
  virtual void put(char8 c, uint64_t t_ns) = 0;
};

// Collects the console stream in memory.
class StringSink final : public ConsoleSink {
 public:
  void put(char8 c, uint64_t t_ns) override {
    text.push_back(c);
    times.push_back(t_ns);
  }
  std::string text;
  std::vector<uint64_t> times;
};

enum class EndReason : uint8_t {
  InputUsedUp,  // the firmware waited for a conversion after the last scripted one
  TimeUp,       // virtual time reached the limit
  Stopped,      // the console hook asked the board to stop
};
const char* to_string(EndReason reason);

// Thrown from inside a board service to end the run; the firmware's frames unwind through it.
struct RunEnd {
  EndReason reason;
};

struct RunLimits {
  // The run ends when virtual time reaches this, unless on_limit moves it on.
  uint64_t end_ns = UINT64_MAX;
  // Called for every character the firmware queues on the console, in order. True: stop; the
  // run ends (Stopped) when the UART_UartPutString under way has queued its whole string.
  std::function<bool(char8)> on_console = nullptr;
  // Called when virtual time reaches end_ns, with end_ns: a later time becomes the new limit and
  // the run goes on; anything else ends it (TimeUp). None: the run ends.
  std::function<uint64_t(uint64_t)> on_limit = nullptr;
};

struct Counters {
  uint64_t polls = 0;  // DOUT_Read calls
  // Stretches between two calls the cost table has no figure for, charged nothing: a firmware
  // path the measured image never took (a test's own sequence of calls).
  uint64_t uncosted = 0;
  uint64_t edges = 0;            // PD_SCK level changes handed to the wires
  uint64_t bytes = 0;            // characters delivered to the sink
  uint64_t dropped_chars = 0;    // characters sent before UART_Start, dropped
  uint64_t uart_configures = 0;  // UART_Start calls that configured the block (first only)
  uint64_t uart_starts = 0;      // UART_Start calls
  uint64_t console_waits = 0;    // characters that had to wait for a free FIFO entry
};

// One entry of the pin log. A DoutSamples entry stands for `count` back-to-back DOUT_Read calls
// reading one level, from `t_ns` on, with no other board service between them.
struct PinEvent {
  enum class Kind : uint8_t { SckRise, SckFall, DoutSamples };
  uint64_t t_ns;
  Kind kind;
  uint8_t level;  // DoutSamples: the level read (0 or 1)
  uint64_t count;
};

// Power-on state: the clock at the device's main, PD_SCK low, console block disabled and
// unconfigured (UART_initVar 0), FIFO and shift register empty, counters 0, pin log off and empty.
// The board keeps references to `wires` and `sink` until the next reset.
void reset(Wires& wires, ConsoleSink& sink, const RunLimits& limits = {});

// Delivers every character still queued to the sink, in order (the clock does not move).
void flush_console();

// Starts or stops the pin log: every PD_SCK edge and every DOUT_Read while it records (back-to-
// back samples at one level as one entry, added up in bulk when the log is next looked at).
void record_pins(bool on);
const std::vector<PinEvent>& pin_log();

uint64_t now_ns();
uint64_t now_cycle();
// The time of CPU cycle `cycle`, in nanoseconds since the device's reset (as the emulator counts
// it once the clock runs at 48 MHz).
uint64_t cycle_ns(uint64_t cycle);
const Counters& counters();
// The present level of PD_SCK's latch.
bool pd_sck_high();
// The transmit side as TX_FIFO_STATUS shows it now: characters waiting in the FIFO (USED,
// 0 .. UART_FIFO_ENTRIES) and whether one is on the line (SR_VALID).
struct ConsoleStatus {
  unsigned fifo_used;
  bool shifting;
};
ConsoleStatus console_status();

}  // namespace pondus::sim

#endif  // PONDUS_BOARD_SIM_SIM_BOARD_H
