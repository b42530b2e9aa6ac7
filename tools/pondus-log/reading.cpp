#include "tools/pondus-log/reading.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace pondus::log {
namespace {

using pondus::console::is_digit;

// Orders reading texts as the values they stand for: "-0.00" (a negative value or negative
// zero that rounds to nothing) sits between -0.01 and 0.00.
int64_t order_key(std::string_view text) {
  const bool negative = text.front() == '-';
  if (negative) text.remove_prefix(1);
  int64_t hundredths = 0;
  for (char c : text) {
    if (is_digit(c)) hundredths = hundredths * 10 + (c - '0');
  }
  if (!negative) return 2 * hundredths;
  return hundredths == 0 ? -1 : -2 * hundredths;
}

// Smallest offset in [0, RAW_COUNT_MAX + 1) whose reading for `raw`, ordered the way it moves as
// the offset grows, has a key beyond `key` (strictly when `strict`, else at least `key`);
// RAW_COUNT_MAX + 1 when none.
int32_t first_offset_reaching(int32_t raw, int64_t key, bool strict, float scale) {
  const int64_t direction = scale < 0 ? 1 : -1;
  key *= direction;
  int32_t lo = 0;
  int32_t hi = RAW_COUNT_MAX + 1;
  while (lo < hi) {
    const int32_t mid = lo + (hi - lo) / 2;
    const int64_t k = direction * order_key(format_reading(raw, mid, scale));
    if (strict ? k > key : k >= key) {
      hi = mid;
    } else {
      lo = mid + 1;
    }
  }
  return lo;
}

}  // namespace

std::string format_reading(int32_t raw, int32_t offset, float scale) {
  const double value = static_cast<double>(raw - offset);
  const auto units = static_cast<float>(value / static_cast<double>(scale));
  char text[32];
  std::snprintf(text, sizeof text, pondus::console::READING_FORMAT, static_cast<double>(units));
  return text;
}

size_t reading_integer_digits(float scale) {
  // The largest magnitude: the full raw range over the scale, rounded up to the hundredth.
  const auto largest = static_cast<uint64_t>(
      static_cast<double>(RAW_COUNT_MAX) / std::fabs(static_cast<double>(scale)) + 0.005);
  size_t digits = 1;
  for (uint64_t v = largest; v >= 10; v /= 10)
    ++digits;
  return digits;
}

std::optional<OffsetRange> offsets_for(int32_t raw, std::string_view text, float scale) {
  if (!is_reading_text(text, reading_integer_digits(scale)) || raw < 0 || raw > RAW_COUNT_MAX) {
    return std::nullopt;
  }
  const int64_t key = order_key(text);
  const int32_t lo = first_offset_reaching(raw, key, false, scale);
  if (lo > RAW_COUNT_MAX || format_reading(raw, lo, scale) != text) return std::nullopt;
  const int32_t hi = first_offset_reaching(raw, key, true, scale) - 1;
  return OffsetRange{lo, hi};
}

std::vector<Cut> cuts_of(std::string_view run, float scale) {
  std::vector<Cut> cuts;
  const size_t most = reading_integer_digits(scale);
  auto consider = [&](std::string_view raw_text, std::string_view reading) {
    const auto raw = parse_raw_count(raw_text);
    if (raw && is_reading_text(reading, most)) cuts.push_back(Cut{*raw, reading});
  };

  const size_t minus = run.find('-');
  if (minus != std::string_view::npos) {
    // A negative reading: its sign marks the cut.
    consider(run.substr(0, minus), run.substr(minus));
    return cuts;
  }
  const size_t dot = run.find('.');
  if (dot == std::string_view::npos) return cuts;
  for (size_t integer_digits = 1; integer_digits <= most && integer_digits < dot;
       ++integer_digits) {
    const size_t cut = dot - integer_digits;
    consider(run.substr(0, cut), run.substr(cut));
  }
  return cuts;
}

std::optional<double> implied_scale(std::string_view run, int32_t near_raw, int32_t offset) {
  std::optional<double> scale;
  int64_t nearest = 0;
  // A scale of one count per unit allows the most integer digits.
  for (const Cut& cut : cuts_of(run, 1.0F)) {
    const double units = std::strtod(std::string(cut.reading).c_str(), nullptr);
    if (std::fabs(units) < 0.01) continue;
    const int64_t distance = std::abs(static_cast<int64_t>(cut.raw) - near_raw);
    if (!scale || distance < nearest) {
      scale = (static_cast<double>(cut.raw) - offset) / units;
      nearest = distance;
    }
  }
  return scale;
}

std::vector<Split> splits_of(std::string_view run, float scale) {
  std::vector<Split> splits;
  for (const Cut& cut : cuts_of(run, scale)) {
    if (const auto range = offsets_for(cut.raw, cut.reading, scale)) {
      splits.push_back(Split{cut.raw, std::string(cut.reading), *range});
    }
  }
  return splits;
}

}  // namespace pondus::log
