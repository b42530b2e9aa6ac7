// The firmware's reading arithmetic, run backwards.
//
// The firmware prints the reading's raw count and the reading with nothing between them
// ("Count: 23557254.46"), so a positive reading can be split in up to three places. This module
// lists the splits the syntax allows and, for each, the tare offsets under which the firmware's
// arithmetic prints exactly that reading: float((double)(raw - offset) / scale), then "%.2f",
// with the scale the image was built with (-96650.0 unless PONDUS_SCALE says otherwise).
#ifndef PONDUS_TOOLS_PONDUS_LOG_READING_H
#define PONDUS_TOOLS_PONDUS_LOG_READING_H

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "console/protocol.h"

namespace pondus::log {

// Raw counts and tare offsets lie in 0..RAW_COUNT_MAX (24-bit offset binary). The syntax of a
// raw count and of a reading is the console's.
using pondus::console::is_reading_text;
using pondus::console::parse_raw_count;
using pondus::console::RAW_COUNT_MAX;

// Raw counts per unit, as the default image installs it.
inline constexpr float SCALE = -96650.0F;

// The reading text the firmware prints for `raw` with tare offset `offset`.
std::string format_reading(int32_t raw, int32_t offset, float scale = SCALE);

// The most integer digits a reading can have under `scale` (3 for -96650: at most 173.59).
size_t reading_integer_digits(float scale);

// An inclusive range of tare offsets.
struct OffsetRange {
  int32_t lo;
  int32_t hi;
};

// The tare offsets in 0..RAW_COUNT_MAX under which `raw` prints as `text`; nullopt when there is
// none. The printed reading moves one way only as the offset grows (up under a negative scale,
// down under a positive one), so the set is one range.
std::optional<OffsetRange> offsets_for(int32_t raw, std::string_view text, float scale = SCALE);

// One way to cut the characters after the reading's "Count: " into raw count and reading.
struct Split {
  int32_t raw;
  std::string reading;
  OffsetRange offsets;  // the tare offsets under which the firmware prints exactly this
};

// One cut of the characters after the reading's "Count: " into a raw count and a reading text,
// by their syntax alone: the raw count a valid echo (1 to 8 digits, no leading zero, at most
// RAW_COUNT_MAX), the reading valid "%.2f" text with at most the integer digits `scale` allows.
struct Cut {
  int32_t raw;
  std::string_view reading;  // into the run
};

// Every cut of `run`: a negative reading's sign marks the only one; a positive reading may
// begin 1 to reading_integer_digits(scale) digits before its point. In order of a growing
// reading integer part.
std::vector<Cut> cuts_of(std::string_view run, float scale = SCALE);

// The scale under which the firmware would print `run`'s reading for its raw count and tare
// offset `offset`: (raw - offset) / reading, for the cut (by syntax alone, any number of integer
// digits) whose raw count lies nearest `near_raw` (the re-arming conversion of the same line,
// which measured the same load). nullopt when no cut has a reading of 0.01 or more in size. The
// reading's two decimals leave it uncertain by 0.005 / reading: a rough figure, for saying which
// scale an image was built with when its lines follow no split under the scale given.
std::optional<double> implied_scale(std::string_view run, int32_t near_raw, int32_t offset);

// Every cut of `run` (e.g. "23557254.46") that some tare offset in 0..RAW_COUNT_MAX produces
// by the firmware's arithmetic, with those offsets. In order of a growing reading integer part.
std::vector<Split> splits_of(std::string_view run, float scale = SCALE);

}  // namespace pondus::log

#endif  // PONDUS_TOOLS_PONDUS_LOG_READING_H
