#include "database/database_engine.hpp"

#include <gtest/gtest.h>

#include <cstring>

#include "database/data_file_test_support.hpp"

namespace zolt::db {
namespace {

struct Engine : ::testing::Test {
  EngineFixture fx;
  DatabaseEngine db{fx.m->messages, fx.m->fs, *fx.m->clock};
  format::DateFormat mdy{1, '/', ':'};
  format::DateFormat dmy{2, '/', ':'};

  void SetUp() override {
    ASSERT_EQ(db.make_dbf("D:stock", {{"NAME", 'C', 10, 0},
                                        {"PRICE", 'N', 8, 2},
                                        {"BORN", 'D', 8, 0},
                                        {"OK", 'L', 1, 0},
                                        {"MEMO", 'M', 10, 0},
                                        {"CODE", 'C', 5, 0}}), DbResult::Done);
    ASSERT_EQ(db.use_dbf("D:stock"), 1);
  }
  std::string record(std::size_t n) {
    DbfImage im = DbfImage::read(fx.bytes("STOCK.DBF"));
    return n < im.records.size() ? im.records[n] : std::string("<none>");
  }
};

TEST_F(Engine, ReplaceAppendsWithoutACurrentRecordAndConvertsByType) {
  // A file just opened has no record: the first replace appends record 1.
  EXPECT_TRUE(db.replace("name", DbValue::of("SMITH"), mdy));
  EXPECT_EQ(db.reccount(), 1u);
  EXPECT_EQ(db.recno(), 1u);
  EXPECT_TRUE(db.replace("code", DbValue::of(12.0), mdy));
  EXPECT_EQ(db.rstr("code", mdy), "   12");
  EXPECT_TRUE(db.replace("ok", DbValue::of(0.0), mdy));
  EXPECT_EQ(db.rstr("ok", mdy), "N");
  EXPECT_TRUE(db.replace("ok", DbValue::of("yes"), mdy));
  EXPECT_EQ(db.rstr("ok", mdy), "Y");
  EXPECT_TRUE(db.replace("ok", DbValue::of("1"), mdy));  // only T, Y, t, y are true here
  EXPECT_EQ(db.rstr("ok", mdy), "N");
  EXPECT_TRUE(db.replace("ok", DbValue::of(""), mdy));
  EXPECT_EQ(db.rstr("ok", mdy), "N");
  EXPECT_TRUE(db.replace("born", DbValue::of("25/12/1992"), dmy));
  EXPECT_EQ(std::string(db.files().field_str(db.files().field_find("born"))), "19921225");
  EXPECT_EQ(db.rstr("born", dmy), "25/12/1992");
  EXPECT_TRUE(db.replace("price", DbValue::of(" 12.5 "), mdy));
  EXPECT_EQ(db.rstr("price", mdy), "12.50");
  EXPECT_DOUBLE_EQ(db.rnum("price"), 12.5);
  EXPECT_EQ(record(0), std::string(" SMITH     ") + "   12.50" + "19921225" + "N" + std::string(10, ' ') + "   12");
}

// Field names are asked again and again; asked a second time each must
// still name its own field (never one whose name shares its length and
// the bytes at its ends), and a file opened in the slot of a closed one
// brings its own fields under the same names.
TEST_F(Engine, FieldNamesAskedAgainNameTheirOwnField) {
  ASSERT_EQ(db.make_dbf("D:names", {{"AB", 'N', 4, 0}, {"ABC", 'N', 4, 0}, {"ABCDEFGHIJ", 'N', 4, 0}}), DbResult::Done);
  ASSERT_EQ(db.use_dbf("D:names"), 2);
  ASSERT_TRUE(db.replace("ab", DbValue::of(1.0), mdy));
  ASSERT_TRUE(db.replace("abc", DbValue::of(2.0), mdy));
  ASSERT_TRUE(db.replace("abcdefghij", DbValue::of(3.0), mdy));
  fx.take_log();
  const std::pair<const char*, double> names[] = {
      {"ab", 1},          {"AB", 1},         {"abb", 0},          {"aab", 0},         {"ABC", 2},
      {"ab extra", 1},    {"abcdefghijKLM", 3}, {"abcdefghijKLMNOPQ", 3}, {"abcdefghiJ", 3}, {"abcdxfghij", 0},
      {"", 0},            {" ab", 0},
  };
  int unknown = 0;
  for (const auto& [name, value] : names) unknown += value == 0;
  for (int round = 0; round < 2; ++round) {
    for (const auto& [name, value] : names) EXPECT_EQ(db.rnum(name), value) << name << " round " << round;
    EXPECT_EQ(fx.take_log().size(), static_cast<std::size_t>(unknown)) << "round " << round;
  }
  ASSERT_TRUE(db.select_dbf(1));
  EXPECT_EQ(db.rnum("ab"), 0.0);  // the other file has no such field
  EXPECT_EQ(fx.take_log(), std::vector<std::string>{"736 Error: Unknown field name : \" AB \""});
  ASSERT_TRUE(db.select_dbf(2));
  ASSERT_EQ(db.close_dbf(), DbResult::Done);
  ASSERT_EQ(db.make_dbf("D:other", {{"ABC", 'N', 4, 0}, {"AB", 'C', 4, 0}}), DbResult::Done);
  ASSERT_EQ(db.use_dbf("D:other"), 2);  // the closed file's slot
  ASSERT_TRUE(db.replace("abc", DbValue::of(5.0), mdy));
  ASSERT_TRUE(db.replace("ab", DbValue::of("7"), mdy));
  EXPECT_EQ(db.rnum("abc"), 5.0);
  EXPECT_EQ(db.rstr("ab", mdy), "7");
  EXPECT_EQ(db.rnum("abcdefghij"), 0.0);
  EXPECT_EQ(fx.take_log().size(), 1u);
  // More files open than the table had room for: the names found before
  // still name the same fields of the files that moved.
  for (int k = 0; k < 12; ++k) {
    std::string name = "D:more" + std::to_string(k);
    ASSERT_EQ(db.make_dbf(name, {{"N", 'N', 3, 0}}), DbResult::Done);
    ASSERT_GT(db.use_dbf(name), 0);
  }
  ASSERT_TRUE(db.select_dbf(2));
  EXPECT_EQ(db.rnum("abc"), 5.0);
  ASSERT_TRUE(db.replace("abc", DbValue::of(6.0), mdy));
  EXPECT_EQ(db.rnum("abc"), 6.0);
  EXPECT_TRUE(fx.take_log().empty());
}

TEST_F(Engine, ARefusedValueIsNotWrittenOverTheRecord) {
  ASSERT_TRUE(db.replace("born", DbValue::of("12/25/1992"), mdy));
  ASSERT_TRUE(db.replace("price", DbValue::of(7.0), mdy));
  std::string before = record(0);
  fx.take_log();

  // An invalid date blanks the field in the buffer (so it reads as no date)
  // but the record on file keeps its date.
  EXPECT_FALSE(db.replace("born", DbValue::of("31/02/1992"), dmy));
  EXPECT_EQ(db.rstr("born", mdy), "00/00/0000");
  EXPECT_EQ(db.rnum("born"), 0.0);
  EXPECT_FALSE(db.replace("price", DbValue::of(123456789.0), mdy));
  EXPECT_EQ(db.rstr("price", mdy), "********");
  EXPECT_EQ(record(0), before);

  // A memo field takes nothing: "Error [2]", and the record is written as
  // it stands.
  EXPECT_FALSE(db.replace("memo", DbValue::of("x"), mdy));
  EXPECT_EQ(fx.take_log(), std::vector<std::string>{"737 Error [2]"});
  EXPECT_FALSE(db.replace("nosuch", DbValue::of("x"), mdy));
  EXPECT_EQ(fx.take_log(), std::vector<std::string>{"736 Error: Unknown field name : \" NOSUCH \""});
  EXPECT_EQ(db.rstr("nosuch", mdy), "");
  EXPECT_EQ(db.rnum("nosuch"), 0.0);

  // Past the end there is no current record: the refused value is appended
  // in the record that replace makes.
  EXPECT_NE(db.skip(1), DbResult::Done);
  EXPECT_FALSE(db.replace("born", DbValue::of("x"), mdy));
  EXPECT_EQ(db.reccount(), 2u);
}

TEST_F(Engine, GoAndHandles) {
  for (int i = 0; i < 3; ++i) ASSERT_EQ(db.append(), DbResult::Done);
  EXPECT_NE(db.go(0), DbResult::Done);
  EXPECT_EQ(db.go(2), DbResult::Done);
  EXPECT_NE(db.go(4), DbResult::Done);  // blanks the buffer, keeps the record number
  EXPECT_EQ(db.recno(), 2u);
  EXPECT_NE(db.go(4294967295u), DbResult::Done);

  ASSERT_EQ(db.make_dbf("D:other", {{"A", 'C', 1, 0}}), DbResult::Done);
  EXPECT_EQ(db.use_dbf("D:other"), 2);
  // An open file named again is made current and positioned at the top.
  EXPECT_EQ(db.use_dbf("D:STOCK.DBF"), 1);
  EXPECT_EQ(db.files().current(), 0);
  EXPECT_EQ(db.recno(), 1u);
  EXPECT_EQ(db.use_dbf("D:missing"), 0);
  EXPECT_EQ(fx.take_log(), std::vector<std::string>{"701 Error opening file D:MISSING.DBF"});

  EXPECT_FALSE(db.select_dbf(0));
  EXPECT_FALSE(db.select_dbf(3));
  EXPECT_EQ(fx.take_log(), (std::vector<std::string>{"513 Invalid database file handle", "513 Invalid database file handle"}));
  EXPECT_TRUE(db.select_dbf(2));
  EXPECT_EQ(db.count_fields(), 1);
  EXPECT_FALSE(db.select_ndx(0));  // no index: nothing selected, no message
  EXPECT_EQ(db.rseek(9, DbValue::of("x")), SeekResult::NotFound);
  EXPECT_TRUE(fx.take_log().empty());
  EXPECT_EQ(db.seek(DbValue::of("x")), SeekResult::Failed);
  EXPECT_EQ(fx.take_log(), std::vector<std::string>{"718 Error: Seek on database with no index file D:OTHER.DBF"});

  // Closing: the newest open file becomes current; a handle comes back.
  EXPECT_EQ(db.close_dbf(), DbResult::Done);
  EXPECT_EQ(db.files().current(), 0);
  EXPECT_EQ(db.use_dbf("D:other"), 2);
  db.close_all();
  EXPECT_EQ(db.reccount(), 4294967295u);
  EXPECT_EQ(db.deleted(), 65535);
  EXPECT_EQ(db.count_fields(), 0);
  EXPECT_EQ(db.recno(), 0u);
}

TEST_F(Engine, TheSelectionStackHoldsFifty) {
  for (int i = 0; i < DatabaseEngine::kSelectionDepth; ++i) db.save_selection();
  EXPECT_TRUE(fx.take_log().empty());
  db.save_selection();
  EXPECT_EQ(fx.take_log(), std::vector<std::string>{"510 Stack overflow"});
  db.files().dbf_close();
  EXPECT_EQ(db.files().current(), -1);
  for (int i = 0; i < DatabaseEngine::kSelectionDepth; ++i) db.restore_selection();
  EXPECT_EQ(db.files().current(), -1);  // slot 0 is no longer open
  db.restore_selection();
  EXPECT_EQ(fx.take_log(), std::vector<std::string>{"509 Stack underflow"});
}

TEST_F(Engine, RangeWalksPastTheEndTakeTheBlankRecordWithoutReading) {
  for (double x : {5.0, -2.0, 9.0}) {
    ASSERT_EQ(db.append(), DbResult::Done);
    ASSERT_TRUE(db.replace("price", DbValue::of(x), mdy));
  }
  struct Seen {
    double sum = 0;
    std::uint64_t visits = 0;
  };
  auto walk = [&](std::uint32_t from, std::uint32_t to) {
    Seen s;
    bool ok = db.walk_range("price", from, to, RangeMeasure::FieldValue, [&](double v, std::uint64_t times) {
      s.sum += v * static_cast<double>(times);
      s.visits += times;
    });
    return ok ? s : Seen{-1, 0};
  };
  EXPECT_EQ(walk(0, 0).sum, 5.0);
  EXPECT_EQ(walk(0, 0).visits, 1u);
  EXPECT_EQ(walk(2, 3).sum, 7.0);
  EXPECT_EQ(walk(5, 3).sum, -1.0);  // refused
  EXPECT_EQ(walk(1, 4294967295u).visits, 4294967295u);  // at once, not record by record
  EXPECT_EQ(db.recno(), 0u);
  // A start that is not a record: the first value is the blank buffer's,
  // the steps go on from where the file stood.
  ASSERT_EQ(db.go(1), DbResult::Done);
  Seen s = walk(9, 10);
  EXPECT_EQ(s.sum, -2.0);
  EXPECT_EQ(db.recno(), 3u);  // the skip behind the last value visited
}

TEST_F(Engine, LocateCountsOnlyRecordsItRead) {
  for (const char* name : {"ADAMS", "SMITH"}) {
    ASSERT_EQ(db.append(), DbResult::Done);
    ASSERT_TRUE(db.replace("name", DbValue::of(name), mdy));
  }
  ASSERT_TRUE(db.replace("price", DbValue::of(12.5), mdy));
  EXPECT_TRUE(db.locate("name", DbValue::of("SMITH"), 0, 1));
  EXPECT_EQ(db.recno(), 2u);
  // A blank image never "finds" the blanked buffer: not past the end, not
  // behind a start that is no record.
  EXPECT_FALSE(db.locate("name", DbValue::of(""), 1, 1));
  EXPECT_FALSE(db.locate("name", DbValue::of("   "), 9, 1));
  EXPECT_TRUE(db.locate("price", DbValue::of("12.5"), 1, 1));
  EXPECT_TRUE(db.locate("price", DbValue::of(12.5), 2, -1));
  EXPECT_FALSE(db.locate("price", DbValue::of("abc"), 1, 1));
  EXPECT_FALSE(db.locate("price", DbValue::of(1e12), 1, 1));  // does not fit: nothing searched
  EXPECT_FALSE(db.locate("code", DbValue::of(1e12), 1, 1));
  EXPECT_TRUE(db.locate("name", DbValue::of("ADAMS"), 0, -1));
  EXPECT_FALSE(db.locate("name", DbValue::of("SMITH"), 0, -1));  // record 1 only
  EXPECT_EQ(db.recno(), 1u);
  ASSERT_EQ(db.go(2), DbResult::Done);
  EXPECT_FALSE(db.locate("born", DbValue::of(""), 1, 1));  // D fields are not searched
  EXPECT_EQ(db.recno(), 2u);
  EXPECT_FALSE(db.locate("name", DbValue::of("smith"), 1, 1));
  db.set_exact(false);
  EXPECT_TRUE(db.locate("name", DbValue::of("smith"), 1, 1));
}

TEST_F(Engine, ACaseOnlyEditIsWrittenInEitherMode) {
  // With an index the write first compares the record with the one on file.
  ASSERT_EQ(db.make_ndx("D:byname", "NAME"), 1);
  db.set_exact(false);
  ASSERT_EQ(db.append(), DbResult::Done);
  ASSERT_TRUE(db.replace("name", DbValue::of("smith"), mdy));
  ASSERT_TRUE(db.replace("name", DbValue::of("Smith"), mdy));
  EXPECT_EQ(record(0).substr(0, 11), " Smith     ");
  EXPECT_EQ(db.seek(DbValue::of("Smith")), SeekResult::Exact);
}

struct EngineIndexes : Engine {
  void SetUp() override {
    Engine::SetUp();
    for (auto [n, price] : std::vector<std::pair<const char*, double>>{
             {"SMITHSON", 1}, {"ADAMS", 4}, {"JONES", 2}, {"BAKER", 3}}) {
      ASSERT_EQ(db.append(), DbResult::Done);
      ASSERT_TRUE(db.replace("name", DbValue::of(n), mdy));
      ASSERT_TRUE(db.replace("price", DbValue::of(price), mdy));
    }
  }
  std::string name() { return db.rstr("name", mdy); }
  std::string walk() {
    std::string all;
    for (DbResult r = db.top(); r == DbResult::Done; r = db.skip(1)) all += name() + " ";
    return all;
  }
};

TEST_F(EngineIndexes, SeekFindsWholeAndPartialKeysInTheModeOfTheMoment) {
  ASSERT_EQ(db.make_ndx("D:byname", "NAME"), 1);
  EXPECT_EQ(db.seek(DbValue::of("SMITH")), SeekResult::Longer);
  EXPECT_EQ(name(), "SMITHSON");
  EXPECT_EQ(db.seek(DbValue::of("SMITHSON")), SeekResult::Exact);
  EXPECT_EQ(db.recno(), 1u);
  EXPECT_EQ(db.seek(DbValue::of("smithson")), SeekResult::NotFound);
  EXPECT_EQ(db.recno(), 0u);  // not found: no current record, blank buffer
  EXPECT_EQ(name(), "");
  db.set_exact(false);
  EXPECT_EQ(db.seek(DbValue::of("smithson")), SeekResult::Exact);
  EXPECT_EQ(db.seek(DbValue::of(5.0)), SeekResult::Failed);  // a number in a character index
  db.set_exact(true);

  // The data file of another handle, the current one staying current.
  ASSERT_EQ(db.make_dbf("D:other", {{"A", 'C', 1, 0}}), DbResult::Done);
  ASSERT_EQ(db.use_dbf("D:other"), 2);
  EXPECT_EQ(db.rseek(1, DbValue::of("JONES")), SeekResult::Exact);
  EXPECT_EQ(db.files().current(), 1);
  EXPECT_EQ(db.files().recno(0), 3);
  EXPECT_EQ(db.saved_selections(), 0);
  // An index open already gives its handle whatever file is current.
  EXPECT_EQ(db.use_ndx("D:byname"), 1);
  EXPECT_TRUE(fx.take_log().empty());
}

TEST_F(EngineIndexes, IndexOrderSelectionAndClosing) {
  ASSERT_EQ(db.make_ndx("D:byname", "NAME"), 1);
  EXPECT_EQ(walk(), "ADAMS BAKER JONES SMITHSON ");
  ASSERT_EQ(db.make_ndx("D:byprice", "PRICE"), 2);
  EXPECT_EQ(walk(), "SMITHSON JONES BAKER ADAMS ");
  EXPECT_EQ(db.use_ndx("D:BYNAME.NDX"), 1);  // open already: its handle, nothing else changes
  EXPECT_EQ(walk(), "SMITHSON JONES BAKER ADAMS ");
  EXPECT_TRUE(db.select_ndx(1));
  EXPECT_EQ(walk(), "ADAMS BAKER JONES SMITHSON ");
  EXPECT_FALSE(db.select_ndx(0));  // no deselection by handle 0
  EXPECT_FALSE(db.select_ndx(7));
  EXPECT_EQ(walk(), "ADAMS BAKER JONES SMITHSON ");
  EXPECT_TRUE(fx.take_log().empty());

  // Going back and forth in key order.
  ASSERT_EQ(db.bottom(), DbResult::Done);
  EXPECT_EQ(name(), "SMITHSON");
  EXPECT_EQ(db.skip(-2), DbResult::Done);
  EXPECT_EQ(name(), "BAKER");
  EXPECT_NE(db.skip(-2), DbResult::Done);
  EXPECT_EQ(name(), "ADAMS");
  EXPECT_NE(db.skip(9), DbResult::Done);
  EXPECT_EQ(db.recno(), 0u);
  EXPECT_EQ(db.skip(-1), DbResult::Done);
  EXPECT_EQ(name(), "SMITHSON");

  // Closing the selected index puts the file back into record order.
  EXPECT_EQ(db.close_ndx(1), DbResult::Done);
  EXPECT_EQ(walk(), "SMITHSON ADAMS JONES BAKER ");
  EXPECT_NE(db.close_ndx(1), DbResult::Done);
  EXPECT_EQ(fx.take_log(), std::vector<std::string>{"710 Error closing index file"});
  EXPECT_EQ(db.seek(DbValue::of(3.0)), SeekResult::Exact);  // the remaining index, though not selected
  EXPECT_EQ(name(), "BAKER");

  // Closing the data file closes its indexes.
  EXPECT_EQ(db.close_dbf(), DbResult::Done);
  EXPECT_NE(db.close_ndx(2), DbResult::Done);
  EXPECT_EQ(fx.take_log(), std::vector<std::string>{"710 Error closing index file"});
  EXPECT_EQ(db.use_ndx("D:byname"), 0);  // no data file to own it
  EXPECT_NE(db.reindex(0), DbResult::Done);
  EXPECT_EQ(fx.take_log(), std::vector<std::string>{"706 Error: No open database"});
}

TEST_F(EngineIndexes, WritesPackAndRebuildsKeepTheIndexRight) {
  ASSERT_EQ(db.make_ndx("D:byname", "NAME"), 1);
  ASSERT_EQ(db.seek(DbValue::of("JONES")), SeekResult::Exact);
  ASSERT_TRUE(db.replace("name", DbValue::of("AARON"), mdy));
  EXPECT_EQ(walk(), "AARON ADAMS BAKER SMITHSON ");
  ASSERT_EQ(db.go(2), DbResult::Done);
  ASSERT_EQ(db.delete_record(), DbResult::Done);
  ASSERT_EQ(db.pack(), DbResult::Done);
  EXPECT_EQ(db.recno(), 0u);
  EXPECT_EQ(walk(), "AARON BAKER SMITHSON ");
  EXPECT_EQ(db.seek(DbValue::of("BAKER")), SeekResult::Exact);
  EXPECT_EQ(db.recno(), 3u);

  // After a rebuild the current record is read again: a replace writes
  // that record with the one field changed, not a blank record.
  ASSERT_EQ(db.go(2), DbResult::Done);  // AARON, price 2
  ASSERT_EQ(db.reindex(1), DbResult::Done);
  EXPECT_EQ(db.recno(), 2u);
  EXPECT_EQ(name(), "AARON");
  ASSERT_TRUE(db.replace("code", DbValue::of("X"), mdy));
  EXPECT_EQ(record(1).substr(0, 19), " AARON         2.00");
  ASSERT_EQ(db.reindex(0), DbResult::Done);
  EXPECT_DOUBLE_EQ(db.rnum("price"), 2.0);
  EXPECT_NE(db.reindex(9), DbResult::Done);
  EXPECT_EQ(fx.take_log(), std::vector<std::string>{"710 Error closing index file"});

  ASSERT_EQ(db.zap(), DbResult::Done);
  EXPECT_EQ(db.reccount(), 0u);
  EXPECT_EQ(walk(), "");
  EXPECT_EQ(db.seek(DbValue::of("A")), SeekResult::NotFound);
}

TEST_F(EngineIndexes, AUniqueIndexRefusesASecondBlankRecord) {
  ASSERT_GE(db.indexes()->ndx_create("D:unique", "NAME", true, false), 0);
  fx.take_log();
  EXPECT_EQ(db.append(), DbResult::Done);   // the first blank name
  EXPECT_NE(db.append(), DbResult::Done);  // and a second one
  EXPECT_EQ(fx.take_log(), std::vector<std::string>{"714 Error: Key is not unique D:UNIQUE.NDX Key:           "});
  EXPECT_EQ(db.reccount(), 5u);
}

}  // namespace
}  // namespace zolt::db
