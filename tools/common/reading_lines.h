// What `--readings N` counts, for every program that runs the firmware: reading lines as they
// are queued on the console. A reading line contains the label "Reading: " and ends with the
// line end "\n\r" right after the reading's last digit. The not-responding notice has line
// ends of its own ("\n\rHX711 not responding\n\r"), which follow a digit's absence (a blank, a
// carriage return or a letter): a notice never counts, and a reading line a notice splits counts
// once, at its own end.
#ifndef PONDUS_TOOLS_COMMON_READING_LINES_H
#define PONDUS_TOOLS_COMMON_READING_LINES_H

namespace pondus::tools {

class ReadingLines {
 public:
  // Takes the next character queued; true when it closes a reading line.
  bool feed(char c) {
    if (c == LABEL[label_match_]) {
      if (++label_match_ == LABEL_LEN) {
        label_seen_ = true;
        label_match_ = 0;
      }
    } else {
      label_match_ = c == LABEL[0] ? 1 : 0;
    }
    const bool closes =
        label_seen_ && last_ == '\n' && c == '\r' && before_last_ >= '0' && before_last_ <= '9';
    if (closes) label_seen_ = false;
    before_last_ = last_;
    last_ = c;
    return closes;
  }

 private:
  static constexpr char LABEL[] = "Reading: ";
  static constexpr unsigned LABEL_LEN = sizeof LABEL - 1;
  unsigned label_match_ = 0;
  bool label_seen_ = false;
  char last_ = 0, before_last_ = 0;
};

}  // namespace pondus::tools

#endif  // PONDUS_TOOLS_COMMON_READING_LINES_H
