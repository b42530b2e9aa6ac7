#include "tests/board/contract/board_contract.h"

#include <stdarg.h>
#include <stdio.h>

#include "board/board.h"
#include "tests/board/contract/probe.h"

namespace pondus::contract {
namespace {

static_assert(sizeof QUEUE_TEST_LINE - 1 == 20);
static_assert(sizeof FILL_TEST_LINE - 1 == 9);

// Entries of the console's transmit FIFO.
constexpr uint32 FIFO_ENTRIES = 8;
// Far less than one character time at 9600 baud (1,041,667 ns): a call that waited for a
// character to leave the line takes longer.
constexpr uint64_t NO_WAIT_NS = 200'000;
// Longest wait for the console to send everything it holds: its FIFO and the character on the
// line, about 1.04 ms each, with room to spare.
constexpr uint32 DRAIN_MS = 20;

// Marks the check failed; the first reason given is the one reported.
__attribute__((format(printf, 2, 3))) void fail(Outcome& o, const char* format, ...) {
  if (o.pass) {
    o.pass = false;
    va_list args;
    va_start(args, format);
    vsnprintf(o.detail, sizeof o.detail, format, args);
    va_end(args);
  }
}

// Waits, one millisecond at a time, until the console has sent everything it holds.
bool drain_console() {
  for (uint32 ms = 0; ms < DRAIN_MS; ++ms) {
    if (probe_console_idle()) return true;
    CyDelay(1);
  }
  return probe_console_idle();
}

// --- console ---------------------------------------------------------------------------------

// The first UART_Start configures the block and sets UART_initVar; a second one enables it
// again without configuring it again.
void uart_start_configures_once(Outcome& o) {
  if (UART_initVar != 0) {
    fail(o, "UART_initVar is %u before the first UART_Start", unsigned{UART_initVar});
    return;
  }
  probe_mark_uart();
  UART_Start();
  if (!probe_uart_configured_since_mark()) fail(o, "the first UART_Start did not configure");
  if (UART_initVar != 1) fail(o, "UART_initVar is %u after UART_Start", unsigned{UART_initVar});
  if (!probe_console_enabled()) fail(o, "the console is not enabled after UART_Start");

  probe_mark_uart();
  UART_Start();
  if (probe_uart_configured_since_mark()) fail(o, "the second UART_Start configured again");
  if (UART_initVar != 1) {
    fail(o, "UART_initVar is %u after a second UART_Start", unsigned{UART_initVar});
  }
  if (!probe_console_enabled()) fail(o, "the console is not enabled after a second UART_Start");
}

void uart_put_empty_string_queues_nothing(Outcome& o) {
  UART_Start();
  if (!drain_console()) {
    fail(o, "the console still holds characters after %u ms of delay", unsigned{DRAIN_MS});
    return;
  }
  UART_UartPutString("");
  if (!probe_console_idle()) {
    fail(o, "%lu queued after an empty string", static_cast<unsigned long>(probe_console_queued()));
  }
}

// 20 characters into an empty 8-entry FIFO: the call waits for room, and returns as soon as the
// last one is queued, long before it has left the line.
void uart_put_string_returns_once_queued(Outcome& o) {
  UART_Start();
  if (!drain_console()) {
    fail(o, "the console still holds characters after %u ms of delay", unsigned{DRAIN_MS});
    return;
  }
  UART_UartPutString(QUEUE_TEST_LINE);
  const uint32 queued = probe_console_queued();
  if (queued == 0 || queued > FIFO_ENTRIES) {
    fail(o, "%lu queued on return from a 20-character string (1 to %lu)",
         static_cast<unsigned long>(queued), static_cast<unsigned long>(FIFO_ENTRIES));
  }
}

// Nine characters into an idle console: the first goes straight into the shift register, the
// other eight fill the FIFO, and the call never waits for the line.
void uart_nine_characters_fit_without_waiting(Outcome& o) {
  UART_Start();
  if (!drain_console()) {
    fail(o, "the console still holds characters after %u ms of delay", unsigned{DRAIN_MS});
    return;
  }
  const uint64_t t0 = probe_now_ns();
  UART_UartPutString(FILL_TEST_LINE);
  const uint64_t took = probe_now_ns() - t0;
  const uint32 queued = probe_console_queued();
  if (took > NO_WAIT_NS) {
    fail(o, "9 characters into an idle console took %lu ns (at most %lu)",
         static_cast<unsigned long>(took), static_cast<unsigned long>(NO_WAIT_NS));
  }
  if (queued != FIFO_ENTRIES) {
    fail(o, "%lu in the FIFO after 9 characters (%lu)", static_cast<unsigned long>(queued),
         static_cast<unsigned long>(FIFO_ENTRIES));
  }
}

// --- delay -----------------------------------------------------------------------------------

// CyDelay(MS) takes at least MS milliseconds and at most DELAY_OVERHEAD_NS more.
template <uint32 MS>
void cydelay_waits(Outcome& o) {
  // Two readings back to back give the probe's own cost, which the delay's interval holds too.
  const uint64_t t0 = probe_now_ns();
  const uint64_t t1 = probe_now_ns();
  CyDelay(MS);
  const uint64_t t2 = probe_now_ns();
  const uint64_t probe_cost = t1 - t0;
  const uint64_t took = t2 - t1 > probe_cost ? t2 - t1 - probe_cost : 0;
  const uint64_t least = uint64_t{MS} * 1'000'000;
  if (took < least || took > least + DELAY_OVERHEAD_NS) {
    // The interval stays far below 2^32 ns while the probe's clock is valid.
    fail(o, "CyDelay(%lu) took %lu ns (%lu to %lu)", static_cast<unsigned long>(MS),
         static_cast<unsigned long>(took), static_cast<unsigned long>(least),
         static_cast<unsigned long>(least + DELAY_OVERHEAD_NS));
  }
}

// --- HX711 lines -----------------------------------------------------------------------------

// Bit 0 alone becomes PD_SCK's latch; DOUT's latch keeps its pull-up and the floating line
// still reads high.
void pd_sck_write_takes_bit_0_and_keeps_dout(Outcome& o) {
  struct Step {
    uint8 value;
    uint8 latch;
  };
  // Each value from the opposite level, so that a write that did nothing shows.
  const Step steps[] = {{1, 1}, {2, 0}, {3, 1}, {0, 0}, {0x81, 1}, {0xFE, 0}};
  for (const Step& s : steps) {
    PD_SCK_Write(s.value);
    const uint8 latch = probe_pd_sck_latch();
    if (latch != s.latch) {
      fail(o, "PD_SCK_Write(%u): latch %u, expected %u", unsigned{s.value}, unsigned{latch},
           unsigned{s.latch});
    }
    const uint8 dout = probe_dout_latch();
    if (dout != 1 && dout != PROBE_NO_LATCH) {
      fail(o, "PD_SCK_Write(%u): DOUT latch %u, expected 1", unsigned{s.value}, unsigned{dout});
    }
    if (DOUT_Read() != 1) fail(o, "PD_SCK_Write(%u): DOUT reads 0", unsigned{s.value});
  }
  PD_SCK_Write(0);  // at rest
}

void dout_reads_pull_up_with_nothing_driving(Outcome& o) {
  const uint8 dout = probe_dout_latch();
  if (dout != 1 && dout != PROBE_NO_LATCH) fail(o, "DOUT latch %u, expected 1", unsigned{dout});
  for (int i = 0; i < 3; ++i) {
    if (DOUT_Read() != 1) fail(o, "read %d of a floating DOUT gave 0", i + 1);
  }
}

}  // namespace

const Check CHECKS[] = {
    {"uart_start_configures_once", uart_start_configures_once},
    {"uart_put_empty_string_queues_nothing", uart_put_empty_string_queues_nothing},
    {"uart_put_string_returns_once_queued", uart_put_string_returns_once_queued},
    {"uart_nine_characters_fit_without_waiting", uart_nine_characters_fit_without_waiting},
    {"cydelay_0_returns_at_once", cydelay_waits<0>},
    {"cydelay_1_waits_1_ms", cydelay_waits<1>},
    {"cydelay_5_waits_5_ms", cydelay_waits<5>},
    {"cydelay_100_waits_100_ms", cydelay_waits<100>},
    {"pd_sck_write_takes_bit_0_and_keeps_dout", pd_sck_write_takes_bit_0_and_keeps_dout},
    {"dout_reads_pull_up_with_nothing_driving", dout_reads_pull_up_with_nothing_driving},
};
const unsigned CHECK_COUNT = sizeof CHECKS / sizeof CHECKS[0];

Outcome run_check(unsigned index) {
  Outcome o;
  CHECKS[index].run(o);
  return o;
}

}  // namespace pondus::contract
