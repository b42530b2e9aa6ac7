/*
 * Chains the framer and the decoder so that console bytes become records, and formats a record as
 * a CSV row. feed gives the bytes to framer_, drain moves the finished frames to decoder_, and
 * take collects the records that are settled by then. line_ends_ watches the same bytes on the
 * side, for the diagnosis alone. finish has to come before the last take, or lines still waiting
 * for their split are left behind.
 */
#include "tools/pondus-log/console_log.h"

#include <cstdio>

namespace pondus::log {
namespace {

std::string number(const std::optional<int32_t>& value) {
  return value ? std::to_string(*value) : std::string();
}

// A field with a comma, a quote or a line break is wrapped in quotes and its own quotes are
// doubled: say "x" becomes "say ""x""".
std::string quoted(const std::string& field) {
  if (field.find_first_of(",\"\n\r") == std::string::npos) return field;
  std::string out = "\"";
  for (char c : field) {
    if (c == '"') out += '"';
    out += c;
  }
  return out + "\"";
}

}  // namespace

void ConsoleLog::feed(std::string_view bytes, double received_s) {
  for (char byte : bytes)
    framer_.feed(byte, received_s);
  line_ends_.feed(bytes, received_s);
  (void)line_ends_.take();
  drain();
}

void ConsoleLog::finish(double received_s) {
  // The framer ends first, and drain passes on what that released, so that decoder_.finish()
  // settles those last lines too.
  framer_.finish(received_s);
  line_ends_.finish();
  (void)line_ends_.take();
  drain();
  decoder_.finish();
}

std::string ConsoleLog::line_end_diagnosis() const {
  const LineEndForm* form = line_ends_.form();
  if (form == nullptr || form == &line_end_forms().front()) return {};
  const uint64_t runs = line_ends_.runs();
  const uint64_t matched = runs - line_ends_.runs_unmatched();
  // Nine in ten without fractions: of 20 runs, 18 matched are enough (180 against 180), 17 are not
  // (170).
  if (runs == 0 || matched * 10 < runs * 9) return {};
  return "the line ends were translated on the way: " + std::to_string(matched) + " of " +
         std::to_string(runs) + " runs of CR and LF arrived as " + form->description +
         ", where the firmware sends LF CR, so their lines could not be read (what usually does "
         "it: " +
         form->cause + "); capture the port's bytes as they are (pondus-log --port sets it raw)";
}

std::vector<Record> ConsoleLog::take() {
  return decoder_.take();
}

void ConsoleLog::drain() {
  for (const Frame& frame : framer_.take())
    decoder_.add(frame);
}

std::vector<Record> decode(std::string_view stream, float scale) {
  ConsoleLog log(scale);
  log.feed(stream, 0.0);
  log.finish(0.0);
  return log.take();
}

std::string csv_header() {
  return "arrival_s,byte_offset,kind,rearm_raw_count,raw_count,reading_kg,tare_offset_min,"
         "tare_offset_max,note\n";
}

std::string csv_row(const Record& record, bool timed) {
  // Without timing the first column stays empty but its comma remains, so every row has the
  // header's nine columns.
  char seconds[32] = "";
  if (timed) std::snprintf(seconds, sizeof seconds, "%.3f", record.received_s);
  return std::string(seconds) + "," + std::to_string(record.byte) + "," + kind_name(record.kind) +
         "," + number(record.rearm_raw) + "," + number(record.raw) + "," + record.reading + "," +
         number(record.offset_min) + "," + number(record.offset_max) + "," + quoted(record.note) +
         "\n";
}

}  // namespace pondus::log
