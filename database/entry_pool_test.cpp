#include "database/entry_pool.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <vector>

#include "common/machine.hpp"

namespace zolt::db {
namespace {

struct Entry {
  int tag = 0;
};

class PoolTest : public ::testing::Test {
 protected:
  void SetUp() override {
    machine_ = common::Machine::headless("");
    machine_->messages.display = false;
  }
  common::Messages& messages() { return machine_->messages; }
  std::unique_ptr<common::Machine> machine_;
};

// The slots of the list that starts at `s`, following next.
std::vector<int> walk(const EntryPool<Entry>& p, int s) {
  std::vector<int> out;
  for (; s >= 0 && out.size() < 100; s = p.next(s)) out.push_back(s);
  return out;
}

TEST_F(PoolTest, GrowsInStepsAndReusesTheMostRecentlyFreedSlot) {
  EntryPool<Entry> p(messages(), 10, 5);
  std::vector<int> slots;
  for (int i = 0; i < 10; ++i) slots.push_back(p.take(-1));
  EXPECT_EQ(slots, (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9}));
  EXPECT_EQ(p.count(), 10);
  EXPECT_GE(p.first_free(), p.count());
  p[3].tag = 33;
  EXPECT_EQ(p.take(-1), 10);  // the eleventh grows the pool to 15
  EXPECT_EQ(p.count(), 15);
  EXPECT_EQ(p[3].tag, 33);  // contents move with the pool
  p.free(4);
  p.free(7);
  EXPECT_EQ(p.take(-1), 7);
  EXPECT_EQ(p.take(-1), 4);
  EXPECT_EQ(p.take(-1), 11);
  EXPECT_EQ(p[4].tag, 0);  // a taken entry starts zeroed
  EntryPool<Entry> tiny(messages(), 0, 0);
  EXPECT_EQ(tiny.count(), 1);
  tiny.take(-1);
  tiny.take(-1);
  EXPECT_EQ(tiny.count(), 2);
}

TEST_F(PoolTest, ListsThreadThroughTheSlots) {
  EntryPool<Entry> p(messages(), 4, 2);
  int a = p.take(-1);
  int b = p.take(a);  // a b
  int c = p.take(a);  // a c b
  EXPECT_EQ(walk(p, a), (std::vector<int>{a, c, b}));
  EXPECT_EQ(p.prev(b), c);
  EXPECT_EQ(p.prev(a), -1);
  // free returns the former prev, or the next when there was no prev.
  EXPECT_EQ(p.free(c), a);
  EXPECT_EQ(walk(p, a), (std::vector<int>{a, b}));
  EXPECT_EQ(p.prev(b), a);
  EXPECT_EQ(p.unlink(a), b);
  EXPECT_EQ(p.next(a), -1);
  EXPECT_EQ(p.prev(a), -1);
  EXPECT_EQ(p.prev(b), -1);
  EXPECT_TRUE(p.in_use(a));
  EXPECT_EQ(p.unlink(-1), -1);
  // link with the before flag puts b in front of a.
  int d = p.take(-1);
  EXPECT_EQ(p.link(b, d, false), d);  // b d
  EXPECT_EQ(p.link(d, a, true), a);   // b a d
  EXPECT_EQ(walk(p, b), (std::vector<int>{b, a, d}));
  EXPECT_EQ(p.prev(d), a);
  EXPECT_EQ(p.link(a, a, false), a);  // nothing happens
  EXPECT_EQ(walk(p, b), (std::vector<int>{b, a, d}));
  // Two lists share the pool.
  int e = p.take(-1);
  int f = p.take(e);
  EXPECT_EQ(walk(p, e), (std::vector<int>{e, f}));
  EXPECT_EQ(walk(p, b), (std::vector<int>{b, a, d}));
}

// Each inconsistency is reported and asks for the end of the program; the
// call returns without touching the lists.
TEST(EntryPoolEnd, InconsistenciesAskForTheEndOfTheProgram) {
  auto fresh = [] {
    auto m = common::Machine::headless("");
    m->messages.display = false;
    return m;
  };
  for (int bad : {-1, 2, 0}) {  // out of range, and a slot freed twice
    auto m = fresh();
    EntryPool<Entry> p(m->messages, 2, 1);
    p.free(p.take(-1));
    EXPECT_FALSE(m->end.requested());
    EXPECT_EQ(p.free(bad), -1) << bad;
    EXPECT_EQ(m->end.status(), 1) << bad;
    EXPECT_EQ(m->messages.last_number, 735);
    EXPECT_EQ(m->messages.last_text, "Error: Internal error free_blk");
    EXPECT_EQ(p.first_free(), 0) << bad;  // the free chain is as it was
  }
  {
    auto m = fresh();
    EntryPool<Entry> too_many(m->messages, kPoolMaxEntries + 1, 1);
    EXPECT_EQ(m->end.status(), 1);
    EXPECT_EQ(m->messages.last_text, "Error: Memory allocation error !createblk");
  }
  auto m = fresh();
  EntryPool<Entry> full(m->messages, kPoolMaxEntries, 1);
  for (int i = 0; i < kPoolMaxEntries; ++i) full.take(-1);
  EXPECT_FALSE(m->end.requested());
  full.take(-1);
  EXPECT_EQ(m->end.status(), 1);
  EXPECT_EQ(m->messages.last_text, "Error: Memory allocation error createblk");
}

// The sort's procedure written plainly, recursing into both parts in the
// stated order: the reference for where equal entries end up.
template <class Cmp>
void reference_sort(std::uint8_t* a, std::size_t n, std::size_t w, Cmp cmp) {
  auto at = [&](std::size_t i) { return a + i * w; };
  auto ex = [&](std::uint8_t* x, std::uint8_t* y) { std::swap_ranges(x, x + w, y); };
  if (n < 3) {
    if (n == 2 && cmp(at(0), at(1)) > 0) ex(at(0), at(1));
    return;
  }
  std::uint8_t *L = at(n - 1), *M = at(n / 2);
  if (cmp(M, L) > 0) ex(M, L);
  if (cmp(M, a) > 0) ex(M, a);
  else if (cmp(a, L) > 0) ex(a, L);
  if (n == 3) {
    ex(a, M);
    return;
  }
  std::uint8_t *i = at(1), *j = L;
  while (i < j) {
    if (cmp(i, a) < 0) {
      i += w;
    } else {
      for (;;) {
        if (cmp(a, j) > 0) {
          ex(i, j);
          j -= w;
          i += w;
          break;
        }
        j -= w;
        if (!(i < j)) break;
      }
    }
  }
  if (cmp(i, a) < 0) ex(i, a);
  std::size_t k = static_cast<std::size_t>(i - a) / w;
  reference_sort(i, n - k, w, cmp);
  reference_sort(a, k, w, cmp);
}

struct Item {
  std::uint8_t key;
  std::uint16_t record;
};

int by_key(const std::uint8_t* x, const std::uint8_t* y) { return static_cast<int>(x[0]) - static_cast<int>(y[0]); }

TEST(SortEntries, SortsAndPlacesEqualKeysLikeTheProcedure) {
  std::mt19937 rng(7);
  for (int round = 0; round < 300; ++round) {
    std::size_t n = rng() % 200;
    int spread = 1 + static_cast<int>(rng() % 20);
    std::vector<std::uint8_t> data(n * 3), ref;
    for (std::size_t i = 0; i < n; ++i) {
      data[i * 3] = static_cast<std::uint8_t>(rng() % static_cast<unsigned>(spread));
      data[i * 3 + 1] = static_cast<std::uint8_t>(i);
      data[i * 3 + 2] = static_cast<std::uint8_t>(i >> 8);
    }
    ref = data;
    sort_entries(data.data(), n, 3, by_key);
    reference_sort(ref.data(), n, 3, by_key);
    ASSERT_EQ(data, ref) << "round " << round;
    for (std::size_t i = 1; i < n; ++i) ASSERT_LE(data[(i - 1) * 3], data[i * 3]);
  }
}

TEST(SortEntries, EqualKeysAreNotExchanged) {
  // Two equal character keys keep their order.
  std::uint8_t two[] = {5, 1, 5, 2};
  sort_entries(two, 2, 2, by_key);
  EXPECT_EQ(two[1], 1);
  EXPECT_EQ(two[3], 2);
  // Numeric keys whose comparison never answers equal ("less" instead).
  auto never_equal = [](const std::uint8_t* x, const std::uint8_t* y) { return x[0] > y[0] ? 1 : -1; };
  std::uint8_t eq[] = {9, 1, 9, 2};
  sort_entries(eq, 2, 2, never_equal);
  EXPECT_EQ(eq[1], 1);
}

// Equal keys split off one entry per pass (the procedure is quadratic
// there); the passes run as a loop, not as nested calls.
TEST(SortEntries, ManyEqualKeys) {
  std::vector<std::uint8_t> same(5000, 3);
  sort_entries(same.data(), same.size(), 1, by_key);
  EXPECT_TRUE(std::all_of(same.begin(), same.end(), [](std::uint8_t v) { return v == 3; }));
}

}  // namespace
}  // namespace zolt::db
