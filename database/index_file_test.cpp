#include "database/index_file.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <map>
#include <random>
#include <set>

#include "common/machine.hpp"
#include "format/dates.hpp"
#include "host/file_doubles.hpp"

namespace zolt::db {
namespace {

using Bytes = std::vector<std::uint8_t>;
using Entries = std::vector<std::pair<std::string, std::int32_t>>;

// Pads with blanks up to the key length and cuts what is longer, so different texts can become the
// same key.
Bytes ckey(std::string_view s, int length) {
  Bytes b(static_cast<std::size_t>(length), ' ');
  std::memcpy(b.data(), s.data(), std::min<std::size_t>(s.size(), b.size()));
  return b;
}

// Writes the bits of the double low byte first, whatever the byte order of the machine, as the
// index file stores its numeric keys.
Bytes nkey(double v) {
  Bytes b(8);
  std::uint64_t bits;
  std::memcpy(&bits, &v, 8);
  for (int i = 0; i < 8; ++i) b[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(bits >> (8 * i));
  return b;
}

std::string str(const Bytes& b) { return {b.begin(), b.end()}; }

// Hands out the entries in the order given and does not sort them, so the caller has to. Each key
// is copied at its own size, which must therefore equal the key length of the index.
class VectorKeys : public SortedKeys {
 public:
  explicit VectorKeys(std::vector<std::pair<Bytes, std::int32_t>> v) : v_(std::move(v)) {}
  int next(std::uint8_t* key, std::int32_t& record) override {
    if (at_ >= v_.size()) return 0;
    std::memcpy(key, v_[at_].first.data(), v_[at_].first.size());
    record = v_[at_].second;
    ++at_;
    return 1;
  }

 private:
  std::vector<std::pair<Bytes, std::int32_t>> v_;
  std::size_t at_ = 0;
};

// Fails exactly one call (the countdown's last), then works again.
class OneFailure final : public host::SharedFile {
 public:
  // The countdown is shared so that a test can still read it after the file object has moved into
  // an index.
  OneFailure(std::unique_ptr<host::SharedFile> inner, std::shared_ptr<long> countdown)
      : inner_(std::move(inner)), countdown_(std::move(countdown)) {}
  long read_at(std::uint64_t o, void* b, std::size_t n) override { return tick() ? inner_->read_at(o, b, n) : -1; }
  bool write_at(std::uint64_t o, const void* b, std::size_t n) override { return tick() && inner_->write_at(o, b, n); }
  std::optional<std::uint64_t> size() override { return inner_->size(); }
  bool truncate(std::uint64_t n) override { return tick() && inner_->truncate(n); }
  host::LockStatus lock(std::uint64_t o, std::uint64_t n) override { return inner_->lock(o, n); }
  host::LockStatus unlock(std::uint64_t o, std::uint64_t n) override { return inner_->unlock(o, n); }
  std::optional<host::FileIdentity> identity() override { return inner_->identity(); }
  bool close() override { return inner_->close(); }
  int last_error() const override { return EIO; }

 private:
  // Only reads, writes and truncations count. A countdown of 6 lets five calls through and fails
  // the sixth at 0; after that it is negative, so later calls succeed. A failed call does not
  // reach the inner file.
  bool tick() { return --*countdown_ != 0; }
  std::unique_ptr<host::SharedFile> inner_;
  std::shared_ptr<long> countdown_;
};

class IndexFileTest : public ::testing::Test {
 protected:
  IndexFileTest() : m(common::Machine::headless("")), pool(m->messages) { m->messages.display = false; }

  // A new index over fresh bytes, built from `keys` (sorted).
  std::unique_ptr<IndexFile> build(std::shared_ptr<Bytes> bytes, int key_length, bool numeric, bool unique,
                                   std::vector<std::pair<Bytes, std::int32_t>> keys = {},
                                   std::unique_ptr<host::SharedFile> file = nullptr) {
    if (!file) file = std::make_unique<host::MemoryFile>(bytes);
    auto x = std::make_unique<IndexFile>(m->messages, *m->clock, pool, std::move(file), "D:\\TEST.NDX");
    auto h = index_geometry(key_length, numeric, unique, "KEY");
    EXPECT_TRUE(h);
    x->begin_build(*h);
    auto count = static_cast<std::int32_t>(keys.size());
    VectorKeys source(std::move(keys));
    EXPECT_EQ(x->write_tree(source, count), DbResult::Done) << m->messages.last_text;
    return x;
  }
  std::unique_ptr<IndexFile> reopen(std::shared_ptr<Bytes> bytes) {
    auto x = std::make_unique<IndexFile>(m->messages, *m->clock, pool, std::make_unique<host::MemoryFile>(bytes),
                                         "D:\\TEST.NDX");
    EXPECT_EQ(x->load_header(), DbResult::Done) << m->messages.last_text;
    return x;
  }
  // Every key in order, walked with skip.
  Entries walk(IndexFile& x, bool backwards = false) {
    Entries out;
    IndexEnd r = backwards ? x.bottom() : x.top();
    if (r != IndexEnd::Positioned) return out;
    do {
      auto k = x.current_key();
      out.emplace_back(std::string(k.begin(), k.end()), x.current_record());
    } while (x.skip(backwards ? -1 : 1) != 0);
    return out;
  }

  std::unique_ptr<common::Machine> m;
  BlockPool pool;
};

TEST_F(IndexFileTest, GeometryFollowsTheKeyLength) {
  struct Case {
    int key_length;
    bool numeric;
    int entry_size, keys_per_block;
  };
  // For length 10 an entry is 10 + 8 = 18 bytes and 504 / 18 = 28 fit. Length 99 is rounded up to
  // 100, which gives the same 108 bytes and 4 keys as length 100.
  const Case cases[] = {{10, false, 18, 28}, {4, false, 12, 42}, {1, false, 10, 50},
                        {100, false, 108, 4}, {99, false, 108, 4}, {8, true, 16, 31}};
  for (const Case& c : cases) {
    auto h = index_geometry(c.key_length, c.numeric, false, "");
    ASSERT_TRUE(h) << c.key_length;
    EXPECT_EQ(h->entry_size, c.entry_size);
    EXPECT_EQ(h->keys_per_block, c.keys_per_block);
    EXPECT_LE(4 + h->keys_per_block * h->entry_size + 4, 512);  // the last child always fits
  }
  EXPECT_FALSE(index_geometry(0, false, false, ""));
  EXPECT_FALSE(index_geometry(101, false, false, ""));
  EXPECT_FALSE(index_geometry(10, true, false, ""));
}

TEST_F(IndexFileTest, HeaderDamageIsRefused) {
  auto good = [] {
    auto h = index_geometry(10, false, true, "UPPER(NAME)");
    h->root = 1;
    h->next_free = 2;
    auto b = encode_index_header(*h);
    return Bytes(b.begin(), b.end());
  };
  ASSERT_TRUE(parse_index_header(good()));
  EXPECT_TRUE(parse_index_header(good())->unique);
  EXPECT_EQ(parse_index_header(good())->expression, "UPPER(NAME)");
  auto set16 = [](Bytes& b, std::size_t at, int v) {
    b[at] = static_cast<std::uint8_t>(v);
    b[at + 1] = static_cast<std::uint8_t>(v >> 8);
  };
  auto set32 = [](Bytes& b, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(v >> (8 * i));
  };
  struct Case {
    const char* what;
    std::function<void(Bytes&)> damage;
  };
  const Case cases[] = {
      {"key length 0", [&](Bytes& b) { set16(b, 12, 0); }},
      {"key length 101", [&](Bytes& b) { set16(b, 12, 101); }},
      {"entry size not the key's", [&](Bytes& b) { set16(b, 18, 20); }},
      {"keys per block beyond the block", [&](Bytes& b) { set16(b, 14, 50); }},
      {"keys per block below what fits", [&](Bytes& b) { set16(b, 14, 27); }},
      {"key type 2", [&](Bytes& b) { set16(b, 16, 2); }},
      {"numeric with key length 10", [&](Bytes& b) { set16(b, 16, 1); }},
      {"root 0", [&](Bytes& b) { set32(b, 0, 0); }},
      {"root at next free", [&](Bytes& b) { set32(b, 0, 2); }},
      {"root beyond next free", [&](Bytes& b) { set32(b, 0, 9); }},
      {"expression without NUL", [&](Bytes& b) { std::fill(b.begin() + 24, b.begin() + 280, 'X'); }},
      {"short header", [&](Bytes& b) { b.resize(279); }},
  };
  for (const Case& c : cases) {
    Bytes b = good();
    c.damage(b);
    EXPECT_FALSE(parse_index_header(b)) << c.what;
    // Opened from a file: 711, or 702 when the header is not all there.
    b.resize(std::max<std::size_t>(b.size(), 279));
    if (b.size() >= 280) b.resize(1024);
    auto bytes = std::make_shared<Bytes>(b);
    IndexFile x(m->messages, *m->clock, pool, std::make_unique<host::MemoryFile>(bytes), "D:\\BAD.NDX");
    m->messages.clear();
    EXPECT_EQ(x.load_header(), DbResult::Failed) << c.what;
    EXPECT_EQ(m->messages.last_number, b.size() < 280 ? 702 : 711) << c.what;
  }
}

TEST_F(IndexFileTest, BlockContentsFromTheFileAreChecked) {
  std::vector<std::pair<Bytes, std::int32_t>> keys;
  for (int i = 0; i < 100; ++i) keys.push_back({ckey(std::to_string(1000 + i), 10), i + 1});
  auto bytes = std::make_shared<Bytes>();
  build(bytes, 10, false, false, keys)->close();
  auto h = parse_index_header(*bytes);
  ASSERT_TRUE(h);
  ASSERT_GT(h->root, 1u);  // a branch root over four leaves
  struct Case {
    const char* what;
    std::function<void(Bytes&)> damage;
  };
  std::size_t root = h->root * 512;
  const Case cases[] = {
      {"key count beyond the block", [&](Bytes& b) { b[root] = 0xFF, b[root + 1] = 0xFF; }},
      {"child beyond the file", [&](Bytes& b) { b[root + 4] = 0x40; }},
      {"child pointing at its parent", [&](Bytes& b) { b[root + 4] = static_cast<std::uint8_t>(h->root); }},
  };
  for (const Case& c : cases) {
    auto damaged = std::make_shared<Bytes>(*bytes);
    c.damage(*damaged);
    auto x = reopen(damaged);
    m->messages.clear();
    EXPECT_EQ(x->top(), IndexEnd::Failed) << c.what;
    EXPECT_EQ(m->messages.last_number, 702) << c.what;
    EXPECT_EQ(x->seek(ckey("1000", 10)), IndexSeek::Failed) << c.what;
  }
  // A file shorter than its blocks is no index file.
  auto cut = std::make_shared<Bytes>(*bytes);
  cut->resize(root);
  IndexFile x(m->messages, *m->clock, pool, std::make_unique<host::MemoryFile>(cut), "D:\\CUT.NDX");
  EXPECT_EQ(x.load_header(), DbResult::Failed);
  EXPECT_EQ(m->messages.last_number, 711);
}

TEST_F(IndexFileTest, BottomUpBuildLayouts) {
  // An empty file: the header and one empty leaf, which is the root.
  auto bytes = std::make_shared<Bytes>();
  auto x = build(bytes, 10, false, false);
  EXPECT_EQ(bytes->size(), 1024u);
  EXPECT_EQ(x->header().root, 1u);
  EXPECT_EQ(x->header().next_free, 2u);
  EXPECT_EQ(x->top(), IndexEnd::Empty);
  EXPECT_EQ(x->bottom(), IndexEnd::Empty);
  EXPECT_EQ(x->skip(1), 0);

  // 28 keys fill one leaf: the root is that leaf.
  std::vector<std::pair<Bytes, std::int32_t>> keys;
  for (int i = 0; i < 29; ++i) keys.push_back({ckey("K" + std::to_string(100 + i), 10), i + 1});
  auto b28 = std::make_shared<Bytes>();
  auto x28 = build(b28, 10, false, false, {keys.begin(), keys.begin() + 28});
  EXPECT_EQ(x28->header().root, 1u);
  EXPECT_EQ(b28->size(), 1024u);

  // 29: leaf 1 (28 keys), leaf 2 (1 key), branch 3 over both.
  auto b29 = std::make_shared<Bytes>();
  auto x29 = build(b29, 10, false, false, keys);
  EXPECT_EQ(x29->header().root, 3u);
  EXPECT_EQ(x29->header().next_free, 4u);
  EXPECT_EQ(b29->size(), 4u * 512);
  const std::uint8_t* branch = b29->data() + 3 * 512;
  EXPECT_EQ(branch[0] | branch[1] << 8, 1);                                       // one key
  EXPECT_EQ(branch[4], 1);                                                        // child leaf 1
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(branch + 12), 10), "K127      ");  // its last key
  EXPECT_EQ(branch[4 + 18], 2);                                                   // last child leaf 2
  EXPECT_EQ(x29->verify(), "");
  EXPECT_EQ(walk(*x29).size(), 29u);

