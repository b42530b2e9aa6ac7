// Whether bytes are a whole PNG file: the signature, then chunks (length, type, data, CRC-32
// of type and data), IHDR first, IEND last and nothing after it. gnuplot does not report a
// failed write (a full disk, a file size limit): a picture cut short is found here.
#ifndef PONDUS_TOOLS_PONDUS_LOG_PNG_CHECK_H
#define PONDUS_TOOLS_PONDUS_LOG_PNG_CHECK_H

#include <string>
#include <string_view>

namespace pondus::log {

// "" for a whole PNG, else what is wrong ("cut off after 1024 bytes, in the IDAT chunk at
// byte 57: no IEND chunk").
std::string png_problem(std::string_view bytes);

}  // namespace pondus::log

#endif  // PONDUS_TOOLS_PONDUS_LOG_PNG_CHECK_H
