// The firmware's reading arithmetic, run backwards.
//
// The firmware prints the reading's raw count and the reading with nothing between them
// ("Count: 23557254.46"), so a positive reading can be split in up to three places. This module
// lists the splits the syntax allows and, for each, the tare offsets under which the firmware's
// arithmetic prints exactly that reading: float((double)(raw - offset) / -96650.0), then "%.2f".
#ifndef PONDUS_TOOLS_PONDUS_LOG_READING_H
#define PONDUS_TOOLS_PONDUS_LOG_READING_H

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pondus_log {

// Raw counts and tare offsets lie in 0..RAW_COUNT_MAX (24-bit offset binary).
inline constexpr int32_t RAW_COUNT_MAX = 16777215;

// Raw counts per unit, as the firmware installs it.
inline constexpr float SCALE = -96650.0F;

// The reading text the firmware prints for `raw` with tare offset `offset`.
std::string format_reading(int32_t raw, int32_t offset);

// True for text "%.2f" can produce here: optional '-', 1 to 3 integer digits without a leading
// zero (a lone "0" allowed), '.', 2 digits.
bool is_reading_text(std::string_view text);

// Parses 1 to 8 decimal digits without a leading zero into a raw count; nullopt when the text is
// not such a number or exceeds RAW_COUNT_MAX.
std::optional<int32_t> parse_raw_count(std::string_view digits);

// An inclusive range of tare offsets.
struct OffsetRange {
  int32_t lo;
  int32_t hi;
};

// The tare offsets in 0..RAW_COUNT_MAX under which `raw` prints as `text`; nullopt when there is
// none. The printed reading never decreases as the offset grows, so the set is one range.
std::optional<OffsetRange> offsets_for(int32_t raw, std::string_view text);

// One way to cut the characters after the reading's "Count: " into raw count and reading.
struct Split {
  int32_t raw;
  std::string reading;
  OffsetRange offsets;  // the tare offsets under which the firmware prints exactly this
};

// Every split of `run` (e.g. "23557254.46") whose raw count is a valid echo, whose reading is
// valid text, and which some tare offset in 0..RAW_COUNT_MAX produces. In order of a growing
// reading integer part.
std::vector<Split> splits_of(std::string_view run);

}  // namespace pondus_log

#endif  // PONDUS_TOOLS_PONDUS_LOG_READING_H
