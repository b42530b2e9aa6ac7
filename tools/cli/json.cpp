/*
 * Builds JSON text in one string, with separators and indentation put in as each item arrives.
 * Every value, key and opening bracket first goes through before_value(), which looks at the
 * innermost entry of levels_ to decide on a comma. A key sets after_key_, so that the value after
 * it stays on the same line. Nothing checks the order of calls.
 */
#include "tools/cli/json.h"

#include <charconv>
#include <cmath>
#include <cstdio>

namespace pondus::tools {

std::string Json::quote(std::string_view s) {
  std::string q;
  q.reserve(s.size() + 2);
  q += '"';
  for (char c : s) {
    switch (c) {
      case '"':
        q += "\\\"";
        break;
      case '\\':
        q += "\\\\";
        break;
      case '\b':
        q += "\\b";
        break;
      case '\f':
        q += "\\f";
        break;
      case '\n':
        q += "\\n";
        break;
      case '\r':
        q += "\\r";
        break;
      case '\t':
        q += "\\t";
        break;
      default:
        // The cast keeps bytes from 0x80 up, negative where char is signed, out of this branch.
        if (static_cast<unsigned char>(c) < 0x20) {
          char buf[7];
          std::snprintf(buf, sizeof buf, "\\u%04X", static_cast<unsigned>(c));
          q += buf;
        } else {
          q += c;
        }
    }
  }
  q += '"';
  return q;
}

void Json::before_value() {
  if (after_key_) {
    after_key_ = false;
    return;
  }
  // At the top level there is no container to separate or indent within.
  if (levels_.empty()) return;
  if (!levels_.back().empty) out_ += ',';
  levels_.back().empty = false;
  out_ += '\n';
  out_.append(2 * levels_.size(), ' ');
}

void Json::open(char bracket) {
  before_value();
  out_ += bracket;
  levels_.push_back({});
}

void Json::close(char bracket) {
  // An empty container closes on its own line, as {} or []; otherwise the bracket goes one level
  // out from the members.
  const bool empty = levels_.back().empty;
  levels_.pop_back();
  if (!empty) {
    out_ += '\n';
    out_.append(2 * levels_.size(), ' ');
  }
  out_ += bracket;
}

Json& Json::begin_object() {
  open('{');
  return *this;
}
Json& Json::end_object() {
  close('}');
  return *this;
}
Json& Json::begin_array() {
  open('[');
  return *this;
}
Json& Json::end_array() {
  close(']');
  return *this;
}

Json& Json::key(std::string_view name) {
  before_value();
  out_ += quote(name);
  out_ += ": ";
  after_key_ = true;
  return *this;
}

Json& Json::value(std::string_view s) {
  before_value();
  out_ += quote(s);
  return *this;
}

Json& Json::value(bool b) {
  before_value();
  out_ += b ? "true" : "false";
  return *this;
}

Json& Json::value(double d) {
  // Must come before before_value(): null() calls it too, and a second call would write another
  // comma.
  if (!std::isfinite(d)) return null();
  before_value();
  char buf[32];
  // Shortest text that reads back as the same double.
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, d);
  (void)ec;  // 32 characters hold every double
  out_.append(buf, end);
  return *this;
}

Json& Json::signed_value(int64_t n) {
  before_value();
  out_ += std::to_string(n);
  return *this;
}

Json& Json::unsigned_value(uint64_t n) {
  before_value();
  out_ += std::to_string(n);
  return *this;
}

Json& Json::null() {
  before_value();
  out_ += "null";
  return *this;
}

}  // namespace pondus::tools
