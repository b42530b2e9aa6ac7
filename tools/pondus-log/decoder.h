// Turns the pieces of the console stream into records: start-up echoes, readings with their
// raw counts split off, notices and malformed fragments.
//
// The tare offset comes from the start-up: the firmware echoes 11 conversions before its first
// line and tares on the floor mean of the last 10 of them. A run of echoes before a line means
// the firmware (re)started; with exactly 11 the offset is known, otherwise (stream joined
// midway, start-up cut short or garbled) the offset is inferred: every line allows a few ranges
// of offsets (one per split), and the lines together allow only their intersection. A line is
// split when exactly one of its splits fits the offset; a line no later line can settle within
// a window of lines is written out as ambiguous, with its candidates in the note, never guessed.
#ifndef PONDUS_TOOLS_PONDUS_LOG_DECODER_H
#define PONDUS_TOOLS_PONDUS_LOG_DECODER_H

#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "framer.h"
#include "reading.h"

namespace pondus_log {

enum class Kind { StartupEcho, Reading, Notice, Malformed };

// "startup_echo", "reading", "notice", "malformed".
const char* kind_name(Kind kind);

struct Record {
  Kind kind = Kind::Malformed;
  uint64_t byte = 0;                  // input offset of the record's first byte
  double received_s = 0.0;            // when its last byte arrived
  std::optional<int32_t> rearm_raw;   // reading: the re-arming conversion
  std::optional<int32_t> raw;         // reading: its conversion; startup_echo: the echo
  std::string reading;                // as printed; empty when the split is ambiguous
  std::optional<int32_t> offset_min;  // the tare offsets the reading was split with
  std::optional<int32_t> offset_max;
  std::string note;
  // A line no split explains under the known offset (a malformed record): the scale its reading
  // would follow from (implied_scale), a sign of an image built with another scale.
  std::optional<double> implied_scale;
};

// Offsets still possible: sorted, disjoint, inclusive ranges.
using OffsetSet = std::vector<OffsetRange>;

class Decoder {
 public:
  // Lines an undecided split may wait for later lines to settle it.
  static constexpr size_t WINDOW = 16;

  void add(const Frame& frame);

  // The input has ended: every waiting line is written out, decided or not.
  void finish();

  // Records ready for output, in input order.
  std::vector<Record> take();

 private:
  struct Entry {
    Record record;
    std::vector<Split> splits;  // reading awaiting a decision
    size_t line_number = 0;
    bool ready = true;
  };

  void start_up();
  void add_line(const Frame& line);
  void settle(bool force_all);
  void restart_inference();
  void decide(Entry& entry, const std::vector<const Split*>& fitting);
  void push(Record record);

  std::vector<int32_t> echoes_;  // echoes since the last line
  bool echoes_garbled_ = false;  // a malformed fragment among them
  bool seen_line_ = false;
  std::optional<int32_t> offset_;  // known from the start-up
  OffsetSet feasible_;             // inferring: the offsets every line since the restart allows
  size_t inferred_lines_ = 0;      // lines since the inference (re)started
  size_t lines_ = 0;               // lines seen
  std::string start_note_;         // said once, on the first reading after a start-up
  std::deque<Entry> queue_;
};

}  // namespace pondus_log

#endif  // PONDUS_TOOLS_PONDUS_LOG_DECODER_H
