/*
 * Takes a console stream apart in one pass and judges the form of each line. At every position
 * split_console looks first for a notice, then for a line end, then, until the first line begins,
 * for a start-up echo; any other byte joins the current line. A finished line is parsed by echo_at
 * and raw_count, and cuts decides whether its last digits can be a raw count followed by a
 * reading.
 */
#include "tests/faults/console_lines.h"

#include <cstdlib>

#include "hx711/hx711.h"

namespace pondus::test {
namespace {

const std::string kEcho = "Count: ";
const std::string kLabel = "Reading: ";

// The limit of 8 characters keeps strtoll far from overflow, and the last test holds the value to
// 24 bits. "0" passes, "07" does not.
bool raw_count(const std::string& s, int64_t& out) {
  if (s.empty() || s.size() > 8 || (s.size() > 1 && s[0] == '0')) return false;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
  }
  out = std::strtoll(s.c_str(), nullptr, 10);
  return out <= 16777215;
}

// The point must be third from the end, after at least one digit: "-0.00" passes, "-.00" and
// "01.00" fail.
bool reading_text(const std::string& s) {
  if (s.size() < 4 || s.size() > 7) return false;
  size_t i = s[0] == '-' ? 1 : 0;
  const size_t point = s.size() - 3;
  if (s[point] != '.' || point <= i) return false;
  if (point - i > 1 && s[i] == '0') return false;
  for (size_t k = i; k < s.size(); ++k) {
    if (k != point && (s[k] < '0' || s[k] > '9')) return false;
  }
  return true;
}

// "Count: <raw>" at `pos`; returns the raw count's digits and moves `pos` past them.
bool echo_at(const std::string& s, size_t& pos, std::string& digits) {
  if (s.compare(pos, kEcho.size(), kEcho) != 0) return false;
  size_t i = pos + kEcho.size();
  const size_t start = i;
  while (i < s.size() && s[i] >= '0' && s[i] <= '9')
    ++i;
  digits = s.substr(start, i - start);
  pos = i;
  return !digits.empty();
}

}  // namespace

// Several cuts can be valid: "83886081.00" splits as 8388608 and 1.00, 838860 and 81.00, or 8388
// and 6081.00.
std::vector<Cut> cuts(const std::string& tail) {
  std::vector<Cut> out;
  for (size_t n = 1; n < tail.size(); ++n) {
    int64_t raw = 0;
    if (raw_count(tail.substr(0, n), raw) && reading_text(tail.substr(n))) {
      out.push_back({raw, tail.substr(n)});
    }
  }
  return out;
}

ConsoleStream split_console(const std::string& text, const std::vector<uint64_t>& times) {
  const std::string notice = HX711_NOT_RESPONDING_NOTICE;
  ConsoleStream out;
  std::string line;
  bool started = false;  // the first "Reading: " has been seen
  for (size_t i = 0; i < text.size();) {
    // A notice can fall inside a line, so it is lifted out first and the line goes on gathering
    // around it.
    if (text.compare(i, notice.size(), notice) == 0) {
      out.notice_ns.push_back(times[i]);
      i += notice.size();
      continue;
    }
    if (text.compare(i, 2, "\n\r") == 0) {
      ConsoleLine l{line, times[i + 1], false, -1};
      // "Count: <raw>Reading: Count: <digits><reading>"
      size_t pos = 0;
      std::string rearm, rest;
      int64_t raw = 0;
      if (echo_at(line, pos, rearm) && raw_count(rearm, raw) &&
          line.compare(pos, kLabel.size(), kLabel) == 0) {
        pos += kLabel.size();
        if (line.compare(pos, kEcho.size(), kEcho) == 0) {
          rest = line.substr(pos + kEcho.size());
          l.well_formed = !cuts(rest).empty();
          l.rearm_raw = raw;
        }
      }
      out.lines.push_back(l);
      line.clear();
      i += 2;
      continue;
    }
    if (!started) {
      size_t pos = i;
      std::string digits;
      int64_t raw = 0;
      // An echo followed by "Reading: " already belongs to the first line, so it ends the start-up
      // phase.
      if (echo_at(text, pos, digits) && raw_count(digits, raw) &&
          text.compare(pos, kLabel.size(), kLabel) != 0 &&
          (pos == text.size() || text.compare(pos, kEcho.size(), kEcho) == 0 ||
           text.compare(pos, notice.size(), notice) == 0)) {
        out.startup_echoes.push_back(raw);
        i = pos;
        continue;
      }
      started = true;
    }
    line.push_back(text[i]);
    ++i;
  }
  out.tail = line;
  return out;
}

}  // namespace pondus::test
