// A long capture's sequences (spill.h) against a plain vector: the same values at every index
// however they were appended, removed and read, across page boundaries and cache evictions.
#include "tools/pondus-log/spill.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

namespace pondus::log {
namespace {

struct Value {
  uint64_t index;
  double x;
  int32_t raw;
};

bool same(const Value& a, const Value& b) {
  return a.index == b.index && a.x == b.x && a.raw == b.raw;
}

TEST(Spill, HoldsWhatAVectorHoldsAcrossPagesAndEvictions) {
  using S = Spill<Value>;
  const size_t n = S::PER_PAGE * (SPILL_CACHED_PAGES + 3) + 17;  // more pages than are cached
  S spill;
  std::vector<Value> want;
  std::mt19937_64 rng(11);
  for (size_t i = 0; i < n; ++i) {
    const Value v{i, static_cast<double>(rng()) / 3.0, static_cast<int32_t>(rng())};
    spill.push_back(v);
    want.push_back(v);
  }
  ASSERT_EQ(spill.size(), want.size());
  // In order, backwards, and at random: every page comes and goes from the cache.
  for (size_t i = 0; i < n; ++i)
    ASSERT_TRUE(same(spill[i], want[i])) << i;
  for (size_t i = n; i-- > 0;)
    ASSERT_TRUE(same(spill[i], want[i])) << i;
  for (int k = 0; k < 20000; ++k) {
    const size_t i = rng() % n;
    ASSERT_TRUE(same(spill[i], want[i])) << i;
  }
  size_t seen = 0;
  for (const Value& v : spill)
    EXPECT_TRUE(same(v, want[seen++]));
  EXPECT_EQ(seen, n);
  EXPECT_TRUE(same(spill.front(), want.front()));
  EXPECT_TRUE(same(spill.back(), want.back()));
  EXPECT_THROW((void)spill.at(n), std::out_of_range);

  // Changes at the end, back across a page boundary that was written out.
  const size_t cut = S::PER_PAGE * 2 - 3;
  spill.resize_down(cut);
  want.resize(cut);
  spill.set_back(Value{999, 9.5, -9});
  want.back() = Value{999, 9.5, -9};
  spill.pop_back();
  want.pop_back();
  for (size_t i = 0; i < 5 * S::PER_PAGE / 2; ++i) {
    const Value v{i + 7, 1.0 / static_cast<double>(i + 1), static_cast<int32_t>(i)};
    spill.push_back(v);
    want.push_back(v);
  }
  ASSERT_EQ(spill.size(), want.size());
  for (size_t i = 0; i < want.size(); ++i)
    ASSERT_TRUE(same(spill[i], want[i])) << i;

  // A copy is a sequence of its own; a moved-from one is empty.
  S copy = spill;
  copy.push_back(Value{1, 2, 3});
  EXPECT_EQ(copy.size(), spill.size() + 1);
  EXPECT_TRUE(same(copy[want.size() / 2], want[want.size() / 2]));
  S moved = std::move(copy);
  EXPECT_EQ(copy.size(), 0U);  // NOLINT(bugprone-use-after-move): what a move leaves
  EXPECT_EQ(moved.size(), spill.size() + 1);
  EXPECT_TRUE(same(moved[want.size() - 1], want.back()));
}

}  // namespace
}  // namespace pondus::log
