// Boards whose PD_SCK rises slowly for the DOUT sample: the cases both builds are run on, and
// what the console must show. The expectation is worked out here from the codes alone: at
// typical figures the first data sample of a read, after the line has rested low, is the first
// to come before its bit (the later rises start from a line still partly charged); it reads
// DOUT's ready level (low), so bit 23 of every result reads 0. With more load the first pulse
// of each byte, after the driver's longer low phase between bytes, comes late too: bits 15 and
// 7 read the bit before them.
#ifndef PONDUS_TESTS_FAULTS_SLOW_EDGES_H
#define PONDUS_TESTS_FAULTS_SLOW_EDGES_H

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ostream>
#include <string>
#include <vector>

#include "console/protocol.h"

namespace pondus::test {

// The extremes, alternating bit patterns and single bits; the last one ends in two zero bits so
// that the run ends the same way whatever bit is read wrong. Fewer than the start-up's eleven
// reads: the run ends before the first reading line, so the stream holds echoes only.
inline const std::vector<uint32_t> SLOW_EDGE_CODES = {0x5A3C69, 0x800000, 0x7FFFFF, 0x000001,
                                                      0xFFFFFF, 0xAAAAAA, 0x555555, 0x000000};

// What the console shows of each result.
enum class SlowRead { Right, FirstBitLate, FirstBitOfEachByteLate };

struct SlowEdgeCase {
  const char* name;
  const char* flags;    // the scenario's electrical options
  const char* verdict;  // the report's timing.electrical.verdict
  SlowRead read;
};

inline void PrintTo(const SlowEdgeCase& c, std::ostream* os) {
  *os << c.name;
}

// DOUT sample margins at the slow / typical / fast corner, as the host build finds them (sample
// at 229 ns after the store; docs/electrical.md).
inline const std::vector<SlowEdgeCase> SLOW_EDGE_CASES = {
    {"defaults", "", "safe", SlowRead::Right},  // +18 / +89
    {"unknown_pull_20pF_board", "--pd-sck-board-load 20", "at_risk",
     SlowRead::Right},  // -187 / +11
    {"min_pull_10pF_board", "--pull-ohms 3500 --pd-sck-board-load 10", "safe",
     SlowRead::Right},  // +36 / +79
    {"max_pull_15pF_board", "--pull-ohms 8500 --pd-sck-board-load 15", "fails_at_typical",
     SlowRead::FirstBitLate},  // -134 / -20
    {"max_pull_20pF_board", "--pull-ohms 8500 --pd-sck-board-load 20", "fails_at_typical",
     SlowRead::FirstBitOfEachByteLate},  // -186 / -49
};

// The raw count the firmware echoes for `code` (the sign bit inverted), read as `read` says.
inline uint32_t echoed_count(uint32_t code, SlowRead read) {
  uint32_t got = code & 0xFFFFFF;
  for (int bit : {23, 15, 7}) {
    if (read == SlowRead::Right || (read == SlowRead::FirstBitLate && bit != 23)) continue;
    const uint32_t before = bit == 23 ? 0 : (code >> (bit + 1)) & 1U;  // the ready level: low
    got = (got & ~(1U << bit)) | before << bit;
  }
  return got ^ 0x800000;
}

// Writes the codes file and returns its path ("" if it could not be written). `tag` and the
// process id keep the cases that run at once (both builds, every board) off each other's file.
inline std::string write_slow_edge_codes(const std::string& dir, const std::string& tag) {
  const std::string path = dir + "/slow_edges_" + tag + "_" + std::to_string(::getpid()) + ".codes";
  FILE* f = std::fopen(path.c_str(), "w");
  if (f == nullptr) return "";
  bool ok = true;
  for (uint32_t c : SLOW_EDGE_CODES)
    ok = ok && std::fprintf(f, "0x%06X\n", static_cast<unsigned>(c)) > 0;
  return std::fclose(f) == 0 && ok ? path : "";
}

// Every "Count: N" in the stream, in order.
inline std::vector<uint32_t> echoed_counts(const std::string& text) {
  std::vector<uint32_t> out;
  const std::string tag(console::COUNT_LABEL);
  for (size_t at = text.find(tag); at != std::string::npos; at = text.find(tag, at + 1)) {
    out.push_back(static_cast<uint32_t>(std::strtoul(text.c_str() + at + tag.size(), nullptr, 10)));
  }
  return out;
}

}  // namespace pondus::test

#endif  // PONDUS_TESTS_FAULTS_SLOW_EDGES_H