  // Some 300 blocks, written in several large writes: the tree reads back
  // whole and in order.
  std::vector<std::pair<Bytes, std::int32_t>> many;
  for (int i = 0; i < 8000; ++i) many.push_back({ckey("K" + std::to_string(100000 + i), 10), i + 1});
  auto big = std::make_shared<Bytes>();
  auto xb = build(big, 10, false, false, many);
  EXPECT_EQ(big->size(), std::size_t{xb->header().next_free} * 512);
  EXPECT_EQ(xb->verify(), "");
  auto walked = walk(*xb);
  ASSERT_EQ(walked.size(), 8000u);
  EXPECT_EQ(walked.back().second, 8000);
}

TEST_F(IndexFileTest, SeekResults) {
  std::vector<std::pair<Bytes, std::int32_t>> keys = {
      {ckey("JONES", 10), 1}, {ckey("SMITH", 10), 2}, {ckey("SMITHSON", 10), 3}, {ckey("TAYLOR", 10), 4}};
  auto bytes = std::make_shared<Bytes>();
  auto x = build(bytes, 10, false, false, keys);
  auto seek = [&](std::string_view v) {
    return x->seek({reinterpret_cast<const std::uint8_t*>(v.data()), v.size()});
  };
  EXPECT_EQ(seek("SMI"), IndexSeek::Longer);
  EXPECT_EQ(x->current_record(), 2);
  EXPECT_EQ(seek("SMITH"), IndexSeek::Exact);
  EXPECT_EQ(x->current_record(), 2);
  EXPECT_EQ(seek("SMITH   "), IndexSeek::Longer);  // only the stored key loses its trailing blanks
  EXPECT_EQ(seek("SMITHSON"), IndexSeek::Exact);
  EXPECT_EQ(x->current_record(), 3);
  EXPECT_EQ(seek("SMITHSON  "), IndexSeek::Exact);
  EXPECT_EQ(seek("K"), IndexSeek::Between);  // positioned at the next greater key
  EXPECT_EQ(x->current_record(), 2);
  EXPECT_EQ(seek("ZZZ"), IndexSeek::Above);
  EXPECT_EQ(x->current_record(), 0);
  EXPECT_EQ(seek("smith"), IndexSeek::Above);  // exact comparison: small letters sort above
  x->set_mode(CompareMode::IgnoreCase);
  EXPECT_EQ(seek("smith"), IndexSeek::Exact);
  EXPECT_EQ(seek("smithso"), IndexSeek::Longer);

  // An empty value is exact only for an all-blank key.
  auto blank_bytes = std::make_shared<Bytes>();
  auto blank = build(blank_bytes, 10, false, false, {{ckey("", 10), 1}, {ckey("AB", 10), 2}});
  EXPECT_EQ(blank->seek({}), IndexSeek::Exact);
  EXPECT_EQ(blank->current_record(), 1);
  auto only_ab = build(std::make_shared<Bytes>(), 10, false, false, {{ckey("AB", 10), 2}});
  EXPECT_EQ(only_ab->seek({}), IndexSeek::Longer);
}

// Every seek result against the rule it follows, over keys shorter than,
// as long as and longer than the eight bytes compared as one word, that
// share long beginnings and end in blanks: the first key whose first n
// bytes (n the shorter of the value and the key) are not below the
// value's; Exact when they are the value and the rest of the key is
// blanks (but not after a value ending in a blank), Longer when they are
// the value otherwise, Between when greater, Above when no key is left.
TEST_F(IndexFileTest, SeekResultsFollowTheRuleForEveryKeyLength) {
  std::mt19937 rng(11);
  auto text = [&](std::size_t n) {
    std::string t;
    for (std::size_t i = 0; i < n; ++i) t += "AB B"[rng() % 4];
    return t;
  };
  for (int kl : {5, 8, 12, 30}) {
    SCOPED_TRACE(kl);
    const auto length = static_cast<std::size_t>(kl);
    std::set<Bytes> distinct;
    const std::vector<std::string> stems = {"", text(7), text(8), text(15), text(20)};
    while (distinct.size() < 160) {
      std::string stem = stems[rng() % stems.size()];
      distinct.insert(ckey(stem + text(rng() % (length + 1)), kl));
    }
    std::vector<Bytes> sorted(distinct.begin(), distinct.end());
    std::vector<std::pair<Bytes, std::int32_t>> entries;
    for (std::size_t i = 0; i < sorted.size(); ++i) entries.emplace_back(sorted[i], static_cast<std::int32_t>(i + 1));
    auto x = build(std::make_shared<Bytes>(), kl, false, false, entries);

    std::vector<std::string> values;
    for (const Bytes& k : sorted) {
      std::string whole = str(k);
      for (std::size_t n : {std::size_t{0}, std::size_t{3}, std::size_t{7}, std::size_t{8}, std::size_t{9},
                            std::size_t{16}, std::size_t{17}, length}) {
        if (n > length) continue;
        std::string v = whole.substr(0, n);
        values.push_back(v);
        if (!v.empty()) values.push_back(v.substr(0, n - 1) + (v.back() == 'A' ? 'B' : 'A'));
      }
      values.push_back(whole + "A");
      values.push_back(text(rng() % (length + 2)));
    }
    for (const std::string& v : values) {
      const std::size_t n = std::min(v.size(), length);
      auto first = std::find_if(sorted.begin(), sorted.end(),
                                [&](const Bytes& k) { return std::memcmp(k.data(), v.data(), n) >= 0; });
      IndexSeek want = IndexSeek::Above;
      std::int32_t record = 0;
      if (first != sorted.end()) {
        record = static_cast<std::int32_t>(first - sorted.begin() + 1);
        const bool blanks_behind = std::all_of(first->begin() + static_cast<long>(n), first->end(),
                                               [](std::uint8_t c) { return c == ' '; });
        if (std::memcmp(first->data(), v.data(), n) != 0) {
          want = IndexSeek::Between;
        } else if (n == length || (blanks_behind && (n == 0 || v[n - 1] != ' '))) {
          want = IndexSeek::Exact;
        } else {
          want = IndexSeek::Longer;
        }
      }
      SCOPED_TRACE("value [" + v + "]");
      ASSERT_EQ(x->seek({reinterpret_cast<const std::uint8_t*>(v.data()), v.size()}), want);
      EXPECT_EQ(x->current_record(), record);
    }
  }
}

// With every buffer taken, the cache gives up the leaf that was not used
// again before one that was, and of leaves used again alike the one that
// came in first.
TEST_F(IndexFileTest, ALeafUsedAgainIsKeptWhenTheCacheMustGiveOneUp) {
  // Four keys to a leaf: sixteen keys make four leaves under one root.
  std::vector<std::pair<Bytes, std::int32_t>> keys;
  for (int i = 0; i < 16; ++i) keys.emplace_back(ckey(std::string(1, static_cast<char>('A' + i)), 100), i + 1);
  auto bytes = std::make_shared<Bytes>();
  build(bytes, 100, false, false, keys).reset();

  // Counts the block reads; the pool holds the root and two leaves.
  struct Counting final : public host::SharedFile {
    Counting(std::shared_ptr<Bytes> b, std::shared_ptr<int> n) : inner(std::move(b)), reads(std::move(n)) {}
    long read_at(std::uint64_t o, void* b, std::size_t n) override {
      if (o != 0) ++*reads;
      return inner.read_at(o, b, n);
    }
    bool write_at(std::uint64_t o, const void* b, std::size_t n) override { return inner.write_at(o, b, n); }
    std::optional<std::uint64_t> size() override { return inner.size(); }
    bool truncate(std::uint64_t n) override { return inner.truncate(n); }
    host::LockStatus lock(std::uint64_t o, std::uint64_t n) override { return inner.lock(o, n); }
    host::LockStatus unlock(std::uint64_t o, std::uint64_t n) override { return inner.unlock(o, n); }
    std::optional<host::FileIdentity> identity() override { return inner.identity(); }
    bool close() override { return inner.close(); }
    int last_error() const override { return 0; }
    host::MemoryFile inner;
    std::shared_ptr<int> reads;
  };
  BlockPool three(m->messages, 3, 1, 0);
  auto reads = std::make_shared<int>(0);
  IndexFile x(m->messages, *m->clock, three, std::make_unique<Counting>(bytes, reads), "D:\\TEST.NDX");
  ASSERT_EQ(x.load_header(), DbResult::Done);
  // Leaves: A-D, E-H, I-L, M-P.
  auto reads_for = [&](char c) {
    int before = *reads;
    const std::uint8_t v = static_cast<std::uint8_t>(c);
    EXPECT_EQ(x.seek({&v, 1}), IndexSeek::Exact) << c;
    return *reads - before;
  };
  EXPECT_EQ(reads_for('A'), 2);  // the root and the first leaf
  EXPECT_EQ(reads_for('E'), 1);
  EXPECT_EQ(reads_for('B'), 0);  // the first leaf used again
  EXPECT_EQ(reads_for('I'), 1);  // gives up the second leaf
  EXPECT_EQ(reads_for('C'), 0);
  EXPECT_EQ(reads_for('F'), 1);  // gives up the third (the first was used again)
  // Both cached leaves used again: the one that came in first goes.
  EXPECT_EQ(reads_for('D'), 0);
  EXPECT_EQ(reads_for('G'), 0);
  EXPECT_EQ(reads_for('M'), 1);
  EXPECT_EQ(reads_for('H'), 0);
  EXPECT_EQ(reads_for('A'), 1);
  EXPECT_EQ(x.verify(), "");
}

TEST_F(IndexFileTest, NumericKeysOrderAsNumbers) {
  std::vector<double> values = {-1e300, -5, -0.5, 0, 0.25, 3, 1e10, format::BLANK_DATE};
  std::vector<std::pair<Bytes, std::int32_t>> keys;
  for (std::size_t i = 0; i < values.size(); ++i) keys.push_back({nkey(values[i]), static_cast<std::int32_t>(i + 1)});
  auto bytes = std::make_shared<Bytes>();
  auto x = build(bytes, 8, true, false);
  // Added in reverse, they still come out in numeric order.
  for (auto it = keys.rbegin(); it != keys.rend(); ++it) EXPECT_EQ(x->add_key(it->first, it->second), KeyAdd::Added);
  Entries e = walk(*x);
  ASSERT_EQ(e.size(), values.size());
  for (std::size_t i = 0; i < e.size(); ++i) EXPECT_EQ(e[i].second, static_cast<std::int32_t>(i + 1));
  EXPECT_EQ(x->seek(nkey(3)), IndexSeek::Exact);
  EXPECT_EQ(x->current_record(), 6);
  EXPECT_EQ(x->seek(nkey(2)), IndexSeek::Between);
  EXPECT_EQ(x->current_record(), 6);
  EXPECT_EQ(x->seek(nkey(-0.0)), IndexSeek::Exact);  // -0 is 0
  EXPECT_EQ(x->current_record(), 4);
  EXPECT_EQ(x->seek(nkey(1e101)), IndexSeek::Above);
}

// The index as a list: entries in key order, equal keys in the order they
// were added.
struct Model {
  bool numeric = false;
  Entries v;
  bool less(const std::string& a, const std::string& b) const {
    if (!numeric) return a < b;  // std::string compares as unsigned bytes here only for ASCII
    return compare_numbers(key_number(reinterpret_cast<const std::uint8_t*>(a.data())),
                           key_number(reinterpret_cast<const std::uint8_t*>(b.data()))) < 0;
  }
  void add(const std::string& k, std::int32_t r) {
    // upper_bound lands behind the entries of an equal key: record 3 added to a key that holds 1
    // and 2 gives 1, 2, 3. add_key puts it in the same place, so the lists can be compared entry
    // by entry.
    auto at = std::upper_bound(v.begin(), v.end(), k, [&](const std::string& x, const auto& e) { return less(x, e.first); });
    v.insert(at, {k, r});
  }
  void remove(const std::string& k, std::int32_t r) {
    // Key and record must both match, and the entry must exist, because erasing the end iterator
    // is undefined.
    v.erase(std::find(v.begin(), v.end(), std::make_pair(k, r)));
  }
};

struct Shape {
  int key_length;
  bool numeric;
  int distinct;  // keys drawn from this many values: many duplicates
};

class IndexFileStress : public IndexFileTest, public ::testing::WithParamInterface<Shape> {};

TEST_P(IndexFileStress, ThousandsOfKeysKeepTheTreeSound) {
  const Shape shape = GetParam();
  std::mt19937 rng(12345 + static_cast<unsigned>(shape.key_length));
  auto bytes = std::make_shared<Bytes>();
  auto x = build(bytes, shape.key_length, shape.numeric, false);
  Model model{shape.numeric, {}};
  auto make_key = [&](int i) {
    if (shape.numeric) return str(nkey(i * 1.5 - 100));
    char text[16];
    std::snprintf(text, sizeof text, "K%04d", i);
    return str(ckey(text, shape.key_length));
  };
  auto as_span = [](const std::string& k) {
    return std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(k.data()), k.size());
  };
  auto check = [&](const char* when) {
    Entries in_tree;
    ASSERT_EQ(x->verify(&in_tree), "") << when;
    ASSERT_EQ(in_tree, model.v) << when;
    for (const auto& [k, r] : model.v) ASSERT_EQ(x->find_entry(as_span(k), r), EntryFind::Found) << when << " record " << r;
    ASSERT_EQ(walk(*x), model.v) << when;
    Entries back = walk(*x, true);
    std::reverse(back.begin(), back.end());
    ASSERT_EQ(back, model.v) << when;
  };
  std::int32_t next_record = 1;
  for (int batch = 0; batch < 12; ++batch) {
    // Grow in the first batches, shrink in the later ones.
    int add_share = batch < 7 ? 75 : 25;
    for (int op = 0; op < 300; ++op) {
      if (model.v.empty() || static_cast<int>(rng() % 100) < add_share) {
        std::string k = make_key(static_cast<int>(rng() % static_cast<unsigned>(shape.distinct)));
        std::int32_t r = next_record++;
        ASSERT_EQ(x->add_key(as_span(k), r), KeyAdd::Added);
        model.add(k, r);
        ASSERT_EQ(x->add_key(as_span(k), r), KeyAdd::Present);  // the entry exists already
      } else {
        auto [k, r] = model.v[rng() % model.v.size()];
        ASSERT_EQ(x->remove_key(as_span(k), r), KeyRemove::Removed);
        model.remove(k, r);
        ASSERT_EQ(x->remove_key(as_span(k), r), KeyRemove::NoSuchEntry);
      }
    }
    check(("batch " + std::to_string(batch)).c_str());
    if (batch % 4 == 3) {
      // Written back and read again by a fresh open.
      ASSERT_EQ(x->unlock(), DbResult::Done);
      x = reopen(bytes);
      check("reopened");
    }
  }
  // Everything removed: the root is an empty leaf again.
  while (!model.v.empty()) {
    auto [k, r] = model.v.back();
    ASSERT_EQ(x->remove_key(as_span(k), r), KeyRemove::Removed);
    model.remove(k, r);
  }
  check("emptied");
  EXPECT_EQ(x->top(), IndexEnd::Empty);
  ASSERT_EQ(x->unlock(), DbResult::Done);
  x = reopen(bytes);
  EXPECT_EQ(x->top(), IndexEnd::Empty);
  EXPECT_EQ(x->verify(), "");
}

