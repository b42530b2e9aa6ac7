// Cuts the console byte stream into the pieces the firmware sends: raw-count echoes, reading
// lines, "HX711 not responding" notices, and the malformed fragments between them.
//
// The grammar is the console's (console/protocol.h); as pieces:
//   echo    = COUNT_LABEL raw                        (not followed by READING_LABEL)
//   line    = COUNT_LABEL raw READING_LABEL notice* COUNT_LABEL run LINE_END
//   notice  = NOT_RESPONDING_NOTICE
// where run is the reading's raw count and the reading, run together ("23557254.46").
//
// Bytes are fed one at a time as they arrive; a piece is handed out once its last byte is in.
// A byte that fits nowhere ends the current piece as malformed, from the piece's first byte;
// the fragment grows until the next "Count: " or notice, where cutting starts again. Fragments
// that touch are handed out as one, once the next good piece (or the end) shows where it ends.
// Malformed bytes are never part of an echo, a line or a notice: a line that breaks off after a
// notice inside it leaves two fragments, its head before the notice and what came after.
//
// Memory stays bounded whatever arrives: a malformed fragment is handed out as soon as it
// holds MALFORMED_PIECE_LIMIT bytes, and the noise after it starts the next fragment, so 10 MB
// of noise come out as 4 KiB fragments while they arrive, never as one piece at the end.
#ifndef PONDUS_TOOLS_PONDUS_LOG_FRAMER_H
#define PONDUS_TOOLS_PONDUS_LOG_FRAMER_H

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "console/protocol.h"
#include "tools/pondus-log/reading.h"

namespace pondus::log {

using pondus::console::COUNT_LABEL;
using pondus::console::LINE_END;
using pondus::console::NOT_RESPONDING_NOTICE;
using pondus::console::READING_LABEL;

// The longest malformed fragment handed out as one (4 KiB: a hundred console lines).
inline constexpr std::size_t MALFORMED_PIECE_LIMIT = 4096;

struct Frame {
  enum class Type { Echo, Line, Notice, Malformed };
  Type type = Type::Malformed;
  uint64_t begin;             // input offset of the first byte
  uint64_t end;               // input offset one past the last byte
  double received_s;          // time stamp passed with the last byte
  int32_t raw = 0;            // Echo: the raw count; Line: the re-arming conversion's raw count
  std::string text;           // Line: the run after the reading's "Count: "; Malformed: its bytes
  std::string why;            // Malformed: what did not fit, and where
  std::vector<Split> splits;  // Line: the splits of `text` the firmware could have printed
};

class Framer {
 public:
  // `scale`: the raw counts per unit of the image that sends the stream.
  // `any_reading`: a reading line stands when its run has a cut by syntax alone (cuts_of), even
  // if no tare offset gives its reading under `scale` (its splits are then empty): for a reader
  // that judges the arithmetic itself. Otherwise such a line is malformed.
  explicit Framer(float scale = SCALE, bool any_reading = false)
      : scale_(scale), run_limit_(8 + reading_chars(scale)), any_reading_(any_reading) {}

  // Takes the next input byte, received at `received_s`.
  void feed(char byte, double received_s);

  // The input has ended: an unfinished piece becomes a malformed fragment.
  void finish(double received_s);

  // The pieces completed since the last call, in input order.
  std::vector<Frame> take();

 private:
  enum class State { Boundary, Literal, EchoDigits, AfterLabel, Run, LineEnd, Sync };
  enum class Then { Echo, Reading, Notice, Run };

  void step(char byte, double received_s);
  void expect(std::string_view literal, Then then);
  void literal_done(double received_s);
  void end_echo(char byte, double received_s);
  void fail(const std::string& why, char byte, double received_s);
  void split_off_line_head(double received_s);
  void emit(Frame::Type type, uint64_t begin, uint64_t end, double received_s);

  // Most characters of a reading under `scale`: sign, integer digits, point, two decimals.
  static size_t reading_chars(float scale) { return 1 + reading_integer_digits(scale) + 3; }

  float scale_;
  size_t run_limit_;  // 8 digits of raw count and the longest reading
  bool any_reading_;
  State state_ = State::Boundary;
  uint64_t pos_ = 0;              // input offset of the byte being fed
  uint64_t piece_begin_ = 0;      // first byte of the piece under way
  std::string piece_;             // its bytes so far
  uint64_t notice_begin_ = 0;     // first byte of a notice under way
  bool in_line_ = false;          // "Reading: " seen in the piece under way
  bool line_notice_ = false;      // a notice inside that line, its bytes taken out of piece_
  uint64_t line_head_end_ = 0;    // where the line's first notice began
  uint64_t line_rest_begin_ = 0;  // where its last notice ended
  std::string_view literal_;
  size_t literal_matched_ = 0;
  Then then_ = Then::Echo;
  std::string digits_;
  int32_t rearm_raw_ = 0;
  std::string run_;
  std::vector<Split> splits_;
  std::string why_;  // why the fragment under way (Sync) began
  std::vector<Frame> done_;
  std::optional<Frame> held_;  // the latest malformed fragment, while it may still grow
};

}  // namespace pondus::log

#endif  // PONDUS_TOOLS_PONDUS_LOG_FRAMER_H
