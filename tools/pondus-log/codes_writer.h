// The raw counts of a stream as a codes file, one conversion result a line as the chip sends it
// (the raw count with its top bit inverted back: 8388608 -> 0x000000), in the order the firmware
// read them: the start-up echoes, then per line the re-arming conversion and the reading's.
// pondus-sim --codes and pondus-emu --codes replay it into the same console bytes, as long as
// the stream lost no count (a malformed piece, an undecided split) and had no notice (a chip that
// stopped answering: a replay has no pause).
#ifndef PONDUS_TOOLS_PONDUS_LOG_CODES_WRITER_H
#define PONDUS_TOOLS_PONDUS_LOG_CODES_WRITER_H

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "tools/pondus-log/decoder.h"
#include "tools/pondus-log/spill.h"

namespace pondus::log {

struct CodesFile {
  std::string text;  // the file's contents
  size_t codes = 0;
  size_t lost = 0;  // pieces whose counts are not all known (malformed, undecided)
  size_t notices = 0;
};

// The 24-bit code the chip sent for a raw count.
inline uint32_t code_of_raw(int32_t raw) {
  return static_cast<uint32_t>(raw) ^ 0x800000U;
}

CodesFile codes_file(const std::vector<Record>& records, const std::string& source);

// The same for a long capture's records, written part after part to `out` (the file's text is
// never held whole); `text` of the result stays empty.
CodesFile write_codes_file(const Spill<Kept>& records, const std::string& source,
                           const std::function<void(std::string_view)>& out);

}  // namespace pondus::log

#endif  // PONDUS_TOOLS_PONDUS_LOG_CODES_WRITER_H
