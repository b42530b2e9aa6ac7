// Console text as the firmware sends it, for the tests of pondus-log.
#ifndef PONDUS_TESTS_TOOLS_PONDUS_LOG_FIRMWARE_STREAM_H
#define PONDUS_TESTS_TOOLS_PONDUS_LOG_FIRMWARE_STREAM_H

#include <cstdint>
#include <cstdio>
#include <initializer_list>
#include <string>

#include "console/protocol.h"

namespace firmware {

namespace console = pondus::console;

// The reading the firmware prints: the quotient in double precision, rounded to single
// precision, widened back and formatted as a reading. `scale`: the image's raw counts per unit.
inline std::string reading(int32_t raw, int32_t offset, float scale = -96650.0F) {
  const auto units = static_cast<float>(static_cast<double>(raw - offset) / scale);
  char text[32];
  std::snprintf(text, sizeof text, console::READING_FORMAT, static_cast<double>(units));
  return text;
}

inline std::string echo(int32_t raw) {
  return std::string(console::COUNT_LABEL) + std::to_string(raw);
}

// The arming echo and the ten tare echoes.
inline std::string startup(int32_t arming, std::initializer_list<int32_t> tare) {
  std::string text = echo(arming);
  for (int32_t raw : tare)
    text += echo(raw);
  return text;
}

// Start-up whose ten tare echoes are all `offset`.
inline std::string startup(int32_t arming, int32_t offset) {
  std::string text = echo(arming);
  for (int i = 0; i < 10; ++i)
    text += echo(offset);
  return text;
}

inline std::string line(int32_t rearm, int32_t raw, int32_t offset, float scale = -96650.0F) {
  return echo(rearm) + std::string(console::READING_LABEL) + echo(raw) +
         reading(raw, offset, scale) + std::string(console::LINE_END);
}

inline const std::string NOTICE(console::NOT_RESPONDING_NOTICE);

}  // namespace firmware

#endif  // PONDUS_TESTS_TOOLS_PONDUS_LOG_FIRMWARE_STREAM_H
