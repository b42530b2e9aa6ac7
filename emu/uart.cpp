/*
 * Models SCB0 as a transmit-only UART console behind its registers. Register writes are mostly
 * just stored; enabling the block makes `derive_line` check the whole configuration and work out
 * the frame time for `tx_`, which holds the queued characters and hands them to the sink as time
 * advances. Callers pass the time in nanoseconds, while `tx_` counts picoseconds. Settings that
 * are checked and found unsupported end in a Fault, so firmware has to configure the line before
 * it sets ENABLED.
 */
#include "emu/uart.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>

#include "emu/fault.h"
#include "emu/soc_map.h"

namespace pondus::emu {

using namespace map;

namespace {
std::string reg(uint32_t offset) {
  return "SCB0 register at offset " + hex32(offset);
}
}  // namespace

// The callback captures `this`, so it holds only while the object stays at its address. `sent_ps_`
// is set before the sink runs, so a sink that looks at it finds the end time of its own character.
Uart::Uart(Sink sink, ClockSource clock)
    : sink_(std::move(sink)), clock_(std::move(clock)), tx_([this](char c, uint64_t, uint64_t end) {
        sent_ps_ = end;
        sink_(c);
      }) {
  tx_.set_fifo_entries(fifo_depth());
}

// Follows BYTE_MODE in `ctrl_`; `tx_` keeps its own copy of the depth, so each change of `ctrl_`
// must be followed by set_fifo_entries.
uint32_t Uart::fifo_depth() const {
  return SCB_CTRL_BYTE_MODE.get(ctrl_) ? SCB_FIFO_DEPTH_BYTE_MODE : SCB_FIFO_DEPTH;
}

// Runs when the block becomes enabled and again when its clock changes while enabled. It reads the
// stored registers, so they must hold their new values first, and the frame time reaches `tx_`
// only after every check has passed.
void Uart::derive_line() {
  const double block_hz = clock_();
  if (block_hz <= 0) {
    throw Fault(
        "SCB0 enabled without a clock: PERI_PCLK_CTL1 does not select an enabled 16-bit "
        "divider");
  }
  if (SCB_CTRL_MODE.get(ctrl_) != SCB_CTRL_MODE_UART) {
    throw Fault("SCB0 enabled with CTRL.MODE " + std::to_string(SCB_CTRL_MODE.get(ctrl_)) +
                ": only UART mode (2) is modelled");
  }
  if (SCB_CTRL_EC_AM_MODE.get(ctrl_) || SCB_CTRL_EC_OP_MODE.get(ctrl_) ||
      SCB_CTRL_EZ_MODE.get(ctrl_)) {
    throw Fault("SCB0 CTRL = " + hex32(ctrl_) +
                ": EC_AM_MODE, EC_OP_MODE and EZ_MODE must be 0 "
                "for a UART");
  }
  if (SCB_UART_CTRL_MODE.get(uart_ctrl_) != 0 || SCB_UART_CTRL_LOOPBACK.get(uart_ctrl_) != 0) {
    throw Fault("SCB0 UART_CTRL = " + hex32(uart_ctrl_) +
                ": only a standard UART without "
                "loopback is modelled");
  }
  // The fields hold one less than their meaning: DATA_WIDTH 7 is 8 bits, and STOP_BITS 1 is 2 half
  // bits, which is one stop bit.
  const uint32_t width = SCB_X_CTRL_DATA_WIDTH.get(tx_ctrl_) + 1;
  const uint32_t stop_half_bits = SCB_UART_X_CTRL_STOP_BITS.get(uart_tx_ctrl_) + 1;
  const bool parity = SCB_UART_X_CTRL_PARITY_ENABLED.get(uart_tx_ctrl_) != 0;
  if (width != 8 || SCB_X_CTRL_MSB_FIRST.get(tx_ctrl_) != 0 || stop_half_bits != 2 || parity) {
    throw Fault("SCB0 transmits " + std::to_string(width) + " data bits" +
                (SCB_X_CTRL_MSB_FIRST.get(tx_ctrl_) ? " MSB first" : "") +
                (parity ? " with parity" : "") + ", " + std::to_string(stop_half_bits) +
                " half stop bits: the console is 8N1, LSB first");
  }
  if (SCB_UART_FLOW_CTRL_CTS_ENABLED.get(uart_flow_ctrl_) != 0) {
    throw Fault("SCB0 UART_FLOW_CTRL enables CTS: the console has no flow control");
  }
  // OVS also holds one less than the divisor: a 153600 Hz block clock with OVS 15 gives 153600 /
  // 16 = 9600 baud.
  const uint32_t oversampling = SCB_CTRL_OVS.get(ctrl_) + 1;
  baud_ = block_hz / oversampling;
  // The error is signed so the message can show its direction: against 9600, a rate of 9800 baud
  // is about +2.08 %.
  const double error = baud_ / NOMINAL_BAUD - 1.0;
  if (std::fabs(error) > BAUD_TOLERANCE) {
    char msg[200];
    snprintf(msg, sizeof msg,
             "SCB0 UART runs at %.1f baud (block clock %.1f Hz / oversampling %u): %+.2f %% off "
             "9600, more than 2 %%",
             baud_, block_hz, oversampling, error * 100.0);
    throw Fault(msg);
  }
  // One start bit, 8 data bits and 2 / 2 = 1 stop bit make 10. At 9600 baud and a `rate_factor_`
  // of 1, a frame lasts 1041666667 ps. The factor scales only this time; the tolerance check above
  // does not see it.
  frame_bits_ = 1 + width + stop_half_bits / 2;
  tx_.set_frame_ps(
      static_cast<uint64_t>(std::llround(frame_bits_ * 1e12 / (baud_ * rate_factor_))));
}

// The clock source must already report the new rate when this is called. `tx_` is first brought up
// to `t_ns` with the old frame time, so the new one does not apply to time already past. A
// disabled block needs nothing, since enabling it derives the line anew.
void Uart::clock_changed(uint64_t t_ns) {
  if (!enabled()) return;
  advance(t_ns);
  derive_line();
}

void Uart::advance(uint64_t t_ns) {
  // The product wraps at 2^64 ps, which is about 213 days of emulated time.
  tx_.advance(t_ns * 1000);
}

// Characters finished by `t_ns` still reach the sink before the rest is dropped. The frame time
// stays 0 until the block is enabled again, and the FIFO depth is set last because it depends on
// the cleared `ctrl_`.
void Uart::reset(uint64_t t_ns) {
  advance(t_ns);
  tx_.clear();
  ctrl_ = 0;
  uart_ctrl_ = uart_tx_ctrl_ = uart_rx_ctrl_ = uart_flow_ctrl_ = 0;
  tx_ctrl_ = tx_fifo_ctrl_ = rx_ctrl_ = rx_fifo_ctrl_ = rx_match_ = 0;
  std::fill(std::begin(intr_masks_), std::end(intr_masks_), 0U);
  baud_ = 0;
  frame_bits_ = 10;
  tx_.set_frame_ps(0);
  tx_.set_fifo_entries(fifo_depth());
}

void Uart::flush() {
  tx_.flush();
}

// Tells a caller how long a polled register keeps its value if nothing is written; UINT64_MAX
// means that time alone will not change it.
uint64_t Uart::read_steady_until_ns(uint32_t offset) const {
  if (offset != SCB_TX_FIFO_STATUS) return UINT64_MAX;  // the rest changes only when written
  const uint64_t end_ps = tx_.next_end_ps();
  if (end_ps == UINT64_MAX) return UINT64_MAX;
  // Rounds up: an end at 1041666667 ps gives 1041667 ns, whereas truncation would give 1041666 ns,
  // just before the frame is over.
  return (end_ps + 999) / 1000;  // the first whole nanosecond at which advance() moves
}

uint32_t Uart::read(uint32_t offset, uint64_t t_ns) {
  // Only this register depends on time. Advancing here also delivers finished characters to the
  // sink, which the const `peek` cannot do.
  if (offset == SCB_TX_FIFO_STATUS) advance(t_ns);
  return peek(offset, t_ns);
}

uint32_t Uart::peek(uint32_t offset, uint64_t t_ns) const {
  switch (offset) {
    case SCB_CTRL:
      return ctrl_;
    case SCB_STATUS:
      return 0;
    case SCB_UART_CTRL:
      return uart_ctrl_;
    case SCB_UART_TX_CTRL:
      return uart_tx_ctrl_;
    case SCB_UART_RX_CTRL:
      return uart_rx_ctrl_;
    case SCB_UART_FLOW_CTRL:
      return uart_flow_ctrl_;
    case SCB_TX_CTRL:
      return tx_ctrl_;
    case SCB_TX_FIFO_CTRL:
      return tx_fifo_ctrl_;
    case SCB_TX_FIFO_STATUS: {
      // Asks for the state at `t_ns` without moving `tx_`, so a peek sends nothing to the sink.
      const model::UartTx::Status s = tx_.status(t_ns * 1000);
      return SCB_FIFO_STATUS_USED(s.fifo_used) | SCB_FIFO_STATUS_SR_VALID(s.shifting ? 1 : 0);
    }
    case SCB_RX_CTRL:
      return rx_ctrl_;
    case SCB_RX_FIFO_CTRL:
      return rx_fifo_ctrl_;
    case SCB_RX_FIFO_STATUS:
      return 0;  // nothing is ever received
    case SCB_RX_MATCH:
      return rx_match_;
    // The mask indexes must match those in `write`. The masks are only stored and read back; no
    // interrupt is raised here.
    case SCB_INTR_I2C_EC_MASK:
      return intr_masks_[0];
    case SCB_INTR_SPI_EC_MASK:
      return intr_masks_[1];
    case SCB_INTR_S_MASK:
      return intr_masks_[2];
    case SCB_INTR_M_MASK:
      return intr_masks_[3];
    case SCB_INTR_RX_MASK:
      return intr_masks_[4];
    case SCB_INTR_TX_MASK:
      return intr_masks_[5];
    default:
      throw Fault("read of " + reg(offset) + ", not modelled");
  }
}

void Uart::write(uint32_t offset, uint32_t value, uint64_t t_ns) {
  // The line settings are checked only by `derive_line`, so a change while enabled would go
  // unchecked; the Fault makes firmware disable the block first.
  auto while_disabled = [&](const char* name) {
    if (enabled()) {
      throw Fault(std::string("SCB0 ") + name + " written while the block is enabled");
    }
  };
  switch (offset) {
    case SCB_CTRL: {
      const uint32_t mask = SCB_CTRL_OVS.mask() | SCB_CTRL_EC_AM_MODE.mask() |
                            SCB_CTRL_EC_OP_MODE.mask() | SCB_CTRL_EZ_MODE.mask() |
                            SCB_CTRL_BYTE_MODE.mask() | SCB_CTRL_ADDR_ACCEPT.mask() |
                            SCB_CTRL_BLOCK.mask() | SCB_CTRL_MODE.mask() | SCB_CTRL_ENABLED.mask();
      if ((value & ~mask) != 0) {
        throw Fault("SCB0 CTRL = " + hex32(value) + ": bits that do not exist");
      }
      const bool was = enabled();
      // ENABLED is left out of the comparison, so an enabled block may be disabled or have the
      // same value written again, but no other bit may change with it.
      if (was && (value & ~SCB_CTRL_ENABLED.mask()) != (ctrl_ & ~SCB_CTRL_ENABLED.mask())) {
        throw Fault("SCB0 CTRL = " + hex32(value) + ": mode changed while the block is enabled");
      }
      const uint32_t old = ctrl_;
      // `derive_line` and `enabled` read `ctrl_`, so the new value goes in first; if the check
      // throws, the old one comes back and the block stays disabled.
      ctrl_ = value;
      if (!was && enabled()) {
        try {
          derive_line();
        } catch (...) {
          ctrl_ = old;
          throw;
        }
      }
      tx_.set_fifo_entries(fifo_depth());
      if (was && !enabled()) {
        // Disabling the block loses what it still held; what left the line before is sent.
        advance(t_ns);
        tx_.clear();
      }
      return;
    }
    case SCB_UART_CTRL:
      while_disabled("UART_CTRL");
      uart_ctrl_ = value;
      return;
    case SCB_UART_TX_CTRL:
      while_disabled("UART_TX_CTRL");
      uart_tx_ctrl_ = value;
      return;
    case SCB_UART_RX_CTRL:
      while_disabled("UART_RX_CTRL");
      uart_rx_ctrl_ = value;
      return;
    case SCB_UART_FLOW_CTRL:
      while_disabled("UART_FLOW_CTRL");
      uart_flow_ctrl_ = value;
      return;
    case SCB_TX_CTRL:
      while_disabled("TX_CTRL");
      tx_ctrl_ = value;
      return;
    case SCB_RX_CTRL:
      while_disabled("RX_CTRL");
      rx_ctrl_ = value;
      return;
    case SCB_RX_MATCH:
      rx_match_ = value;
      return;
    case SCB_TX_FIFO_CTRL:
    case SCB_RX_FIFO_CTRL:
      if (SCB_FIFO_CTRL_FREEZE.get(value) != 0) {
        throw Fault("SCB0 FIFO FREEZE is not modelled");
      }
      // CLEAR acts on the transmit FIFO alone, after finished characters have been delivered; for
      // the receive FIFO the value is just stored.
      if (offset == SCB_TX_FIFO_CTRL && SCB_FIFO_CTRL_CLEAR.get(value) != 0) {
        advance(t_ns);
        tx_.clear();
      }
      (offset == SCB_TX_FIFO_CTRL ? tx_fifo_ctrl_ : rx_fifo_ctrl_) = value;
      return;
    case SCB_TX_FIFO_WR: {
      if (!enabled()) {
        throw Fault("write to SCB0 TX_FIFO_WR while the block is disabled");
      }
      const char c = static_cast<char>(value & 0xFF);
      // Only the low byte is sent. The write carries its time, and false means there was no room
      // for the character.
      if (!tx_.write(c, t_ns * 1000)) {
        throw Fault("write to a full SCB0 transmit FIFO (" + std::to_string(fifo_depth()) +
                    " entries): the character would be lost");
      }
      // Reports an accepted character as it is queued, while the sink gets it later from `tx_`;
      // the hook is optional.
      if (on_queue_) on_queue_(c);
      return;
    }
    case SCB_INTR_I2C_EC_MASK:
      intr_masks_[0] = value;
      return;
    case SCB_INTR_SPI_EC_MASK:
      intr_masks_[1] = value;
      return;
    case SCB_INTR_S_MASK:
      intr_masks_[2] = value;
      return;
    case SCB_INTR_M_MASK:
      intr_masks_[3] = value;
      return;
    case SCB_INTR_RX_MASK:
      intr_masks_[4] = value;
      return;
    case SCB_INTR_TX_MASK:
      intr_masks_[5] = value;
      return;
    default:
      throw Fault("write of " + reg(offset) + " = " + hex32(value) + ", not modelled");
  }
}

}  // namespace pondus::emu