INSTANTIATE_TEST_SUITE_P(Shapes, IndexFileStress,
                         ::testing::Values(Shape{100, false, 300},  // four keys a block: deep trees
                                           Shape{4, false, 40},     // long runs of equal keys across leaves
                                           Shape{8, true, 2000}));

// A search keeps a branch's keys in a form of its own: after every kind of
// change of the tree (adds that split, removals that take blocks out of
// it, another program's change, a rebuild) and with buffers taken from
// the caches all the time, each seek ends where the keys say. Many keys
// share their first eight bytes, so ties there go to the rest of the key.
TEST_F(IndexFileTest, SeeksFollowEveryChangeOfTheBranches) {
  BlockPool small(m->messages, 3, 1, 0);  // leaves are given up to the other index and back
  auto make_key = [](unsigned i) {
    char text[16];
    std::snprintf(text, sizeof text, i % 3 == 0 ? "SAMEHEAD%04u" : "K%07u   ", i % 10000);
    return std::string(text, 12);
  };
  auto sp = [](const std::string& k) {
    return std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(k.data()), k.size());
  };
  auto bytes = std::make_shared<Bytes>(), other_bytes = std::make_shared<Bytes>();
  auto open = [&](std::shared_ptr<Bytes> b) {
    return std::make_unique<IndexFile>(m->messages, *m->clock, small, std::make_unique<host::MemoryFile>(b), "T.NDX");
  };
  auto x = open(bytes), other = open(other_bytes);
  x->treat_as_new();
  other->treat_as_new();
  auto rebuild = [&](IndexFile& ix, const Entries& entries) {
    ASSERT_EQ(ix.lock(true), DbResult::Done);
    ASSERT_EQ(ix.release_blocks(), DbResult::Done);
    ix.begin_build(*index_geometry(12, false, false, "K"));
    std::vector<std::pair<Bytes, std::int32_t>> keys;
    for (const auto& [k, r] : entries) keys.push_back({Bytes(k.begin(), k.end()), r});
    VectorKeys source(std::move(keys));
    ASSERT_EQ(ix.write_tree(source, static_cast<std::int32_t>(entries.size())), DbResult::Done);
  };
  std::mt19937 rng(5);
  Model model, other_model;
  // Every key is found at its first entry, and a value just below each
  // key ends at the first key not below it.
  auto check = [&](const char* when) {
    for (std::size_t i = 0; i < model.v.size(); ++i) {
      const std::string& k = model.v[i].first;
      if (i > 0 && model.v[i - 1].first == k) continue;
      ASSERT_EQ(x->seek(sp(k)), IndexSeek::Exact) << when << " " << k;
      ASSERT_EQ(x->current_record(), model.v[i].second) << when << " " << k;
      std::string below = k;
      below.back() = '!';
      auto at = std::lower_bound(model.v.begin(), model.v.end(), below,
                                 [](const auto& e, const std::string& v) { return e.first < v; });
      if (at == model.v.end()) {
        ASSERT_EQ(x->seek(sp(below)), IndexSeek::Above) << when << " " << below;
        continue;
      }
      ASSERT_EQ(x->seek(sp(below)), IndexSeek::Between) << when << " " << below;
      ASSERT_EQ(x->current_record(), at->second) << when << " " << below;
    }
    ASSERT_EQ(x->seek(sp("ZZZZZZZZZZZZ")), IndexSeek::Above) << when;
    Entries in_tree;
    ASSERT_EQ(x->verify(&in_tree), "") << when;
    ASSERT_EQ(in_tree, model.v) << when;
  };
  auto add = [&](IndexFile& ix, Model& to, int n) {
    for (int j = 0; j < n; ++j) {
      std::string k = make_key(static_cast<unsigned>(rng() % 5000));
      auto r = static_cast<std::int32_t>(to.v.size() + 1000 * (rng() % 1000));
      if (ix.add_key(sp(k), r) != KeyAdd::Added) continue;
      to.add(k, r);
    }
  };
  rebuild(*x, {});
  rebuild(*other, {});
  for (int round = 0; round < 3; ++round) {
    add(*x, model, 1200);  // splits up to new roots
    add(*other, other_model, 200);  // its leaves come from x's cache
    check("after adds");
    for (int j = 0; j < 600 && !model.v.empty(); ++j) {  // blocks leave the tree
      auto [k, r] = model.v[rng() % model.v.size()];
      ASSERT_EQ(x->remove_key(sp(k), r), KeyRemove::Removed);
      model.remove(k, r);
    }
    check("after removals");
  }
  // Another program's handle on the same file changes the tree.
  ASSERT_EQ(x->unlock(), DbResult::Done);
  {
    auto second = open(bytes);
    ASSERT_EQ(second->load_header(), DbResult::Done) << m->messages.last_text;
    add(*second, model, 300);
    for (int j = 0; j < 100; ++j) {
      auto [k, r] = model.v[rng() % model.v.size()];
      ASSERT_EQ(second->remove_key(sp(k), r), KeyRemove::Removed);
      model.remove(k, r);
    }
    ASSERT_EQ(second->close(), DbResult::Done);
  }
  check("after another program's change");
  // A rebuild with other keys under the same blocks.
  Entries fresh;
  for (unsigned i = 0; i < 900; ++i) fresh.emplace_back(make_key(i * 7 + 1), static_cast<std::int32_t>(i + 1));
  std::sort(fresh.begin(), fresh.end());
  rebuild(*x, fresh);
  model.v = fresh;
  check("after a rebuild");
}

