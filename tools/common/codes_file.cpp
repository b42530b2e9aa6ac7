/*
 * Reads conversion results from text, one a line in decimal or hex, into 24-bit codes.
 * load_codes_file() reads the whole file into memory and passes it to parse_codes(), which cuts it
 * into lines, strips comments and blanks, and has parse_value() check each token. Errors come back
 * as text, with "" for success, and the first one ends the parse.
 */
#include "tools/common/codes_file.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

namespace pondus::tools {
namespace {

constexpr uint32_t CODE_MASK = 0xFFFFFF;   // 24 bits as the chip shifts them out
constexpr int64_t DECIMAL_MIN = -8388608;  // 0x800000, the most negative code
constexpr int64_t DECIMAL_MAX = 8388607;   // 0x7FFFFF
constexpr std::size_t HEX_DIGITS_MAX = 6;
// Past this, a number is out of range whatever its remaining digits: stops the accumulator
// from overflowing on absurdly long lines.
constexpr uint64_t SATURATED = uint64_t{1} << 40;

constexpr const char* EXPECTED = "(a decimal -8388608 to 8388607 or hex 0x000000 to 0xFFFFFF)";

// CR counts as a blank, so trim() also takes care of files with CRLF line ends.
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

// The token as it appears in a message: in double quotes, anything unprintable as \xNN.
std::string quoted(std::string_view s) {
  std::string q = "\"";
  for (char c : s) {
    // Without the cast, a negative char would be sign-extended and print more than the two hex
    // digits buf has room for.
    auto u = static_cast<unsigned char>(c);
    if (u >= 0x20 && u < 0x7F) {
      q += c;
    } else {
      char buf[5];
      std::snprintf(buf, sizeof buf, "\\x%02X", u);
      q += buf;
    }
  }
  return q + "\"";
}

// Parses one value; returns "" and sets `code`, or the message (without file and line).
std::string parse_value(std::string_view token, uint32_t& code) {
  std::string not_a_result = quoted(token) + " is not a conversion result " + EXPECTED;

  // The prefix must come first: "-0x10" goes to the decimal branch and is refused at its 'x'.
  if (token.size() >= 2 && token[0] == '0' && (token[1] == 'x' || token[1] == 'X')) {
    std::string_view digits = token.substr(2);
    if (digits.empty()) return not_a_result;
    uint64_t value = 0;
    for (char c : digits) {
      int v = hex_value(c);
      if (v < 0) return not_a_result;
      // Past the cap the value stands still, already far above CODE_MASK, but the loop goes on so
      // that a bad character further along is still found.
      if (value < SATURATED) value = value * 16 + static_cast<uint64_t>(v);
    }
    if (value > CODE_MASK) return quoted(token) + " is out of range (0x000000 to 0xFFFFFF)";
    // Comes after the range check, so "0x1000000" is out of range, while "0x0000001" is small
    // enough but has seven digits.
    if (digits.size() > HEX_DIGITS_MAX) return quoted(token) + " has more than 6 hex digits";
    code = static_cast<uint32_t>(value);
    return "";
  }

  std::string_view digits = token;
  bool negative = false;
  if (!digits.empty() && (digits[0] == '+' || digits[0] == '-')) {
    negative = digits[0] == '-';
    digits.remove_prefix(1);
  }
  if (digits.empty()) return not_a_result;
  uint64_t magnitude = 0;
  for (char c : digits) {
    if (!is_digit(c)) return not_a_result;
    if (magnitude < SATURATED) magnitude = magnitude * 10 + static_cast<uint64_t>(c - '0');
  }
  // The cap keeps magnitude below about 2^44, so neither the cast nor the negation can overflow.
  // "-1" becomes 0xFFFFFF and "-8388608" becomes 0x800000.
  const int64_t value =
      negative ? -static_cast<int64_t>(magnitude) : static_cast<int64_t>(magnitude);
  if (value < DECIMAL_MIN || value > DECIMAL_MAX) {
    return quoted(token) + " is out of range (-8388608 to 8388607)";
  }
  // Two's complement in 24 bits: the low 24 bits of the 32-bit pattern.
  code = static_cast<uint32_t>(value) & CODE_MASK;
  return "";
}

}  // namespace

// Appends to `codes` without clearing it; on an error, the values of the lines before the bad one
// stay there.
std::string parse_codes(std::string_view text, const std::string& name,
                        std::vector<uint32_t>& codes) {
  std::size_t found = 0;
  std::size_t line_number = 0;
  while (!text.empty()) {
    // Counted before comment and empty lines are skipped, so the number in a message is the line's
    // place in the file.
    ++line_number;
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    // A final line end leaves nothing behind it, so no extra empty line is counted.
    text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);

    const std::size_t hash = line.find('#');
    if (hash != std::string_view::npos) line = line.substr(0, hash);
    line = trim(line);
    if (line.empty()) continue;

    uint32_t code = 0;
    std::string error = parse_value(line, code);
    if (!error.empty()) return name + ":" + std::to_string(line_number) + ": " + error;
    codes.push_back(code);
    ++found;
  }
  // Judged by this call's own count, since `codes` may have held values already.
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
  // Cleared so that a value left by an earlier call is not reported as the read error; if fread
  // sets none, EIO stands in.
  errno = 0;
  while ((n = std::fread(buf, 1, sizeof buf, file.get())) > 0)
    text.append(buf, n);
  if (std::ferror(file.get())) return fail(errno != 0 ? errno : EIO);
  return parse_codes(text, path, codes);
}

}  // namespace pondus::tools
