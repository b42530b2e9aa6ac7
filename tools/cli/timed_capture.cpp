/*
 * Writes arrivals as lines of text and reads such lines back. The writer is one stateless
 * function, while the reader keeps its state between calls. feed() joins the pieces in partial_
 * until a line is whole, then parse() checks it and queues an arrival in out_ for take(). finish()
 * must follow the last piece, or a last line without its line end goes unread. feed() returns at
 * the first bad line and drops the rest of that piece.
 */
#include "tools/cli/timed_capture.h"

#include <cmath>
#include <cstdio>
#include <utility>

namespace pondus::tools {
namespace {

constexpr size_t MAX_DECIMALS = 9;
constexpr size_t MAX_LINE = 1 << 20;  // a longer line is no capture's

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::string timed_capture_line(double seconds, std::string_view bytes) {
  static const char HEX[] = "0123456789abcdef";
  char head[48];
  std::snprintf(head, sizeof head, "%.9f ", seconds);
  std::string line = head;
  for (char c : bytes) {
    // Through unsigned char, so that a byte from 0x80 up cannot become a negative index into HEX.
    const auto b = static_cast<unsigned char>(c);
    line += HEX[b >> 4];
    line += HEX[b & 15];
  }
  line += '\n';
  return line;
}

std::string TimedCaptureReader::line_error(const std::string& what) const {
  return "line " + std::to_string(line_number_) + ": " + what;
}

std::string TimedCaptureReader::feed(std::string_view text) {
  while (!text.empty()) {
    const size_t lf = text.find('\n');
    if (lf == std::string_view::npos) {
      partial_ += text;
      // Bounds what partial_ gathers over many calls when no line end comes.
      if (partial_.size() > MAX_LINE) {
        ++line_number_;
        return line_error("longer than " + std::to_string(MAX_LINE) + " bytes");
      }
      return {};
    }
    partial_ += text.substr(0, lf);
    text.remove_prefix(lf + 1);
    ++line_number_;
    std::string line = std::exchange(partial_, {});
    // Done on the joined line, so a CR and its LF may come in different pieces.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (std::string e = parse(line); !e.empty()) return e;
  }
  return {};
}

std::string TimedCaptureReader::finish() {
  if (partial_.empty()) return {};
  ++line_number_;
  std::string line = std::exchange(partial_, {});
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return parse(line);
}

// last_seconds_ stays as it is, so times are still compared across calls.
std::vector<Arrival> TimedCaptureReader::take() {
  return std::exchange(out_, {});
}

std::string TimedCaptureReader::parse(std::string_view line) {
  if (line.empty() || line.front() == '#') return {};
  const size_t blank = line.find(' ');
  if (blank == std::string_view::npos) {
    return line_error("no blank between the seconds and the bytes");
  }
  const std::string_view time = line.substr(0, blank);
  const std::string_view hex = line.substr(blank + 1);
  // The seconds: digits, then optionally a point and at most nine digits.
  size_t i = 0;
  uint64_t whole = 0;
  while (i < time.size() && time[i] >= '0' && time[i] <= '9') {
    // Tested before each further digit, so whole stays below about 10^13 and cannot overflow.
    if (whole > 1'000'000'000'000ULL) return line_error("the seconds are out of range");
    whole = whole * 10 + static_cast<uint64_t>(time[i] - '0');
    ++i;
  }
  if (i == 0)
    return line_error("\"" + std::string(time.substr(0, 32)) + "\" is no number of seconds");
  uint64_t fraction = 0;
  size_t decimals = 0;
  if (i < time.size() && time[i] == '.') {
    ++i;
    // Reads up to ten digits, one past the limit, so that a tenth gets its own message below.
    while (i < time.size() && time[i] >= '0' && time[i] <= '9' && decimals < MAX_DECIMALS + 1) {
      fraction = fraction * 10 + static_cast<uint64_t>(time[i] - '0');
      ++decimals;
      ++i;
    }
    if (decimals > MAX_DECIMALS) return line_error("more than nine decimals in the seconds");
  }
  if (i != time.size()) {
    return line_error("\"" + std::string(time.substr(0, 32)) + "\" is no number of seconds");
  }
  // "1.25" gives whole 1, fraction 25 and decimals 2, so 1 + 25 / 100. "1." passes too, as 1 + 0 /
  // 1.
  const double seconds =
      static_cast<double>(whole) +
      static_cast<double>(fraction) / std::pow(10.0, static_cast<double>(decimals));
  // Equal times are allowed.
  if (seconds < last_seconds_) return line_error("the seconds go back in time");
  if (hex.empty() || hex.size() % 2 != 0) {
    return line_error("the bytes must be pairs of hex digits, at least one pair");
  }
  Arrival a;
  a.seconds = seconds;
  for (size_t k = 0; k < hex.size(); k += 2) {
    const int hi = hex_digit(hex[k]), lo = hex_digit(hex[k + 1]);
    if (hi < 0 || lo < 0)
      return line_error("\"" + std::string(hex.substr(k, 2)) + "\" is no hex byte");
    a.bytes += static_cast<char>(hi * 16 + lo);
  }
  // Reached only when the whole line is good: a refused line changes neither the last time nor the
  // queue.
  last_seconds_ = seconds;
  out_.push_back(std::move(a));
  return {};
}

}  // namespace pondus::tools
