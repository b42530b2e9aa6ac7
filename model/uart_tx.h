// The transmit side of the serial block's UART as the line sees it (docs/hardware-facts.md §3,
// [S1] [S2] [S3]): a FIFO of 8 entries (16 in byte mode) in front of the shift register, which
// puts one frame at a time on the line. A character written while the shift register is free
// goes on the line at once; otherwise it waits in the FIFO, and the FIFO's head moves into the
// shift register the moment the frame there has sent its stop bit. So up to depth + 1
// characters are in the block: TX_FIFO_STATUS.USED counts the FIFO, SR_VALID the shift register.
//
// In virtual time, in picoseconds; every call's time is at or after the one before. A character
// is handed over (`Sent`) once its stop bit has left the line, with the times its start bit
// went out and its stop bit ended. The frame's length is the bit rate's business: each frame
// takes the length in force when it enters the shift register.
//
// Both builds' consoles run on it: the host board's (board/sim) and the emulated SCB0's
// (emu/uart.h). It knows nothing of the firmware.
#ifndef PONDUS_MODEL_UART_TX_H
#define PONDUS_MODEL_UART_TX_H

#include <array>
#include <cstdint>
#include <functional>

namespace pondus::model {

class UartTx {
 public:
  static constexpr unsigned FIFO_ENTRIES = 8;             // 16-bit entries (CTRL.BYTE_MODE 0)
  static constexpr unsigned FIFO_ENTRIES_BYTE_MODE = 16;  // 8-bit entries

  using Sent = std::function<void(char c, uint64_t start_ps, uint64_t end_ps)>;

  explicit UartTx(Sent sent) : sent_(std::move(sent)) {}

  // The length of one frame from now on (a frame already on the line keeps its own), and the
  // FIFO's entries (what it holds beyond them stays until it has left).
  void set_frame_ps(uint64_t frame_ps) { frame_ps_ = frame_ps; }
  void set_fifo_entries(unsigned entries) { entries_ = entries; }
  uint64_t frame_ps() const { return frame_ps_; }
  unsigned fifo_entries() const { return entries_; }

  // Queues `c` at `t_ps`, after handing over what has left the line by then: onto the line at
  // once when the shift register is free, else into the FIFO. False, and nothing queued, when
  // the FIFO is full.
  bool write(char c, uint64_t t_ps);
  // Hands over every character whose stop bit has left the line by `t_ps`.
  void advance(uint64_t t_ps);
  // What TX_FIFO_STATUS shows at `t_ps`, worked out without moving a character.
  struct Status {
    unsigned fifo_used;  // USED
    bool shifting;       // SR_VALID
  };
  Status status(uint64_t t_ps) const;
  bool full(uint64_t t_ps) const;
  // When the frame in the shift register ends (the next hand-over, and the moment a full FIFO
  // has room again); UINT64_MAX when the line is idle.
  uint64_t next_end_ps() const { return shifting_ ? end_ps_ : UINT64_MAX; }
  // Hands over everything still queued, in order, each frame after the one before.
  void flush();
  // Empties the FIFO and the shift register: what has not been handed over is lost.
  void clear();
  // Characters queued so far.
  uint64_t written() const { return written_; }

 private:
  static constexpr unsigned RING = FIFO_ENTRIES_BYTE_MODE;

  Sent sent_;
  uint64_t frame_ps_ = 0;
  unsigned entries_ = FIFO_ENTRIES;
  // The shift register's frame, and the FIFO: ring_[(head_ + k) % RING] for k < used_.
  bool shifting_ = false;
  char shift_ = 0;
  uint64_t start_ps_ = 0, end_ps_ = 0;
  std::array<char, RING> ring_{};
  unsigned head_ = 0, used_ = 0;
  uint64_t written_ = 0;
};

}  // namespace pondus::model

#endif  // PONDUS_MODEL_UART_TX_H
