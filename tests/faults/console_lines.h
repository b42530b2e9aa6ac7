// Splits the firmware's console stream into what a person watching it sees: the start-up echoes,
// the reading lines and the not-responding notices, and judges every line's form:
//   "Count: " raw "Reading: " "Count: " raw reading "\n\r"
// with each raw count 0..16777215 in decimal without leading zeros and the reading "%.2f" text
// of 4 to 7 characters. The reading's raw count runs straight into the reading, so a line is
// well formed when at least one cut of the digits gives a valid raw count and a valid reading.
#ifndef PONDUS_TESTS_FAULTS_CONSOLE_LINES_H
#define PONDUS_TESTS_FAULTS_CONSOLE_LINES_H

#include <cstdint>
#include <string>
#include <vector>

namespace pondus::test {

struct ConsoleLine {
  std::string text;  // without the notices inside it and without its "\n\r"
  uint64_t end_ns;   // when its last byte left the line
  bool well_formed;
  int64_t rearm_raw;  // the re-arming conversion's raw count (-1 if malformed)
};

struct ConsoleStream {
  std::vector<int64_t> startup_echoes;  // raw counts before the first "Reading: "
  std::vector<ConsoleLine> lines;
  std::vector<uint64_t> notice_ns;  // when each notice's first byte left the line
  std::string tail;                 // an unfinished line at the end of the stream
};

// `times` holds each byte's departure time (the host console sink records them).
ConsoleStream split_console(const std::string& text, const std::vector<uint64_t>& times);

// Every way of cutting "<digits><reading>" into a raw count and a reading that are both valid.
struct Cut {
  int64_t raw;
  std::string reading;
};
std::vector<Cut> cuts(const std::string& digits_and_reading);

}  // namespace pondus::test

#endif  // PONDUS_TESTS_FAULTS_CONSOLE_LINES_H
