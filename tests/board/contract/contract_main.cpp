// The contract image's entry: runs every board contract check on the device backend, prints one
// line per check on the console ("ok NAME" or "FAIL NAME: detail"), then "done N" with N the
// number of checks, and stays in a loop. The first check makes the first UART_Start; the lines
// are sent after it.
#include <stdio.h>

#include "board/board.h"
#include "tests/board/contract/board_contract.h"
#include "tests/board/contract/probe.h"

using namespace pondus::contract;

namespace {
char line[160];
}  // namespace

int main(void) {
  probe_init();
  for (unsigned i = 0; i < CHECK_COUNT; ++i) {
    const Outcome o = run_check(i);
    if (i == 0) UART_Start();  // the lines need the console even if that check failed
    if (o.pass) {
      snprintf(line, sizeof line, "ok %s\n\r", CHECKS[i].name);
    } else {
      snprintf(line, sizeof line, "FAIL %s: %s\n\r", CHECKS[i].name, o.detail);
    }
    UART_UartPutString(line);
  }
  snprintf(line, sizeof line, "done %u\n\r", CHECK_COUNT);
  UART_UartPutString(line);
  for (;;) {
    CyDelay(1000);
  }
}
