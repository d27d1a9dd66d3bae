#include "database/index_sort.hpp"

#include <gtest/gtest.h>
#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>

#include "common/machine.hpp"
#include "database/entry_pool.hpp"
#include "host/file_system.hpp"
#include "testing/test_process.hpp"

namespace zolt::db {
namespace {

using Entry = std::pair<std::string, std::int32_t>;

struct Sorted {
  std::vector<Entry> out;
  bool ok = true;
};

// Sorts `in` with a sort buffer of `bytes`, in a scratch current directory
// that must be empty again afterwards.
Sorted sort_all(common::Messages& messages, const std::vector<Entry>& in, int key_length, bool numeric, std::size_t bytes,
                std::size_t* runs = nullptr, CompareMode mode = CompareMode::Exact) {
  testing::TempDir dir;
  std::string here = host::current_directory();
  EXPECT_EQ(::chdir(dir.path.c_str()), 0);
  Sorted s;
  {
    KeySorter sorter(messages, key_length, numeric, mode, SortLimits{bytes, 600});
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
  Sorting() : m(common::Machine::headless("")) { m->messages.display = false; }
  std::unique_ptr<common::Machine> m;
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

// What the sorter gave at first, and must still give: each
// run sorted by sort_entries comparing byte by byte (folding each byte in
// the case-blind mode; equal numbers as less), then the runs scanned from
// the first place for the smallest head, an exhausted run giving its place
// to the last.
std::vector<Entry> scan_merge(const std::vector<Entry>& in, std::size_t key_length, bool numeric, CompareMode mode,
                              std::size_t per_run) {
  auto cmp = [&](const std::uint8_t* a, const std::uint8_t* b) {
    if (!numeric) {
      for (std::size_t i = 0; i < key_length; ++i) {
        int x = fold_byte(a[i], mode), y = fold_byte(b[i], mode);
        if (x != y) return x - y;
      }
      return 0;
    }
    double x, y;
    std::memcpy(&x, a, 8);
    std::memcpy(&y, b, 8);
    int c = compare_numbers(x, y);
    return c == 0 ? -1 : c;
  };
  const std::size_t w = key_length + 4;
  std::vector<std::vector<std::uint8_t>> runs;
  for (std::size_t at = 0; at < in.size(); at += per_run) {
    std::size_t n = std::min(per_run, in.size() - at);
    std::vector<std::uint8_t> run(n * w);
    for (std::size_t i = 0; i < n; ++i) {
      std::memcpy(&run[i * w], in[at + i].first.data(), key_length);
      std::memcpy(&run[i * w + key_length], &in[at + i].second, 4);
    }
    sort_entries(run.data(), n, w, cmp);
    runs.push_back(std::move(run));
  }
  std::vector<std::size_t> next(runs.size(), 0);
  std::vector<Entry> out;
  while (!runs.empty()) {
    std::size_t best = 0;
    for (std::size_t i = 1; i < runs.size(); ++i) {
      if (cmp(&runs[i][next[i]], &runs[best][next[best]]) < 0) best = i;
    }
    const std::uint8_t* e = &runs[best][next[best]];
    std::int32_t r;
    std::memcpy(&r, e + key_length, 4);
    out.emplace_back(std::string(reinterpret_cast<const char*>(e), key_length), r);
    next[best] += w;
    if (next[best] == runs[best].size()) {
      runs[best] = std::move(runs.back());
      next[best] = next.back();
      runs.pop_back();
      next.pop_back();
    }
  }
  return out;
}

TEST_F(Sorting, TheSortGivesWhatAScanOfTheRunsGave) {
  std::mt19937 rng(11);
  struct Case {
    const char* what;
    bool numeric;
    CompareMode mode;
    std::string stem = "k";  // keys longer than eight bytes share their first eight with many others
    int key_length = 5;
    // Keys drawn from this many: few give equal keys in every run; many
    // give runs whose keys all differ, with equal ones here and there.
    std::uint32_t spread = 40;
  };
  for (const Case& c :
       {Case{"exact", false, CompareMode::Exact}, Case{"case-blind", false, CompareMode::IgnoreCase},
        Case{"numbers", true, CompareMode::Exact, "", 8},
        Case{"long exact", false, CompareMode::Exact, "key-of-", 12},
        Case{"long case-blind", false, CompareMode::IgnoreCase, "key-of-", 12},
        Case{"exact, spread", false, CompareMode::Exact, "k", 8, 20000},
        Case{"short case-blind, spread", false, CompareMode::IgnoreCase, "", 6, 1000000000},
        Case{"long exact, spread", false, CompareMode::Exact, "key-of-", 12, 20000},
        Case{"long case-blind, spread", false, CompareMode::IgnoreCase, "key-of-", 12, 1000000000},
        Case{"longer exact, spread", false, CompareMode::Exact, "the-key-of-", 17, 20000},
        Case{"longer case-blind, spread", false, CompareMode::IgnoreCase, "the-key-of-", 17, 1000000000},
        Case{"numbers, spread", true, CompareMode::Exact, "", 8, 20000}}) {
    SCOPED_TRACE(c.what);
    std::vector<Entry> in;
    const double numbers[] = {0.0, -0.0, 1.5, -3.0, 1e300, std::nan("")};
    for (std::int32_t r = 1; r <= 3000; ++r) {
      if (c.numeric && c.spread == 40) {
        in.emplace_back(number_key(rng() % 4 ? numbers[rng() % 6] : static_cast<double>(rng() % 50)), r);
      } else if (c.numeric) {
        // Mostly different numbers of both signs, now and then 0, -0 or NaN.
        double v = rng() % 50 == 0 ? numbers[rng() % 6] : (static_cast<double>(rng() % c.spread) - 10000.0) / 4;
        in.emplace_back(number_key(v), r);
      } else {
        std::string k = c.stem + std::to_string(rng() % c.spread);
        for (char& ch : k) {
          if (rng() % 2) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
        }
        k.resize(static_cast<std::size_t>(c.key_length), ' ');
        in.emplace_back(k, r);
      }
    }
    const int kl = c.key_length;
    // 60 entries a run (50 runs), and everything in one buffer.
    for (std::size_t bytes : {std::size_t{60} * static_cast<std::size_t>(kl + 4), std::size_t{65502}}) {
      std::size_t per_run = bytes / static_cast<std::size_t>(kl + 4);
      std::size_t runs = 0;
      Sorted got = sort_all(m->messages, in, kl, c.numeric, bytes, &runs, c.mode);
      ASSERT_TRUE(got.ok);
      EXPECT_EQ(got.out, scan_merge(in, static_cast<std::size_t>(kl), c.numeric, c.mode, per_run)) << runs << " runs";
      EXPECT_EQ(runs, bytes == 65502 ? 0u : 50u);
    }
  }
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
}  // namespace zolt::db
