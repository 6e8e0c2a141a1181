// Typed memory pool: statuses, size checks and blocks that never overlap.
#include "mempool.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

// Resetting the pool both before and after each test makes every test start with zero blocks,
// which the block-count checks rely on.
class Mempool : public ::testing::Test {
 protected:
  void SetUp() override { mempool_reset(); }
  void TearDown() override { mempool_reset(); }
};

TEST_F(Mempool, Statuses) {
  // Starting from -7 shows that a failed getmem never writes the index.
  int index = -7;
  const struct {
    const char* name;
    char type;
    int n;
    int want;
  } bad_gets[] = {
      {"no elements", 'D', 0, -1},
      {"negative count", 'I', -3, -1},
      {"unknown type", 'X', 4, -2},
      {"type letters are upper case", 'd', 4, -2},
  };
  for (const auto& c : bad_gets) {
    SCOPED_TRACE(c.name);
    // getmem reports -1 for a count of zero or less and -2 for any type letter it does not know.
    EXPECT_EQ(getmem(c.type, c.n, index), c.want);
    EXPECT_EQ(index, -7) << "index untouched";
  }
  EXPECT_EQ(mempool_blocks(), 0);

  // From here the index names a live 10-element 'D' block, which each failed return below must
  // leave in place.
  ASSERT_EQ(getmem('D', 10, index), 0);
  const struct {
    const char* name;
    char type;
    int n;
    int at;
    int want;
  } bad_returns[] = {
      {"no elements", 'D', 0, index, 1},
      {"unknown type", 'Q', 10, index, 2},
      {"another type", 'I', 10, index, 3},
      {"not a block start", 'D', 10, index + 1, 3},
      {"count differs", 'D', 9, index, 4},
  };
  for (const auto& c : bad_returns) {
    SCOPED_TRACE(c.name);
    // rtnmem checks in this order: count (1), type letter (2), a block start of that type (3),
    // then a matching count (4).
    EXPECT_EQ(rtnmem(c.type, c.n, c.at), c.want);
    EXPECT_EQ(mempool_blocks(), 1) << "nothing released";
    EXPECT_NE(dcore(index), nullptr);
  }
  EXPECT_EQ(rtnmem('D', 10, index), 0);
  EXPECT_EQ(mempool_blocks(), 0);
  EXPECT_EQ(dcore(index), nullptr) << "a returned block is gone";
  // Once returned, the index no longer starts a block, so a second return gets status 3.
  EXPECT_EQ(rtnmem('D', 10, index), 3) << "returned twice";
}

TEST_F(Mempool, ElementsByIndexArithmetic) {
  int ia = 0, ib = 0;
  ASSERT_EQ(getmem('I', 256, ia), 0);  // a KESTO record buffer
  ASSERT_EQ(getmem('I', 3, ib), 0);
  std::int32_t* a = icore(ia);
  ASSERT_NE(a, nullptr);
  // New blocks come back zeroed.
  for (int j = 0; j < 256; ++j) EXPECT_EQ(a[j], 0) << "zeroed";
  for (int j = 0; j < 256; ++j) a[j] = j;
  // Adding j to a block's index reaches its element j, so 256 elements span ia to ia+255.
  EXPECT_EQ(icore(ia + 5), a + 5);
  EXPECT_EQ(*icore(ia + 255), 255);
  EXPECT_EQ(icore(ia + 256), nullptr) << "one past the block";
  EXPECT_EQ(icore(ia - 1), nullptr);
  // An 'I' index means nothing in the 'D' index space.
  EXPECT_EQ(dcore(ia), nullptr) << "each type has its own index space";
  EXPECT_NE(icore(ib), nullptr);
}

TEST_F(Mempool, BlocksNeverOverlapAndReuseSpace) {
  struct Got {
    char type;
    int n;
    int index;
  };
  std::vector<Got> got;
  const char types[] = {'C', 'D', 'I', 'L', 'R'};
  for (int k = 0; k < 40; ++k) {
    // This cycles through the five types with 1 to 23 elements each; for example, k=3 gives an 'L'
    // block of 1+21=22.
    Got g{types[k % 5], 1 + (k * 7) % 23, 0};
    ASSERT_EQ(getmem(g.type, g.n, g.index), 0);
    got.push_back(g);
  }
  // Fill each block with its own number (below 128, for the characters), then
  // check nothing was overwritten.
  auto fill = [](const Got& g, int v) {
    switch (g.type) {
      case 'C': std::memset(ccore(g.index), v, static_cast<std::size_t>(g.n)); break;
      case 'D': for (int j = 0; j < g.n; ++j) dcore(g.index)[j] = v; break;
      case 'I': for (int j = 0; j < g.n; ++j) icore(g.index)[j] = v; break;
      case 'L': for (int j = 0; j < g.n; ++j) lcore(g.index)[j] = v; break;
      default: for (int j = 0; j < g.n; ++j) rcore(g.index)[j] = static_cast<float>(v); break;
    }
  };
  auto holds = [](const Got& g, int v) {
    for (int j = 0; j < g.n; ++j) {
      // Every type converts to double exactly for these small whole numbers, so one comparison
      // serves all five.
      const double x = g.type == 'C' ? ccore(g.index)[j]
                     : g.type == 'D' ? dcore(g.index)[j]
                     : g.type == 'I' ? icore(g.index)[j]
                     : g.type == 'L' ? lcore(g.index)[j]
                                     : rcore(g.index)[j];
      if (x != v) return false;
    }
    return true;
  };
  for (std::size_t k = 0; k < got.size(); ++k) fill(got[k], static_cast<int>(k) + 1);
  // Return every third block, give out new ones into the space, refill.
  for (std::size_t k = 0; k < got.size(); k += 3) {
    ASSERT_EQ(rtnmem(got[k].type, got[k].n, got[k].index), 0);
    ASSERT_EQ(getmem(got[k].type, got[k].n, got[k].index), 0);
    fill(got[k], 50 + static_cast<int>(k));
  }
  for (std::size_t k = 0; k < got.size(); ++k) {
    SCOPED_TRACE(k);
    // Refilled blocks hold 50+k, and all others keep k+1.
    EXPECT_TRUE(holds(got[k], k % 3 == 0 ? 50 + static_cast<int>(k) : static_cast<int>(k) + 1));
  }
  EXPECT_EQ(mempool_blocks(), 40);
}

}  // namespace
