// The console reader as a whole: bytes in, records out, and the CSV form of a record.
#ifndef PONDUS_TOOLS_PONDUS_LOG_CONSOLE_LOG_H
#define PONDUS_TOOLS_PONDUS_LOG_CONSOLE_LOG_H

#include <string>
#include <string_view>
#include <vector>

#include "decoder.h"
#include "framer.h"

namespace pondus_log {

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

 private:
  void drain();

  Framer framer_;
  Decoder decoder_;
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

}  // namespace pondus_log

#endif  // PONDUS_TOOLS_PONDUS_LOG_CONSOLE_LOG_H
