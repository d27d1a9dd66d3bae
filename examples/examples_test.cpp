// The example applications as a user runs them: each is assembled from its
// source with ZoltAsm, run by ZoltRT in a fresh directory from its key
// script, and checked against its committed frames and the data files it
// leaves behind, read back record by record.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "testing/test_process.hpp"

namespace zolt {
namespace {

using testing::ProcessResult;
using testing::read_file;
using testing::run_process;
using testing::TempDir;

const std::string kBin = ZOLT_BIN_DIR;
const std::string kExamples = std::string(ZOLT_SOURCE_DIR) + "/examples";

// One record of a data file: the deletion mark and each field's text as stored.
struct Record {
  bool deleted = false;
  std::map<std::string, std::string> fields;
};

unsigned le(const std::string& b, std::size_t at, int bytes) {
  unsigned v = 0;
  for (int i = bytes - 1; i >= 0; --i) v = v << 8 | static_cast<unsigned char>(b.at(at + i));
  return v;
}

// Reads a data file by its header and field descriptors; fields keep their
// blanks, so a test sees the stored form exactly.
std::vector<Record> read_dbf(const std::string& path) {
  std::string b = read_file(path);
  std::vector<Record> records;
  if (b.size() < 32) return records;
  unsigned count = le(b, 4, 4), header = le(b, 8, 2);
  struct Field {
    std::string name;
    unsigned width;
  };
  std::vector<Field> fields;
  unsigned reclen = 1;
  for (std::size_t at = 32; at + 32 <= header && b.at(at) != '\x0d'; at += 32) {
    std::string name = b.substr(at, 11);
    name = name.substr(0, name.find('\0'));
    unsigned width = b.at(at + 11) == 'C' ? le(b, at + 16, 2) : le(b, at + 16, 1);
    fields.push_back({name, width});
    reclen += width;
  }
  for (unsigned n = 0; n < count; ++n) {
    std::size_t at = header + n * reclen;
    if (at + reclen > b.size()) break;
    Record r;
    r.deleted = b.at(at) != ' ';
    std::size_t off = at + 1;
    for (const Field& f : fields) {
      r.fields[f.name] = b.substr(off, f.width);
      off += f.width;
    }
    records.push_back(r);
  }
  return records;
}

// Assembles examples/<name>/<name>.zsrc into `dir` and runs it from the key
// script `keys` (a file of the example, or a script text when it starts with
// '='); returns the run with its frames in `frames`.
ProcessResult run_example(const TempDir& dir, const std::string& name, const std::string& keys, std::string& frames) {
  ProcessResult a = run_process({kBin + "/ZoltAsm", kExamples + "/" + name + "/" + name + ".zsrc", "-o", dir / name});
  EXPECT_EQ(a.status, 0) << a.err;
  std::string script = keys.starts_with("=") ? keys.substr(1) : "@" + kExamples + "/" + name + "/" + keys;
  std::filesystem::remove(dir / "frames.txt");
  ProcessResult r = run_process({kBin + "/ZoltRT", name},
                                {{"ZOLT_KEYS", script}, {"ZOLT_SCREEN", dir / "frames.txt"}, {"ZOLT_LOG", dir / "log.txt"},
                                 {"ZOLT_DATE", "MDY/:"}},
                                dir.path);
  frames = read_file(dir / "frames.txt");
  return r;
}

std::string trimmed(const std::string& s) { return s.substr(0, s.find_last_not_of(' ') + 1); }

// Plays the example's own key script: it ends normally, snaps the committed
// frames and raises exactly the messages of `log`.
void expect_script_plays(const TempDir& dir, const std::string& name, const std::string& log) {
  std::string frames;
  ProcessResult r = run_example(dir, name, "keys.txt", frames);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(frames, read_file(kExamples + "/" + name + "/expected-frames.txt"));
  EXPECT_EQ(read_file(dir / "log.txt"), log);
}

TEST(Examples, ContactsBookAddsFindsListsAndDeletes) {
  TempDir dir;
  expect_script_plays(dir, "contacts", "");

  // Ada and Grace stay, Alan was deleted and packed away.
  std::vector<Record> book = read_dbf(dir / "CONTACTS.DBF");
  ASSERT_EQ(book.size(), 2u);
  EXPECT_FALSE(book[0].deleted);
  EXPECT_EQ(book[0].fields["NAME"], "Ada Lovelace            ");
  EXPECT_EQ(book[0].fields["PHONE"], "555-0101        ");
  EXPECT_EQ(trimmed(book[0].fields["CITY"]), "London");
  EXPECT_EQ(trimmed(book[1].fields["NAME"]), "Grace Hopper");
  EXPECT_EQ(trimmed(book[1].fields["CITY"]), "New York");

  // A second run opens the existing files: a contact added now is listed in
  // name order by the index the first run made.
  std::string frames;
  ProcessResult r = run_example(dir, "contacts", "=1<Enter>Bea Brown<Enter>555-0104<Enter>Leeds<Enter>x3<Enter><Snap>x5<Enter>", frames);
  EXPECT_EQ(r.status, 0) << r.err;
  std::size_t ada = frames.find("│ Ada Lovelace"), bea = frames.find("│ Bea Brown"), grace = frames.find("│ Grace Hopper");
  ASSERT_NE(bea, std::string::npos) << frames;
  EXPECT_LT(ada, bea);
  EXPECT_LT(bea, grace);
  EXPECT_EQ(read_dbf(dir / "CONTACTS.DBF").size(), 3u);
}

TEST(Examples, StockBookSellsFromOneFileIntoTheOther) {
  TempDir dir;
  expect_script_plays(dir, "stock", "");

  std::vector<Record> stock = read_dbf(dir / "STOCK.DBF");
  ASSERT_EQ(stock.size(), 2u);  // the second AB1 was refused
  EXPECT_EQ(stock[0].fields["CODE"], "AB1   ");
  EXPECT_EQ(stock[0].fields["PRICE"], "    1.50");
  EXPECT_EQ(stock[0].fields["QTY"], "    70");  // 100 less the sale of 30
  EXPECT_EQ(stock[1].fields["CODE"], "RP2   ");
  EXPECT_EQ(stock[1].fields["QTY"], "    49");  // 40 + 10 received - 1 sold; the sale of 60 was refused

  std::vector<Record> sales = read_dbf(dir / "SALES.DBF");
  ASSERT_EQ(sales.size(), 2u);
  EXPECT_EQ(sales[0].fields["NUMBER"], "     1");
  EXPECT_EQ(sales[0].fields["CODE"], "AB1   ");
  EXPECT_EQ(sales[0].fields["QTY"], "    30");
  EXPECT_EQ(sales[0].fields["AMOUNT"], "     45.00");
  EXPECT_EQ(sales[1].fields["NUMBER"], "     2");
  EXPECT_EQ(sales[1].fields["AMOUNT"], "      1.75");
}

// Written from the reference alone: a logical and a date field, a toggle, a
// date field refused and typed again, and a printout to a file.
TEST(Examples, LibraryLendsReturnsAndPrintsItsLoans) {
  TempDir dir;
  expect_script_plays(dir, "library", "-1 Invalid date\n");  // 13/01/2027 in month-day-year order
  EXPECT_EQ(read_file(dir / "LOANS.TXT"), "Books on loan\r\n\r\nLeaves of Grass                due 01/13/2027\r\n");

  std::vector<Record> books = read_dbf(dir / "BOOKS.DBF");
  ASSERT_EQ(books.size(), 3u);
  EXPECT_EQ(trimmed(books[0].fields["TITLE"]), "The Hobbit");
  EXPECT_EQ(trimmed(books[0].fields["GENRE"]), "Novel");
  EXPECT_EQ(books[0].fields["OUT"], "N");
  EXPECT_EQ(trimmed(books[1].fields["GENRE"]), "Poetry");
  EXPECT_EQ(books[1].fields["OUT"], "Y");
  EXPECT_EQ(books[1].fields["DUE"], "20270113");
  EXPECT_EQ(trimmed(books[2].fields["GENRE"]), "History");
  EXPECT_EQ(books[2].fields["OUT"], "N");       // lent and taken back
  EXPECT_EQ(books[2].fields["DUE"], "        ");  // the date cleared
}

}  // namespace
}  // namespace zolt
