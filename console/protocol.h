// The console stream's text: every byte the firmware sends on its serial line, and the grammar
// a reader of the stream holds it to. The one definition of it: the firmware prints these texts
// (app/, hx711/), the tools that run the firmware or read its stream (tools/) and the tests build
// and judge streams with them. The golden transcripts (tests/golden) and the driver's echo table
// (tests/hx711) spell the bytes out literally, so a change here that changes what the device
// prints fails them.
//
// The stream, byte for byte:
//   echo     = COUNT_LABEL raw                        one per conversion the driver reads
//   line     = echo READING_LABEL echo reading LINE_END
//   notice   = NOT_RESPONDING_NOTICE                  once per outage of the chip
// From reset: the arming's echo and the ten tare echoes, then one line per loop. A notice comes
// from the ready wait before a conversion, so it may stand before any echo: between two echoes,
// or inside a line after READING_LABEL. `raw` is the raw count in decimal (RAW_COUNT_FORMAT of
// 0..RAW_COUNT_MAX: no sign, no leading zero, 1 to RAW_COUNT_DIGITS_MAX digits); `reading` is the
// reading in units as READING_FORMAT prints it (is_reading_text), run straight into the raw
// count before it ("Count: 82678201.25": raw count 8267820, reading 1.25).
//
// Freestanding: constants and constexpr functions only, no allocation, nothing that throws.
// Each text is a string literal, so its data() is NUL-terminated and goes to the console as it
// is. Includes nothing of the project.
#ifndef PONDUS_CONSOLE_PROTOCOL_H
#define PONDUS_CONSOLE_PROTOCOL_H

#include <stddef.h>
#include <stdint.h>

#include <optional>
#include <string_view>

namespace pondus::console {

// --- Texts ----------------------------------------------------------------------------------

// Ahead of every raw count the driver echoes.
inline constexpr std::string_view COUNT_LABEL = "Count: ";
// Ahead of each loop's reading, before the reading's own conversion is read.
inline constexpr std::string_view READING_LABEL = "Reading: ";
// The end of a reading line: line feed, then carriage return.
inline constexpr std::string_view LINE_END = "\n\r";
// What the notice says, and the notice as sent: the words between two line ends.
inline constexpr std::string_view NOT_RESPONDING = "HX711 not responding";
inline constexpr std::string_view NOT_RESPONDING_NOTICE = "\n\rHX711 not responding\n\r";

// The formats of the two numbers: the raw count (a long) and the reading (a double).
inline constexpr const char* RAW_COUNT_FORMAT = "%ld";
inline constexpr const char* READING_FORMAT = "%.2f";

static_assert(NOT_RESPONDING_NOTICE.substr(0, LINE_END.size()) == LINE_END &&
                  NOT_RESPONDING_NOTICE.substr(LINE_END.size(), NOT_RESPONDING.size()) ==
                      NOT_RESPONDING &&
                  NOT_RESPONDING_NOTICE.substr(LINE_END.size() + NOT_RESPONDING.size()) == LINE_END,
              "the notice is its words between two line ends");
static_assert(COUNT_LABEL.data()[COUNT_LABEL.size()] == '\0' &&
                  READING_LABEL.data()[READING_LABEL.size()] == '\0' &&
                  LINE_END.data()[LINE_END.size()] == '\0' &&
                  NOT_RESPONDING_NOTICE.data()[NOT_RESPONDING_NOTICE.size()] == '\0',
              "the texts the firmware sends are NUL-terminated");

// --- Numbers --------------------------------------------------------------------------------

// The largest raw count (24-bit offset binary: 0 to 2^24 - 1) and its number of digits.
inline constexpr int32_t RAW_COUNT_MAX = 16777215;
inline constexpr size_t RAW_COUNT_DIGITS_MAX = 8;
// Digits after the reading's decimal point.
inline constexpr size_t READING_DECIMALS = 2;

constexpr bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

// The raw count `digits` spells: 1 to RAW_COUNT_DIGITS_MAX decimal digits without a leading
// zero, at most RAW_COUNT_MAX; nullopt for any other text.
constexpr std::optional<int32_t> parse_raw_count(std::string_view digits) {
  if (digits.empty() || digits.size() > RAW_COUNT_DIGITS_MAX) return std::nullopt;
  if (digits.size() > 1 && digits[0] == '0') return std::nullopt;
  int32_t value = 0;
  for (const char c : digits) {
    if (!is_digit(c)) return std::nullopt;
    value = value * 10 + (c - '0');
  }
  if (value > RAW_COUNT_MAX) return std::nullopt;
  return value;
}

// True for text READING_FORMAT can print: an optional '-', 1 to `max_integer_digits` integer
// digits without a leading zero (a lone "0" allowed), '.', READING_DECIMALS digits.
constexpr bool is_reading_text(std::string_view text, size_t max_integer_digits) {
  size_t i = !text.empty() && text[0] == '-' ? 1 : 0;
  const size_t integer_begin = i;
  while (i < text.size() && is_digit(text[i]))
    ++i;
  const size_t integer_digits = i - integer_begin;
  if (integer_digits == 0 || integer_digits > max_integer_digits) return false;
  if (integer_digits > 1 && text[integer_begin] == '0') return false;
  if (i == text.size() || text[i] != '.') return false;
  ++i;
  if (text.size() - i != READING_DECIMALS) return false;
  for (; i < text.size(); ++i) {
    if (!is_digit(text[i])) return false;
  }
  return true;
}

}  // namespace pondus::console

#endif  // PONDUS_CONSOLE_PROTOCOL_H
