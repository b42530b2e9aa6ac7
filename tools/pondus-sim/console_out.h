// Where pondus-sim sends the console stream: a file descriptor (stdout or a pseudo-terminal),
// byte for byte, optionally paced in wall time by each character's virtual start time, as a
// terminal on the real board would see it at 9600 baud.
#ifndef PONDUS_TOOLS_PONDUS_SIM_CONSOLE_OUT_H
#define PONDUS_TOOLS_PONDUS_SIM_CONSOLE_OUT_H

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

#include "board/sim/sim_board.h"
#include "tools/cli/output.h"

namespace pondus::sim {

class FdSink final : public ConsoleSink {
 public:
  // `realtime`: each character waits until its virtual start time has passed in wall time,
  // counted from construction; otherwise output is buffered and written in large blocks.
  // `line`: `fd` is a pseudo-terminal's master, which behaves like a serial line: a character
  // sent while no terminal has the other side open is lost, not kept for a later reader.
  // `first_lost`, with `line`: called once, when the first character is lost.
  FdSink(int fd, bool realtime, bool line = false, std::function<void()> first_lost = {});
  ~FdSink() override;
  FdSink(const FdSink&) = delete;
  FdSink& operator=(const FdSink&) = delete;

  void put(char8 c, uint64_t t_ns) override;
  // A realtime sink waits until virtual time `t_ns` has passed in wall time (the run's end):
  // a console that fell silent stays silent for the rest of the run, as the board's would,
  // instead of the line ending with its last character. Otherwise returns at once.
  void hold_until(uint64_t t_ns);
  // Writes what is buffered. Returns false when the descriptor refused it.
  bool flush();
  // Characters lost on the line because no terminal was attached.
  uint64_t lost() const { return lost_; }
  // Why the first failed write failed (an errno), once flush() has returned false.
  int error() const { return error_; }
  // A write has failed: what follows is lost too, so the run may as well stop.
  bool failed() const { return failed_; }

 private:
  int fd_;
  bool realtime_;
  bool line_;
  bool failed_ = false;
  int error_ = 0;
  uint64_t lost_ = 0;
  std::chrono::steady_clock::time_point start_;
  std::string buffer_;
  std::function<void()> first_lost_;
};

// Passes every character on to `next` and writes it to `capture` as a timed capture
// (tools/cli/timed_capture.h), at the time its stop bit ends: its start time and one
// character time (UART_CHAR_NS).
class TimedCaptureSink final : public ConsoleSink {
 public:
  TimedCaptureSink(ConsoleSink& next, pondus::tools::Output& capture);
  void put(char8 c, uint64_t t_ns) override;

 private:
  ConsoleSink& next_;
  pondus::tools::Output& capture_;
};

// A pseudo-terminal whose slave side a serial terminal (picocom, pyserial) opens as it would
// the board's port: raw, 9600 baud, 8N1.
class Pty {
 public:
  // Opens it; on failure `error()` says why and `master()` is -1.
  Pty();
  ~Pty();
  Pty(const Pty&) = delete;
  Pty& operator=(const Pty&) = delete;

  int master() const { return master_; }
  const std::string& slave_path() const { return slave_path_; }

  // True while a terminal has the slave side open.
  bool attached() const;
  // Returns once a terminal has opened the slave side.
  void wait_for_terminal() const;
  // Returns once the terminal attached has read every byte sent to it, or has gone, or
  // `limit` has passed. The master may then be closed: what a terminal had not read by then
  // would be lost.
  void drain(std::chrono::milliseconds limit) const;
  const std::string& error() const { return error_; }

 private:
  int master_ = -1;
  std::string slave_path_;
  std::string error_;
};

}  // namespace pondus::sim

#endif  // PONDUS_TOOLS_PONDUS_SIM_CONSOLE_OUT_H
