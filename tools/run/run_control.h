// When a run of the firmware ends, decided by the tool that runs it. The host board and the
// emulated chip know nothing of what the console's text means: they hand every character the
// firmware queues to console(), ask limit_reached() when device time comes to the time limit,
// and stop when told. The rule, the same for pondus-sim and pondus-emu:
//
// - With a reading count (--readings N) the run ends as the N-th reading line is queued
//   (ReadingLines).
// - At the time limit the run ends there if the console stream is empty or ends on a complete
//   line: a reading line's end ("\n\r" after the reading) or the not-responding notice's end.
//   Otherwise the line in progress is let finish: the run goes on until the next such end is
//   queued, for at most `line_grace_ns` more (a chip that stops answering mid-line gets its
//   notice within about a second, so the grace is only ever used up by a firmware that stops
//   printing); then it ends where it is.
// - A scripted input that is used up ends the run on the board itself (model::waits_past_input).
#ifndef PONDUS_TOOLS_RUN_RUN_CONTROL_H
#define PONDUS_TOOLS_RUN_RUN_CONTROL_H

#include <cstdint>
#include <functional>
#include <optional>

#include "tools/run/reading_lines.h"

namespace pondus::tools {

// How long a timed run may go on past its limit to finish the line in progress: a reading line
// takes at most about 0.65 s, the start-up's eleven conversions and the first line about 3 s
// on a chip 50 % slow, and the not-responding notice comes after about 1 s of silence.
inline constexpr uint64_t LINE_GRACE_NS = 5'000'000'000;

class RunControl {
 public:
  enum class Stop : uint8_t {
    None,          // not asked to stop (yet)
    Readings,      // the requested reading lines are queued
    LineComplete,  // past the time limit, the line in progress is complete
  };

  // `readings`: end after this many reading lines. `line_grace_ns`: 0 ends a run at its time
  // limit mid-line (a ceiling that must not be passed).
  explicit RunControl(std::optional<uint64_t> readings = std::nullopt,
                      uint64_t line_grace_ns = LINE_GRACE_NS)
      : readings_wanted_(readings), grace_ns_(line_grace_ns) {}

  // The firmware queued `c` on the console. True: end the run now.
  bool console(char c);
  // Device time reached the limit `t_ns`. Returns a later limit to go on to, or `t_ns` to end.
  uint64_t limit_reached(uint64_t t_ns);

  // The two as callables, for the board's and the machine's hooks; they refer to this object.
  std::function<bool(char)> console_hook() {
    return [this](char c) { return console(c); };
  }
  std::function<uint64_t(uint64_t)> limit_hook() {
    return [this](uint64_t t) { return limit_reached(t); };
  }

  uint64_t readings() const { return readings_; }  // reading lines queued
  Stop stop() const { return stop_; }
  // The time limit was moved on to let a line finish.
  bool extended() const { return extended_; }

 private:
  // The notice from its words on: its first character appears in it once, so on a mismatch
  // matching starts again from that character or from nothing.
  static constexpr std::string_view NOTICE_END =
      pondus::console::NOT_RESPONDING_NOTICE.substr(pondus::console::LINE_END.size());
  static_assert(NOTICE_END.find(NOTICE_END[0], 1) == std::string_view::npos);

  std::optional<uint64_t> readings_wanted_;
  uint64_t grace_ns_;
  ReadingLines lines_;
  uint64_t readings_ = 0;
  size_t notice_match_ = 0;
  bool complete_ = true;
  bool extended_ = false;
  Stop stop_ = Stop::None;
};

}  // namespace pondus::tools

#endif  // PONDUS_TOOLS_RUN_RUN_CONTROL_H
