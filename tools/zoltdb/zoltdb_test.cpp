// ZoltDB run as a program on files in a temporary directory: round trips,
// refusals that leave files untouched, check against planted faults, the
// repairs, the SQLite export read back with sqlite3, a dump held against
// an independent reader, and the progress bar on a terminal only.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <chrono>
#include <functional>
#include <thread>

#include "host/environment.hpp"
#include "host/file_locks.hpp"
#include "testing/test_process.hpp"
#include "testing/tmux_driver.hpp"
#include "tools/zoltdb/commands.hpp"

namespace zolt::zoltdb {
namespace {

// The tests start the program the build left in ZOLT_BIN_DIR, not one found through the search
// path.
const std::string kZoltDB = std::string(ZOLT_BIN_DIR) + "/ZoltDB";

// Every type, with widths and decimals at their edges.
constexpr const char* kFields = "NAME C 12, WIDE C 300, QTY N 5 0, AMOUNT N 12 2, RATE F 9 4, BORN D, OK L, NOTE M";

// Six records whose numbers the tests rely on: 1 is Adams, 4 is marked deleted, 6 is blank.
// Several values fill their fields exactly, such as TWELVECHARSX in 12 characters, -9999 in 5 and
// 999999999.99 in 12. `widest` is the length of the long text in record 5, so a caller with a
// narrower WIDE field can still import the rows.
std::string rows_csv(std::size_t widest = 300) {
  std::string wide(widest, 'w');
  return "*,name,wide,qty,amount,rate,born,ok,note\n"
         ",Adams,short,1,12.50,0.1250,1992-12-25,true,memo1\n"
         ",\"Comma,Quote\"\"\",\"two\nlines\",-9999,-0.05,-1.5,2000-02-29,false,\n"
         ",ÄÖÜß░▒▓╬,,99999,999999999.99,9999.9999,,,\n"
         "*,Deleted,gone,0,0,0,1900-01-01,true,\n"
         ",TWELVECHARSX," +
         wide + ",,,,,,\n"
         ",,,,,,,,\n";
}

// One temporary directory and the program run inside it. Since that directory is the working
// directory of each run, tests can name files without a path, and the messages they compare
// contain the bare names.
struct Dir {
  testing::TempDir dir;
  testing::ProcessResult run(std::vector<std::string> args) {
    args.insert(args.begin(), kZoltDB);
    return testing::run_process(args, {}, dir.path);
  }
  void write(const std::string& name, const std::string& text) { testing::write_file(dir / name, text); }
  std::string read(const std::string& name) { return testing::read_file(dir / name); }
  // Makes FILE from the fixture rows; the test stops when that fails.
  void make(const std::string& name = "people") {
    // rows.csv stays in the directory, and later imports in some tests use it again.
    write("rows.csv", rows_csv());
    testing::ProcessResult r = run({"import", name, "rows.csv", "--create", kFields});
    // A failed ASSERT returns from this helper alone, not from the test. Callers therefore wrap
    // make() in ASSERT_NO_FATAL_FAILURE; without it a test would go on with no data file.
    ASSERT_EQ(r.status, 0) << r.err;
  }
  // Overwrites bytes in place: as many go out as come in, so the file keeps its length and the
  // offsets behind the patch stay valid, provided the patch lies wholly inside the file.
  void patch(const std::string& name, std::size_t at, const std::string& bytes) {
    std::string s = read(name);
    s.replace(at, bytes.size(), bytes);
    write(name, s);
  }
};

// A file's bytes without its last-update date (bytes 1-3).
std::string undated(std::string s) { return s.size() > 4 ? s.erase(1, 3) : s; }

// The dump is taken with --deleted, since its mark column is what carries the deletion of record 4
// into the copy. The CSV need not equal the fixture's (-1.5 comes back as -1.5000), but it must
// store the same bytes. The update dates are cut out because they depend on the day of writing,
// not on the records.
TEST(ZoltDB, DumpThenImportGivesTheSameRecordsByteForByte) {
  Dir d;
  ASSERT_NO_FATAL_FAILURE(d.make());
  testing::ProcessResult dump = d.run({"dump", "people", "--deleted"});
  ASSERT_EQ(dump.status, 0) << dump.err;
  d.write("dump.csv", dump.out);
  testing::ProcessResult back = d.run({"import", "copy", "dump.csv", "--create", kFields});
  ASSERT_EQ(back.status, 0) << back.err;
  EXPECT_EQ(undated(d.read("copy.DBF")), undated(d.read("people.DBF")));
  EXPECT_EQ(d.run({"dump", "copy", "--deleted"}).out, dump.out);
}

// Numbers come out with all the decimals of their field, so -1.5 in RATE, which has 4, is shown as
// -1.5000. The deleted record is missing here and appears below with --deleted, where a "*" member
// tells the two kinds apart.
TEST(ZoltDB, DumpShowsEveryTypeAndHidesDeletedRecordsUnlessAsked) {
  Dir d;
  ASSERT_NO_FATAL_FAILURE(d.make());
  testing::ProcessResult csv = d.run({"dump", "people"});
  ASSERT_EQ(csv.status, 0) << csv.err;
  std::string wide(300, 'w');
  EXPECT_EQ(csv.out,
            "NAME,WIDE,QTY,AMOUNT,RATE,BORN,OK,NOTE\n"
            "Adams,short,1,12.50,0.1250,1992-12-25,true,memo1\n"
            "\"Comma,Quote\"\"\",\"two\nlines\",-9999,-0.05,-1.5000,2000-02-29,false,\n"
            "ÄÖÜß░▒▓╬,,99999,999999999.99,9999.9999,,,\n"
            "TWELVECHARSX," + wide + ",,,,,,\n"
            ",,,,,,,\n");
  testing::ProcessResult json = d.run({"dump", "people", "--json", "--deleted"});
  ASSERT_EQ(json.status, 0) << json.err;
  EXPECT_NE(json.out.find("{\"*\":false,\"NAME\":\"Adams\",\"WIDE\":\"short\",\"QTY\":1,\"AMOUNT\":12.50,"
                          "\"RATE\":0.1250,\"BORN\":\"1992-12-25\",\"OK\":true,\"NOTE\":\"memo1\"}"),
            std::string::npos)
      << json.out;
  // A line feed inside a value must be escaped in JSON, where raw control characters are not
  // allowed in strings.
  EXPECT_NE(json.out.find("\"NAME\":\"Comma,Quote\\\"\",\"WIDE\":\"two\\u000alines\""), std::string::npos);
  EXPECT_NE(json.out.find("{\"*\":true,\"NAME\":\"Deleted\""), std::string::npos);
  // This is the blank record 6: blank numbers, dates and logicals become null, while the blank
  // memo field stays an empty string.
  EXPECT_NE(json.out.find("\"QTY\":null,\"AMOUNT\":null,\"RATE\":null,\"BORN\":null,\"OK\":null,\"NOTE\":\"\"}"),
            std::string::npos);
  // Code page 437 in the file itself.
  EXPECT_NE(d.read("people.DBF").find("\x8E\x99\x9A\xE1\xB0\xB1\xB2\xCE"), std::string::npos);
}

TEST(ZoltDB, DumpMatchesAnIndependentReader) {
  if (std::system("/usr/bin/python3 -c 'import dbf' >/dev/null 2>&1") != 0)
    GTEST_SKIP() << "python3-dbf is not installed (Debian package python3-dbf)";
  // Without the 300-character field and the memo, which that reader does
  // not take.
  Dir d;
  d.write("rows.csv", rows_csv(250));
  // RATE is declared N here instead of the F used elsewhere, and NOTE becomes plain text of the
  // same width.
  ASSERT_EQ(d.run({"import", "people", "rows.csv", "--create",
                   "NAME C 12, WIDE C 250, QTY N 5 0, AMOUNT N 12 2, RATE N 9 4, BORN D, OK L, NOTE C 10"})
                .status,
            0);
  testing::ProcessResult json = d.run({"dump", "people", "--json", "--deleted"});
  ASSERT_EQ(json.status, 0) << json.err;
  d.write("dump.json", json.out);
  // The script evens out differences of form before it compares: trailing blanks are stripped,
  // dates become ISO text, and None matches null or an empty string. The first real difference
  // ends it through sys.exit with a message, which gives a nonzero status.
  d.write("compare.py", R"(
import dbf, json, sys, warnings
warnings.simplefilter('ignore')
t = dbf.Table(sys.argv[1], codepage='cp437')
t.open(dbf.READ_ONLY)
ours = json.load(open(sys.argv[2], encoding='utf-8'))
assert len(ours) == len(t), (len(ours), len(t))
for n, (rec, mine) in enumerate(zip(t, ours), 1):
    assert mine['*'] == dbf.is_deleted(rec), n
    for name in t.field_names:
        theirs, v = rec[name], mine[name.upper()]
        if isinstance(theirs, str):
            theirs = theirs.rstrip(' ')
        elif hasattr(theirs, 'isoformat'):
            theirs = theirs.isoformat()
        if theirs != v and not (theirs is None and v in ('', None)):
            sys.exit('record %d field %s: dbf reads %r, ZoltDB %r' % (n, name, theirs, v))
print('same', len(ours))
)");
  testing::ProcessResult py = testing::run_process({"/usr/bin/python3", d.dir / "compare.py", d.dir / "people.DBF", d.dir / "dump.json"});
  EXPECT_EQ(py.status, 0) << py.err << py.out;
  // The count shows that all six records were compared, the deleted one included; an empty result
  // on both sides could not pass.
  EXPECT_EQ(py.out, "same 6\n");
}

TEST(ZoltDB, AFailedImportAppendsNothingAndNamesRowAndColumn) {
  Dir d;
  ASSERT_NO_FATAL_FAILURE(d.make());
  std::string before = d.read("people.DBF");
  d.write("bad.csv",
          "NAME,QTY,BORN,OK\n"
          "Fine,1,,\n"
          "\"Bad\nrow\",123456,2001-02-30,maybe\n"
          "Price€,1,,\n"
          "Short,1\n"
          "NAMETOOLONGXX,1,,\n");
  testing::ProcessResult r = d.run({"import", "people", "bad.csv"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err,
            "ZoltDB: bad.csv: row 3, column 2 (QTY): \"123456\" does not fit a number of width 5 with 0 decimals\n"
            "ZoltDB: bad.csv: row 3, column 3 (BORN): \"2001-02-30\" is not a date (YYYY-MM-DD)\n"
            "ZoltDB: bad.csv: row 3, column 4 (OK): \"maybe\" is not a logical (true or false)\n"
            "ZoltDB: bad.csv: row 4 (line 5), column 1 (NAME): \"€\" (U+20AC) has no code page 437 character\n"
            "ZoltDB: bad.csv: row 5 (line 6): 2 values for 4 columns\n"
            "ZoltDB: bad.csv: row 6 (line 7), column 1 (NAME): the text has 13 characters, the field holds 12\n"
            "ZoltDB: people: nothing imported\n");
  // The date bytes are compared as well here: a refused import must not even touch the header.
  EXPECT_EQ(d.read("people.DBF"), before);

  // The first four are faults of the header or of the CSV itself, which are named by line. A bad
  // deletion mark belongs to a record and is named by row and column like any other value.
  struct Case {
    std::string csv, err;
  } refusals[] = {
      {"", "bad.csv: line 1: no header row"},
      {"NAME,PRICE\nx,1\n", "bad.csv: line 1: column 2: no field is named \"PRICE\""},
      {"NAME,name\nx,y\n", "bad.csv: line 1: column 2: \"name\" is named twice"},
      {"NAME\n\"open\n", "bad.csv: line 2: a quoted field is not closed"},
      {"*,NAME\nX,a\n", "row 2, column 1 (*): the deletion mark is \"*\" or empty"},
  };
  for (const Case& c : refusals) {
    d.write("bad.csv", c.csv);
    testing::ProcessResult rr = d.run({"import", "people", "bad.csv"});
    EXPECT_EQ(rr.status, 1) << c.csv;
    EXPECT_NE(rr.err.find(c.err), std::string::npos) << rr.err;
    EXPECT_EQ(d.read("people.DBF"), before);
  }
  // A new file is not made at all.
  d.write("bad.csv", "NAME\nNAMETOOLONGXX\n");
  // The value is too long for the field, so the import fails after --create was understood, and
  // still no empty data file may be left behind.
  EXPECT_EQ(d.run({"import", "fresh", "bad.csv", "--create", "NAME C 5"}).status, 1);
  EXPECT_FALSE(std::filesystem::exists(d.dir / "fresh.DBF"));
  testing::ProcessResult created = d.run({"import", "fresh", "rows.csv", "--create", "NAME C 5, NAME N 3"});
  EXPECT_EQ(created.err, "ZoltDB: --create: field 2 (NAME): the name is given twice\n");
  // --create on a file that exists must be refused, not replace its records.
  testing::ProcessResult exists = d.run({"import", "people", "rows.csv", "--create", kFields});
  EXPECT_EQ(exists.status, 1);
  EXPECT_EQ(d.read("people.DBF"), before);
}

// The unique index is built on UPPER(NAME), so names that differ in case alone collide. The index
// on QTY is not unique and must accept the quantity 7 twice, once from baker and once from the
// refused import's first row, without a complaint.
TEST(ZoltDB, ImportKeepsIndexesInStepAndUniqueIndexesRefuseRepeatedKeys) {
  Dir d;
  ASSERT_NO_FATAL_FAILURE(d.make());
  ASSERT_EQ(d.run({"reindex", "people", "names", "--key", "UPPER(NAME)", "--unique"}).status, 0);
  ASSERT_EQ(d.run({"reindex", "people", "qty", "--key", "QTY"}).status, 0);
  d.write("more.csv", "name,qty\nbaker,7\naaron,8\n");
  testing::ProcessResult r = d.run({"import", "people", "more.csv", "--index", "names", "--index", "qty"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "people: 2 records imported\n");
  testing::ProcessResult check = d.run({"check", "people", "names", "qty"});
  EXPECT_EQ(check.status, 0) << check.out << check.err;
  EXPECT_EQ(check.out, "");
  testing::ProcessResult order = d.run({"dump", "people", "--index", "names"});
  // Index order, not file order: the key of blanks comes first, then AARON before ADAMS. The lower
  // case of aaron shows that the key is upper-cased and the field is not. Columns the CSV did not
  // name are stored blank.
  const std::string order_start = "NAME,WIDE,QTY,AMOUNT,RATE,BORN,OK,NOTE\n,,,,,,,\naaron,,8,,,,,\nAdams";
  EXPECT_EQ(order.out.substr(0, order_start.size()), order_start);

  std::string before = d.read("people.DBF");
  // Two kinds of repetition: Baker meets the baker imported above, while NEWER meets the newer one
  // row before it in the same CSV. The second is found although neither row is in the index yet.
  // Keys are quoted at their full 12 characters, so BAKER carries 7 blanks.
  d.write("dup.csv", "NAME,QTY\nnew,7\nBaker,9\nnewer,1\nNEWER,2\n");
  testing::ProcessResult dup = d.run({"import", "people", "dup.csv", "--index", "names", "--index", "qty"});
  EXPECT_EQ(dup.status, 1);
  EXPECT_EQ(dup.err,
            "ZoltDB: people: record 2 of the import: the key \"BAKER       \" is already in the unique index names\n"
            "ZoltDB: people: record 4 of the import: the key \"NEWER       \" is already in the unique index names\n"
            "ZoltDB: people: nothing imported\n");
  EXPECT_EQ(d.read("people.DBF"), before);
}

// run_import in this process, for the options only a caller can set.
struct Imported {
  int status;
  std::string out, err;
};
// Calls run_import directly and captures its output, because kept_bytes, threads and on_checked
// are set on the Options rather than on a command line. The status, output and error text then
// read like those of a separate run.
Imported import_in_process(const zoltdb::Options& o) {
  ::testing::internal::CaptureStdout();
  ::testing::internal::CaptureStderr();
  Imported r;
  {
    // The session ends with this block, before the captured output is fetched and before the
    // caller reads the files.
    zoltdb::Session s{host::Environment{}};
    r.status = zoltdb::run_import(s, o);
  }
  r.err = ::testing::internal::GetCapturedStderr();
  r.out = ::testing::internal::GetCapturedStdout();
  return r;
}

// With nothing kept from the checking pass, the import has to read and convert the CSV a second
// time. The CSV can change between the two passes: a row fewer, a value that no longer converts
// and a row more must each be noticed, and neither the data file nor its index may then have
// grown.
TEST(ZoltDB, ImportBeyondWhatItKeepsConvertsAgainAndRefusesACsvChangedMeanwhile) {
  Dir d;
  ASSERT_NO_FATAL_FAILURE(d.make());
  ASSERT_EQ(d.run({"reindex", "people", "qty", "--key", "QTY"}).status, 0);
  const std::string rows = "name,qty\nbaker,7\naaron,8\n";
  struct Case {
    std::string meanwhile;  // the CSV once checked ("" unchanged)
    bool imported;
  } cases[] = {
      {"", true},
      {"name,qty\nbaker,7\n", false},
      {"name,qty\nbaker,7\naaron,x\n", false},
      {"name,qty\nbaker,7\naaron,8\nadams,9\n", false},
  };
  for (const Case& c : cases) {
    d.write("more.csv", rows);
    // Taken anew in each round, because the first case really adds two records and the later ones
    // have to be compared with the file as it then stands.
    const std::string before = d.read("people.DBF"), index_before = d.read("qty.NDX");
    zoltdb::Options o;
    o.command = "import";
    o.files = {d.dir / "people", d.dir / "more.csv"};
    o.indexes = {d.dir / "qty"};
    // Zero means that no converted record is kept, so even these two rows take the path of a
    // second conversion.
    o.kept_bytes = 0;
    // Called between the checking of the CSV and the second reading, which is the moment a change
    // has to fall in for this test.
    o.on_checked = [&] {
      if (!c.meanwhile.empty()) d.write("more.csv", c.meanwhile);
    };
    auto [status, out, err] = import_in_process(o);
    if (c.imported) {
      EXPECT_EQ(status, 0) << err;
      EXPECT_EQ(out, o.files[0] + ": 2 records imported\n");
      testing::ProcessResult check = d.run({"check", "people", "qty"});
      EXPECT_EQ(check.status, 0) << check.out;
      EXPECT_NE(d.run({"dump", "people"}).out.find("\nbaker,,7,,,,,\naaron,,8,,,,,\n"), std::string::npos);
    } else {
      EXPECT_EQ(status, 1);
      EXPECT_NE(err.find("the file changed while it was imported; nothing was appended"), std::string::npos) << err;
      // The update date is left out of this comparison: unlike the records, it may differ after
      // the attempt. The index is compared whole.
      EXPECT_EQ(undated(d.read("people.DBF")), undated(before)) << c.meanwhile;
      EXPECT_EQ(d.read("qty.NDX"), index_before) << c.meanwhile;
    }
  }
}

// Rows that try the places a CSV is cut to share the checking among
// threads: CR LF endings, empty lines, quoted line breaks, and quoted
// fields whose inner lines hold no quote (they look like whole records).
std::string shared_rows(int n) {
  // The byte order mark comes first, so the stretch at the start of the text differs from the
  // later ones.
  std::string text = "\xEF\xBB\xBF*,name,wide,qty,amount,born\n";
  for (int i = 0; i < n; ++i) {
    const std::string k = std::to_string(i);
    // The test for 13 comes before the one for 5, so row 0, which meets both, gets the long form.
    // The longest of these in 400 rows has 18 characters, breaks included, and still fits the WIDE
    // field of 20. Other rows hold a plain text such as w1, which the faulty cases look for.
    std::string wide = i % 13 == 0 ? "\"x\nplain " + k + "\nplain\n\"" : i % 5 == 0 ? "\"two\nlines\"\"\"" : "w" + k;
    // Each 17th row is marked deleted and each 7th ends in CR LF. QTY, AMOUNT and the name follow
    // the row's number, so a record lost or out of order changes the data file.
    text += (i % 17 == 0 ? "*," : ",") + ("name" + k) + "," + wide + "," + k + "," + k + ".25,2000-01-0" +
            std::to_string(1 + i % 9) + (i % 7 == 0 ? "\r\n" : "\n");
    if (i % 11 == 0) text += "\n";
  }
  return text;
}

// The run with one thread sets the standard: status, messages, data file and index of the runs
// with more threads must equal it. This covers the order of the records and, for faulty input,
// that the same messages come in the same order, whichever thread met the fault.
TEST(ZoltDB, ImportSharedAmongThreadsGivesWhatOneThreadGives) {
  const std::string rows = shared_rows(400);
  // Makes one fault in otherwise good rows by replacing the first match. If the rows change so
  // that `from` no longer occurs, replace throws and the test fails, rather than running on good
  // rows.
  auto with = [&](std::string_view from, std::string_view to) {
    std::string t = rows;
    t.replace(t.find(from), from.size(), to);
    return t;
  };
  // A stretch cut inside such a field is found out by the one before.
  std::string looks_like_records = "name,wide,qty\n";
  // The inner line d,e,f has three values, as many as the header has columns, so it could be taken
  // for a record by a thread that starts there.
  for (int i = 0; i < 300; ++i) looks_like_records += "n" + std::to_string(i) + ",\"a\nb,c\nd,e,f\ng\",1\n";
  struct Case {
    const char* name;
    std::string csv;
    bool unique;               // into a file with a unique index on NAME
    // By default 64 MiB, far more than these rows need, so the converted records are kept. The
    // case with 4096 bytes goes beyond its limit and has to convert again.
    std::size_t kept = 64 << 20;
  } cases[] = {
      {"good", rows, false},
      {"good, past what is kept", rows, false, 4096},
      {"good, quoted lines that look like records", looks_like_records, false},
      {"good, unique keys", rows, true},
      {"a key repeated", with(",name300,", ",name3,"), true},
      {"a bad value", with(",299,299.25,", ",299,2x,"), false},
      {"a quote inside an unquoted field", with(",w201,", ",w\"201,"), false},
      {"too few values", with(",w202,202,202.25,", ",w202,202.25,"), false},
      {"a quote left open", rows + ",open,\"never closed\n", false},
      {"a field longer than is looked through for a cut", with(",w201,", ",\"" + std::string(200000, 'x') + "\","), false},
  };
  for (const Case& c : cases) {
    std::string first_err, first_dbf, first_ndx;
    int first_status = -1;
    // 1 must stay first, since the others are compared with what that round stores.
    for (int threads : {1, 2, 3, 7, 16}) {
      // A new directory for each run, so each import starts from the same file with its one record
      // and its fresh index.
      Dir d;
      d.write("first.csv", "name\nfirst\n");
      ASSERT_EQ(d.run({"import", "people", "first.csv", "--create", "NAME C 10, WIDE C 20, QTY N 5 0, AMOUNT N 9 2, BORN D"})
                    .status,
                0);
      if (c.unique) {
        ASSERT_EQ(d.run({"reindex", "people", "names", "--key", "NAME", "--unique"}).status, 0);
      }
      d.write("rows.csv", c.csv);
      zoltdb::Options o;
      o.command = "import";
      o.files = {d.dir / "people", d.dir / "rows.csv"};
      if (c.unique) o.indexes = {d.dir / "names"};
      o.kept_bytes = c.kept;
      o.threads = threads;
      auto [status, out, err] = import_in_process(o);
      // Messages contain the path, which differs from run to run, so it is replaced before they
      // are compared. The loop ends because the text put in does not contain the path itself.
      for (std::size_t at; (at = err.find(d.dir.path)) != std::string::npos;) err.replace(at, d.dir.path.size(), "DIR");
      const std::string dbf = undated(d.read("people.DBF")), ndx = c.unique ? d.read("names.NDX") : "";
      if (threads == 1) {
        first_status = status, first_err = err, first_dbf = dbf, first_ndx = ndx;
        // The expected status hangs on the case's name: one that begins with "good" must succeed
        // and any other must fail, so a new case has to be named accordingly.
        EXPECT_EQ(status, std::string(c.name).starts_with("good") ? 0 : 1) << c.name << "\n" << err;
        continue;
      }
      EXPECT_EQ(status, first_status) << c.name << ", " << threads << " threads";
      EXPECT_EQ(err, first_err) << c.name << ", " << threads << " threads";
      // Compared inside EXPECT_TRUE so that a failure prints the case and the thread count, not
      // two binary files.
      EXPECT_TRUE(dbf == first_dbf) << c.name << ", " << threads << " threads";
      EXPECT_TRUE(ndx == first_ndx) << c.name << ", " << threads << " threads";
    }
  }
}

// The numbers follow from the field list. The header is 32 bytes, 8 descriptors of 32 and a
// terminator: 289. The widths add up to 357, and the deletion mark makes 358. The key is 12
// characters of name and 8 of date: 20. The 6 records include the deleted one.
TEST(ZoltDB, InfoDescribesTheFileAndItsIndexes) {
  Dir d;
  ASSERT_NO_FATAL_FAILURE(d.make());
  ASSERT_EQ(d.run({"reindex", "people", "names", "--key", "UPPER(NAME)+DTOS(BORN)"}).status, 0);
  testing::ProcessResult r = d.run({"info", "people", "names"});
  ASSERT_EQ(r.status, 0) << r.err;
  for (const char* line : {"Version:        0x83\n", "Records:        6\n", "Header length:  289\n",
                           "Record length:  358\n", "Fields:         8\n", "  2  WIDE        C       300         0\n",
                           "  5  RATE        F         9         4\n", "  Key:          UPPER(NAME)+DTOS(BORN)\n",
                           "  Key type:     C (character), length 20\n", "  Unique:       no\n", "  Depth:        1\n"}) {
    EXPECT_NE(r.out.find(line), std::string::npos) << line << r.out;
  }
}

// Each fault planted in an intact file, and a line check must print for it.
TEST(ZoltDB, CheckFindsPlantedFaultsInTheDataFileAndPassesIntactOnes) {
  Dir d;
  ASSERT_NO_FATAL_FAILURE(d.make());
  testing::ProcessResult ok = d.run({"check", "people"});
  EXPECT_EQ(ok.status, 0) << ok.out << ok.err;
  EXPECT_EQ(ok.out, "");
  const std::string intact = d.read("people.DBF");
  // Offsets for the faults below. Record 2 begins at 289 + 358 = 647 with its deletion mark, and
  // the header's last byte, at 288, is the terminator. Bytes 4 and 10 are the low bytes of the
  // record count and the record length; field 1 has its name from 32 and its type at 43.
  const std::size_t header = 289, record = 358;
  struct Case {
    const char* what;
    std::function<void(std::string&)> plant;
    const char* line;
  } cases[] = {
      {"count", [](std::string& s) { s[4] = 7; }, "people: the header counts 7 records, the file holds 6\n"},
      {"eof", [](std::string& s) { s.pop_back(); }, "people: no end-of-file byte (0x1A) behind the last record\n"},
      {"tail", [](std::string& s) { s += "x"; },
       "people: 1 byte behind the end-of-file byte (the header counts 6 records, the length gives 6)\n"},
      {"mark", [&](std::string& s) { s[header + record] = 'X'; },
       "people: record 2: deletion mark 0x58 is neither blank nor \"*\"\n"},
      {"type", [](std::string& s) { s[32 + 11] = 'Q'; }, "people: field 1 (NAME): unknown type 0x51\n"},
      {"length", [](std::string& s) { ++s[10]; }, "people: record length 359 in the header, the fields make 358\n"},
      {"terminator", [&](std::string& s) { s[header - 1] = ' '; },
       "people: no terminator (0x0D) behind the field descriptors\n"},
      {"name", [](std::string& s) { s[32 + 1] = '-'; }, "people: field 1 (N-ME): the name is not"},
  };
  for (const Case& c : cases) {
    std::string s = intact;
    c.plant(s);
    d.write("people.DBF", s);
    testing::ProcessResult r = d.run({"check", "people"});
    EXPECT_EQ(r.status, 1) << c.what;
    // One fault may bring further lines with it, so the expected line is searched for and the
    // output is not compared whole.
    EXPECT_NE(r.out.find(c.line), std::string::npos) << c.what << ": " << r.out << r.err;
    EXPECT_EQ(d.read("people.DBF"), s) << c.what << ": check changed the file";
  }
}

// info and dump only look: a header count that disagrees with the file's
// length (the record a crash left behind the count, a count too high) is
// reported by check and left for the user, not cut or rewritten by a look.
TEST(ZoltDB, InfoAndDumpLeaveAFileWithAWrongCountAsItIs) {
  Dir d;
  ASSERT_NO_FATAL_FAILURE(d.make());
  const std::string intact = d.read("people.DBF");
  // The file holds 6 records: 5 leaves one behind the count, 9 promises three that are not there.
  for (char count : {char(5), char(9)}) {
    std::string s = intact;
    s[4] = count;
    for (const char* command : {"info", "dump"}) {
      // Written again for each command, so dump does not start from whatever info may have left.
      d.write("people.DBF", s);
      d.run({command, "people"});
      std::string after = d.read("people.DBF");
      EXPECT_EQ(after.size(), s.size()) << command << " with the count " << int(count);
      EXPECT_EQ(int(after[4]), int(count)) << command << " rewrote the count";
      EXPECT_TRUE(after == s) << command << " with the count " << int(count) << " changed the file";
    }
  }
}

// The same for the looks with an index: a wrong count, a missing
// end-of-file byte, an index left half changed by a program that stopped
// (an application's open would rebuild it). A look shows what the header
// counts and leaves both files byte for byte; check reports the faults.
TEST(ZoltDB, LooksWithAnIndexLeaveDamagedFilesByteForByte) {
  Dir d;
  ASSERT_NO_FATAL_FAILURE(d.make());
  ASSERT_EQ(d.run({"reindex", "people", "names", "--key", "UPPER(NAME)"}).status, 0);
  const std::string data = d.read("people.DBF"), index = d.read("names.NDX");
  std::string pending = index;
  // Byte 8 of the index is its mark for a change under way; set, it says that a writer stopped
  // before it was done.
  pending[8] = 1;
  struct Case {
    const char* what;
    std::string data, index;
    bool last_shown;  // the sixth record, blank, is dumped in file order
  } cases[] = {
      {"count 5", std::string(data).replace(4, 1, "\x05"), index, false},
      {"count 9", std::string(data).replace(4, 1, "\x09"), index, true},
      {"no end-of-file byte", data.substr(0, data.size() - 1), index, true},
      {"index half changed", data, pending, true},
  };
  // All of these may only read, export included: it writes to people.db but must leave its source
  // alone. Plain dump is the one command with two words, which the check of the output below uses
  // to pick it out.
  const std::vector<std::vector<std::string>> commands = {
      {"info", "people", "names"}, {"dump", "people"}, {"dump", "people", "--index", "names"}, {"check", "people", "names"},
      {"export", "people", "--sqlite", "people.db"}};
  for (const Case& c : cases) {
    for (const auto& args : commands) {
      d.write("people.DBF", c.data);
      d.write("names.NDX", c.index);
      // Export refuses a table that exists already, so the database of the round before has to go.
      std::remove((d.dir / "people.db").c_str());
      testing::ProcessResult r = d.run(args);
      EXPECT_TRUE(d.read("people.DBF") == c.data) << c.what << ": " << args[0] << " changed the data file";
      EXPECT_TRUE(d.read("names.NDX") == c.index) << c.what << ": " << args[0] << " changed the index";
      if (args[0] == "check") {
        EXPECT_EQ(r.status, 1) << c.what;
      }
      if (args.size() == 2) {
        EXPECT_EQ(r.status, 0) << c.what << r.err;
        EXPECT_NE(r.out.find("TWELVECHARSX"), std::string::npos) << c.what;
        // Seven commas are the blank record 6. Record 5 ends in six commas behind its long text,
        // so it cannot pass for it: with the count 5 the output must not end this way, with the
        // other cases it must.
        const std::string last = ",,,,,,,\n";
        EXPECT_EQ(r.out.size() >= last.size() && r.out.compare(r.out.size() - last.size(), last.size(), last) == 0,
                  c.last_shown)
            << c.what << ": " << r.out;
      }
    }
  }
  // What the looks say of the stale index.
  testing::ProcessResult info = d.run({"info", "people", "names"});
  // This rests on the loop above: its last case is the half-changed index, and as no command
  // altered the files they still lie there in that state.
  EXPECT_EQ(info.status, 1);
  EXPECT_EQ(info.err, "ZoltDB: names: left half changed by a program that stopped (a rebuild repairs it: ZoltDB reindex)\n");
}

// Check walks the index and compares each key with the one its record gives, then names the
// records no key led to. Reindex has to bring an index that fell behind back into step.
TEST(ZoltDB, CheckHoldsEachIndexAgainstTheRecordsAndReindexRepairsIt) {
  Dir d;
  ASSERT_NO_FATAL_FAILURE(d.make());
  ASSERT_EQ(d.run({"reindex", "people", "names", "--key", "UPPER(NAME)"}).status, 0);
  EXPECT_EQ(d.run({"check", "people", "names"}).status, 0);
  const std::string intact = d.read("names.NDX");
  // Leaf block 1: entries of 8 + 12 bytes from offset 4; the first is the
  // empty name of record 6, the second ADAMS of record 1.
  const std::size_t second = 512 + 4 + 20;
  // In an entry the record number stands at offset 4 and the key at offset 8. Changing the number
  // of ADAMS from 1 to 6 therefore gives two messages, since record 6 is then listed twice and
  // record 1 not at all. BDAMS still sorts before COMMA, so that case shows a wrong key without a
  // wrong order.
  struct Case {
    const char* what;
    std::function<void(std::string&)> plant;
    std::vector<std::string> lines;
  } cases[] = {
      {"key", [&](std::string& s) { s[second + 8] = 'B'; },
       {"names: record 1: the index holds the key \"BDAMS       \", the record gives \"ADAMS       \"\n"}},
      {"record", [&](std::string& s) { s[second + 4] = 99; },
       {"names: a key for record 99, which the file does not have\n", "names: record 1 is missing from the index\n"}},
      {"twice", [&](std::string& s) { s[second + 4] = 6; },
       {"names: record 6 is in the index twice\n", "names: record 1 is missing from the index\n"}},
      {"key out of place", [&](std::string& s) { s[second + 8] = 'Z'; },
       {"names: record 1: the index holds the key \"ZDAMS       \", the record gives \"ADAMS       \"\n"}},
      {"order", [&](std::string& s) { std::swap_ranges(s.begin() + second, s.begin() + second + 20, s.begin() + second + 20); },
       {"names: block 1: keys out of order\n"}},
      {"pending", [&](std::string& s) { s[8] = 1; },  // the mark of a writer that died
       {"names: left half changed by a program that stopped (a rebuild repairs it: ZoltDB reindex)\n"}},
  };
  for (const Case& c : cases) {
    std::string s = intact;
    c.plant(s);
    d.write("names.NDX", s);
    testing::ProcessResult r = d.run({"check", "people", "names"});
    EXPECT_EQ(r.status, 1) << c.what;
    std::string all;
    for (const std::string& line : c.lines) all += line;
    // Compared whole, so a fault must not set off messages beyond those listed for it.
    EXPECT_EQ(r.out, all) << c.what;
    EXPECT_EQ(d.read("names.NDX"), s) << c.what << ": check changed the index";
  }
  // A stale index: records appended without it.
  d.write("names.NDX", intact);
  // Imported without --index, so names.NDX knows nothing of the new record 7.
  d.write("more.csv", "NAME\nZed\n");
  ASSERT_EQ(d.run({"import", "people", "more.csv"}).status, 0);
  testing::ProcessResult stale = d.run({"check", "people", "names"});
  EXPECT_EQ(stale.status, 1);
  EXPECT_EQ(stale.out, "names: record 7 is missing from the index\n");
  // No --key is given: the rebuild takes the key expression from the index file that is already
  // there.
  testing::ProcessResult re = d.run({"reindex", "people", "names"});
  EXPECT_EQ(re.status, 0) << re.err;
  EXPECT_EQ(re.err, "");
  testing::ProcessResult after = d.run({"check", "people", "names"});
  EXPECT_EQ(after.status, 0) << after.out << after.err;
  // A data file whose count is wrong is reported, and its indexes are still
  // held against the records the header counts.
  d.patch("people.DBF", 4, std::string(1, '\x06'));
  testing::ProcessResult bad = d.run({"check", "people", "names"});
  EXPECT_EQ(bad.status, 1);
  // The file holds 7 records and now counts 6. The byte where the end mark should be is the blank
  // deletion mark of record 7, 0x20. Of the 359 bytes behind record 6, that one is looked at as
  // the mark, which leaves 358.
  EXPECT_EQ(bad.out,
            "people: the byte behind the last record is 0x20, not the end-of-file byte 0x1A\n"
            "people: 358 bytes behind the end-of-file byte (the header counts 6 records, the length gives 7)\n"
            "names: a key for record 7, which the file does not have\n");
}

// Removing record 4 moves the two behind it up to 4 and 5, so index entries for the old numbers
// would point to the wrong records. The check at the end shows that the index was rebuilt to
// match.
TEST(ZoltDB, PackRemovesDeletedRecordsAndRebuildsTheIndexes) {
  Dir d;
  ASSERT_NO_FATAL_FAILURE(d.make());
  ASSERT_EQ(d.run({"reindex", "people", "names", "--key", "UPPER(NAME)"}).status, 0);
  testing::ProcessResult r = d.run({"pack", "people", "names"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "people: 5 records kept, 1 removed\n");
  EXPECT_EQ(d.run({"dump", "people", "--deleted"}).out.find("Deleted"), std::string::npos);
  EXPECT_EQ(d.run({"check", "people", "names"}).status, 0);
}

TEST(ZoltDB, ExportMakesAnSqliteTableQueriedBySqlite3) {
  if (std::system("command -v sqlite3 >/dev/null 2>&1") != 0) GTEST_SKIP() << "sqlite3 is not installed";
  Dir d;
  ASSERT_NO_FATAL_FAILURE(d.make());
  ASSERT_EQ(d.run({"reindex", "people", "names", "--key", "UPPER(NAME)"}).status, 0);
  ASSERT_EQ(d.run({"reindex", "people", "qty", "--key", "QTY"}).status, 0);
  testing::ProcessResult r = d.run({"export", "people", "--sqlite", "out.db", "--index", "names", "--index", "qty"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "people: 5 records exported to table people of out.db\n");
  // Returns standard output alone: a query that fails shows as a text that does not match.
  auto sql = [&](const std::string& q) { return testing::run_process({"/usr/bin/env", "sqlite3", d.dir / "out.db", q}).out; };
  // A number without decimals becomes an integer and one with decimals a real; a logical is kept
  // as 0 or 1 and a date as text.
  EXPECT_EQ(sql("SELECT typeof(NAME), typeof(QTY), typeof(AMOUNT), typeof(RATE), typeof(BORN), typeof(OK), "
                "typeof(NOTE) FROM people WHERE rowid = 1"),
            "text|integer|real|real|text|integer|text\n");
  EXPECT_EQ(sql("SELECT NAME, QTY, AMOUNT, BORN, OK FROM people WHERE QTY IS NOT NULL ORDER BY QTY"),
            "Comma,Quote\"|-9999|-0.05|2000-02-29|0\nAdams|1|12.5|1992-12-25|1\nÄÖÜß░▒▓╬|99999|999999999.99||\n");
  // count of a column leaves out NULL, so this shows that blank fields were exported as NULL, not
  // as zero or empty text: of 5 records 3 have a quantity and 2 a date.
  EXPECT_EQ(sql("SELECT count(*), count(QTY), count(BORN), count(OK) FROM people"), "5|3|2|2\n");
  // An index on an expression gets a column of its own that holds the key, padded to the key's 12
  // characters. The offset passes over the blank key of the empty record.
  EXPECT_EQ(sql("SELECT \"key_names\" FROM people ORDER BY \"key_names\" LIMIT 2 OFFSET 1"), "ADAMS       \nCOMMA,QUOTE\"\n");
  EXPECT_EQ(sql("SELECT name, tbl_name FROM sqlite_master WHERE type = 'index' ORDER BY name"),
            "people_names|people\npeople_qty|people\n");
  // An index on a plain field goes on the table's own column, so ordinary queries on QTY can use
  // it.
  EXPECT_NE(sql("EXPLAIN QUERY PLAN SELECT * FROM people WHERE QTY = 1").find("USING INDEX people_qty"),
            std::string::npos);
  // A table that exists already is refused and the database is left as it was.
  std::string before = d.read("out.db");
  testing::ProcessResult again = d.run({"export", "people", "--sqlite", "out.db"});
  EXPECT_EQ(again.status, 1);
  EXPECT_NE(again.err.find("cannot make the table people"), std::string::npos) << again.err;
  EXPECT_EQ(d.read("out.db"), before);
  testing::ProcessResult other = d.run({"export", "people", "--sqlite", "out.db", "--table", "copy"});
  EXPECT_EQ(other.status, 0) << other.err;
  EXPECT_EQ(sql("SELECT count(*) FROM copy"), "5\n");
}

TEST(ZoltDB, CommandLineHelpVersionAndMistakes) {
  Dir d;
  testing::ProcessResult help = d.run({"--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_EQ(help.out.rfind("Usage: ZoltDB COMMAND", 0), 0u);
  for (const char* c : {"info", "dump", "import", "check", "reindex", "pack", "export"})
    EXPECT_NE(help.out.find(std::string("  ") + c + " "), std::string::npos) << c;
  testing::ProcessResult version = d.run({"--version"});
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out, "ZoltDB 1.0\n");
  struct Case {
    std::vector<std::string> args;
    const char* err;
  } cases[] = {
      {{}, "ZoltDB: no command given\n"},
      {{"frob", "x"}, "ZoltDB: unknown command 'frob'\n"},
      {{"dump"}, "ZoltDB: 'dump' needs more arguments\n"},
      {{"dump", "x", "--csv", "--json"}, "ZoltDB: give --csv or --json, not both\n"},
      {{"dump", "x", "--sqlite", "y"}, "ZoltDB: 'dump' takes no option '--sqlite'\n"},
      {{"export", "x"}, "ZoltDB: export needs --sqlite OUT.db\n"},
      {{"import", "x", "y", "--create"}, "ZoltDB: option '--create' needs a value\n"},
  };
  for (const Case& c : cases) {
    testing::ProcessResult r = d.run(c.args);
    EXPECT_EQ(r.status, 2);
    // Only the first line is compared, as more text may follow it. A message without a line break
    // would give an empty text here and fail the comparison.
    EXPECT_EQ(r.err.substr(0, r.err.find('\n') + 1), c.err);
  }
  // The engine's messages, each line naming its file once.
  ASSERT_NO_FATAL_FAILURE(d.make());
  d.write("junk.DBF", "not a database");
  d.write("junk.NDX", "x");
  d.write("one.csv", "NAME\nOne\n");
  // Here the command line is sound and the files are at fault, so the status is 1, not 2. Check
  // reports an unusable index as a finding on standard output and the engine's reason on standard
  // error. The import stands last because it alone changes people.DBF.
  struct Message {
    std::vector<std::string> args;
    const char* out;
    const char* err;
    int status;
  } messages[] = {
      {{"dump", "nosuch"}, "", "ZoltDB: nosuch: Error opening file\n", 1},
      {{"dump", "people", "--index", "nosuch"}, "", "ZoltDB: nosuch: Error opening file\n", 1},
      {{"info", "junk"}, "", "ZoltDB: junk: Error: File is not a database\n", 1},
      {{"check", "people", "junk"}, "junk: cannot be used as an index of this file\n",
       "ZoltDB: junk: Error reading from file\n", 1},
      {{"import", "people", "one.csv"}, "people: 1 record imported\n", "", 0},
  };
  for (const Message& m : messages) {
    testing::ProcessResult r = d.run(m.args);
    EXPECT_EQ(r.out, m.out) << m.args[0];
    EXPECT_EQ(r.err, m.err) << m.args[0];
    EXPECT_EQ(r.status, m.status) << m.args[0];
  }
}

// Another program's locks, taken as the engine takes them (a record n at
// 1,000,000,000 + n, the header byte at 1,000,000,000): ZoltDB waits for
// them, says so where it can, and goes on once they are released.
TEST(ZoltDB, WaitsForTheLocksOfAnotherProgram) {
  Dir d;
  ASSERT_NO_FATAL_FAILURE(d.make());
  d.write("more.csv", "NAME\nLater\n");
  const std::string before = d.read("people.DBF");
  // The dump meets a lock on record 2, the import one on the header byte. A null `err` leaves
  // standard error unexamined.
  struct Case {
    std::uint64_t lock;
    std::vector<std::string> args;
    const char* err;
  } cases[] = {
      {1000000000 + 2, {"dump", "people"}, "ZoltDB: people: waiting for another program to release its lock\n"},
      {1000000000, {"import", "people", "more.csv"}, nullptr},  // the engine's open waits without a word
  };
  for (const Case& c : cases) {
    int error = 0;
    std::unique_ptr<host::SharedFile> other = host::open_shared_file(d.dir / "people.DBF", error);
    ASSERT_TRUE(other);
    ASSERT_EQ(other->lock(c.lock, 1), host::LockStatus::Granted);
    testing::ProcessResult r;
    std::thread run([&] { r = d.run(c.args); });
    // Long enough for the program to start and run into the lock. The data file must be unchanged
    // at this point, so an import that wrote without waiting would be caught.
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    EXPECT_EQ(d.read("people.DBF"), before) << c.args[0];
    // Closing releases the lock, which lets the program go on; it has to come before join, or both
    // would wait for each other. The result is read after join, since the thread writes it.
    other->close();
    run.join();
    EXPECT_EQ(r.status, 0) << c.args[0] << r.err;
    if (c.err != nullptr) {
      EXPECT_EQ(r.err, c.err);
    }
    EXPECT_NE(r.out.find(c.args[0] == "dump" ? "Adams" : "1 record imported"), std::string::npos) << r.out;
  }
}

// A lock another program keeps (an application holds the record it shows,
// and the index it walks, for as long as a form is open): the looks give up
// after --wait seconds, name what is held, print no records and fail.
TEST(ZoltDB, LooksGiveUpOnALockKeptForLongAndNameIt) {
  Dir d;
  ASSERT_NO_FATAL_FAILURE(d.make());
  ASSERT_EQ(d.run({"reindex", "people", "names", "--key", "UPPER(NAME)"}).status, 0);
  auto refused = [](const std::string& what, const char* seconds) {
    return "ZoltDB: " + what + " is in use by another program (still locked after " + seconds +
           "); nothing more is read: try again later, or wait longer with --wait SECONDS\n";
  };
  const std::string record1 = refused("people: record 1", "0 seconds");
  const std::string index = refused("names: the index", "0 seconds");
  const std::string waiting = "ZoltDB: people: waiting for another program to release its lock\n";
  // Record 1 is locked at 1,000,000,001 and the index at 1,000,000,000 of its own file. The notice
  // that the program is waiting comes from the dump in file order; the cases that open the index
  // give the final message alone.
  struct Case {
    const char* file;
    std::uint64_t lock;
    std::vector<std::string> args;
    std::string err;
  } cases[] = {
      {"people.DBF", 1000000000 + 1, {"dump", "people", "--wait", "0"}, waiting + record1},
      {"people.DBF", 1000000000 + 1, {"dump", "people", "--json", "--deleted", "--index", "names", "--wait", "0"},
       record1},
      {"names.NDX", 1000000000, {"dump", "people", "--index", "names", "--wait", "0"}, index},
      {"names.NDX", 1000000000, {"info", "people", "names", "--wait", "0"}, index},
  };
  for (const Case& c : cases) {
    int error = 0;
    std::unique_ptr<host::SharedFile> other = host::open_shared_file(d.dir / c.file, error);
    ASSERT_TRUE(other);
    ASSERT_EQ(other->lock(c.lock, 1), host::LockStatus::Granted);
    // Run on this thread while the lock is held, so it returns only because the program gives up
    // by itself.
    testing::ProcessResult r = d.run(c.args);
    other->close();
    EXPECT_EQ(r.status, 1) << c.args[0];
    EXPECT_EQ(r.err, c.err) << c.args[0];
    if (c.args[0] == "dump") {
      // Not even the header row or an opening bracket may be printed, so a script cannot take the
      // output for an empty file.
      EXPECT_EQ(r.out, "") << c.args[0];
    }
  }
  testing::ProcessResult usage = d.run({"dump", "people", "--wait", "soon"});
  EXPECT_EQ(usage.status, 2);

  // An application that reads record 1 and stays on it.
  d.write("hold.zsrc",
          "number h, r\nrule Main Program\n  h := DBusedbf('PEOPLE')\n  r := DBtop()\n  r := PAUSE(4000)\nend\n");
  ASSERT_EQ(testing::run_process({std::string(ZOLT_BIN_DIR) + "/ZoltAsm", "hold.zsrc", "-o", "hold"}, {}, d.dir.path).status, 0);
  testing::ProcessResult app;
  std::thread run([&] { app = testing::run_process({std::string(ZOLT_BIN_DIR) + "/ZoltRT", "hold"}, {{"ZOLT_KEYS", "x"}}, d.dir.path); });
  int error = 0;
  std::unique_ptr<host::SharedFile> probe = host::open_shared_file(d.dir / "people.DBF", error);
  ASSERT_TRUE(probe);
  // Waits until the application has taken its lock on record 1, looking every 10 ms for up to 3
  // seconds. Without this the dump could run first and find nothing locked.
  for (int i = 0; i < 300 && probe->test(1000000000 + 1, 1) != host::LockStatus::Busy; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  testing::ProcessResult r = d.run({"dump", "people", "--wait", "1"});
  probe->close();
  run.join();
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, waiting + refused("people: record 1", "1 second"));
}

TEST(ZoltDB, ProgressBarOnATerminalAndNothingOnAPipe) {
  Dir d;
  std::string csv = "NAME,QTY\n";
  for (int i = 0; i < 20000; ++i) csv += "name" + std::to_string(i) + "," + std::to_string(i % 1000) + "\n";
  d.write("big.csv", csv);
  // Standard error is a pipe here, so even an import of 20,000 records must leave it empty.
  testing::ProcessResult piped = d.run({"import", "big", "big.csv", "--create", "NAME C 10, QTY N 5"});
  ASSERT_EQ(piped.status, 0) << piped.err;
  EXPECT_EQ(piped.err, "");
  testing::ProcessResult re = d.run({"reindex", "big", "byqty", "--key", "QTY"});
  EXPECT_EQ(re.err, "");
  if (!testing::tmux::TmuxDriver::available()) GTEST_SKIP() << "tmux is not installed";
  testing::tmux::TmuxDriver tmux(100, 10);
  using testing::tmux::shell_quote;
  // Standard output is thrown away, so what the screen shows of the run comes from standard error,
  // where the bar is drawn. The index exists from the run above, so no --key is needed.
  ASSERT_TRUE(tmux.start("cd " + shell_quote(d.dir.path) + " && " + shell_quote(kZoltDB) + " reindex big byqty >/dev/null"));
  EXPECT_EQ(tmux.wait_for_exit(20000), 0);
  std::string screen = tmux.capture();
  EXPECT_NE(screen.find("reindex byqty [##############################] 100%"), std::string::npos) << screen;
}

// The percentages a bar drew on standard error, in order.
std::vector<int> percentages(const std::string& err) {
  std::vector<int> shown;
  // Takes the three characters before each percent sign, which the bar pads with blanks; atoi
  // skips these, so " 50%" gives 50.
  for (std::size_t at = err.find("%"); at != std::string::npos; at = err.find("%", at + 1))
    shown.push_back(std::atoi(err.substr(at - 3, 3).c_str()));
  return shown;
}

TEST(ZoltDB, PackBarFollowsTheRecordPassAndEachRebuild) {
  Dir d;
  std::string csv = "*,NAME\n";
  // The even rows are marked deleted, so pack keeps 10,000 of the 20,000 and rebuilds the index
  // over half of them.
  for (int i = 0; i < 20000; ++i) csv += std::string(i % 2 == 0 ? "*" : "") + ",name" + std::to_string(i) + "\n";
  d.write("big.csv", csv);
  host::Environment env;
  // Run in this process with an environment that claims a terminal, so the bar is drawn although
  // standard error is being captured.
  env.stderr_is_terminal = true;
  struct Case {
    std::vector<std::string> args;
    int reached;  // a percentage only the pass over the records (or it and the rebuild) reaches
  } cases[] = {
      {{"pack", d.dir / "big", d.dir / "byname"}, 51},  // records: 0-50%, rebuild of the half kept: 50-75%
      {{"pack", d.dir / "big"}, 50},                    // the record pass alone
  };
  for (const Case& c : cases) {
    // Each case needs the full file again, as pack has shrunk it, and import --create refuses a
    // file that exists.
    std::remove((d.dir / "big.DBF").c_str());
    std::remove((d.dir / "byname.NDX").c_str());
    ASSERT_EQ(d.run({"import", "big", "big.csv", "--create", "NAME C 10"}).status, 0);
    ASSERT_EQ(d.run({"reindex", "big", "byname", "--key", "NAME"}).status, 0);
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    int status = zoltdb::run_zoltdb(c.args, env);
    std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), c.args[1] + ": 10000 records kept, 10000 removed\n");
    ASSERT_EQ(status, 0) << err;
    std::vector<int> shown = percentages(err);
    // One bar spans the record pass and the rebuilds, so it must not fall back when the next stage
    // begins.
    EXPECT_TRUE(std::is_sorted(shown.begin(), shown.end())) << err;
    // The rebuild reads its records in large pieces, so its share may move in
    // steps: some figure from `reached` up, short of the end, must be shown.
    EXPECT_NE(std::find_if(shown.begin(), shown.end(), [&](int p) { return p >= c.reached && p < 100; }),
              shown.end())
        << err;
    EXPECT_EQ(shown.back(), 100) << err;
  }
}

}  // namespace
}  // namespace zolt::zoltdb
