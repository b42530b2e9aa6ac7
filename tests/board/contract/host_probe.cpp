// The probe on the host board: its control interface (sim_board.h) read back, nothing changed.
#include "board/sim/sim_board.h"
#include "tests/board/contract/probe.h"

namespace pondus::contract {
namespace {
uint64_t configures_at_mark = 0;
}  // namespace

void probe_init() {}

uint8 probe_pd_sck_latch() {
  return sim::pd_sck_high() ? 1 : 0;
}

// The host board models DOUT as a pulled-up input only: there is no latch to disturb.
uint8 probe_dout_latch() {
  return PROBE_NO_LATCH;
}

// TX_FIFO_STATUS as the host board models it: USED counts the FIFO, the character on the line
// is the shift register's.
uint32 probe_console_queued() {
  return sim::console_status().fifo_used;
}

bool probe_console_idle() {
  const sim::ConsoleStatus status = sim::console_status();
  return status.fifo_used == 0 && !status.shifting;
}

// The host console carries text from the first UART_Start on and is never disabled.
bool probe_console_enabled() {
  return UART_initVar == 1 && sim::counters().uart_starts > 0;
}

void probe_mark_uart() {
  configures_at_mark = sim::counters().uart_configures;
}

bool probe_uart_configured_since_mark() {
  return sim::counters().uart_configures != configures_at_mark;
}

uint64_t probe_now_ns() {
  return sim::now_ns();
}

}  // namespace pondus::contract