TEST_F(IndexFileTest, BuildingEqualsAddingOneByOne) {
  std::mt19937 rng(7);
  Model model;
  auto added = std::make_shared<Bytes>();
  auto x = build(added, 6, false, false);
  for (std::int32_t r = 1; r <= 3000; ++r) {
    std::string k = str(ckey("A" + std::to_string(rng() % 5000), 6));
    ASSERT_EQ(x->add_key({reinterpret_cast<const std::uint8_t*>(k.data()), k.size()}, r), KeyAdd::Added);
    model.add(k, r);
  }
  std::vector<std::pair<Bytes, std::int32_t>> sorted;
  for (const auto& [k, r] : model.v) sorted.push_back({Bytes(k.begin(), k.end()), r});
  auto built = std::make_shared<Bytes>();
  auto y = build(built, 6, false, false, sorted);
  Entries a, b;
  EXPECT_EQ(x->verify(&a), "");
  EXPECT_EQ(y->verify(&b), "");
  EXPECT_EQ(a, b);
  EXPECT_EQ(walk(*y), model.v);
  // The built tree is packed: fewer blocks than the one grown by splits.
  EXPECT_LT(y->header().next_free, x->header().next_free);
}

TEST_F(IndexFileTest, UniqueIndexRefusesASecondEntryForAKey) {
  auto bytes = std::make_shared<Bytes>();
  auto x = build(bytes, 5, false, true);
  EXPECT_EQ(x->add_key(ckey("A", 5), 1), KeyAdd::Added);
  EXPECT_EQ(x->add_key(ckey("A", 5), 2), KeyAdd::NotUnique);
  EXPECT_EQ(x->add_key(ckey("A", 5), 1), KeyAdd::Present);
  EXPECT_EQ(x->find_entry(ckey("A", 5), 2), EntryFind::OtherRecordsToEnd);  // held for another record, up to the end
  EXPECT_EQ(x->add_key(ckey("B", 5), 2), KeyAdd::Added);
  EXPECT_EQ(x->find_entry(ckey("A", 5), 3), EntryFind::OtherRecords);
  // Building a unique tree from keys with a repeat fails with 714.
  auto b2 = std::make_shared<Bytes>();
  auto y = std::make_unique<IndexFile>(m->messages, *m->clock, pool, std::make_unique<host::MemoryFile>(b2), "U.NDX");
  y->begin_build(*index_geometry(5, false, true, "K"));
  VectorKeys keys({{ckey("A", 5), 1}, {ckey("A", 5), 2}});
  EXPECT_EQ(y->write_tree(keys, 2), DbResult::Failed);
  EXPECT_EQ(m->messages.last_number, 714);
}

