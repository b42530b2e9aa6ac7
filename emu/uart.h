// SCB0 in UART mode, transmit side, in virtual time.
//
// When the firmware enables the block the model works out the line: bit rate = block clock /
// (CTRL.OVS + 1), block clock = CPU clock / the divide factor of the 16-bit divider on SCB0's
// clock slot; the frame from TX_CTRL and UART_TX_CTRL. A bit rate more than 2 % off 9600 baud,
// a frame other than 8N1 LSB first, or a block with no clock is refused. That judges the
// configuration, at the CPU clock the registers select; the line itself runs at the clock the
// oscillator really gives (set_rate_factor: an oscillator off its frequency), whatever that is.
//
// The transmit side is the line model both builds run (model/uart_tx.h): the FIFO holds 8
// entries (16 with CTRL.BYTE_MODE); the entry at its head moves into the shift register as soon
// as that is free and leaves the line one frame later (10 bit times for 8N1). TX_FIFO_STATUS.USED
// counts the FIFO, SR_VALID the shift register. A write to a full FIFO is refused. Characters
// reach the sink when they have left the line; flush() hands over what is still queued at the
// end of a run.
#ifndef PONDUS_EMU_UART_H
#define PONDUS_EMU_UART_H

#include <cstdint>
#include <functional>
#include <utility>

#include "model/uart_tx.h"

namespace pondus::emu {

class Uart {
 public:
  static constexpr double NOMINAL_BAUD = 9600.0;
  static constexpr double BAUD_TOLERANCE = 0.02;

  using Sink = std::function<void(char)>;
  // The block clock in Hz (CPU clock over the slot's divider), or 0 when it has none.
  using ClockSource = std::function<double()>;

  Uart(Sink sink, ClockSource clock);

  // `offset` within SCB0; `t_ns` when the access happens. Throw Fault.
  uint32_t read(uint32_t offset, uint64_t t_ns);
  // What `read` returns at `t_ns`, leaving the queue as it is (a debugger's read).
  uint32_t peek(uint32_t offset, uint64_t t_ns) const;
  void write(uint32_t offset, uint32_t value, uint64_t t_ns);

  // The block clock changed (divider or CPU clock): re-derive the line while enabled.
  void clock_changed(uint64_t t_ns);
  // The clock the block really gets over the one its configuration is judged by (1: exact).
  void set_rate_factor(double factor) { rate_factor_ = factor; }
  // The block to its reset state at `t_ns` (disabled, unconfigured): what has left the line by
  // then reaches the sink, the rest is lost.
  void reset(uint64_t t_ns);
  // Hands every character still queued to the sink.
  void flush();

  bool enabled() const { return (ctrl_ >> 31) != 0; }
  // The line's bit rate (0 until the block is first enabled).
  double baud() const { return baud_ * rate_factor_; }
  uint32_t ctrl() const { return ctrl_; }
  uint32_t fifo_depth() const;
  uint64_t frame_ns() const { return tx_.frame_ps() / 1000; }
  // Characters written into the FIFO so far.
  uint64_t queued() const { return tx_.written(); }
  // While the sink has a character: when its stop bit ended on the line, in picoseconds.
  uint64_t sent_ps() const { return sent_ps_; }
  // Called for every character the firmware queues, in order (the run's end conditions use it).
  void on_queue(std::function<void(char)> f) { on_queue_ = std::move(f); }
  // A read of `offset` at any time before the returned one gives what it gives now and changes
  // nothing (0: no such promise). TX_FIFO_STATUS changes when the character on the line ends.
  uint64_t read_steady_until_ns(uint32_t offset) const;

 private:
  void derive_line();
  void advance(uint64_t t_ns);

  Sink sink_;
  ClockSource clock_;
  std::function<void(char)> on_queue_;
  uint32_t ctrl_ = 0;
  uint32_t uart_ctrl_ = 0, uart_tx_ctrl_ = 0, uart_rx_ctrl_ = 0, uart_flow_ctrl_ = 0;
  uint32_t tx_ctrl_ = 0, tx_fifo_ctrl_ = 0, rx_ctrl_ = 0, rx_fifo_ctrl_ = 0, rx_match_ = 0;
  uint32_t intr_masks_[6] = {};
  double baud_ = 0;         // as configured
  double rate_factor_ = 1;  // the line's rate over baud_
  uint64_t sent_ps_ = 0;
  uint32_t frame_bits_ = 10;
  model::UartTx tx_;
};

}  // namespace pondus::emu

#endif  // PONDUS_EMU_UART_H
