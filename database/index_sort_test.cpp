#include "database/index_sort.hpp"

#include <gtest/gtest.h>
#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <random>

#include "common/machine.hpp"
#include "database/entry_pool.hpp"
#include "host/file_system.hpp"
#include "testing/test_process.hpp"

namespace zolt {
namespace {

using Entry = std::pair<std::string, std::int32_t>;

struct Sorted {
  std::vector<Entry> out;
  bool ok = true;
};

// Sorts `in` with a sort buffer of `bytes`, in a scratch current directory
// that must be empty again afterwards.
Sorted sort_all(Messages& messages, const std::vector<Entry>& in, int key_length, bool numeric, std::size_t bytes,
                std::size_t* runs = nullptr) {
  testing::TempDir dir;
  std::string here = host::current_directory();
  EXPECT_EQ(::chdir(dir.path.c_str()), 0);
  Sorted s;
  {
    KeySorter sorter(messages, key_length, numeric, CompareMode::Exact, SortLimits{bytes, 600});
    s.ok = sorter.start(static_cast<std::int32_t>(in.size()));
    for (const Entry& e : in) {
      if (!s.ok) break;
      s.ok = sorter.add(reinterpret_cast<const std::uint8_t*>(e.first.data()), e.second);
    }
    if (s.ok) s.ok = sorter.finish();
    if (runs != nullptr) *runs = sorter.runs();
    std::string key(static_cast<std::size_t>(key_length), '\0');
    std::int32_t r = 0;
    while (s.ok && sorter.next(reinterpret_cast<std::uint8_t*>(key.data()), r) == 1) s.out.emplace_back(key, r);
    // The spill file never had a name while it was in use.
    DIR* d = ::opendir(".");
    int names = 0;
    while (dirent* e = ::readdir(d)) names += e->d_name[0] != '.';
    ::closedir(d);
    EXPECT_EQ(names, 0);
  }
  EXPECT_EQ(::chdir(here.c_str()), 0);
  return s;
}

std::string number_key(double v) {
  std::string k(8, '\0');
  std::memcpy(k.data(), &v, 8);
  return k;
}

class Sorting : public ::testing::Test {
 protected:
  Sorting() : m(Machine::headless("")) { m->messages.display = false; }
  std::unique_ptr<Machine> m;
};

TEST_F(Sorting, SpilledRunsMergeIntoOneOrder) {
  std::mt19937 rng(3);
  std::vector<Entry> in;
  for (std::int32_t r = 1; r <= 5000; ++r) in.emplace_back("K" + std::to_string(rng() % 3000 + 10000), r);
  std::size_t runs = 0;
  // 100 entries of 10 bytes: 50 runs for 5000 keys.
  Sorted s = sort_all(m->messages, in, 6, false, 1000, &runs);
  ASSERT_TRUE(s.ok) << m->messages.last_text;
  EXPECT_EQ(runs, 50u);
  ASSERT_EQ(s.out.size(), in.size());
  EXPECT_TRUE(std::is_sorted(s.out.begin(), s.out.end(), [](const Entry& a, const Entry& b) { return a.first < b.first; }));
  std::vector<Entry> a = in, b = s.out;
  std::sort(a.begin(), a.end());
  std::sort(b.begin(), b.end());
  EXPECT_EQ(a, b);
  // The same keys sorted in memory alone come out in the same key order.
  Sorted whole = sort_all(m->messages, in, 6, false, 65502, &runs);
  EXPECT_EQ(runs, 0u);
  ASSERT_EQ(whole.out.size(), s.out.size());
  for (std::size_t i = 0; i < s.out.size(); ++i) EXPECT_EQ(whole.out[i].first, s.out[i].first);
}

// The record numbers of `keys` (records first, first + 1, ...) in the
// order sort_entries leaves them, comparing as the sorter does.
std::vector<std::int32_t> run_order(const std::string& key, int count, std::int32_t first, bool numeric) {
  std::size_t w = key.size() + 4;
  std::vector<std::uint8_t> a(w * static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i) {
    std::memcpy(&a[w * static_cast<std::size_t>(i)], key.data(), key.size());
    std::int32_t r = first + i;
    std::memcpy(&a[w * static_cast<std::size_t>(i) + key.size()], &r, 4);
  }
  sort_entries(a.data(), static_cast<std::size_t>(count), w, [&](const std::uint8_t* x, const std::uint8_t* y) {
    return numeric ? -1 : std::memcmp(x, y, key.size());
  });
  std::vector<std::int32_t> out;
  for (int i = 0; i < count; ++i) {
    std::int32_t r;
    std::memcpy(&r, &a[w * static_cast<std::size_t>(i) + key.size()], 4);
    out.push_back(r);
  }
  return out;
}

TEST_F(Sorting, EqualKeysAcrossRuns) {
  // Three runs of four equal keys, merged through windows of one entry.
  // Equal character keys come from the lowest run first, and a used-up run
  // gives its place to the last one; equal numbers come from the last run
  // looked at.
  std::vector<Entry> chars, numbers;
  for (std::int32_t r = 1; r <= 12; ++r) {
    chars.emplace_back("SAME", r);
    numbers.emplace_back(number_key(7.0), r);
  }
  auto records = [](const Sorted& s) {
    std::vector<std::int32_t> v;
    for (const Entry& e : s.out) v.push_back(e.second);
    return v;
  };
  auto concat = [](std::initializer_list<std::vector<std::int32_t>> parts) {
    std::vector<std::int32_t> v;
    for (const auto& p : parts) v.insert(v.end(), p.begin(), p.end());
    return v;
  };
  std::size_t runs = 0;
  Sorted c = sort_all(m->messages, chars, 4, false, 4 * 8, &runs);
  ASSERT_TRUE(c.ok);
  EXPECT_EQ(runs, 3u);
  EXPECT_EQ(records(c), concat({run_order("SAME", 4, 1, false), run_order("SAME", 4, 9, false),
                                run_order("SAME", 4, 5, false)}));
  Sorted n = sort_all(m->messages, numbers, 8, true, 4 * 12, &runs);
  ASSERT_TRUE(n.ok);
  EXPECT_EQ(runs, 3u);
  std::string seven = number_key(7.0);
  EXPECT_EQ(records(n),
            concat({run_order(seven, 4, 9, true), run_order(seven, 4, 5, true), run_order(seven, 4, 1, true)}));
}

TEST_F(Sorting, SortMemoryLimits) {
  // 100-byte buffer, 10-byte entries: 10 entries, at most 10 runs of 10.
  std::vector<Entry> in;
  for (std::int32_t r = 1; r <= 100; ++r) in.emplace_back("K" + std::to_string(1000 - r), r);
  Sorted fits = sort_all(m->messages, in, 6, false, 100);
  EXPECT_TRUE(fits.ok);
  EXPECT_EQ(fits.out.size(), 100u);
  in.emplace_back("K0000", 101);
  m->messages.clear();
  Sorted too_many = sort_all(m->messages, in, 6, false, 100);
  EXPECT_FALSE(too_many.ok);
  EXPECT_EQ(m->messages.last_number, 709);
  EXPECT_EQ(m->messages.last_text, "Error building index file (Too make records)");
  // No records at all.
  Sorted none = sort_all(m->messages, {}, 6, false, 65502);
  EXPECT_TRUE(none.ok);
  EXPECT_TRUE(none.out.empty());
}

}  // namespace
}  // namespace zolt
