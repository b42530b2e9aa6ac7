// A reader for the JSON the tools write (run reports), for tests that look inside them: a
// document becomes a tree of values, or parsing fails. Strict enough for tests: no comments,
// no trailing commas; \uXXXX escapes other than ASCII are kept as '?'.
#ifndef PONDUS_TESTS_SUPPORT_JSON_VALUE_H
#define PONDUS_TESTS_SUPPORT_JSON_VALUE_H

#include <cstdlib>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pondus::test {

// One node of the tree. The type says which of the fields below is filled; the others keep their
// defaults.
struct JsonValue {
  enum class Type { Null, Bool, Number, String, Array, Object };
  Type type = Type::Null;
  bool boolean = false;
  double number = 0;
  std::string text;                          // String
  std::vector<JsonValue> items;              // Array
  // A repeated key keeps its last value here, while the key order below lists it once for each
  // time it appears.
  std::map<std::string, JsonValue> members;  // Object
  std::vector<std::string> order;            // Object: keys in document order

  // Returns nullptr for a key that is not there and for a value that is not an object, whose
  // members are empty. The pointer leads into this value, so it must not outlive it.
  const JsonValue* get(const std::string& key) const {
    auto it = members.find(key);
    return it == members.end() ? nullptr : &it->second;
  }
};

namespace json_detail {

// A recursive descent parser over text it does not own. Each method starts at the cursor i_ and
// moves it past what it took; after a failure the cursor and the half-filled value are of no use.
class Reader {
 public:
  explicit Reader(std::string_view s) : s_(s) {}
  bool document(JsonValue& v) {
    if (!value(v)) return false;
    // Only blanks may follow the value, so "1 2" fails.
    blank();
    return i_ == s_.size();
  }

 private:
  void blank() {
    while (i_ < s_.size() && (s_[i_] == ' ' || s_[i_] == '\n' || s_[i_] == '\r' || s_[i_] == '\t'))
      ++i_;
  }
  // The cursor moves only on a match, so the caller can try one word after another from the same
  // place.
  bool literal(std::string_view word) {
    if (s_.substr(i_, word.size()) != word) return false;
    i_ += word.size();
    return true;
  }
  bool string(std::string& out) {
    if (i_ >= s_.size() || s_[i_] != '"') return false;
    ++i_;
    while (i_ < s_.size() && s_[i_] != '"') {
      char c = s_[i_++];
      if (c == '\\') {
        if (i_ >= s_.size()) return false;
        const char e = s_[i_++];
        switch (e) {
          case 'n':
            c = '\n';
            break;
          case 'r':
            c = '\r';
            break;
          case 't':
            c = '\t';
            break;
          case 'b':
            c = '\b';
            break;
          case 'f':
            c = '\f';
            break;
          case 'u': {
            if (i_ + 4 > s_.size()) return false;
            const long code = std::strtol(std::string(s_.substr(i_, 4)).c_str(), nullptr, 16);
            i_ += 4;
            // For example, the digits 0041 give 'A' and 00e9 gives '?'.
            c = code < 0x80 ? static_cast<char>(code) : '?';
            break;
          }
          default:
            // Quotes, backslashes and slashes stand for themselves. An escaped quote is taken
            // here, so the loop condition does not see it as the end of the string.
            c = e;
        }
      }
      out += c;
    }
    if (i_ >= s_.size()) return false;
    ++i_;
    return true;
  }
  bool value(JsonValue& v) {
    blank();
    if (i_ >= s_.size()) return false;
    const char c = s_[i_];
    if (c == '{') {
      v.type = JsonValue::Type::Object;
      ++i_;
      blank();
      // The empty object is handled before the loop because each pass demands a key, which is also
      // what makes a trailing comma fail.
      if (i_ < s_.size() && s_[i_] == '}') return ++i_, true;
      while (true) {
        blank();
        std::string key;
        if (!string(key)) return false;
        blank();
        if (i_ >= s_.size() || s_[i_++] != ':') return false;
        JsonValue member;
        if (!value(member)) return false;
        v.order.push_back(key);
        v.members[key] = std::move(member);
        blank();
        if (i_ < s_.size() && s_[i_] == ',') {
          ++i_;
          continue;
        }
        return i_ < s_.size() && s_[i_++] == '}';
      }
    }
    if (c == '[') {
      v.type = JsonValue::Type::Array;
      ++i_;
      blank();
      if (i_ < s_.size() && s_[i_] == ']') return ++i_, true;
      while (true) {
        JsonValue item;
        if (!value(item)) return false;
        v.items.push_back(std::move(item));
        blank();
        if (i_ < s_.size() && s_[i_] == ',') {
          ++i_;
          continue;
        }
        return i_ < s_.size() && s_[i_++] == ']';
      }
    }
    if (c == '"') {
      v.type = JsonValue::Type::String;
      return string(v.text);
    }
    if (literal("null")) return v.type = JsonValue::Type::Null, true;
    if (literal("true")) return v.type = JsonValue::Type::Bool, v.boolean = true, true;
    if (literal("false")) return v.type = JsonValue::Type::Bool, v.boolean = false, true;
    // strtod needs a terminated string, which a view does not promise, so a short piece is copied
    // instead of the rest of the document.
    const std::string rest(s_.substr(i_, 64));
    char* end = nullptr;
    v.number = std::strtod(rest.c_str(), &end);
    if (end == rest.c_str()) return false;
    v.type = JsonValue::Type::Number;
    // Moves on by what strtod used: 2 characters for "12,", leaving the comma to the caller.
    i_ += static_cast<size_t>(end - rest.c_str());
    return true;
  }

  std::string_view s_;
  size_t i_ = 0;
};

}  // namespace json_detail

// The document in `text`, or nullopt when it is not one JSON value.
inline std::optional<JsonValue> parse_json(std::string_view text) {
  JsonValue v;
  if (!json_detail::Reader(text).document(v)) return std::nullopt;
  return v;
}

}  // namespace pondus::test

#endif  // PONDUS_TESTS_SUPPORT_JSON_VALUE_H
