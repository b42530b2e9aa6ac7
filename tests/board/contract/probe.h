// What the board contract checks need to see of a backend beyond board/board.h: the pin latches,
// the console's transmit queue, a clock, and whether UART_Start configured the serial block.
// Each backend's test build implements these (host_probe.cpp, device_probe.cpp); they observe
// and never change what the board services do.
#ifndef PONDUS_TESTS_BOARD_CONTRACT_PROBE_H
#define PONDUS_TESTS_BOARD_CONTRACT_PROBE_H

#include <stdint.h>

#include "board/board.h"

namespace pondus::contract {

// Returned by a latch probe on a backend that has no such latch to read.
inline constexpr uint8 PROBE_NO_LATCH = 0xFF;

// Gets the probe ready (the device starts its cycle counter); once, before the first check.
void probe_init();

// P2[5]'s output latch (PD_SCK), 0 or 1.
uint8 probe_pd_sck_latch();
// P2[4]'s output latch (DOUT: 1 is the pull-up), 0 or 1, or PROBE_NO_LATCH.
uint8 probe_dout_latch();

// Characters in the transmit FIFO, at most its 8 entries.
uint32 probe_console_queued();
// True when no character is waiting or on its way out on the line.
bool probe_console_idle();
// True when the serial block is enabled and drives the transmit pin.
bool probe_console_enabled();

// Leaves a mark that configuring the serial block would wipe out; probe_uart_configured_since_mark
// reports whether it was (and restores what the configuration set).
void probe_mark_uart();
bool probe_uart_configured_since_mark();

// Nanoseconds on a clock that counts what the board services spend. The device counts CPU cycles
// in a 24-bit timer: two calls must be less than 349 ms apart.
uint64_t probe_now_ns();

}  // namespace pondus::contract

#endif  // PONDUS_TESTS_BOARD_CONTRACT_PROBE_H