TEST_F(IndexFileTest, SkipCountsAndRunsOff) {
  std::vector<std::pair<Bytes, std::int32_t>> keys;
  for (int i = 0; i < 500; ++i) keys.push_back({ckey(std::to_string(10000 + i), 10), i + 1});
  auto bytes = std::make_shared<Bytes>();
  auto x = build(bytes, 10, false, false, keys);
  EXPECT_EQ(x->top(), IndexEnd::Positioned);
  EXPECT_EQ(x->skip(100), 100);
  EXPECT_EQ(x->current_record(), 101);
  EXPECT_EQ(x->skip(-50), -50);
  EXPECT_EQ(x->current_record(), 51);
  EXPECT_EQ(x->skip(1000), 449);  // to the last key, then past the end
  EXPECT_EQ(x->current_record(), 0);
  EXPECT_EQ(x->skip(-1), -1);  // from past the end: from the last key on
  EXPECT_EQ(x->current_record(), 499);
  EXPECT_EQ(x->skip(-1000), -498);
  EXPECT_EQ(x->current_record(), 0);  // off the front: no entry is current
  EXPECT_EQ(x->skip(0), 0);
  EXPECT_EQ(x->bottom(), IndexEnd::Positioned);
  EXPECT_EQ(x->current_record(), 500);
  EXPECT_EQ(x->skip(INT32_MIN), -499);
}

