// A small JSON writer for the tools' run reports: keys stay in the order they are written,
// objects and arrays nest, two-space indentation, one member a line.
//
//   Json j;
//   j.begin_object().field("readings", 35).key("timing").begin_object()
//    .field("violations", 0).end_object().end_object();
//   j.str();  // {\n  "readings": 35,\n  "timing": {\n    "violations": 0\n  }\n}
//
// Strings are escaped as JSON requires: '"' and '\' with a backslash, the control characters
// below 0x20 as \b \f \n \r \t or \u00XX; other bytes (UTF-8 included) pass through unchanged.
// Integers are written exactly; a double in the shortest form that reads back to the same
// value; a non-finite double (which JSON cannot hold) as null.
//
// The caller keeps the nesting right: key() only directly inside an object and followed by
// one value or container, values inside arrays without keys, every begin_ closed by its end_.
#ifndef PONDUS_TOOLS_CLI_JSON_H
#define PONDUS_TOOLS_CLI_JSON_H

#include <concepts>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace pondus::tools {

class Json {
 public:
  Json& begin_object();
  Json& end_object();
  Json& begin_array();
  Json& end_array();
  Json& key(std::string_view name);

  Json& value(std::string_view s);
  Json& value(const char* s) { return value(std::string_view{s}); }
  Json& value(const std::string& s) { return value(std::string_view{s}); }
  Json& value(bool b);
  Json& value(double d);
  template <std::integral T>
  Json& value(T n) {
    if constexpr (std::signed_integral<T>) {
      return signed_value(static_cast<int64_t>(n));
    } else {
      return unsigned_value(static_cast<uint64_t>(n));
    }
  }
  Json& null();

  template <typename T>
  Json& field(std::string_view name, const T& v) {
    return key(name).value(v);
  }

  // The document written so far (complete once every container is closed).
  const std::string& str() const { return out_; }

  // `s` as a JSON string literal, quotes included.
  static std::string quote(std::string_view s);

 private:
  Json& signed_value(int64_t n);
  Json& unsigned_value(uint64_t n);
  void before_value();  // separator and indentation for the next member or element
  void open(char bracket);
  void close(char bracket);

  struct Level {
    bool empty = true;
  };
  std::string out_;
  std::vector<Level> levels_;
  bool after_key_ = false;
};

}  // namespace pondus::tools

#endif  // PONDUS_TOOLS_CLI_JSON_H
