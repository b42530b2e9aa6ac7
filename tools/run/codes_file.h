// Lists of HX711 conversion results, one a line, as the chip sends them:
//   - a signed decimal -8388608..8388607 (an optional '+' or '-', then digits), stored as its
//     24-bit two's-complement pattern (-1 -> 0xFFFFFF);
//   - or hex 0x000000..0xFFFFFF: "0x" or "0X" and 1 to 6 hex digits, stored as it is.
// Blanks (spaces, tabs, a carriage return) may surround a value; '#' starts a comment that runs
// to the end of the line, on a line of its own or after a value; blank lines are skipped. Every
// other line is an error. A list with no result at all is an error too.
#ifndef PONDUS_TOOLS_RUN_CODES_FILE_H
#define PONDUS_TOOLS_RUN_CODES_FILE_H

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace pondus::tools {

// Parses `text` into `codes` (appended). `name` is what error messages call the text (the file
// name as the user gave it). Returns "" or the message for the first bad line, e.g.
//   codes.txt:7: "0x1000000" is out of range (0x000000 to 0xFFFFFF)
std::string parse_codes(std::string_view text, const std::string& name,
                        std::vector<uint32_t>& codes);

// Reads the file at `path` and parses it as above. A file that cannot be read gives
//   cannot read codes.txt: No such file or directory
std::string load_codes_file(const std::string& path, std::vector<uint32_t>& codes);

}  // namespace pondus::tools

#endif  // PONDUS_TOOLS_RUN_CODES_FILE_H
