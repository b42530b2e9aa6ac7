/*
 * Keeps no timer of its own: frames move only when a call brings a later time. Each write first
 * settles the frames that have ended by then, so whether the register is free or the FIFO full is
 * decided on the state at that moment.
 */
#include "model/uart_tx.h"

namespace pondus::model {

void UartTx::advance(uint64_t t_ps) {
  while (shifting_ && end_ps_ <= t_ps) {
    sent_(shift_, start_ps_, end_ps_);
    if (used_ == 0) {
      shifting_ = false;
    } else {
      shift_ = ring_[head_];
      head_ = (head_ + 1) % RING;
      --used_;
      // The next frame starts when the last one ended, not at t_ps, so a late call still gives
      // back-to-back frames.
      start_ps_ = end_ps_;
      end_ps_ += frame_ps_;
    }
  }
}

bool UartTx::write(char c, uint64_t t_ps) {
  advance(t_ps);
  if (!shifting_) {
    shifting_ = true;
    shift_ = c;
    start_ps_ = t_ps;
    end_ps_ = t_ps + frame_ps_;
  } else if (used_ >= entries_) {
    return false;
  } else {
    ring_[(head_ + used_) % RING] = c;
    ++used_;
  }
  ++written_;
  return true;
}

UartTx::Status UartTx::status(uint64_t t_ps) const {
  uint64_t end = end_ps_;
  unsigned used = used_;
  bool shifting = shifting_;
  while (shifting && end <= t_ps) {
    if (used == 0) {
      shifting = false;
    } else {
      --used;
      end += frame_ps_;
    }
  }
  return Status{used, shifting};
}

bool UartTx::full(uint64_t t_ps) const {
  const Status s = status(t_ps);
  return s.shifting && s.fifo_used >= entries_;
}

void UartTx::flush() {
  while (shifting_)
    advance(end_ps_);
}

void UartTx::clear() {
  shifting_ = false;
  used_ = 0;
}

}  // namespace pondus::model
