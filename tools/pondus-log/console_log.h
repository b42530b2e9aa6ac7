// The console reader as a whole: bytes in, records out, and the CSV form of a record.
#ifndef PONDUS_TOOLS_PONDUS_LOG_CONSOLE_LOG_H
#define PONDUS_TOOLS_PONDUS_LOG_CONSOLE_LOG_H

#include <string>
#include <string_view>
#include <vector>

#include "tools/pondus-log/decoder.h"
#include "tools/pondus-log/framer.h"
#include "tools/pondus-log/line_ends.h"

namespace pondus::log {

class ConsoleLog {
 public:
  // `scale`: the raw counts per unit of the image that sends the stream.
  explicit ConsoleLog(float scale = SCALE) : framer_(scale) {}

  // Takes the next bytes of the stream, all received at `received_s`.
  void feed(std::string_view bytes, double received_s);

  // The stream has ended.
  void finish(double received_s);

  // Records ready for output, in input order.
  std::vector<Record> take();

  // Empty unless the line ends of the stream were translated on the way (CR LF for the
  // firmware's LF CR, LF alone, ...: then no line reads); else one sentence for a person: what
  // arrived instead, how often, what usually does it and how to capture the bytes as they are.
  // The form is judged on the first runs of CR and LF (LineEndRestorer), and claimed only when
  // nine in ten of the runs are that form, so that noise is not taken for a translation.
  std::string line_end_diagnosis() const;

 private:
  void drain();

  Framer framer_;
  Decoder decoder_;
  LineEndRestorer line_ends_;  // judges the form; its restored bytes are not read
};

// Decodes a whole stream at once (every record stamped 0.0).
std::vector<Record> decode(std::string_view stream, float scale = SCALE);

// arrival_s,byte_offset,kind,rearm_raw_count,raw_count,reading_kg,tare_offset_min,
// tare_offset_max,note
std::string csv_header();

// One CSV line for `record`, with the line end; the note is quoted when it needs to be.
// `timed`: the input carries timing (a port), so arrival_s holds received_s; otherwise it is
// empty.
std::string csv_row(const Record& record, bool timed = true);

}  // namespace pondus::log

#endif  // PONDUS_TOOLS_PONDUS_LOG_CONSOLE_LOG_H
