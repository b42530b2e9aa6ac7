// Reading a codes file builds no text for its good lines: a long file of good results costs the
// same handful of allocations as a short one (the growth of the result vector), not one or more
// a line. Counted by replacing the global operator new in this test program alone.
#include <gtest/gtest.h>

#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include "tools/run/codes_file.h"

namespace {
std::size_t allocations = 0;
}

void* operator new(std::size_t n) {
  ++allocations;
  if (void* p = std::malloc(n == 0 ? 1 : n)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept {
  std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
  std::free(p);
}

namespace pondus::tools {
namespace {

std::size_t allocations_to_parse(std::size_t lines) {
  std::string text;
  for (std::size_t i = 0; i < lines; ++i)
    text += (i % 2 ? "-8388608  # low\n" : "0x7FFFFF\n");
  std::vector<uint32_t> codes;
  codes.reserve(lines);
  const std::size_t before = allocations;
  const std::string error = parse_codes(text, "t.codes", codes);
  const std::size_t used = allocations - before;
  EXPECT_EQ(error, "");
  EXPECT_EQ(codes.size(), lines);
  return used;
}

TEST(CodesFileCost, GoodLinesAllocateNothing) {
  EXPECT_EQ(allocations_to_parse(100'000), allocations_to_parse(10));
}

}  // namespace
}  // namespace pondus::tools
