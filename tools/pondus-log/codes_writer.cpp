#include "codes_writer.h"

#include <cstdio>

namespace pondus_log {

CodesFile codes_file(const std::vector<Record>& records, const std::string& source) {
  CodesFile out;
  std::string body;
  auto add = [&](int32_t raw) {
    char line[16];
    std::snprintf(line, sizeof line, "0x%06X\n", code_of_raw(raw));
    body += line;
    ++out.codes;
  };
  for (const Record& r : records) {
    switch (r.kind) {
      case Kind::StartupEcho:
        if (r.raw) add(*r.raw);
        break;
      case Kind::Reading:
        if (r.rearm_raw) add(*r.rearm_raw);
        if (r.raw) {
          add(*r.raw);
        } else {
          ++out.lost;
        }
        break;
      case Kind::Notice:
        ++out.notices;
        break;
      case Kind::Malformed:
        ++out.lost;
        break;
    }
  }
  std::string head = "# conversion results of " + source + ", one a line as the chip sent them\n";
  if (out.lost > 0) {
    head += "# " + std::to_string(out.lost) +
            " piece(s) of the stream lost counts: the replay differs from there on\n";
  }
  if (out.notices > 0) {
    head += "# " + std::to_string(out.notices) +
            " notice(s) in the stream: the chip paused there, a replay does not\n";
  }
  out.text = head + body;
  return out;
}

}  // namespace pondus_log
