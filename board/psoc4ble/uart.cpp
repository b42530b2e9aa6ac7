// The console: SCB0 as a 9600-baud 8N1 UART, transmit on P0[5].
#include "board/board.h"
#include "board/psoc4ble/design.h"
#include "board/psoc4ble/mmio.h"
#include "board/psoc4ble/registers.h"

using namespace psoc4;

uint8 UART_initVar;

namespace {

// The block's set-up, in the vendor's order, with the block disabled: mode and oversampling,
// the UART sub-mode, the receive side (configured like the transmit side, never read), the
// transmit side, no flow control, then every interrupt source masked.
void configure_scb0(void) {
  write32(SCB_CTRL, design::SCB_CTRL_UART);
  write32(SCB_UART_CTRL, design::SCB_UART_CTRL_STANDARD);
  write32(SCB_UART_RX_CTRL, design::SCB_UART_X_CTRL_8N1);
  write32(SCB_RX_CTRL, design::SCB_RX_CTRL_8_LSB_FIRST);
  write32(SCB_RX_FIFO_CTRL, 0);
  write32(SCB_RX_MATCH, 0);
  write32(SCB_UART_TX_CTRL, design::SCB_UART_X_CTRL_8N1);
  write32(SCB_TX_CTRL, design::SCB_TX_CTRL_8_LSB_FIRST);
  write32(SCB_TX_FIFO_CTRL, 0);
  write32(SCB_UART_FLOW_CTRL, 0);

  write32(SCB_INTR_I2C_EC_MASK, 0);
  write32(SCB_INTR_SPI_EC_MASK, 0);
  write32(SCB_INTR_S_MASK, 0);
  write32(SCB_INTR_M_MASK, 0);
  write32(SCB_INTR_RX_MASK, 0);
  write32(SCB_INTR_TX_MASK, 0);
}

}  // namespace

void UART_Start(void) {
  if (UART_initVar == 0) {
    configure_scb0();
    UART_initVar = 1;
  }
  // Enable the block first, then hand the transmit pin to it: the block drives the idle level
  // from the moment it gets the pin.
  modify32(SCB_CTRL, SCB_CTRL_ENABLED.mask(), SCB_CTRL_ENABLED(1));
  write32(HSIOM_PORT_SEL(design::CONSOLE_PORT),
          design::route_pin(read32(HSIOM_PORT_SEL(design::CONSOLE_PORT)), design::CONSOLE_TX_PIN,
                            HSIOM_SEL_SCB0_UART));
}

void UART_UartPutString(const char8 string[]) {
  for (const char8* c = string; *c != '\0'; ++c) {
    while (SCB_TX_FIFO_STATUS_USED.get(read32(SCB_TX_FIFO_STATUS)) >= SCB_FIFO_DEPTH) {
      // the FIFO is full: one entry leaves every character time
    }
    write32(SCB_TX_FIFO_WR, static_cast<uint8_t>(*c));
  }
}
