/*
 * Turns decoded records back into a file of hexadecimal codes, under a head that tells what a
 * replay of it will not reproduce. One walk over the records, count_codes, serves both entry
 * points. codes_file gathers the body during that walk and puts the head before it;
 * write_codes_file walks twice, because its head has to leave before the body is known.
 */
#include "tools/pondus-log/codes_writer.h"

#include <cstdio>

namespace pondus::log {
namespace {

// Counts what the records hold and hands each code's line to `line` (when not null), in order.
template <typename Records, typename Line>
CodesFile count_codes(const Records& records, const Line& line) {
  CodesFile out;
  auto add = [&](int32_t raw) {
    ++out.codes;
    line(raw);
  };
  for (size_t i = 0; i < records.size(); ++i) {
    const auto& r = records[i];
    switch (r.kind) {
      case Kind::StartupEcho:
        if (r.raw) add(*r.raw);
        break;
      case Kind::Reading:
        // This conversion came before the reading's, so it is added first. An undecided split
        // still has it: such a record adds one code and also counts as lost.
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
  return out;
}

std::string code_line(int32_t raw) {
  char line[16];
  // Raw 8388609 gives "0x000001" and the line end, 9 characters; even a value wider than 24 bits
  // takes 11, so the buffer is never cut.
  const int n = std::snprintf(line, sizeof line, "0x%06X\n", code_of_raw(raw));
  return std::string(line, static_cast<size_t>(n));
}

std::string head_of(const CodesFile& f, const std::string& source) {
  std::string head = "# conversion results of " + source + ", one a line as the chip sent them\n";
  if (f.lost > 0) {
    head += "# " + std::to_string(f.lost) +
            " piece(s) of the stream lost counts: the replay differs from there on\n";
  }
  if (f.notices > 0) {
    head += "# " + std::to_string(f.notices) +
            " notice(s) in the stream: the chip paused there, a replay does not\n";
  }
  return head;
}

}  // namespace

CodesFile codes_file(const std::vector<Record>& records, const std::string& source) {
  std::string body;
  CodesFile out = count_codes(records, [&](int32_t raw) { body += code_line(raw); });
  out.text = head_of(out, source) + body;
  return out;
}

CodesFile write_codes_file(const Spill<Kept>& records, const std::string& source,
                           const std::function<void(std::string_view)>& out) {
  // The head says what the body holds: counted first, then written.
  const CodesFile counted = count_codes(records, [](int32_t) {});
  // Without any code, `out` is not called at all, not even for the head.
  if (counted.codes == 0) return counted;
  out(head_of(counted, source));
  std::string block;
  count_codes(records, [&](int32_t raw) {
    block += code_line(raw);
    // `block` is cleared right after the call, so `out` must use or copy the view before it
    // returns.
    if (block.size() >= 64 * 1024) {
      out(block);
      block.clear();
    }
  });
  out(block);
  return counted;
}

}  // namespace pondus::log
