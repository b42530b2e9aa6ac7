/*
 * Passes each queued character to a reading-line matcher and a notice matcher; together they tell
 * whether the stream stands at a line's end, which decides if the time limit ends the run or
 * grants its one grace period.
 */
#include "tools/run/run_control.h"

namespace pondus::tools {

bool RunControl::console(char c) {
  const bool reading_end = lines_.feed(c);
  if (c == NOTICE_END[notice_match_]) {
    ++notice_match_;
  } else {
    notice_match_ = c == NOTICE_END[0] ? 1 : 0;
  }
  const bool notice_end = notice_match_ == NOTICE_END.size();
  if (notice_end) notice_match_ = 0;
  complete_ = reading_end || notice_end;
  if (reading_end) ++readings_;
  // Once set, the reason stays, whatever is queued later.
  if (stop_ != Stop::None) return true;
  if (readings_wanted_ && readings_ >= *readings_wanted_) {
    stop_ = Stop::Readings;
  } else if (extended_ && complete_) {
    stop_ = Stop::LineComplete;
  }
  return stop_ != Stop::None;
}

uint64_t RunControl::limit_reached(uint64_t t_ns) {
  if (extended_ || complete_ || grace_ns_ == 0) return t_ns;
  extended_ = true;
  return t_ns + grace_ns_;
}

}  // namespace pondus::tools
