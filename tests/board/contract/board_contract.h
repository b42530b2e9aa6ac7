// The board contract: what board/board.h promises, as checks that run the same way against the
// host board and against the device backend on the (emulated) chip. Each check calls only the
// board services and the probe (probe.h), and reports pass or fail with a short detail.
//
// Plain freestanding C++: no exceptions, no allocation, no iostream, so the device image runs the
// very same code. A run needs a board fresh from reset with nothing on the HX711 wires (DOUT
// floats). The checks run in table order: the first one makes the first UART_Start of the run,
// every later one may start the console again (UART_Start is safe to repeat).
#ifndef PONDUS_TESTS_BOARD_CONTRACT_BOARD_CONTRACT_H
#define PONDUS_TESTS_BOARD_CONTRACT_BOARD_CONTRACT_H

#include <stdint.h>

namespace pondus::contract {

inline constexpr unsigned DETAIL_SIZE = 100;

struct Outcome {
  bool pass = true;
  char detail[DETAIL_SIZE] = {};  // why it failed (empty when it passed)
};

struct Check {
  const char* name;  // lower case with underscores, no blanks
  void (*run)(Outcome& outcome);
};

// What a delay may take beyond its milliseconds, as its caller sees it: the call, the test of 0
// and the return (240 CPU cycles at 48 MHz; the probe's own cost is measured and taken out).
inline constexpr uint64_t DELAY_OVERHEAD_NS = 5'000;

// The line the console checks queue: 20 characters, ending like the firmware's own lines.
inline constexpr char QUEUE_TEST_LINE[] = "console queue test\n\r";

// The line that fills the console exactly: one character for the shift register, eight for the
// FIFO.
inline constexpr char FILL_TEST_LINE[] = "fill it\n\r";

// The suite, in the order it runs.
extern const Check CHECKS[];
extern const unsigned CHECK_COUNT;

// Runs check `index` (< CHECK_COUNT).
Outcome run_check(unsigned index);

}  // namespace pondus::contract

#endif  // PONDUS_TESTS_BOARD_CONTRACT_BOARD_CONTRACT_H
