#include "tools/run/codes_file.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include "tools/cli/cli.h"

namespace pondus::tools {
namespace {

constexpr uint32_t CODE_MASK = 0xFFFFFF;   // 24 bits as the chip shifts them out
constexpr int64_t DECIMAL_MIN = -8388608;  // 0x800000, the most negative code
constexpr int64_t DECIMAL_MAX = 8388607;   // 0x7FFFFF
constexpr std::size_t HEX_DIGITS_MAX = 6;
// Past this, a number is out of range whatever its remaining digits: stops the accumulator
// from overflowing on absurdly long lines.
constexpr uint64_t SATURATED = uint64_t{1} << 40;

// Longest part of a bad token a message shows.
constexpr std::size_t QUOTED_MAX = 40;

constexpr const char* EXPECTED = "(a decimal -8388608 to 8388607 or hex 0x000000 to 0xFFFFFF)";

bool is_blank(char c) {
  return c == ' ' || c == '\t' || c == '\r';
}
bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

int hex_value(char c) {
  if (is_digit(c)) return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && is_blank(s.front()))
    s.remove_prefix(1);
  while (!s.empty() && is_blank(s.back()))
    s.remove_suffix(1);
  return s;
}

// The token as it appears in a message: quoted, unprintable bytes escaped, a long one cut.
std::string quoted(std::string_view s) {
  return quote(std::string(s.substr(0, QUOTED_MAX)), QUOTED_MAX) +
         (s.size() > QUOTED_MAX ? "... (" + std::to_string(s.size()) + " bytes)" : "");
}

enum class Verdict { Ok, NotAResult, OutOfRangeHex, TooManyHexDigits, OutOfRangeDecimal };

// Reads one value into `code`. No text is built here: a good line costs no allocation.
Verdict parse_value(std::string_view token, uint32_t& code) {
  if (token.size() >= 2 && token[0] == '0' && (token[1] == 'x' || token[1] == 'X')) {
    std::string_view digits = token.substr(2);
    if (digits.empty()) return Verdict::NotAResult;
    uint64_t value = 0;
    for (char c : digits) {
      int v = hex_value(c);
      if (v < 0) return Verdict::NotAResult;
      if (value < SATURATED) value = value * 16 + static_cast<uint64_t>(v);
    }
    if (value > CODE_MASK) return Verdict::OutOfRangeHex;
    if (digits.size() > HEX_DIGITS_MAX) return Verdict::TooManyHexDigits;
    code = static_cast<uint32_t>(value);
    return Verdict::Ok;
  }

  std::string_view digits = token;
  bool negative = false;
  if (!digits.empty() && (digits[0] == '+' || digits[0] == '-')) {
    negative = digits[0] == '-';
    digits.remove_prefix(1);
  }
  if (digits.empty()) return Verdict::NotAResult;
  uint64_t magnitude = 0;
  for (char c : digits) {
    if (!is_digit(c)) return Verdict::NotAResult;
    if (magnitude < SATURATED) magnitude = magnitude * 10 + static_cast<uint64_t>(c - '0');
  }
  const int64_t value =
      negative ? -static_cast<int64_t>(magnitude) : static_cast<int64_t>(magnitude);
  if (value < DECIMAL_MIN || value > DECIMAL_MAX) return Verdict::OutOfRangeDecimal;
  // Two's complement in 24 bits: the low 24 bits of the 32-bit pattern.
  code = static_cast<uint32_t>(value) & CODE_MASK;
  return Verdict::Ok;
}

// The message for a bad token, built only once a line is found bad.
std::string message(Verdict v, std::string_view token) {
  switch (v) {
    case Verdict::Ok:
      break;
    case Verdict::NotAResult:
      return quoted(token) + " is not a conversion result " + EXPECTED;
    case Verdict::OutOfRangeHex:
      return quoted(token) + " is out of range (0x000000 to 0xFFFFFF)";
    case Verdict::TooManyHexDigits:
      return quoted(token) + " has more than 6 hex digits";
    case Verdict::OutOfRangeDecimal:
      return quoted(token) + " is out of range (-8388608 to 8388607)";
  }
  return "";
}

}  // namespace

std::string parse_codes(std::string_view text, const std::string& name,
                        std::vector<uint32_t>& codes) {
  std::size_t found = 0;
  std::size_t line_number = 0;
  while (!text.empty()) {
    ++line_number;
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);

    const std::size_t hash = line.find('#');
    if (hash != std::string_view::npos) line = line.substr(0, hash);
    line = trim(line);
    if (line.empty()) continue;

    uint32_t code = 0;
    if (const Verdict v = parse_value(line, code); v != Verdict::Ok) {
      return name + ":" + std::to_string(line_number) + ": " + message(v, line);
    }
    codes.push_back(code);
    ++found;
  }
  if (found == 0) return name + ": no conversion results";
  return "";
}

std::string load_codes_file(const std::string& path, std::vector<uint32_t>& codes) {
  auto fail = [&](int err) { return "cannot read " + path + ": " + std::strerror(err); };

  std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(path.c_str(), "rb"),
                                                       &std::fclose);
  if (!file) return fail(errno);
  std::string text;
  char buf[4096];
  std::size_t n = 0;
  errno = 0;
  while ((n = std::fread(buf, 1, sizeof buf, file.get())) > 0)
    text.append(buf, n);
  if (std::ferror(file.get())) return fail(errno != 0 ? errno : EIO);
  return parse_codes(text, path, codes);
}

}  // namespace pondus::tools
