// What `--readings N` counts, for every program that runs the firmware: reading lines as they
// are queued on the console (console/protocol.h). A reading line contains READING_LABEL and ends
// with LINE_END right after the reading's last digit. The not-responding notice has line ends of
// its own, which follow no digit (the notice's first follows a blank, a carriage return or a
// letter, its second a letter): a notice never counts, and a reading line a notice splits counts
// once, at its own end.
#ifndef PONDUS_TOOLS_RUN_READING_LINES_H
#define PONDUS_TOOLS_RUN_READING_LINES_H

#include <cstddef>
#include <string_view>

#include "console/protocol.h"

namespace pondus::tools {

class ReadingLines {
 public:
  // Takes the next character queued; true when it closes a reading line.
  bool feed(char c) {
    // The label's first character appears in it once: on a mismatch, matching starts again
    // from that character or from nothing.
    if (c == LABEL[label_match_]) {
      if (++label_match_ == LABEL.size()) {
        label_seen_ = true;
        label_match_ = 0;
      }
    } else {
      label_match_ = c == LABEL[0] ? 1 : 0;
    }
    const bool closes = label_seen_ && last_ == console::LINE_END[0] && c == console::LINE_END[1] &&
                        console::is_digit(before_last_);
    if (closes) label_seen_ = false;
    before_last_ = last_;
    last_ = c;
    return closes;
  }

 private:
  static constexpr std::string_view LABEL = console::READING_LABEL;
  static_assert(LABEL.find(LABEL[0], 1) == std::string_view::npos);
  static_assert(console::LINE_END.size() == 2);
  static_assert(!console::is_digit(console::NOT_RESPONDING.back()) &&
                    !console::is_digit(console::READING_LABEL.back()),
                "a notice's line ends follow no digit");
  size_t label_match_ = 0;
  bool label_seen_ = false;
  char last_ = 0, before_last_ = 0;
};

}  // namespace pondus::tools

#endif  // PONDUS_TOOLS_RUN_READING_LINES_H
