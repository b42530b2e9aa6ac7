// The weighing application: start the console, arm the HX711 at channel A gain 128, install the
// calibration and tare, then print one calibrated reading per loop, forever.
#include <stdio.h>

#include "app/calibration.h"
#include "board/board.h"
#include "console/protocol.h"
#include "hx711/hx711.h"

namespace console = pondus::console;

// The reading as text: 4 to 7 characters and the terminating NUL.
char8 print_buffer[100];

int main(void) {
  UART_Start();
  hx711_init(128);                       // one conversion read and echoed, its value dropped
  set_scale(CALIBRATION_COUNTS_PER_KG);  // raw counts per kilogram, a build setting
  tare(10);  // ten conversions read and echoed; their mean is the tare offset

  for (;;) {
    hx711_init(128);  // re-arm: one conversion read and echoed, its value dropped
    UART_UartPutString(console::READING_LABEL.data());
    const float units = get_units(1);  // the next conversion, echoed, in kilograms
    snprintf(print_buffer, sizeof print_buffer, console::READING_FORMAT,
             static_cast<double>(units));
    UART_UartPutString(print_buffer);
    UART_UartPutString(console::LINE_END.data());
    CyDelay(100);
  }
}
