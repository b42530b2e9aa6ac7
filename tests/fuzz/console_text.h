// What the driver may print, checked on the console text of one fuzz run: raw-count echoes
// ("Count: " and 0..16777215 without leading zeros) and the not-responding notice, nothing else.
// A run cut by its time limit may stop in the middle of either; that unfinished tail is the
// limit's doing, not a fault, and is left out.
#ifndef PONDUS_TESTS_FUZZ_CONSOLE_TEXT_H
#define PONDUS_TESTS_FUZZ_CONSOLE_TEXT_H

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "console/protocol.h"

namespace pondus::fuzz {

struct ConsoleText {
  std::vector<int64_t> counts;  // the complete echoes, in order
  std::string broken;           // the property the text breaks, "" for none
  std::string detail;           // where
};

// `cut`: the run was ended by its time limit, so the text may stop anywhere.
inline ConsoleText read_console_text(std::string_view text, std::string_view notice, bool cut) {
  static constexpr std::string_view ECHO = console::COUNT_LABEL;
  ConsoleText out;
  auto broken = [&](const char* what, std::string_view where) {
    out.broken = what;
    out.detail = std::string(where.substr(0, 40));
    return out;
  };
  // True when the text ends inside `literal` at `i` (a prefix of it that the cut stopped).
  auto cut_inside = [&](size_t i, std::string_view literal) {
    const std::string_view rest = text.substr(i);
    return cut && rest.size() < literal.size() && literal.substr(0, rest.size()) == rest;
  };
  size_t i = 0;
  while (i < text.size()) {
    if (text.compare(i, notice.size(), notice) == 0) {
      i += notice.size();
      continue;
    }
    if (cut_inside(i, notice) || cut_inside(i, ECHO)) return out;
    if (text.compare(i, ECHO.size(), ECHO) != 0) return broken("console text", text.substr(i));
    i += ECHO.size();
    const size_t start = i;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9')
      ++i;
    const size_t digits = i - start;
    // A leading zero or a ninth digit is wrong however the text goes on.
    if (digits > 8 || (digits > 1 && text[start] == '0')) {
      return broken("echo digits", text.substr(start));
    }
    // Cut right after the label or inside the digits: the count is unfinished.
    if (cut && i == text.size()) return out;
    if (digits == 0) return broken("echo digits", text.substr(start));
    const int64_t count =
        std::strtoll(std::string(text.substr(start, digits)).c_str(), nullptr, 10);
    if (count < 0 || count > console::RAW_COUNT_MAX) return broken("raw count range", text.substr(start));
    out.counts.push_back(count);
  }
  return out;
}

}  // namespace pondus::fuzz

#endif  // PONDUS_TESTS_FUZZ_CONSOLE_TEXT_H