TEST_F(IndexFileTest, AnotherProgramsChangeIsSeenAtTheNextLock) {
  std::vector<std::pair<Bytes, std::int32_t>> keys;
  for (int i = 0; i < 200; ++i) keys.push_back({ckey(std::to_string(1000 + i), 8), i + 1});
  auto bytes = std::make_shared<Bytes>();
  build(bytes, 8, false, false, keys)->close();
  auto a = reopen(bytes);
  auto b = reopen(bytes);
  ASSERT_EQ(b->seek(ckey("1199", 8)), IndexSeek::Exact);  // b caches the path to the last leaf
  ASSERT_EQ(b->unlock(), DbResult::Done);
  ASSERT_EQ(a->add_key(ckey("1199", 8), 999), KeyAdd::Added);
  ASSERT_EQ(a->add_key(ckey("0999", 8), 998), KeyAdd::Added);
  std::uint16_t before = a->header().change_counter;
  ASSERT_EQ(a->unlock(), DbResult::Done);
  EXPECT_EQ(parse_index_header(*bytes)->change_counter, static_cast<std::uint16_t>(before));
  // b's blocks are stale: its next lock drops them and reads again.
  EXPECT_EQ(b->find_entry(ckey("1199", 8), 999), EntryFind::Found);
  EXPECT_EQ(b->seek(ckey("0999", 8)), IndexSeek::Exact);
  EXPECT_EQ(b->current_record(), 998);
  EXPECT_EQ(b->verify(), "");
  // An unlock without changes leaves the counter where it was.
  ASSERT_EQ(b->unlock(), DbResult::Done);
  EXPECT_EQ(parse_index_header(*bytes)->change_counter, before);
}

