// Board services: what the weighing application and the HX711 driver need of the board.
//
// One header, two backends chosen at link time:
//   board/psoc4ble/  the PSoC 4 BLE device (registers, start-up, device configuration)
//   board/sim/       the host (virtual clock, console model, pins wired to the chip model)
//
// Every operation runs on the caller's thread, busy-waits where it has to wait, and reports no
// error. Nothing here calls back into the application or the driver.
#ifndef PONDUS_BOARD_BOARD_H
#define PONDUS_BOARD_BOARD_H

#include <stdint.h>

// The device support's fixed-width types.
typedef uint8_t uint8;    // unsigned 8-bit
typedef uint32_t uint32;  // unsigned 32-bit
typedef char char8;       // 8-bit character of console text

// ---------------------------------------------------------------------------------------------
// Console (UART on SCB0, transmit on P0[5], 9600 baud, 8N1, no flow control)
// ---------------------------------------------------------------------------------------------

// 0 from reset; UART_Start sets it to 1 on its first call.
extern uint8 UART_initVar;

// Starts the console. The first call configures the serial block (9600 baud, 8N1, 8-entry
// transmit FIFO, all interrupt sources masked) and sets UART_initVar to 1; every call, the first
// included, enables the block and routes the transmit pin to it. Text may be sent from its return
// on.
void UART_Start(void);

// Queues the characters of the NUL-terminated `string` for transmission, in order, the NUL
// excluded. Before each character it busy-waits while the transmit FIFO holds 8 entries; with no
// flow control an entry leaves every 10 bit times (about 1.04 ms), so every wait ends. Returns as
// soon as the last character is queued, not when it has left the line. An empty string queues
// nothing. Characters leave the line byte for byte in the order of the calls.
void UART_UartPutString(const char8 string[]);

// ---------------------------------------------------------------------------------------------
// HX711 lines: PD_SCK on P2[5] (output, low at rest), DOUT on P2[4] (input, pulled up)
// ---------------------------------------------------------------------------------------------

// Bit 0 of `value` becomes PD_SCK's output latch (1 high, 0 low); the other bits are ignored.
// The line has its new level when the call returns, writes take effect in program order, and the
// port's other latches (DOUT's included) keep their values.
void PD_SCK_Write(uint8 value);

// The present level of DOUT taken from the pin, not from its latch: 1 high, 0 low. An
// unconnected line reads 1 because of the pin's pull-up.
uint8 DOUT_Read(void);

// ---------------------------------------------------------------------------------------------
// Delay
// ---------------------------------------------------------------------------------------------

// Busy-waits `milliseconds` x 48,000 CPU cycles at 48 MHz (at least the requested time), then
// returns. CyDelay(0) returns at once. The console keeps draining meanwhile.
void CyDelay(uint32 milliseconds);

#endif  // PONDUS_BOARD_BOARD_H
