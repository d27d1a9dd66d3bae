// Index files on data files: building, keeping them in step with writes,
// seeking with conversions, fixed-length keys, the comparison mode fixed per
// index, header checks at open, spilled rebuilds, failed rebuilds, aliases
// whose file is gone, and two programs sharing one index.
#include "database/index.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>

#include "database/data_file_test_support.hpp"
#include "format/dates.hpp"

namespace zolt::db {
namespace {

using Entries = std::vector<std::pair<std::string, std::int32_t>>;

struct Indexes : ::testing::Test {
  EngineFixture e;
  DataFileTable& t = *e.t;
  std::unique_ptr<IndexTable> x;

  void SetUp() override {
    ASSERT_EQ(t.dbf_create("D:people", {{"NAME", 'C', 10, 0}, {"AGE", 'N', 3, 0}, {"BORN", 'D', 8, 0}}, false),
              DbResult::Done);
    ASSERT_EQ(t.dbf_open("D:people"), 0);
    attach();
  }
  void attach(SortLimits limits = {}) {
    t.attach_indexes(nullptr);
    x = std::make_unique<IndexTable>(t, nullptr, limits);
    t.attach_indexes(x.get());
  }
  void TearDown() override {
    t.dbf_close_all();
    t.attach_indexes(nullptr);
  }
  DbResult append(const std::string& name, double age, const std::string& born = "19600101") {
    std::memset(t.current_record_buffer(), ' ', static_cast<std::size_t>(t.current_record_length()));
    t.field_assign(t.field_find("NAME"), name);
    t.field_assign(t.field_find("AGE"), age);
    t.field_assign(t.field_find("BORN"), born);
    return t.dbf_write(0);
  }
  std::string name() {
    std::string s(t.field_str(t.field_find("NAME")));
    return s.substr(0, s.find_last_not_of(' ') + 1);
  }
  std::string walk() {
    std::string all;
    for (DbResult r = t.dbf_top(); r == DbResult::Done; r = t.dbf_skip(1)) all += name() + " ";
    return all;
  }
  Entries entries(int slot) {
    Entries v;
    IndexFile* f = x->file_of(slot);
    EXPECT_NE(f, nullptr);
    if (f != nullptr) {
      EXPECT_EQ(f->verify(&v), "");
    }
    return v;
  }
  SeekResult seek(std::string_view text) { return t.dbf_seek(SeekValue{true, text, 0.0}); }
  SeekResult seek(double v) { return t.dbf_seek(SeekValue{false, {}, v}); }
  int last() { return e.m->messages.last_number; }
};

TEST_F(Indexes, CreatedFromTheRecordsAndKeptInStep) {
  for (auto n : {"dora", "Alf", "cat", "Bea", "eve"}) ASSERT_EQ(append(n, 30), DbResult::Done);
  int s = x->ndx_create("D:byname", "UPPER(NAME)", false, false);
  ASSERT_EQ(s, 0) << e.m->messages.last_text;
  EXPECT_EQ(x->selected_index(0), 0);
  EXPECT_EQ(x->key_type(s), 'C');
  EXPECT_EQ(walk(), "Alf Bea cat dora eve ");
  auto header = parse_index_header(e.bytes("BYNAME.NDX"));
  ASSERT_TRUE(header);
  EXPECT_EQ(header->expression, "UPPER(NAME)");
  EXPECT_EQ(header->key_length, 10);

  // Appends and key changes move the entries.
  ASSERT_EQ(append("aaron", 5), DbResult::Done);
  ASSERT_EQ(t.dbf_read(1), DbResult::Done);
  t.field_assign(t.field_find("NAME"), "zed");
  ASSERT_EQ(t.dbf_write(1), DbResult::Done);
  EXPECT_EQ(walk(), "aaron Alf Bea cat eve zed ");
  EXPECT_EQ(entries(s).size(), 6u);

  // Written back at close, read again at open.
  ASSERT_EQ(t.dbf_close(), DbResult::Done);
  ASSERT_EQ(t.dbf_open("D:people"), 0);
  s = x->ndx_open("D:byname");
  ASSERT_GE(s, 0) << e.m->messages.last_text;
  EXPECT_EQ(walk(), "aaron Alf Bea cat eve zed ");
  // The same file under another spelling is the same index.
  EXPECT_EQ(x->ndx_open("d:BYNAME.ndx"), s);
  std::filesystem::create_symlink("BYNAME.NDX", e.path("ALIAS.NDX"));
  EXPECT_EQ(x->ndx_open("D:alias"), s);
}

TEST_F(Indexes, SeeksConvertTheValueToTheKey) {
  ASSERT_EQ(append("SMITH", 40, "19600229"), DbResult::Done);
  ASSERT_EQ(append("SMITHSON", 20, "19921225"), DbResult::Done);
  ASSERT_EQ(append("JONES", 30, "        "), DbResult::Done);
  int by_name = x->ndx_create("D:n", "NAME", false, false);
  int by_age = x->ndx_create("D:a", "AGE", false, false);
  int by_born = x->ndx_create("D:b", "BORN", false, false);
  ASSERT_GE(by_born, 0);
  EXPECT_EQ(x->key_type(by_age), 'N');
  EXPECT_EQ(x->key_type(by_born), 'D');

  x->ndx_select(by_name);
  EXPECT_EQ(seek("SMI"), SeekResult::Longer);
  EXPECT_EQ(name(), "SMITH");
  EXPECT_EQ(seek("SMITH"), SeekResult::Exact);
  EXPECT_EQ(seek("SMITHSON"), SeekResult::Exact);
  EXPECT_EQ(name(), "SMITHSON");
  EXPECT_EQ(seek("ZZ"), SeekResult::NotFound);
  EXPECT_EQ(t.dbf_recno(), 0);
  EXPECT_EQ(seek("smith"), SeekResult::NotFound);
  t.set_compare_mode(CompareMode::IgnoreCase);  // DBexact(.F.) governs a rule's seek
  EXPECT_EQ(seek("smith"), SeekResult::Exact);
  t.set_compare_mode(CompareMode::Exact);
  EXPECT_EQ(seek(5.0), SeekResult::Failed);  // a number finds nothing in a character index

  x->ndx_select(by_age);
  EXPECT_EQ(seek(30.0), SeekResult::Exact);
  EXPECT_EQ(name(), "JONES");
  EXPECT_EQ(seek("20"), SeekResult::Exact);  // a text is read as a number
  EXPECT_EQ(name(), "SMITHSON");
  EXPECT_EQ(seek(25.0), SeekResult::NotFound);  // not found: the record buffer is blank

  x->ndx_select(by_born);
  EXPECT_EQ(seek("19921225"), SeekResult::Exact);
  EXPECT_EQ(name(), "SMITHSON");
  double julian = 0;
  ASSERT_EQ(format::date_to_julian("19600229", julian), 0);
  EXPECT_EQ(seek(julian), SeekResult::Exact);  // a number is a day number
  EXPECT_EQ(name(), "SMITH");
  EXPECT_EQ(seek("        "), SeekResult::Exact);  // the empty date
  EXPECT_EQ(name(), "JONES");
  EXPECT_EQ(seek("19930229"), SeekResult::Failed);
  EXPECT_EQ(last(), 723);
  EXPECT_NE(e.m->messages.last_text.find("Seeking a date: 19930229"), std::string::npos);
  EXPECT_EQ(seek("1992"), SeekResult::Failed);  // shorter than a date
}

TEST_F(Indexes, CharacterKeysHaveTheKeyLength) {
  // On a blank record the key is five characters; 'OLD' is padded to five.
  ASSERT_EQ(append("ABCDEFGH", 60), DbResult::Done);
  ASSERT_EQ(append("ABCDEFGH", 20), DbResult::Done);
  int s = x->ndx_create("D:k", "IIF(AGE > 50, 'OLD', SUBSTR(NAME, 1, 5))", false, false);
  ASSERT_GE(s, 0) << e.m->messages.last_text;
  EXPECT_EQ(x->file_of(s)->header().key_length, 5);
  EXPECT_EQ(entries(s), (Entries{{"ABCDE", 2}, {"OLD  ", 1}}));
  ASSERT_EQ(append("XY", 51), DbResult::Done);
  ASSERT_EQ(append("LONGERNAME", 1), DbResult::Done);
  EXPECT_EQ(entries(s), (Entries{{"ABCDE", 2}, {"LONGE", 4}, {"OLD  ", 1}, {"OLD  ", 3}}));
  EXPECT_EQ(seek("OLD"), SeekResult::Exact);  // the stored key without its blanks is the value
  EXPECT_EQ(t.dbf_recno(), 1);
}

TEST_F(Indexes, EachIndexKeepsTheModeItWasBuiltIn) {
  for (auto n : {"adam", "Bob", "carl"}) ASSERT_EQ(append(n, 1), DbResult::Done);
  int s = x->ndx_create("D:m", "NAME", false, false);
  ASSERT_GE(s, 0);
  EXPECT_EQ(walk(), "Bob adam carl ");  // exact: capitals first
  // DBexact(.F.) later: new keys still go where the exact order puts them.
  t.set_compare_mode(CompareMode::IgnoreCase);
  ASSERT_EQ(append("Zed", 1), DbResult::Done);
  ASSERT_EQ(append("abe", 1), DbResult::Done);
  EXPECT_EQ(walk(), "Bob Zed abe adam carl ");
  EXPECT_EQ(entries(s).size(), 5u);  // still sound in its own order
  ASSERT_EQ(t.dbf_read(4), DbResult::Done);       // Zed
  t.field_assign(t.field_find("NAME"), "ann");
  ASSERT_EQ(t.dbf_write(4), DbResult::Done);  // the old key is found and removed in the tree's mode
  EXPECT_EQ(walk(), "Bob abe adam ann carl ");
  // A rebuild now builds in the mode of the moment.
  ASSERT_EQ(x->ndx_reindex(s), DbResult::Done);
  EXPECT_EQ(x->file_of(s)->mode(), CompareMode::IgnoreCase);
  EXPECT_EQ(walk(), "abe adam ann Bob carl ");
  EXPECT_EQ(entries(s).size(), 5u);
}

TEST_F(Indexes, OpenChecksTheKeyAgainstTheHeader) {
  ASSERT_EQ(append("A", 1), DbResult::Done);
  ASSERT_GE(x->ndx_create("D:h", "NAME", false, false), 0);
  ASSERT_EQ(x->ndx_close(0), DbResult::Done);
  auto patch = [&](const std::string& expression) {
    std::fstream f(e.path("H.NDX"), std::ios::in | std::ios::out | std::ios::binary);
    std::string text = expression;
    text.resize(256, '\0');
    f.seekp(24);
    f.write(text.data(), 256);
  };
  struct Case {
    const char* expression;
    int number;
  };
  const Case cases[] = {
      {"AGE > 5", 715},             // logical
      {"AGE", 716},                 // numeric over a character header
      {"SUBSTR(NAME, 1, 3)", 716},  // another length
      {"NAME +", 731},              // does not compile
  };
  for (const Case& c : cases) {
    patch(c.expression);
    e.m->messages.clear();
    EXPECT_EQ(x->ndx_open("D:h"), -1) << c.expression;
    EXPECT_EQ(last(), c.number) << c.expression;
    EXPECT_EQ(x->first_index(0), -1);  // nothing left open
  }
  patch("UPPER(NAME)");
  EXPECT_EQ(x->ndx_open("D:h"), 0);
  // A character expression over a numeric header.
  ASSERT_GE(x->ndx_create("D:num", "AGE", false, false), 0);
  x->close_indexes(0);
  std::fstream f(e.path("NUM.NDX"), std::ios::in | std::ios::out | std::ios::binary);
  f.seekp(24);
  f.write("STR(AGE,8)", 11);
  f.close();
  EXPECT_EQ(x->ndx_open("D:num"), -1);
  EXPECT_EQ(last(), 716);
  EXPECT_EQ(e.m->messages.last_text, "Error: Key length or type has changed");  // no name behind it
  // Building a key of the wrong kind.
  EXPECT_EQ(x->ndx_create("D:bad", "AGE > 1", false, false), -1);
  EXPECT_EQ(last(), 717);
  EXPECT_EQ(e.m->messages.last_text, "Error: Key length over 100 characters");
  EXPECT_EQ(x->ndx_create("D:bad", "NAME+NAME+NAME+NAME+NAME+NAME+NAME+NAME+NAME+NAME+'x'", false, false), -1);
  EXPECT_EQ(last(), 717);
  // Without a current data file.
  t.dbf_close_all();
  EXPECT_EQ(x->ndx_open("D:h"), -1);
  EXPECT_EQ(last(), 706);
  EXPECT_EQ(x->ndx_create("D:h2", "NAME", false, false), -1);
  EXPECT_EQ(last(), 700);
}

TEST_F(Indexes, SpilledRebuildEqualsAddingOneByOne) {
  attach(SortLimits{600, 600});  // 42 keys of 10 characters fit the buffer
  int grown = x->ndx_create("D:grown", "NAME", false, false);
  ASSERT_GE(grown, 0);
  for (int i = 0; i < 400; ++i)
    ASSERT_EQ(append("N" + std::to_string((i * 7919) % 1000 + 1000), i % 90), DbResult::Done);
  Entries one_by_one = entries(grown);
  ASSERT_EQ(one_by_one.size(), 400u);
  int built = x->ndx_create("D:built", "NAME", false, false);
  ASSERT_GE(built, 0) << e.m->messages.last_text;
  EXPECT_EQ(entries(built), one_by_one);
  // The same for every index of the file at once, and with equal keys.
  int ages = x->ndx_create("D:ages", "AGE", false, false);
  Entries before = entries(ages);
  ASSERT_EQ(x->ndx_reindex(-1), DbResult::Done);
  EXPECT_EQ(entries(grown), one_by_one);
  Entries after = entries(ages);
  ASSERT_EQ(after.size(), before.size());
  std::sort(before.begin(), before.end());
  std::sort(after.begin(), after.end());
  EXPECT_EQ(after, before);
  // No spill file is left in the current directory.
  for (const auto& entry : std::filesystem::directory_iterator(".")) {
    EXPECT_NE(entry.path().filename().string().rfind("DB", 0), 0u) << entry.path();
  }
}

// Writes carry the keys of several indexes of different key types and
// lengths from one index to the next and from one write to the next: every
// index written that way holds what a rebuild from the records holds.
TEST_F(Indexes, WritesKeepIndexesOfEveryKeyTypeInStep) {
  int by_name = x->ndx_create("D:wn", "NAME", false, false);
  int by_age = x->ndx_create("D:wa", "AGE", false, false);
  int by_born = x->ndx_create("D:wb", "BORN", false, false);
  ASSERT_GE(by_born, 0) << e.m->messages.last_text;
  for (int i = 0; i < 60; ++i) {
    ASSERT_EQ(append("N" + std::to_string((i * 37) % 100), i % 7, i % 2 ? "19600101" : "20010911"), DbResult::Done);
  }
  // Rewrites that change every key, and rewrites that change the name alone.
  for (int r = 1; r <= 60; r += 3) {
    ASSERT_EQ(t.dbf_read(r), DbResult::Done);
    t.field_assign(t.field_find("NAME"), "M" + std::to_string(r));
    if (r % 2 != 0) {
      t.field_assign(t.field_find("AGE"), 100.0 + r);
      t.field_assign(t.field_find("BORN"), "19991231");
    }
    ASSERT_EQ(t.dbf_write(r), DbResult::Done);
  }
  auto sorted = [](Entries v) {
    std::sort(v.begin(), v.end());
    return v;
  };
  std::vector<Entries> written = {sorted(entries(by_name)), sorted(entries(by_age)), sorted(entries(by_born))};
  ASSERT_EQ(written[0].size(), 60u);
  ASSERT_EQ(x->ndx_reindex(-1), DbResult::Done);
  EXPECT_EQ(sorted(entries(by_name)), written[0]);
  EXPECT_EQ(sorted(entries(by_age)), written[1]);
  EXPECT_EQ(sorted(entries(by_born)), written[2]);
}

// 820 keys of 10 characters fill 29 leaves of 28 keys and a 30th: the first
// branch of 29 children is written, one child is left for a second. That
// child gets a branch of its own instead of hanging one level short.
TEST_F(Indexes, ABuiltTreeKeepsEveryLeafAtOneDepth) {
  for (int i = 0; i < 820; ++i) ASSERT_EQ(append("N" + std::to_string(10000 + i), i % 90), DbResult::Done);
  int built = x->ndx_create("D:built", "NAME", false, false);
  ASSERT_GE(built, 0);
  Entries all = entries(built);
  EXPECT_EQ(all.size(), 820u);
  EXPECT_EQ(seek("N10819"), SeekResult::Exact);
  EXPECT_EQ(seek("N10000"), SeekResult::Exact);
}

TEST_F(Indexes, AFailedRebuildLeavesAnEmptyTreeThatARebuildFills) {
  ASSERT_EQ(append("19920101", 1), DbResult::Done);
  ASSERT_EQ(append("19930101", 2), DbResult::Done);
  int s = x->ndx_create("D:d", "CTOD(NAME)", false, false);
  ASSERT_GE(s, 0) << e.m->messages.last_text;
  EXPECT_EQ(x->key_type(s), 'D');
  // Record 2 gets a text that is no date behind the engine's back.
  auto image = DbfImage::read(e.bytes("PEOPLE.DBF"));
  std::size_t at = static_cast<std::size_t>(image.header_length) + 22 + 1;
  {
    std::fstream f(e.path("PEOPLE.DBF"), std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(static_cast<std::streamoff>(at));
    f.write("1993XX01", 8);
  }
  EXPECT_EQ(x->ndx_reindex(s), DbResult::Failed);
  EXPECT_EQ(last(), 723);
  EXPECT_EQ(entries(s).size(), 0u);
  EXPECT_EQ(x->top(s), IndexEnd::Empty);
  auto header = parse_index_header(e.bytes("D.NDX"));
  ASSERT_TRUE(header);
  EXPECT_EQ(header->root, 1u);
  EXPECT_EQ(header->next_free, 2u);
  EXPECT_EQ(e.bytes("D.NDX").size(), 1024u);
  {
    std::fstream f(e.path("PEOPLE.DBF"), std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(static_cast<std::streamoff>(at));
    f.write("19930101", 8);
  }
  EXPECT_EQ(x->ndx_reindex(s), DbResult::Done);
  EXPECT_EQ(entries(s).size(), 2u);
}

TEST_F(Indexes, UniqueIndexes) {
  ASSERT_EQ(append("ANN", 1), DbResult::Done);
  ASSERT_EQ(append("ANN", 2), DbResult::Done);
  EXPECT_EQ(x->ndx_create("D:u", "NAME", true, false), -1);
  EXPECT_EQ(last(), 714);
  EXPECT_EQ(x->first_index(0), -1);
  ASSERT_EQ(t.dbf_read(2), DbResult::Done);
  t.field_assign(t.field_find("NAME"), "BOB");
  ASSERT_EQ(t.dbf_write(2), DbResult::Done);
  int s = x->ndx_create("D:u", "NAME", true, false);
  ASSERT_GE(s, 0);
  EXPECT_TRUE(x->is_unique(s));
  EXPECT_EQ(append("ANN", 3), DbResult::Refused);  // refused before anything is written
  EXPECT_EQ(last(), 714);
  EXPECT_EQ(t.dbf_reccount(), 2);
  EXPECT_EQ(entries(s), (Entries{{"ANN       ", 1}, {"BOB       ", 2}}));
}

TEST_F(Indexes, AnAliasedFileThatIsGoneIsNotReadAgain) {
  // Aliases name files opened without a path.
  std::string here = host::current_directory();
  ASSERT_EQ(::chdir(e.dir.path.c_str()), 0);
  ASSERT_EQ(t.dbf_create("stock", {{"CODE", 'C', 3, 0}}, false), DbResult::Done);
  int stock = t.dbf_open("stock");
  ASSERT_EQ(stock, 1);
  std::memset(t.current_record_buffer(), ' ', static_cast<std::size_t>(t.current_record_length()));
  t.field_assign(t.field_find("CODE"), "X1");
  ASSERT_EQ(t.dbf_write(0), DbResult::Done);
  t.dbf_select(0);
  int s = x->ndx_create("D:al", "STOCK->CODE + NAME", false, false);
  ASSERT_GE(s, 0) << e.m->messages.last_text;
  ASSERT_EQ(append("ANN", 1), DbResult::Done);
  EXPECT_EQ(entries(s).front().first.substr(0, 6), "X1 ANN");
  // A file opened with a directory: the alias spells it with a backslash.
  std::filesystem::create_directory(e.path("data"));
  ASSERT_EQ(t.dbf_create("data/parts", {{"PART", 'C', 4, 0}}, false), DbResult::Done);
  int parts = t.dbf_open("data/parts");
  ASSERT_GE(parts, 0);
  std::memset(t.current_record_buffer(), ' ', static_cast<std::size_t>(t.current_record_length()));
  t.field_assign(t.field_find("PART"), "P7");
  ASSERT_EQ(t.dbf_write(0), DbResult::Done);
  t.dbf_select(0);
  int by_part = x->ndx_create("D:pt", "data\\parts->PART + NAME", false, false);
  ASSERT_GE(by_part, 0) << e.m->messages.last_text;
  EXPECT_EQ(entries(by_part).front().first.substr(0, 7), "P7  ANN");
  EXPECT_EQ(x->ndx_create("D:pt2", "parts->PART", false, false), -1);  // not without its directory
  EXPECT_EQ(last(), 721);
  x->ndx_close(by_part);
  // STOCK is closed and its slot goes to another file.
  t.dbf_select(stock);
  ASSERT_EQ(t.dbf_close(), DbResult::Done);
  ASSERT_EQ(t.dbf_create("other", {{"CODE", 'C', 3, 0}}, false), DbResult::Done);
  ASSERT_EQ(t.dbf_open("other"), stock);
  t.dbf_select(0);
  EXPECT_EQ(append("BOB", 2), DbResult::Failed);
  EXPECT_EQ(last(), 721);
  ASSERT_EQ(::chdir(here.c_str()), 0);
}

TEST_F(Indexes, TwoProgramsShareAnIndexThroughItsLock) {
  ASSERT_EQ(append("ANN", 1), DbResult::Done);
  ASSERT_GE(x->ndx_create("D:shared", "NAME", false, false), 0);
  ASSERT_EQ(t.dbf_unlock(-1), DbResult::Done);
  // A second program: its own table of data files and indexes.
  DataFileTable t2(e.m->messages, e.m->fs, *e.m->clock);
  IndexTable x2(t2);
  t2.attach_indexes(&x2);
  ASSERT_EQ(t2.dbf_open("D:people"), 0);
  int s2 = x2.ndx_open("D:shared");
  ASSERT_EQ(s2, 0);
  EXPECT_EQ(t2.dbf_seek(SeekValue{true, "ANN", 0}), SeekResult::Exact);
  ASSERT_EQ(t2.dbf_unlock(-1), DbResult::Done);

  // The first program writes: it holds the index lock until it lets go.
  ASSERT_EQ(append("BOB", 2), DbResult::Done);
  EXPECT_EQ(x2.lock(s2, false), DbResult::Refused);
  ASSERT_EQ(t.dbf_unlock(-1), DbResult::Done);
  // The second sees the changed counter and reads the tree again.
  EXPECT_EQ(x2.lock(s2, false), DbResult::Done);
  EXPECT_EQ(t2.dbf_seek(SeekValue{true, "BOB", 0}), SeekResult::Exact);
  EXPECT_EQ(t2.dbf_recno(), 2);
  t2.dbf_close_all();
  t2.attach_indexes(nullptr);
}

TEST_F(Indexes, HandlesThatNameNoIndex) {
  EXPECT_EQ(x->ndx_close(3), DbResult::Failed);
  EXPECT_EQ(last(), 710);
  EXPECT_EQ(x->ndx_reindex(7), DbResult::Failed);
  EXPECT_EQ(last(), 710);
  std::int32_t record = -1;
  EXPECT_EQ(x->seek(2, SeekValue{}, record), IndexSeek::Failed);
  EXPECT_EQ(x->skip(2, 5), -5);
  EXPECT_EQ(x->current_record(2), 0);
  EXPECT_EQ(x->index_name(2), "");
  x->ndx_select(4);  // nothing happens
  EXPECT_EQ(x->selected_index(0), -1);
  EXPECT_EQ(t.dbf_seek(SeekValue{true, "A", 0}), SeekResult::Failed);
  EXPECT_EQ(last(), 718);
}

}  // namespace
}  // namespace zolt::db
