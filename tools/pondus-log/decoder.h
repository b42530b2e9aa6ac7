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
#include <cstring>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tools/pondus-log/framer.h"
#include "tools/pondus-log/reading.h"

namespace pondus::log {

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

// A reading as printed, in a fixed place (the longest reading is a sign, eight digits, a point
// and two decimals): what the records and samples of a long capture keep (spill.h) cannot hold a
// std::string. Longer text is cut, which no reading is.
class ShortText {
 public:
  static constexpr std::size_t CAPACITY = 15;
  ShortText() = default;
  ShortText(std::string_view text) { *this = text; }  // NOLINT: as a string is given
  ShortText& operator=(std::string_view text) {
    size_ = static_cast<unsigned char>(text.size() < CAPACITY ? text.size() : CAPACITY);
    std::memcpy(bytes_, text.data(), size_);
    bytes_[size_] = '\0';
    return *this;
  }
  bool empty() const { return size_ == 0; }
  std::size_t size() const { return size_; }
  const char* c_str() const { return bytes_; }
  std::string_view view() const { return {bytes_, size_}; }
  operator std::string() const { return std::string(view()); }  // NOLINT: as a string is used
  friend bool operator==(const ShortText& a, std::string_view b) { return a.view() == b; }
  friend std::string operator+(const std::string& a, const ShortText& b) {
    return a + std::string(b.view());
  }
  friend std::string operator+(const ShortText& a, const std::string& b) {
    return std::string(a.view()) + b;
  }
  friend std::string operator+(const char* a, const ShortText& b) {
    return std::string(a) + std::string(b.view());
  }

 private:
  char bytes_[CAPACITY + 1] = {};
  unsigned char size_ = 0;
};

// What a record is to the figures, the plot, the calibration and the codes: the record without
// its note, of a fixed size, so that a long capture can keep its records out of memory.
struct Kept {
  Kind kind = Kind::Malformed;
  uint64_t byte = 0;
  double received_s = 0.0;
  std::optional<int32_t> rearm_raw;
  std::optional<int32_t> raw;
  ShortText reading;
  std::optional<int32_t> offset_min;
  std::optional<int32_t> offset_max;
  std::optional<double> implied_scale;
};

inline Kept kept(const Record& r) {
  Kept k;
  k.kind = r.kind;
  k.byte = r.byte;
  k.received_s = r.received_s;
  k.rearm_raw = r.rearm_raw;
  k.raw = r.raw;
  k.reading = r.reading;
  k.offset_min = r.offset_min;
  k.offset_max = r.offset_max;
  k.implied_scale = r.implied_scale;
  return k;
}

// Offsets still possible: sorted, disjoint, inclusive ranges.
using OffsetSet = std::vector<OffsetRange>;

class Decoder {
 public:
  // Lines an undecided split may wait for later lines to settle it, and the records in all
  // that may wait behind it (a line waits no longer than either): what the decoder holds is
  // bounded whatever the stream.
  static constexpr size_t WINDOW = 16;
  static constexpr size_t MAX_WAITING = 4096;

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

  size_t echoes_ = 0;                // echoes since the last line
  std::deque<int32_t> last_echoes_;  // the last ten of them, those the tare averages
  bool echoes_garbled_ = false;      // a malformed fragment among them
  bool seen_line_ = false;
  std::optional<int32_t> offset_;  // known from the start-up
  OffsetSet feasible_;             // inferring: the offsets every line since the restart allows
  size_t inferred_lines_ = 0;      // lines since the inference (re)started
  size_t lines_ = 0;               // lines seen
  std::string start_note_;         // said once, on the first reading after a start-up
  std::deque<Entry> queue_;
};

}  // namespace pondus::log

#endif  // PONDUS_TOOLS_PONDUS_LOG_DECODER_H