TEST_F(IndexFileTest, BuffersAreSharedAndTakenFromCaches) {
  BlockPool small(m->messages, 3, 1, 0);  // grows only for branch blocks
  auto b1 = std::make_shared<Bytes>(), b2 = std::make_shared<Bytes>();
  auto make = [&](std::shared_ptr<Bytes> b) {
    auto x = std::make_unique<IndexFile>(m->messages, *m->clock, small, std::make_unique<host::MemoryFile>(b), "P.NDX");
    x->begin_build(*index_geometry(100, false, false, "K"));
    VectorKeys none({});
    EXPECT_EQ(x->write_tree(none, 0), DbResult::Done);
    return x;
  };
  auto x = make(b1), y = make(b2);
  Model mx, my;
  for (std::int32_t r = 1; r <= 600; ++r) {
    std::string k = str(ckey(std::to_string((r * 7919) % 1000), 100));
    auto sp = std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(k.data()), k.size());
    ASSERT_EQ((r % 2 ? x : y)->add_key(sp, r), KeyAdd::Added);
    (r % 2 ? mx : my).add(k, r);
  }
  // Dirty blocks given up to the other index were written first: both
  // trees read back whole.
  ASSERT_EQ(x->unlock(), DbResult::Done);
  ASSERT_EQ(y->unlock(), DbResult::Done);
  // The pool grew for the branch levels of both trees, not for every block:
  // their leaves were taken from the caches in turn.
  EXPECT_LT(static_cast<std::size_t>(small.size()), (b1->size() + b2->size()) / kBlockSize / 2);
  x.reset();
  y.reset();
  Entries ex, ey;
  EXPECT_EQ(reopen(b1)->verify(&ex), "");
  EXPECT_EQ(reopen(b2)->verify(&ey), "");
  EXPECT_EQ(ex, mx.v);
  EXPECT_EQ(ey, my.v);
}

