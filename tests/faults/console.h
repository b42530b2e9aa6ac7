// The console stream of a run as a person reading it with pondus-log sees it: start-up echoes,
// reading lines, notices and anything malformed, each with the virtual time its first byte left
// the line when those times are known.
#ifndef PONDUS_TESTS_FAULTS_CONSOLE_H
#define PONDUS_TESTS_FAULTS_CONSOLE_H

#include <cstdint>
#include <string>
#include <vector>

#include "tools/pondus-log/console_log.h"

namespace pondus::test {

struct Console {
  std::vector<pondus::log::Record> echoes, readings, notices, malformed;
  std::vector<uint64_t> reading_ns, notice_ns;  // empty without `times`
};

// `times`: each byte's departure time (the host console sink records them), or null. A run
// ended by its time limit stops inside a line: that last piece is cut off, not malformed.
inline Console read_console(const std::string& text, const std::vector<uint64_t>* times = nullptr) {
  using pondus::log::Kind;
  Console c;
  std::vector<pondus::log::Record> records = pondus::log::decode(text);
  if (!records.empty() && records.back().kind == Kind::Malformed &&
      records.back().note.find("truncated at the end") != std::string::npos) {
    records.pop_back();
  }
  for (const pondus::log::Record& r : records) {
    switch (r.kind) {
      case Kind::StartupEcho:
        c.echoes.push_back(r);
        break;
      case Kind::Reading:
        c.readings.push_back(r);
        if (times != nullptr) c.reading_ns.push_back((*times)[r.byte]);
        break;
      case Kind::Notice:
        c.notices.push_back(r);
        if (times != nullptr) c.notice_ns.push_back((*times)[r.byte]);
        break;
      case Kind::Malformed:
        c.malformed.push_back(r);
        break;
    }
  }
  return c;
}

}  // namespace pondus::test

#endif  // PONDUS_TESTS_FAULTS_CONSOLE_H
