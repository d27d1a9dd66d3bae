#include "database/block_map.hpp"

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <vector>

namespace zolt::db {
namespace {

// Random adds, changes and removals over a few dozen scattered block
// numbers (a small table whose probes run into each other and wrap round
// its end), then over a few hundred (the table grows), checked after
// every step against an ordered map: each block is found with its buffer
// or not at all, and iteration meets each entry once.
TEST(BlockMap, AgreesWithAnOrderedMap) {
  BlockMap map;
  std::map<std::uint32_t, int> want;
  std::mt19937 rng(3);
  std::vector<std::uint32_t> blocks(300);
  for (std::uint32_t& b : blocks) b = 1 + rng() % 1000000;
  for (int step = 0; step < 40000; ++step) {
    std::size_t range = step < 20000 ? 40 : blocks.size();
    std::uint32_t block = blocks[rng() % range];
    switch (rng() % 3) {
      case 0:
      case 1:
        map[block] = step;
        want[block] = step;
        break;
      default: EXPECT_EQ(map.erase(block), want.erase(block)) << block;
    }
    ASSERT_EQ(map.size(), want.size());
    std::uint32_t probe = blocks[rng() % range];
    auto it = map.find(probe);
    if (want.count(probe) != 0) {
      ASSERT_NE(it, map.end()) << "step " << step << " block " << probe;
      EXPECT_EQ(it->second, want[probe]);
    } else {
      EXPECT_EQ(it, map.end()) << "step " << step << " block " << probe;
    }
    if (step % 1000 == 0) {
      std::map<std::uint32_t, int> seen;
      for (const auto& [b, slot] : map) EXPECT_TRUE(seen.emplace(b, slot).second) << b;
      EXPECT_EQ(seen, want);
    }
  }
  map.erase(map.begin());
  EXPECT_EQ(map.size(), want.size() - 1);
  map.clear();
  EXPECT_TRUE(map.empty());
  EXPECT_EQ(map.find(1), map.end());
  EXPECT_EQ(map.begin(), map.end());
}

}  // namespace
}  // namespace zolt::db