TEST_F(IndexFileTest, FailingTheNthCallLosesNothingThatWasReported) {
  // Each run fails one file call; an add that reports success is in the
  // file after a later unlock succeeds, one that failed is not.
  for (long n = 1;; ++n) {
    auto bytes = std::make_shared<Bytes>();
    build(bytes, 20, false, false)->close();
    auto countdown = std::make_shared<long>(n);
    auto x = std::make_unique<IndexFile>(
        m->messages, *m->clock, pool,
        std::make_unique<OneFailure>(std::make_unique<host::MemoryFile>(bytes), countdown), "F.NDX");
    ASSERT_EQ(x->load_header(), DbResult::Done);
    Model model;
    for (std::int32_t r = 1; r <= 120; ++r) {
      std::string k = str(ckey(std::to_string((r * 37) % 101), 20));
      KeyAdd got = x->add_key({reinterpret_cast<const std::uint8_t*>(k.data()), k.size()}, r);
      ASSERT_TRUE(got == KeyAdd::Added || got == KeyAdd::Failed);
      if (got == KeyAdd::Added) model.add(k, r);
      if (r % 40 == 0 && x->unlock() != DbResult::Done) {
        ASSERT_EQ(x->unlock(), DbResult::Done);  // the one failure is past
      }
    }
    EXPECT_EQ(x->close(), DbResult::Done);  // a failure at the end is tried again
    bool failed = *countdown <= 0;
    x.reset();
    Entries e;
    auto y = reopen(bytes);
    ASSERT_EQ(y->verify(&e), "") << "call " << n;
    ASSERT_EQ(e, model.v) << "call " << n;
    if (!failed) break;  // the run saw no fault: every call has been tried
  }
}

// The key of an appended record held back and then taken back by the
// record's first write of its key, or put in by whatever uses the index
// next, leaves the same bytes as adding it at once and removing it: the
// same splits, blocks and header, with blank keys left in the tree, keys
// appended other than blank, seeks and unlocks in between.
TEST_F(IndexFileTest, AHeldKeyLeavesTheFileAsAddingItAtOnceWould) {
  auto held_bytes = std::make_shared<Bytes>();
  auto plain_bytes = std::make_shared<Bytes>();
  auto held = build(held_bytes, 20, false, false);
  auto plain = build(plain_bytes, 20, false, false);
  std::mt19937 rng(11);
  auto some_key = [&] { return ckey("K" + std::to_string(rng() % 5000), 20); };
  const Bytes blank = ckey("", 20);
  for (std::int32_t n = 1; n <= 3000; ++n) {
    Bytes first = rng() % 8 == 0 ? some_key() : blank;
    ASSERT_EQ(held->add_key_held(first, n), KeyAdd::Added) << n;
    ASSERT_EQ(plain->add_key(first, n), KeyAdd::Added) << n;
    if (rng() % 7 != 0) {
      Bytes key = some_key();
      ASSERT_EQ(held->remove_key(first, n), KeyRemove::Removed) << n;
      ASSERT_EQ(plain->remove_key(first, n), KeyRemove::Removed) << n;
      ASSERT_EQ(held->add_key(key, n), KeyAdd::Added) << n;
      ASSERT_EQ(plain->add_key(key, n), KeyAdd::Added) << n;
    }
    if (rng() % 9 == 0) {
      Bytes wanted = some_key();
      ASSERT_EQ(held->seek(wanted), plain->seek(wanted)) << n;
      ASSERT_EQ(held->current_record(), plain->current_record()) << n;
    }
    if (rng() % 50 == 0) {
      ASSERT_EQ(held->unlock(), DbResult::Done);
      ASSERT_EQ(plain->unlock(), DbResult::Done);
    }
  }
  EXPECT_EQ(held->verify(), "");
  ASSERT_EQ(held->close(), DbResult::Done);
  ASSERT_EQ(plain->close(), DbResult::Done);
  EXPECT_GT(plain_bytes->size(), 100u * 512) << "the tree has many blocks";
  EXPECT_TRUE(*held_bytes == *plain_bytes);
}

TEST_F(IndexFileTest, AFailedBuildLeavesAnEmptyTree) {
  std::vector<std::pair<Bytes, std::int32_t>> keys;
  for (int i = 0; i < 300; ++i) keys.push_back({ckey(std::to_string(1000 + i), 10), i + 1});
  auto bytes = std::make_shared<Bytes>();
  build(bytes, 10, false, false, keys)->close();
  // A rebuild whose writes stop half way.
  auto countdown = std::make_shared<long>(6);
  auto x = std::make_unique<IndexFile>(m->messages, *m->clock, pool,
                                       std::make_unique<OneFailure>(std::make_unique<host::MemoryFile>(bytes), countdown),
                                       "F.NDX");
  ASSERT_EQ(x->load_header(), DbResult::Done);
  ASSERT_EQ(x->lock(true), DbResult::Done);
  x->begin_build(*index_geometry(10, false, false, "KEY"));
  VectorKeys source(keys);
  EXPECT_EQ(x->write_tree(source, 300), DbResult::Failed);
  EXPECT_EQ(m->messages.last_number, 703);
  EXPECT_EQ(x->write_empty_tree(), DbResult::Done);
  EXPECT_EQ(x->unlock(), DbResult::Done);
  auto y = reopen(bytes);
  EXPECT_EQ(y->verify(), "");
  EXPECT_EQ(y->top(), IndexEnd::Empty);
  EXPECT_EQ(bytes->size(), 1024u);
}

}  // namespace
}  // namespace zolt::db
