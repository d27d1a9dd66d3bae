/*
 * Exercises the data file engine on its own, checking most results twice: through the engine's
 * calls and in the bytes on disk. Each test builds its own EngineFixture, creates a file, opens it
 * into a slot and works on the current file. Field assignments change only the current record
 * buffer, and dbf_write carries that buffer to the file, so a read or a fill has to come before
 * the assignments and the write after them. The tests then decode the raw bytes with DbfImage or
 * compare them whole. Engine errors gather in a log that take_log hands over and empties, so an
 * exact log comparison needs earlier messages taken first.
 */
#include "database/data_file.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "database/data_file_test_support.hpp"
#include "host/file_doubles.hpp"

namespace zolt::db {
namespace {

// The widths given for D and L are not the stored ones: D becomes 8 and L becomes 1. A record is
// therefore 1 mark byte + 10 + 8 + 8 + 1 = 28 bytes.
std::vector<FieldDefinition> stock_fields() {
  return {{"name", 'C', 10, 0}, {"price", 'N', 8, 2}, {"born", 'D', 0, 0}, {"ok", 'L', 5, 0}};
}

// The text keeps its padding, so a NAME of 10 characters is compared with its trailing blanks.
std::string field_text(DataFileTable& t, std::string_view name) { return std::string(t.field_str(t.field_find(name))); }

// Appends records holding `names` in NAME and 1, 2, ... in PRICE.
void append_names(DataFileTable& t, const std::vector<std::string>& names) {
  // The names are looked up in whatever file is current. A file without NAME and PRICE still gets
  // its records, but blank ones, because field_find gives -1 and assigning to -1 stores nothing.
  for (std::size_t i = 0; i < names.size(); ++i) {
    // Blanks also fill byte 0, the deletion mark, so the record starts out as not deleted, and
    // fields that are not assigned below hold no remains of the previous record.
    std::memset(t.current_record_buffer(), ' ', static_cast<std::size_t>(t.current_record_length()));
    t.field_assign(t.field_find("NAME"), names[i]);
    t.field_assign(t.field_find("PRICE"), static_cast<double>(i + 1));
    // A failed ASSERT here leaves only this helper; the calling test goes on with fewer records
    // than it asked for.
    ASSERT_EQ(t.dbf_write(0), DbResult::Done);
  }
}

TEST(DataFile, CreateWritesTheLayoutByteForByte) {
  EngineFixture e;
  // Each definition needs some correction or sits at a limit. Names are upper-cased and end at the
  // first unusable character or after 10, so "ab-c" becomes AB. An N field is at most 19 wide and
  // keeps at most width - 2 decimals: 5,4 is stored as 5,3 and 2,1 as 2,0. The unknown type 'x'
  // becomes C, and its width 0 becomes 1. D, L and M get the fixed widths 8, 1 and 10, whatever
  // was asked for.
  std::vector<FieldDefinition> defs = {
      {"name", 'c', 10, 0},        {"ab-c", 'N', 2, 1},       {"ABCDEFGHIJKL", 'n', 5, 4},
      {"wide", 'N', 25, 3},        {"odd", 'x', 0, 7},         {"born", 'D', 3, 2},
      {"flag", 'L', 5, 0},         {"memo", 'M', 1, 0},        {"text300", 'C', 300, 9},
  };
  ASSERT_EQ(e.t->dbf_create("D:stock", defs, false), DbResult::Done);
  std::vector<std::uint8_t> b = e.bytes("STOCK.DBF");
  DbfImage im = DbfImage::read(b);
  EXPECT_EQ(im.version, 0x83);  // a memo field
  // The header keeps the year less 1900, so 2024 is stored as 124.
  EXPECT_EQ(im.year, 124);
  EXPECT_EQ(im.month, 3);
  EXPECT_EQ(im.day, 15);
  EXPECT_EQ(im.count, 0u);
  // The first 32 bytes plus nine descriptors of 32 make 320, and the terminator makes 321. The
  // end-of-file byte is not part of the header, which is why the file is one byte longer.
  EXPECT_EQ(im.header_length, 32 * 10 + 1);
  EXPECT_EQ(b.size(), static_cast<std::size_t>(32 * 10 + 2));
  EXPECT_TRUE(im.terminated);
  EXPECT_EQ(b.back(), 0x1A);
  struct Want {
    const char* name;
    char type;
    int width, decimals;
  };
  const Want want[] = {{"NAME", 'C', 10, 0}, {"AB", 'N', 2, 0},   {"ABCDEFGHIJ", 'N', 5, 3},
                       {"WIDE", 'N', 19, 3}, {"ODD", 'C', 1, 0},  {"BORN", 'D', 8, 2},
                       {"FLAG", 'L', 1, 0},  {"MEMO", 'M', 10, 0}, {"TEXT300", 'C', 300, 0}};
  ASSERT_EQ(im.fields.size(), std::size(want));
  int widths = 0;
  for (std::size_t k = 0; k < std::size(want); ++k) {
    EXPECT_EQ(im.fields[k].name, want[k].name) << k;
    EXPECT_EQ(im.fields[k].type, want[k].type) << k;
    EXPECT_EQ(im.fields[k].width, want[k].width) << k;
    EXPECT_EQ(im.fields[k].decimals, want[k].decimals) << k;
    widths += want[k].width;
  }
  // The extra byte is the deletion mark in front of the fields: the widths add up to 356, so the
  // record length is 357.
  EXPECT_EQ(im.record_length_field, 1 + widths);
  // Width 300 of a C field: 0x2C, 0x01 in bytes 16..17 of its descriptor.
  EXPECT_EQ(b[32 * 9 + 16], 0x2C);
  EXPECT_EQ(b[32 * 9 + 17], 0x01);
  // Byte 10 of every name and the reserved bytes stay zero.
  for (std::size_t k = 1; k <= 9; ++k) {
    EXPECT_EQ(b[32 * k + 10], 0) << k;
    for (int i : {12, 13, 14, 15, 18, 31}) EXPECT_EQ(b[32 * k + i], 0) << k << " " << i;
  }

  // The engine reads it back the same way.
  int slot = e.t->dbf_open("D:stock");
  ASSERT_EQ(slot, 0);
  EXPECT_EQ(e.t->field_count_current(), 9);
  FieldRef text = e.t->field_find("text300");
  EXPECT_EQ(e.t->field_width(text), 300);
  EXPECT_EQ(e.t->field_decimals(text), 0);
  EXPECT_EQ(e.t->current_record_length(), 1 + widths);
  EXPECT_EQ(e.t->dbf_reccount(), 0);
  EXPECT_EQ(e.t->dbf_recno(), 0);
}

TEST(DataFile, AppendsAndRewritesInTheStoredForm) {
  EngineFixture e;
  ASSERT_EQ(e.t->dbf_create("D:stock", stock_fields(), false), DbResult::Done);
  ASSERT_EQ(e.t->dbf_open("D:stock"), 0);
  append_names(*e.t, {"SMITH", "JONES"});
  // Every number that is not a record number appends as count + 1.
  for (std::int32_t n : {0, -5, 2 + 7}) {
    // Only NAME changes between these writes. The count is 2, 3 and 4 as the loop runs, so 9 lies
    // beyond it when its turn comes, and X9 becomes record 5 rather than record 9.
    e.t->field_assign(e.t->field_find("NAME"), "X" + std::to_string(n));
    ASSERT_EQ(e.t->dbf_write(n), DbResult::Done);
  }
  EXPECT_EQ(e.t->dbf_reccount(), 5);
  EXPECT_EQ(e.t->dbf_recno(), 5);

  // Reading first loads JONES and 2.00 into the buffer. The write stores the whole record, so
  // without this read it would carry the X9 contents into record 2.
  ASSERT_EQ(e.t->dbf_read(2), DbResult::Done);
  e.t->field_assign(e.t->field_find("born"), "19921225");
  e.t->field_assign(e.t->field_find("ok"), "yes");
  ASSERT_EQ(e.t->dbf_write(2), DbResult::Done);

  DbfImage im = DbfImage::read(e.bytes("STOCK.DBF"));
  EXPECT_EQ(im.count, 5u);
  EXPECT_TRUE(im.eof_mark);
  ASSERT_EQ(im.records.size(), 5u);
  EXPECT_EQ(im.records[0], std::string(" SMITH     ") + "    1.00" + "        " + " ");
  EXPECT_EQ(im.records[1], std::string(" JONES     ") + "    2.00" + "19921225" + "Y");
  EXPECT_EQ(im.records[4].substr(0, 11), " X9        ");

  // Reading outside 1..count blanks the buffer and keeps the record number.
  EXPECT_EQ(e.t->dbf_read(6), DbResult::OutOfRange);
  EXPECT_EQ(e.t->dbf_recno(), 2);
  EXPECT_EQ(field_text(*e.t, "NAME"), std::string(10, ' '));
}

TEST(DataFile, FieldAssignStoresEachType) {
  EngineFixture e;
  ASSERT_EQ(e.t->dbf_create("D:f", {{"c", 'C', 5, 0}, {"n", 'N', 5, 1}, {"d", 'D', 8, 0}, {"l", 'L', 1, 0},
                                    {"m", 'M', 10, 0}, {"small", 'N', 6, 2}},
                            false),
            DbResult::Done);
  ASSERT_EQ(e.t->dbf_open("D:f"), 0);
  DataFileTable& t = *e.t;
  FieldRef c = t.field_find("C"), n = t.field_find("N"), d = t.field_find("D"), l = t.field_find("L"),
           m = t.field_find("M"), small = t.field_find("SMALL");
  // The member text chooses the overload: s is assigned when it is true, x when it is false, and
  // the other one is only printed on failure.
  struct Case {
    FieldRef ref;
    bool text;
    std::string s;
    double x;
    AssignResult result;
    std::string stored;
  };
  // A number too wide for its field fills it with stars, but only an N field reports TooWide; a C
  // field still says Stored. Rounding works on the binary value, so 42.25, which is exact, goes to
  // the even 42.2, and -0.004 keeps its sign as -0.00. A rejected date blanks the field instead of
  // leaving the old one. A number given to a D field is a Julian day number: 2448682 is 29
  // February 1992. For L the text "1" is false, while the number 2 is true.
  const Case cases[] = {
      {c, true, "ABCDEFG", 0, AssignResult::Stored, "ABCDE"},
      {c, true, "ab", 0, AssignResult::Stored, "ab   "},
      {c, false, "", 12, AssignResult::Stored, "   12"},
      {c, false, "", 123456, AssignResult::Stored, "*****"},
      {n, false, "", 123.456, AssignResult::Stored, "123.5"},
      {n, false, "", 123456, AssignResult::TooWide, "*****"},
      {n, false, "", -1.25, AssignResult::Stored, " -1.2"},  // ties to even
      {n, true, " 42.25x", 0, AssignResult::Stored, " 42.2"},
      {small, false, "", 0.5, AssignResult::Stored, "  0.50"},
      {small, false, "", -0.004, AssignResult::Stored, " -0.00"},
      {d, true, "19920229", 0, AssignResult::Stored, "19920229"},
      {d, true, "19920230", 0, AssignResult::NotADate, "        "},
      {d, true, "1992022", 0, AssignResult::NotADate, "        "},
      {d, false, "", 2448682, AssignResult::Stored, "19920229"},
      {d, false, "", 0, AssignResult::NotADate, "        "},
      {l, true, "t", 0, AssignResult::Stored, "Y"},
      {l, true, "yes", 0, AssignResult::Stored, "Y"},
      {l, true, "\x01", 0, AssignResult::Stored, "Y"},
      {l, true, "1", 0, AssignResult::Stored, "N"},
      {l, true, "", 0, AssignResult::Stored, "N"},
      {l, false, "", 0, AssignResult::Stored, "N"},
      {l, false, "", 2, AssignResult::Stored, "Y"},
      {m, true, "memo", 0, AssignResult::TakesNoValue, "          "},
  };
  // The buffer is not cleared between cases, so each case meets what the one before it left. "ab"
  // after "ABCDE" must give "ab   ", which shows that the rest of the field is padded.
  for (const Case& k : cases) {
    AssignResult r = k.text ? t.field_assign(k.ref, k.s) : t.field_assign(k.ref, k.x);
    EXPECT_EQ(r, k.result) << k.s << " " << k.x;
    EXPECT_EQ(std::string(t.field_str(k.ref)), k.stored) << k.s << " " << k.x;
  }
  EXPECT_EQ(t.field_assign(-1, "x"), AssignResult::TakesNoValue);
  // Indexes in a field reference count from 0, so with six fields index 6 is already one past the
  // last.
  EXPECT_EQ(t.field_assign(make_field_ref(0, 6), 1.0), AssignResult::TakesNoValue);

  // Reading back: numbers from the text, truth by type.
  t.field_assign(n, 12.5);
  EXPECT_DOUBLE_EQ(t.field_value(n), 12.5);
  // The result has three values: 1 for true, 0 for false and -1 for types without a truth value,
  // here D and M. Testing it as a plain condition would take -1 for true.
  EXPECT_EQ(t.field_logical(n), 1);
  t.field_assign(l, "N");
  EXPECT_EQ(t.field_logical(l), 0);
  EXPECT_EQ(t.field_logical(d), -1);
  EXPECT_EQ(t.field_logical(m), -1);
  EXPECT_EQ(t.field_type(d), 'D');
  EXPECT_EQ(t.field_type(-1), '\0');
  EXPECT_EQ(t.field_width(make_field_ref(0, 99)), -1);
  // Slot 3 has no open file, so there is no buffer to point into.
  EXPECT_EQ(t.field_ptr(make_field_ref(3, 0)), nullptr);
}

TEST(DataFile, FieldNamesAreFoundIgnoringCaseAndWhole) {
  EngineFixture e;
  // ABC stands before AB on purpose of the lookup below: a search that accepted a matching
  // beginning would give field 0 for "ab", and would find something for "a".
  ASSERT_EQ(e.t->dbf_create("D:f", {{"abc", 'C', 1, 0}, {"ab", 'C', 1, 0}, {"abcdefghij", 'C', 1, 0}}, false),
            DbResult::Done);
  ASSERT_EQ(e.t->dbf_open("D:f"), 0);
  DataFileTable& t = *e.t;
  EXPECT_EQ(t.field_find("ab"), make_field_ref(0, 1));
  EXPECT_EQ(t.field_find("ABC"), make_field_ref(0, 0));
  EXPECT_EQ(t.field_find("ab extra"), make_field_ref(0, 1));  // cut at the blank
  EXPECT_EQ(t.field_find("abcdefghijKLM"), make_field_ref(0, 2));  // 10 characters count
  EXPECT_EQ(t.field_find("a"), -1);
  EXPECT_EQ(t.field_find(""), -1);
  EXPECT_EQ(t.field_find(" ab"), -1);
  // field_ref counts fields from 1, while the index in make_field_ref counts from 0, so field 1 is
  // index 0, and both 0 and 4 are out of range here.
  EXPECT_EQ(t.field_ref(1), make_field_ref(0, 0));
  EXPECT_EQ(t.field_ref(4), -1);
  EXPECT_EQ(t.field_ref(0), -1);
  t.dbf_close();
  EXPECT_EQ(t.field_find("ab"), -1);
  EXPECT_EQ(t.field_count_current(), -1);
}

// The good file has 65 header bytes, two records of 4 and the end-of-file byte, 74 bytes in all.
// The cases below change either its length or the count in bytes 4 to 7, and the next open has to
// make the two agree.
TEST(DataFile, OpenRepairsTheLengthInFavourOfTheHeaderCount) {
  EngineFixture e;
  ASSERT_EQ(e.t->dbf_create("D:f", {{"c", 'C', 3, 0}}, false), DbResult::Done);
  ASSERT_EQ(e.t->dbf_open("D:f"), 0);
  append_names(*e.t, {"AAA", "BBB"});
  ASSERT_EQ(e.t->dbf_close(), DbResult::Done);
  std::vector<std::uint8_t> good = e.bytes("F.DBF");

  // Extra bytes behind the records are cut back.
  std::vector<std::uint8_t> longer = good;
  longer.insert(longer.end(), {'x', 'y', 'z', 'w', 'v'});
  testing::write_file(e.path("F.DBF"), longer);
  ASSERT_EQ(e.t->dbf_open("D:f"), 0);
  EXPECT_EQ(e.t->dbf_reccount(), 2);
  e.t->dbf_close();
  EXPECT_EQ(e.bytes("F.DBF").size(), good.size());

  // A count above what the file holds pads with zero bytes: records of NULs.
  std::vector<std::uint8_t> more = good;
  // Three records need 65 + 3 * 4 + 1 = 78 bytes, 4 more than the file has. One missing record is
  // still padded; the larger claims further down are not.
  more[4] = 3;
  testing::write_file(e.path("F.DBF"), more);
  ASSERT_EQ(e.t->dbf_open("D:f"), 0);
  EXPECT_EQ(e.t->dbf_reccount(), 3);
  ASSERT_EQ(e.t->dbf_read(3), DbResult::Done);
  EXPECT_EQ(std::string(e.t->field_str(e.t->field_find("C"))), "");
  // Record 3 starts at offset 65 + 2 * 4 = 73, where the good file had its end-of-file byte. Byte
  // 1 of the buffer is the first byte of field C, which lies in the padding.
  EXPECT_EQ(e.t->current_record_buffer()[1], 0);
  e.t->dbf_close();
  EXPECT_EQ(e.bytes("F.DBF").size(), good.size() + 4);

  // A count that claims more than one record beyond the file is damaged:
  // corrected down to the records there, the file left as it is.
  for (std::uint32_t claim : {4u, 999999999u}) {
    SCOPED_TRACE(claim);
    std::vector<std::uint8_t> claimed = good;
    // The count is stored with its low byte first: 4 becomes 04 00 00 00, and 999999999 becomes FF
    // C9 9A 3B.
    for (int i = 0; i < 4; ++i) claimed[static_cast<std::size_t>(4 + i)] = static_cast<std::uint8_t>(claim >> (8 * i));
    testing::write_file(e.path("F.DBF"), claimed);
    ASSERT_EQ(e.t->dbf_open("D:f"), 0);
    EXPECT_EQ(e.t->dbf_reccount(), 2);
    EXPECT_EQ(e.t->dbf_read(3), DbResult::OutOfRange);
    e.t->dbf_close();
    DbfImage im = DbfImage::read(e.bytes("F.DBF"));
    EXPECT_EQ(im.size, good.size());
    EXPECT_EQ(im.count, 2u);
  }
}

// Opened only to look, the same damages stay as they are: the records are
// those the header counts as far as the file holds them, and every change
// is refused.
TEST(DataFile, OpenedToLookAFileKeepsItsBytesAndRefusesChanges) {
  EngineFixture e;
  ASSERT_EQ(e.t->dbf_create("D:f", {{"c", 'C', 3, 0}}, false), DbResult::Done);
  ASSERT_EQ(e.t->dbf_open("D:f"), 0);
  append_names(*e.t, {"AAA", "BBB", "CCC"});
  ASSERT_EQ(e.t->dbf_close(), DbResult::Done);
  const std::vector<std::uint8_t> good = e.bytes("F.DBF");
  // The good file is 65 + 3 * 4 + 1 = 78 bytes. The records expected are the smaller of the header
  // count and the whole records present: with 3 bytes cut, 75 - 65 = 10 bytes hold two whole
  // records, so a count of 3 gives 2. A missing end-of-file byte alone costs no record.
  struct Case {
    const char* what;
    std::uint8_t count;
    std::size_t cut;  // bytes taken off the end
    std::int32_t records;
  } cases[] = {{"count below the length", 2, 0, 2}, {"count far above", 9, 0, 3}, {"no end-of-file byte", 3, 1, 3},
               {"a record short", 3, 3, 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::uint8_t> damaged(good.begin(), good.end() - static_cast<std::ptrdiff_t>(c.cut));
    damaged[4] = c.count;
    testing::write_file(e.path("F.DBF"), damaged);
    ASSERT_EQ(e.t->dbf_open("D:f", OpenFor::Look), 0);
    EXPECT_EQ(e.t->dbf_reccount(), c.records);
    EXPECT_EQ(e.t->dbf_read(c.records), DbResult::Done);
    EXPECT_EQ(e.t->dbf_read(c.records + 1), DbResult::OutOfRange);
    // Empties the log, so the comparison below sees just the five refused changes, one line for
    // each.
    e.take_log();
    EXPECT_EQ(e.t->dbf_write(1), DbResult::Failed);
    EXPECT_EQ(e.t->dbf_write(0), DbResult::Failed);
    EXPECT_EQ(e.t->dbf_delete(1), DbResult::Failed);
    EXPECT_EQ(e.t->dbf_pack(), DbResult::Failed);
    EXPECT_EQ(e.t->dbf_zap(1, 1), DbResult::Failed);
    EXPECT_EQ(e.take_log(), std::vector<std::string>(5, "703 Error writing to file D:F.DBF"));
    ASSERT_EQ(e.t->dbf_close(), DbResult::Done);
    // The comparison comes after the close, so it also covers what closing might write, such as a
    // new date or a corrected count.
    EXPECT_EQ(e.bytes("F.DBF"), damaged);
  }
}

TEST(DataFile, DamagedFilesAreRefusedWithTheirMessage) {
  EngineFixture e;
  ASSERT_EQ(e.t->dbf_create("D:good", {{"c", 'C', 3, 0}}, false), DbResult::Done);
  std::vector<std::uint8_t> good = e.bytes("GOOD.DBF");
  e.take_log();

  // The vector b is a copy, so good stays intact for the next case. The bytes are overwritten in
  // place and nothing grows: at plus the size of v must stay within b.
  auto with = [&](std::vector<std::uint8_t> b, std::size_t at, std::vector<std::uint8_t> v) {
    std::copy(v.begin(), v.end(), b.begin() + static_cast<std::ptrdiff_t>(at));
    return b;
  };
  std::vector<std::uint8_t> no_fields = good;
  // The terminator stands where the first descriptor should begin, so the list of fields ends
  // before it starts.
  no_fields[32] = 0x0D;
  // The layout is 32 header bytes, two descriptors, the terminator at 96 and one last byte. The
  // header length, 97, is consistent, so the file fails on its record length and gets message 707
  // instead of 705.
  std::vector<std::uint8_t> wide_fields(32 * 3 + 2, 0);
  wide_fields[8] = 32 * 3 + 1;
  for (int k = 1; k <= 2; ++k) {
    wide_fields[static_cast<std::size_t>(32 * k)] = 'A';
    wide_fields[static_cast<std::size_t>(32 * k + 11)] = 'C';
    wide_fields[static_cast<std::size_t>(32 * k + 16)] = 0xFF;
    wide_fields[static_cast<std::size_t>(32 * k + 17)] = 0x40;  // 16639 each: 33279 in all
  }
  wide_fields[96] = 0x0D;
  struct Case {
    const char* what;
    std::vector<std::uint8_t> bytes;
    std::string line;
  };
  // Numbers are stored low byte first. 00 80 at offset 8 is 32768, one above the limit; 00 10 is
  // 4096, an allowed length but far more than the 66 bytes of this file. 00 00 00 40 at offset 4
  // is a count of 1073741824.
  const Case cases[] = {
      {"shorter than 10 bytes", {0x03, 1, 2, 3, 0}, "705 Error: File is not a database: D:BAD.DBF"},
      {"header length above 32767", with(good, 8, {0x00, 0x80}), "705 Error: File is not a database: D:BAD.DBF"},
      {"header not readable", with(good, 8, {0x00, 0x10}), "705 Error: File is not a database: D:BAD.DBF"},
      {"no fields", no_fields, "705 Error: File is not a database: D:BAD.DBF"},
      {"record count past the lock range", with(good, 4, {0, 0, 0, 0x40}),
       "705 Error: File is not a database: D:BAD.DBF"},
      {"fields past 32767 bytes", wide_fields, "707 Error: Record length is too large"},
  };
  for (const Case& c : cases) {
    testing::write_file(e.path("BAD.DBF"), c.bytes);
    EXPECT_EQ(e.t->dbf_open("D:bad"), -1) << c.what;
    EXPECT_EQ(e.take_log(), std::vector<std::string>{c.line}) << c.what;
    EXPECT_EQ(e.t->current(), -1) << c.what;
  }
  EXPECT_EQ(e.t->dbf_open("D:missing"), -1);
  EXPECT_EQ(e.take_log(), std::vector<std::string>{"701 Error opening file D:MISSING.DBF"});
  // Nothing is left behind: the next open takes slot 0.
  EXPECT_EQ(e.t->dbf_open("D:good"), 0);
}

TEST(DataFile, CreateRefusesWhatCouldNotBeOpened) {
  EngineFixture e;
  // With 1023 fields the header would take 32 * 1024 + 1 = 32769 bytes, above the 32767 that open
  // accepts. One field fewer gives 32737 and passes. All fields share one name, which create does
  // not refuse.
  std::vector<FieldDefinition> many(1023, {"f", 'C', 1, 0});
  EXPECT_EQ(e.t->dbf_create("D:many", many, false), DbResult::Failed);
  EXPECT_EQ(e.take_log(), std::vector<std::string>{"700 Error creating file Too Many Fields D:many"});
  many.pop_back();
  EXPECT_EQ(e.t->dbf_create("D:many", many, false), DbResult::Done);

  // The mark byte counts too: 1 + 20000 + 12767 = 32768 is one too many, and the 12766 used below
  // reaches 32767 exactly. The refusal comes without leaving a file behind.
  EXPECT_EQ(e.t->dbf_create("D:long", {{"a", 'C', 20000, 0}, {"b", 'C', 12767, 0}}, false), DbResult::Failed);
  EXPECT_EQ(e.take_log(), std::vector<std::string>{"707 Error: Record length is too large"});
  EXPECT_FALSE(std::filesystem::exists(e.path("LONG.DBF")));
  EXPECT_EQ(e.t->dbf_create("D:long", {{"a", 'C', 20000, 0}, {"b", 'C', 12766, 0}}, false), DbResult::Done);
  EXPECT_EQ(e.t->dbf_open("D:long"), 0);
  EXPECT_EQ(e.t->current_record_length(), 32767);
  e.take_log();

  // The keep flag refuses an existing file and an open one; without it an
  // open file of that name is closed and replaced.
  EXPECT_EQ(e.t->dbf_create("D:long", {{"a", 'C', 1, 0}}, true), DbResult::Failed);
  EXPECT_EQ(e.take_log(), std::vector<std::string>{"700 Error creating file D:LONG.DBF"});
  // MANY.DBF exists but is not open, whereas LONG.DBF above is open; the keep flag refuses both
  // with the same message.
  EXPECT_EQ(e.t->dbf_create("D:many", {{"a", 'C', 1, 0}}, true), DbResult::Failed);
  EXPECT_EQ(e.take_log(), std::vector<std::string>{"700 Error creating file D:MANY.DBF"});
  EXPECT_EQ(e.t->dbf_create("D:long", {{"a", 'C', 1, 0}}, false), DbResult::Done);
  EXPECT_EQ(e.t->current(), -1);
  EXPECT_EQ(DbfImage::read(e.bytes("LONG.DBF")).fields.size(), 1u);
  EXPECT_EQ(e.t->dbf_create("D:none", {}, false), DbResult::Failed);
}

TEST(DataFile, SkippingInRecordOrder) {
  EngineFixture e;
  ASSERT_EQ(e.t->dbf_create("D:f", stock_fields(), false), DbResult::Done);
  ASSERT_EQ(e.t->dbf_open("D:f"), 0);
  DataFileTable& t = *e.t;
  // An empty file: no top, no bottom, skipping finds nothing.
  EXPECT_EQ(t.dbf_top(), DbResult::PastEnd);
  EXPECT_EQ(t.dbf_bottom(), DbResult::PastEnd);
  EXPECT_EQ(t.dbf_skip(1), DbResult::PastEnd);
  append_names(t, {"A", "B", "C", "D"});

  EXPECT_EQ(t.dbf_top(), DbResult::Done);
  EXPECT_EQ(field_text(t, "NAME")[0], 'A');
  EXPECT_EQ(t.dbf_skip(-1), DbResult::OutOfRange);  // stays on the first record
  EXPECT_EQ(t.dbf_recno(), 1);
  EXPECT_EQ(t.dbf_skip(2), DbResult::Done);
  EXPECT_EQ(t.dbf_recno(), 3);
  EXPECT_EQ(t.dbf_skip(5), DbResult::PastEnd);  // past the end: blank, no record
  EXPECT_EQ(t.dbf_recno(), 0);
  EXPECT_EQ(field_text(t, "NAME"), std::string(10, ' '));
  EXPECT_EQ(t.dbf_skip(-1), DbResult::Done);  // back from past the end: the last record
  EXPECT_EQ(t.dbf_recno(), 4);
  EXPECT_EQ(t.dbf_skip(0), DbResult::Done);
  EXPECT_EQ(t.dbf_skip(-10), DbResult::OutOfRange);
  EXPECT_EQ(t.dbf_recno(), 1);
  EXPECT_EQ(t.dbf_bottom(), DbResult::Done);
  EXPECT_EQ(t.dbf_recno(), 4);
  // The target is worked out without overflow: record 4 plus 2147483647 does not fit in 32 bits,
  // yet it must count as past the end. INT32_MIN then starts from past the end and stops at the
  // first record.
  EXPECT_EQ(t.dbf_skip(INT32_MAX), DbResult::PastEnd);
  EXPECT_EQ(t.dbf_skip(INT32_MIN), DbResult::OutOfRange);

  // From "never positioned" (after a pack) one step forward lands on the
  // second record: the top first, then the step.
  ASSERT_EQ(t.dbf_pack(), DbResult::Done);
  // Record number 0 stands for two states. After running past the end, a step back finds the last
  // record; after a pack, a step starts from the top, so skipping 1 gives 1 + 1 = 2. Nothing was
  // marked, so all four records are still there.
  EXPECT_EQ(t.dbf_recno(), 0);
  EXPECT_EQ(t.dbf_skip(1), DbResult::Done);
  EXPECT_EQ(t.dbf_recno(), 2);
}

TEST(DataFile, DeleteRecallPackAndZap) {
  EngineFixture e;
  ASSERT_EQ(e.t->dbf_create("D:f", stock_fields(), false), DbResult::Done);
  ASSERT_EQ(e.t->dbf_open("D:f"), 0);
  DataFileTable& t = *e.t;
  append_names(t, {"A", "B", "C", "D", "E", "F"});
  EXPECT_EQ(t.dbf_delete(2), DbResult::Done);
  // dbf_deleted takes no record number and answers for the current record, so this relies on
  // dbf_delete having made record 2 current. The same holds for record 5 after the recall.
  EXPECT_EQ(t.dbf_deleted(), 1);
  EXPECT_EQ(t.dbf_delete(4), DbResult::Done);
  EXPECT_EQ(t.dbf_delete(5), DbResult::Done);
  EXPECT_EQ(t.dbf_recall(5), DbResult::Done);
  EXPECT_EQ(t.dbf_deleted(), 0);
  EXPECT_EQ(t.dbf_delete(9), DbResult::OutOfRange);
  EXPECT_EQ(t.dbf_recall(0), DbResult::OutOfRange);
  // A mark other than a blank counts as deleted when packing.
  ASSERT_EQ(t.dbf_read(6), DbResult::Done);
  // Byte 0 of the buffer is the deletion mark. Records 2, 4 and 6 now carry one, and the pack
  // keeps A, C and E.
  t.current_record_buffer()[0] = '?';
  ASSERT_EQ(t.dbf_write(6), DbResult::Done);

  ASSERT_EQ(t.dbf_pack(), DbResult::Done);
  EXPECT_EQ(t.dbf_recno(), 0);
  DbfImage im = DbfImage::read(e.bytes("F.DBF"));
  ASSERT_EQ(im.count, 3u);
  EXPECT_TRUE(im.eof_mark);
  std::string names;
  // Two characters are taken from each record, the mark and the first letter of NAME, so the
  // blanks in the expected string also show that no kept record is marked.
  for (const std::string& r : im.records) names += r.substr(0, 2);
  EXPECT_EQ(names, " A C E");

  // Zap of a middle range moves the rest down; zap of everything empties.
  append_names(t, {"G", "H"});
  // The range includes both ends: from A C E G H, records 2 and 3 go, leaving A G H.
  ASSERT_EQ(t.dbf_zap(2, 3), DbResult::Done);
  im = DbfImage::read(e.bytes("F.DBF"));
  names.clear();
  for (const std::string& r : im.records) names += r.substr(0, 2);
  EXPECT_EQ(names, " A G H");
  EXPECT_TRUE(im.eof_mark);
  ASSERT_EQ(t.dbf_zap(5, 4), DbResult::Done);  // nothing to remove
  EXPECT_EQ(t.dbf_reccount(), 3);
  // The range is cut to the records that exist, so 0 to 100 means 1 to 3 here.
  ASSERT_EQ(t.dbf_zap(0, 100), DbResult::Done);
  EXPECT_EQ(t.dbf_reccount(), 0);
  im = DbfImage::read(e.bytes("F.DBF"));
  EXPECT_EQ(im.count, 0u);
  EXPECT_TRUE(im.eof_mark);
}

TEST(DataFile, HeaderDateChangesAtCloseOnlyAfterLaterWrites) {
  EngineFixture e;
  ASSERT_EQ(e.t->dbf_create("D:f", stock_fields(), false), DbResult::Done);  // 2024-03-15
  // The clock moves on after the create, so a header date of March or April tells whether a close
  // wrote a new one.
  e.set_date(2024, 4, 2);
  ASSERT_EQ(e.t->dbf_open("D:f"), 0);
  ASSERT_EQ(e.t->dbf_top(), DbResult::PastEnd);
  ASSERT_EQ(e.t->dbf_close(), DbResult::Done);
  EXPECT_EQ(DbfImage::read(e.bytes("F.DBF")).month, 3);  // only read

  ASSERT_EQ(e.t->dbf_open("D:f"), 0);
  append_names(*e.t, {"A"});
  ASSERT_EQ(e.t->dbf_close(), DbResult::Done);
  DbfImage im = DbfImage::read(e.bytes("F.DBF"));
  EXPECT_EQ(im.month, 4);
  EXPECT_EQ(im.day, 2);

  // A file dated later than our writes keeps its date.
  std::vector<std::uint8_t> b = e.bytes("F.DBF");
  // Byte 1 is the year: 125 means 2025, later than the clock's 2024, so the close after the next
  // append must leave it alone.
  b[1] = 125;
  testing::write_file(e.path("F.DBF"), b);
  ASSERT_EQ(e.t->dbf_open("D:f"), 0);
  append_names(*e.t, {"B"});
  ASSERT_EQ(e.t->dbf_close(), DbResult::Done);
  EXPECT_EQ(DbfImage::read(e.bytes("F.DBF")).year, 125);
}

// The date the header keeps is the date of the last change even when the
// change comes just after midnight, whether it takes a new lock, follows a
// lock let go, or is made held alone.
TEST(DataFile, HeaderDateIsTheDayOfTheLastChangeAcrossMidnight) {
  enum class Then { AppendAnother, RewriteAfterUnlock, RewriteHeldAlone, RewriteUnderTheSameLock };
  for (Then then :
       {Then::AppendAnother, Then::RewriteAfterUnlock, Then::RewriteHeldAlone, Then::RewriteUnderTheSameLock}) {
    EngineFixture e;
    ASSERT_EQ(e.t->dbf_create("D:f", stock_fields(), false), DbResult::Done);
    host::LocalTime late;
    late.year = 2024, late.month = 3, late.day = 15, late.hour = 23, late.minute = 59, late.second = 59;
    // The clock counts microseconds, and 600000 of them put it at 23:59:59.6, so the one second
    // added below crosses midnight.
    e.clock->set_local_us(host::local_seconds(late) * 1000000 + 600000);
    // Exclusive use is set before the open, so that the file is opened under it.
    e.t->set_exclusive(then == Then::RewriteHeldAlone);
    ASSERT_EQ(e.t->dbf_open("D:f"), 0);
    append_names(*e.t, {"A"});
    e.clock->advance_ms(1000);  // 00:00:00.6 on the 16th
    if (then == Then::AppendAnother) {
      append_names(*e.t, {"B"});
    } else {
      // Only RewriteAfterUnlock lets record 1 go first. RewriteUnderTheSameLock goes straight to
      // the rewrite, with no unlock between the append on the 15th and the change on the 16th.
      if (then == Then::RewriteAfterUnlock) {
        ASSERT_EQ(e.t->dbf_unlock(1), DbResult::Done);
      }
      ASSERT_EQ(e.t->dbf_read(1), DbResult::Done);
      e.t->field_assign(e.t->field_find("NAME"), std::string_view("Z"));
      ASSERT_EQ(e.t->dbf_write(1), DbResult::Done);
    }
    ASSERT_EQ(e.t->dbf_close(), DbResult::Done);
    DbfImage im = DbfImage::read(e.bytes("F.DBF"));
    EXPECT_EQ(im.month, 3) << static_cast<int>(then);
    EXPECT_EQ(im.day, 16) << static_cast<int>(then);
  }
}

TEST(DataFile, TheSameFileUnderAnotherNameIsTheOpenOne) {
  EngineFixture e;
  ASSERT_EQ(e.t->dbf_create("D:stock", stock_fields(), false), DbResult::Done);
  ASSERT_EQ(e.t->dbf_create("D:other", stock_fields(), false), DbResult::Done);
  ASSERT_EQ(e.t->dbf_open("D:\\stock"), 0);
  ASSERT_EQ(e.t->dbf_open("D:other"), 1);
  // The link target is relative, so it resolves in the directory that holds the link, next to
  // STOCK.DBF.
  ASSERT_EQ(::symlink("STOCK.DBF", e.path("ALIAS.DBF").c_str()), 0);
  EXPECT_EQ(e.t->dbf_open("d:/Stock.dbf"), 0);
  EXPECT_EQ(e.t->dbf_open("D:alias"), 0);  // by device and inode
  EXPECT_EQ(e.t->current(), 1);            // the current file stays
  // The slot keeps the name of the first open, in upper case and with the extension added; the
  // later opens under other names do not change it.
  EXPECT_EQ(e.t->name(0), "D:\\STOCK.DBF");

  // Closing makes the newest remaining file current; freed slots come back,
  // the most recently freed first.
  e.t->dbf_select(0);
  ASSERT_EQ(e.t->dbf_close(), DbResult::Done);
  EXPECT_EQ(e.t->current(), 1);
  ASSERT_EQ(e.t->dbf_close(), DbResult::Done);
  EXPECT_EQ(e.t->current(), -1);
  EXPECT_EQ(e.t->dbf_close(), DbResult::Failed);
  EXPECT_EQ(e.take_log(), std::vector<std::string>{"706 Error: No open database"});
  // Slot 0 was freed first and slot 1 last, so the two files come back with their slots exchanged.
  EXPECT_EQ(e.t->dbf_open("D:stock"), 1);
  EXPECT_EQ(e.t->dbf_open("D:other"), 0);
  EXPECT_EQ(e.t->dbf_close_all(), DbResult::Done);
  EXPECT_FALSE(e.t->dbf_is_open(0));
}

TEST(DataFile, OperationsWithoutAFileReportNoOpenDatabase) {
  EngineFixture e;
  DataFileTable& t = *e.t;
  EXPECT_EQ(t.dbf_read(1), DbResult::Failed);
  EXPECT_EQ(t.dbf_write(0), DbResult::Failed);
  EXPECT_EQ(t.dbf_top(), DbResult::Failed);
  EXPECT_EQ(t.dbf_skip(1), DbResult::Failed);
  EXPECT_EQ(t.dbf_seek({}), SeekResult::Failed);
  EXPECT_EQ(t.dbf_deleted(), -1);
  EXPECT_EQ(t.dbf_pack(), DbResult::Failed);
  EXPECT_EQ(t.dbf_lock(1, false), DbResult::Failed);
  // Each of the eight calls above logs one message, dbf_deleted included, although it answers with
  // a plain -1.
  EXPECT_EQ(e.take_log().size(), 8u);
  EXPECT_EQ(t.dbf_recno(), 0);
  EXPECT_EQ(t.dbf_reccount(), -1);
  EXPECT_EQ(t.dbf_select(3), -1);
  EXPECT_EQ(t.dbf_close_all(), DbResult::Done);
}

// Names are looked up by the file open now: a file opened in the slot of
// one closed since, with other fields, finds its own (names once found
// are remembered by the engine).
TEST(DataFile, FieldNamesFollowTheFileOpenInTheSlot) {
  EngineFixture e;
  DataFileTable& t = *e.t;
  ASSERT_EQ(t.dbf_create("D:one", {{"a", 'C', 5, 0}, {"b", 'N', 4, 0}}, false), DbResult::Done);
  ASSERT_EQ(t.dbf_create("D:two", {{"b", 'C', 3, 0}, {"c", 'L', 1, 0}}, false), DbResult::Done);
  int one = t.dbf_open("D:one");
  ASSERT_GE(one, 0);
  EXPECT_EQ(t.field_type(t.field_find("b")), 'N');
  // Both spellings are looked up while D:one is open, so an answer remembered for either would
  // show as the wrong type once D:two has the slot.
  EXPECT_EQ(t.field_type(t.field_find("B")), 'N');
  ASSERT_EQ(t.dbf_close(), DbResult::Done);
  int two = t.dbf_open("D:two");
  ASSERT_EQ(two, one);  // the slot is used again
  EXPECT_EQ(t.field_type(t.field_find("b")), 'C');
  EXPECT_EQ(t.field_width(t.field_find("B")), 3);
  EXPECT_EQ(t.field_find("A"), -1);
  // D:two still holds its slot, so D:one gets another one and becomes current. B without a slot
  // now means the N field again, while the lookup that names slot two still finds the C field.
  ASSERT_GE(t.dbf_open("D:one"), 0);
  EXPECT_EQ(t.field_type(t.field_find("B")), 'N');
  EXPECT_EQ(t.field_type(t.field_find(two, "B")), 'C');
  EXPECT_EQ(t.dbf_close_all(), DbResult::Done);
}

}  // namespace
}  // namespace zolt::db
