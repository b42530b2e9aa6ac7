/*
 * Walks a PNG chunk by chunk to tell a completely written file from a cut or damaged one, and
 * returns the first problem found or an empty string. It checks the signature, the order of the
 * first and last chunk, the lengths and each CRC up to the end chunk; the image data is not
 * decompressed.
 */
#include "tools/pondus-log/png_check.h"

#include <array>
#include <cstdint>

namespace pondus::log {
namespace {

constexpr std::string_view SIGNATURE("\x89PNG\r\n\x1a\n", 8);

// CRC-32 as PNG defines it: polynomial 0xEDB88320 (reflected), all ones in and out.
uint32_t crc32(std::string_view bytes) {
  // Built once, on the first call: entry n is the remainder of the byte n after eight shifts,
  // which lets the loop below take a whole byte at a time.
  static const std::array<uint32_t, 256> table = [] {
    std::array<uint32_t, 256> t{};
    for (uint32_t n = 0; n < 256; ++n) {
      uint32_t c = n;
      for (int k = 0; k < 8; ++k)
        c = (c & 1U) != 0 ? 0xEDB88320U ^ (c >> 1) : c >> 1;
      t[n] = c;
    }
    return t;
  }();
  uint32_t c = 0xFFFFFFFFU;
  for (char b : bytes)
    c = table[(c ^ static_cast<unsigned char>(b)) & 0xFFU] ^ (c >> 8);
  return c ^ 0xFFFFFFFFU;
}

// The bytes go through unsigned char, or one above 0x7F would be sign-extended over the higher
// bits. 00 00 01 2C gives 300.
uint32_t big_endian(std::string_view four) {
  uint32_t v = 0;
  for (char b : four)
    v = v << 8 | static_cast<unsigned char>(b);
  return v;
}

}  // namespace

std::string png_problem(std::string_view bytes) {
  const std::string size = std::to_string(bytes.size()) + " bytes";
  if (bytes.empty()) return "the file is empty";
  if (bytes.substr(0, SIGNATURE.size()) != SIGNATURE) {
    return bytes.size() < SIGNATURE.size() ? "cut off after " + size + ", inside the signature"
                                           : "no PNG signature";
  }
  size_t at = SIGNATURE.size();
  bool first = true;
  while (true) {
    const std::string where = "at byte " + std::to_string(at);
    if (at == bytes.size()) return "cut off after " + size + ": no IEND chunk";
    // The smallest chunk is 12 bytes: 4 of length, 4 of type and 4 of CRC around no data. This
    // check also keeps the subtraction below from wrapping.
    if (bytes.size() - at < 12) {
      return "cut off after " + size + ", in a chunk header " + where + ": no IEND chunk";
    }
    const uint32_t length = big_endian(bytes.substr(at, 4));
    const std::string_view type = bytes.substr(at + 4, 4);
    if (length > bytes.size() - at - 12) {
      return "cut off after " + size + ", in the " + std::string(type) + " chunk " + where +
             ": no IEND chunk";
    }
    if (first && type != "IHDR") return "the first chunk is " + std::string(type) + ", not IHDR";
    // The CRC covers the type and the data but not the length, so the body starts 4 bytes into the
    // chunk.
    const std::string_view body = bytes.substr(at + 4, 4 + length);
    if (crc32(body) != big_endian(bytes.substr(at + 8 + length, 4))) {
      return "the " + std::string(type) + " chunk " + where + " fails its CRC";
    }
    first = false;
    at += 12 + length;
    if (type == "IEND") {
      if (length != 0) return "the IEND chunk is not empty";
      if (at != bytes.size()) {
        return std::to_string(bytes.size() - at) + " bytes after the IEND chunk";
      }
      return "";
    }
  }
}

}  // namespace pondus::log
