// A board whose PD_SCK rises too slowly for the DOUT sample: the cases both builds are run on,
// and what the console must show. The expectation is worked out here from the codes alone: a
// sample taken before the new bit reached the pin reads the bit before it, and the first sample
// of a read still sees DOUT's ready level (low), so every result arrives shifted right by one.
#ifndef PONDUS_TESTS_FAULTS_SLOW_EDGES_H
#define PONDUS_TESTS_FAULTS_SLOW_EDGES_H

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ostream>
#include <string>
#include <vector>

namespace pondus::test {

// The extremes, alternating bit patterns and single bits; the last one ends in two zero bits so
// that the run ends the same way shifted or not. Fewer than the start-up's eleven reads: the run
// ends before the first reading line, so the stream holds echoes only.
inline const std::vector<uint32_t> SLOW_EDGE_CODES = {0x5A3C69, 0x800000, 0x7FFFFF, 0x000001,
                                                      0xFFFFFF, 0xAAAAAA, 0x555555, 0x000000};

struct SlowEdgeCase {
  const char* name;
  const char* flags;  // the scenario's electrical options
  bool shifted;       // every result one bit late
};

inline void PrintTo(const SlowEdgeCase& c, std::ostream* os) {
  *os << c.name;
}

// Margins (sample at 229 ns after the store): the input's crossing 1.204 R C, T2 100 ns, DOUT's
// own edge 2 ns at the default 10 pF.
inline const std::vector<SlowEdgeCase> SLOW_EDGE_CASES = {
    {"defaults", "", false},                                        // +59 ns
    {"max_pull_30pF", "--pull-ohms 8500 --pd-sck-load 30", true},   // -181 ns
    {"typical_pull_20pF", "--pd-sck-load 20", true},                // -8 ns
    {"min_pull_20pF", "--pull-ohms 3500 --pd-sck-load 20", false},  // +42 ns
};

// The raw count the firmware echoes for `code` (the sign bit inverted), read shifted or not.
inline uint32_t echoed_count(uint32_t code, bool shifted) {
  const uint32_t read = shifted ? (code & 0xFFFFFF) >> 1 : code & 0xFFFFFF;
  return read ^ 0x800000;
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
  const std::string tag = "Count: ";
  for (size_t at = text.find(tag); at != std::string::npos; at = text.find(tag, at + 1)) {
    out.push_back(static_cast<uint32_t>(std::strtoul(text.c_str() + at + tag.size(), nullptr, 10)));
  }
  return out;
}

}  // namespace pondus::test

#endif  // PONDUS_TESTS_FAULTS_SLOW_EDGES_H
