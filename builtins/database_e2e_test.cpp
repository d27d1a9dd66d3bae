// The DB functions as an application uses them: applications in the source
// form, run by ZoltRT headless in a scratch directory; results read from the
// final frame (DISPLAY), the message log and the .DBF bytes left on disk.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "testing/test_process.hpp"
#include "tools/zsrc/assembler.hpp"

namespace zolt::builtins {
namespace {

using testing::ProcessResult;
using testing::read_file;
using testing::run_process;
using testing::TempDir;

// Declarations and a rule that creates STOCK.DBF with NAME C10, PRICE N8.2,
// BORN D and OK L, opens it into h and appends `rows` records.
constexpr std::string_view kStock = R"(
number h
number g
number x
text t
text names[5]
text types[5]
number widths[5]
number decs[5]

rule Make Stock
  names[0] := 'name'
  types[0] := 'c'
  widths[0] := 10
  names[1] := 'PRICE'
  types[1] := 'N'
  widths[1] := 8
  decs[1] := 2
  names[2] := 'BORN'
  types[2] := 'D'
  names[3] := 'OK'
  types[3] := 'L'
  DBmkdbf('stock', 4, names[], types[], widths[], decs[])
  h := DBusedbf('stock')
end

rule Show
  DISPLAY(t + '\n')
end
)";

// Fixture around one headless run at a time: run() leaves the child's status and error output in
// result and its files in dir, so log() and the checks on disk make sense only after it. A test
// that calls run() more than once works in the same directory each time.
struct Database : ::testing::Test {
  // Assembles kStock plus `rules` (which must define Main Program) and runs
  // it; returns the final frame.
  std::string run(std::string_view rules, std::map<std::string, std::string> env = {}) {
    // kStock goes in front, so a test's rules can use its variables and call Make Stock and Show.
    std::string source = std::string(kStock) + std::string(rules);
    zsrc::AssembleOutcome out = zsrc::assemble(source);
    EXPECT_TRUE(out.files.has_value()) << (out.errors.empty() ? "" : zsrc::format_error("app", out.errors[0]));
    // The fatal ASSERT macros need a function that returns void. The failure is therefore recorded
    // by the EXPECT above, and the run is given up here with an empty frame.
    if (!out.files) return {};
    std::string message;
    EXPECT_TRUE(zsrc::write_outputs(dir / "app", *out.files, message)) << message;
    // emplace keeps a key script the test passed in and supplies an empty one otherwise. The two
    // paths below are assigned instead, so they replace whatever the caller gave and always point
    // into dir.
    env.emplace("ZOLT_KEYS", "");
    env["ZOLT_SCREEN"] = dir / "screen.txt";
    env["ZOLT_LOG"] = dir / "log.txt";
    // The child's working directory is the scratch directory, so the bare name app and the
    // relative name stock both resolve there.
    result = run_process({std::string(ZOLT_BIN_DIR) + "/ZoltRT", "app"}, env, dir.path);
    return read_file(dir / "screen.txt");
  }
  std::string log() { return read_file(dir / "log.txt"); }
  // The frame's rows from 0 on, without trailing blanks, up to the first
  // empty one.
  static std::vector<std::string> rows(const std::string& frame) {
    std::vector<std::string> out;
    std::size_t begin = 0;
    while (begin < frame.size()) {
      std::size_t nl = frame.find('\n', begin);
      std::string line = frame.substr(begin, nl - begin);
      // For a row of blanks find_last_not_of gives npos, and npos + 1 wraps to 0, so the line
      // becomes empty and ends the list.
      line = line.substr(0, line.find_last_not_of(' ') + 1);
      if (line.empty()) break;
      out.push_back(line);
      begin = nl + 1;
    }
    return out;
  }
  TempDir dir;
  ProcessResult result;
};

// Writes fields through DBreplace and through the arrow form, with names in either case, and dates
// both as text and as a day number: 2448682 reads back as 02/29/1992. The price 12.5 is read in
// two ways and summed to 25.00. A DBnext from record 2, the last, gives 0 and leaves record number
// 0 with a blank NAME.
TEST_F(Database, CreateAppendReplaceAndReadBack) {
  std::string frame = run(R"(
rule Main Program
  call Make Stock
  h = 1
  DBreccount = 0
  DBappend
  DBreplace('name', 'SMITH')
  ->PRICE := 12.5
  DBreplace('BORN', '12/25/1992')
  DBreplace('ok', 'yes')
  DBappend
  ->NAME$ := 'JONES'
  DBreplace('price', 3)
  DBreplace('born', 2448682)
  DBreplace('OK', 0)
  DBgo(1)
  t := DBrstr$('NAME') + '|' + ->NAME$ + '|' + DBrstr$('PRICE') + '|' + DBrstr$('BORN') + '|' + DBrstr$('OK')
  call Show
  t := STRING$(DBrnum('price') + ->PRICE, 1, 2) + ' ' + STRING$(DBrnum('born'), 1, 0) + ' ' + STRING$(DBrnum('ok'), 0, 0)
  call Show
  DBnext
  t := ->NAME$ + '|' + DBrstr$('born') + '|' + DBrstr$('OK') + '|' + STRING$(DBrecno, 0, 0) + '/' + STRING$(DBreccount, 0, 0)
  call Show
  DBnext = 0
  t := '[' + ->NAME$ + '] ' + STRING$(DBrecno, 0, 0)
  call Show
  DBcountflds = 4
  DBclosedbf
  DBreccount = 4294967295
  ERwatch(0)
  DBdeleted = 65535
end
)");
  EXPECT_EQ(result.status, 0) << result.err;
  std::vector<std::string> want = {
      "SMITH|SMITH|12.50|12/25/1992|Y",
      "25.00 2448982 1",
      "JONES|02/29/1992|N|2/2",
      "[] 0",
  };
  EXPECT_EQ(rows(frame), want);
  EXPECT_EQ(log(), "706 Error: No open database\n");

  // The file on disk, read with nothing but its layout.
  std::string b = read_file(dir / "STOCK.DBF");
  // The header is 32 bytes plus 32 for each of the 4 fields and 1 terminator, 161 in all. A record
  // is 1 flag byte + 10 + 8 + 8 + 1 = 28, and one end mark closes the file: 161 + 56 + 1 = 218.
  // The check is fatal because substr below throws when its start lies past the end.
  ASSERT_EQ(b.size(), static_cast<std::size_t>(32 * 5 + 1 + 2 * 28 + 1));
  // Byte 4 is the low byte of the record count in the header.
  EXPECT_EQ(b[4], 2);
  // The leading blank is the flag of a record not marked deleted. Text is padded on the right,
  // numbers on the left to their width of 8, and a date is stored as year, month and day digits
  // whatever order it is shown in.
  EXPECT_EQ(b.substr(32 * 5 + 1, 28), std::string(" SMITH     ") + "   12.50" + "19921225" + "Y");
  EXPECT_EQ(b.substr(32 * 5 + 1 + 28, 28), std::string(" JONES     ") + "    3.00" + "19920229" + "N");
  EXPECT_EQ(b.back(), '\x1A');
}

// The four prices are 1, 2, -4 and 8. Records marked deleted still count in the statistics until
// DBpack removes them: the sum from 0 to 3 is 1 + 2 - 4 = -1 with record 2 marked. DBrecall(2)
// clears the mark of the current record 3, not that of record 2, which the figures after the pack
// confirm.
TEST_F(Database, DeleteRecallPackAndStatistics) {
  std::string frame = run(R"(
rule Add
  DBappend
  DBreplace('price', x)
  DBreplace('name', 'P' + STRING$(x, 0, 0))
end

rule Main Program
  call Make Stock
  x := 1
  call Add
  x := 2
  call Add
  x := -4
  call Add
  x := 8
  call Add
  DBgo(2)
  DBdelete
  DBdeleted = 1
  DBgo(3)
  DBdelete
  DBrecall(2)
  DBdeleted = 0
  t := STRING$(DBsum('price', 0, 0), 1, 2) + ' ' + STRING$(DBsum('price', 5, 3), 1, 2) + ' ' + STRING$(DBsum('price', 0, 3), 1, 2)
  call Show
  t := STRING$(DBavg('price', 3, 6), 1, 2) + ' ' + STRING$(DBmax('price', 3, 3), 1, 2) + ' ' + STRING$(DBmin('price', 4, 5), 1, 2)
  call Show
  t := STRING$(DBvar('price', 1, 4), 1, 4) + ' ' + STRING$(DBstd('price', 1, 4), 1, 4) + ' ' + STRING$(DBcount('price', 1, 9), 0, 0) + ' ' + STRING$(DBcount('ok', 1, 4), 0, 0)
  call Show
  t := STRING$(DBsum('price', 1, 4294967295), 1, 2) + ' ' + STRING$(DBrecno, 0, 0)
  call Show
  DBpack
  DBrecno = 0
  t := STRING$(DBreccount, 0, 0) + ' ' + STRING$(DBsum('price', 1, 3), 0, 0)
  call Show
  DBgo(3)
  t := ->NAME$
  call Show
  DBzap
  DBreccount = 0
  DBtop = 0
  ERwatch(0)
  DBsum('nothing', 1, 1) = 0
end
)");
  EXPECT_EQ(result.status, 0) << result.err;
  // A start of 0 reads as record 1, and a start after the end sums nothing. The variance divides
  // by the count: the mean is 1.75, so 85 / 4 - 3.0625 = 18.1875, with the root 4.2647. DBcount
  // finds 4 prices although asked up to 9, and 0 for OK, which was left blank. After the pack the
  // prices are 1, -4 and 8, which sum to 5.
  std::vector<std::string> want = {
      "1.00 0.00 -1.00",
      "1.00 -4.00 0.00",  // (x3 + x4 + 0 + 0) / 4; min(x4, the blank buffer past the end)
      "18.1875 4.2647 4 0",
      "7.00 0",
      "3 5",
      "P8",
  };
  EXPECT_EQ(rows(frame), want);
  // The rule asks for 'nothing'; the message shows the name in capitals.
  EXPECT_EQ(log(), "736 Error: Unknown field name : \" NOTHING \"\n");
}

// Until DBexact(0) a text must match in full and in case: SMITH is record 2, smith is record 3 and
// SMI finds nothing. After it, smith searched forward from record 1 stops at SMITH in record 2.
// The last argument is the direction.
TEST_F(Database, LocateAndTheComparisonMode) {
  std::string frame = run(R"(
rule Add
  DBappend
  DBreplace('name', t)
  DBreplace('price', x)
end

rule Main Program
  call Make Stock
  t := 'ADAMS'
  x := 1
  call Add
  t := 'SMITH'
  x := 12.5
  call Add
  t := 'smith'
  x := 3
  call Add
  DBlocate('name', 'SMITH', 0, 1)
  g := DBrecno
  DBlocate('name', 'smith', 0, 1)
  x := DBrecno
  t := STRING$(g, 0, 0) + ' ' + STRING$(x, 0, 0) + ' ' + STRING$(DBlocate('name', 'SMI', 1, 1), 0, 0) + ' ' + STRING$(DBlocate('price', '12.5', 1, 1), 0, 0) + STRING$(DBrecno, 0, 0) + ' ' + STRING$(DBlocate('price', 12.5, 3, -1), 0, 0) + STRING$(DBrecno, 0, 0)
  call Show
  DBexact(0)
  DBlocate('name', 'smith', 1, 1)
  t := STRING$(DBrecno, 0, 0) + ' ' + STRING$(DBlocate('born', '', 1, 1), 0, 0) + ' ' + STRING$(DBlocate('name', '', 1, 1), 0, 0) + ' ' + STRING$(DBlocate('name', 'ADAMS', 0, -1), 0, 0) + ' ' + STRING$(DBlocate('name', 'SMITH', 0, -1), 0, 0)
  call Show
end
)");
  EXPECT_EQ(result.status, 0) << result.err;
  // In the first row each 12 is a result of 1 followed by record number 2, for the price given as
  // text and as a number. In the second row the empty texts find nothing. A start of 0 means
  // record 1, so going back from there finds ADAMS but not SMITH in record 2.
  std::vector<std::string> want = {
      "2 3 0 12 12",
      "2 0 0 1 0",
  };
  EXPECT_EQ(rows(frame), want);
}

// A 4-element array is refused for the 4 fields of STOCK, while 5 elements are enough. The second
// DBstruct call reuses names[] to receive the types.
TEST_F(Database, StructureAndTheChecksOfItsArrays) {
  std::string frame = run(R"(
text few[4]
text more[5]
number wn[5]
number dn[5]

rule Main Program
  call Make Stock
  ERwatch(0)
  DBstruct(few[], few[], wn[], dn[]) = 0
  g := DBstruct(more[], names[], wn[], dn[])
  t := STRING$(g, 1, 0) + ' ' + more[0] + more[1] + more[2] + more[3] + ' ' + names[0] + names[1] + names[2] + names[3] + ' ' + STRING$(wn[0] + wn[1] + wn[2] + wn[3], 1, 0) + ' ' + STRING$(dn[1], 1, 0)
  call Show
  DBmkdbf('bad', 0, names[], types[], widths[], decs[]) = 0
  DBmkdbf('bad', 6, names[], types[], widths[], decs[]) = 0
  DBmkdbf('bad', 1023, names[], types[], widths[], decs[]) = 0
  DBclosedbf
  DBstruct(more[], names[], wn[], dn[]) = 0
  DBrecall(5) = 0
  DBseldbf(0) = 0
  t := 'still running'
  call Show
end
)");
  EXPECT_EQ(result.status, 0) << result.err;
  // The widths add up to 10 + 8 + 8 + 1 = 27, the date and logical fields having 8 and 1 although
  // Make Stock gave them no width. The 2 is the decimals of PRICE.
  std::vector<std::string> want = {"4 NAMEPRICEBORNOK CNDL 27 2", "still running"};
  EXPECT_EQ(rows(frame), want);
  // Seven calls in the rule are expected to give 0, and the log holds seven lines. The 700 line
  // comes from the field count of 1023 and the 513 line from handle 0.
  EXPECT_EQ(log(),
            "500 Array bounds overflow\n"
            "181 Zero memory allocation request!\n"
            "500 Array bounds overflow\n"
            "700 Error creating file Too Many Fields bad\n"
            "500 Array bounds overflow\n"
            "706 Error: No open database\n"
            "513 Invalid database file handle\n");
}

// Opening OTHER makes it current, so a bare arrow means OTHER while h-> still writes to and reads
// from STOCK. DBseldbf(h) then swaps the two roles without disturbing either record. In the first
// row, 12 is the handles 1 and 2 side by side.
TEST_F(Database, FieldsOfAFileNamedByItsHandle) {
  std::string frame = run(R"(
number h2

rule Main Program
  call Make Stock
  DBappend
  ->NAME$ := 'FIRST'
  names[0] := 'CODE'
  widths[0] := 4
  DBmkdbf('other', 1, names[], types[], widths[], decs[])
  h2 := DBusedbf('other')
  DBappend
  ->CODE$ := 'AB'
  h->NAME$ := 'STOCK'
  t := h->NAME$ + ' ' + ->CODE$ + ' ' + STRING$(DBrecno, 1, 0) + ' ' + STRING$(h, 1, 0) + STRING$(h2, 1, 0)
  call Show
  DBseldbf(h)
  t := ->NAME$ + ' ' + h2->CODE$
  call Show
  DBclosedbf
  ERwatch(0)
  t := '[' + h->NAME$ + ']'
  call Show
end
)");
  EXPECT_EQ(result.status, 0) << result.err;
  // Closing STOCK makes OTHER current: h names no open file (513) and the
  // field is looked up in OTHER, which has none of that name.
  std::vector<std::string> want = {"STOCK AB 1 12", "STOCK AB", "[]"};
  EXPECT_EQ(rows(frame), want);
  EXPECT_EQ(log(), "513 Invalid database file handle\n736 Error: Unknown field name : \" NAME \"\n");
}

// The key script fills NAME, tabs to PRICE, types 9.5 and accepts with Enter. The typed values
// must reach the record itself: they are read back after DBtop, and the price then has its two
// decimals.
TEST_F(Database, ADialogStoresIntoDatabaseFields) {
  std::string frame = run(R"(
screen Entry
  image
  |Name:             |
  |Price:            |
  input at 7 0 size 10 1 : ->NAME$
  input at 7 1 size 8 1 decimals 2 right : ->PRICE
end

rule Main Program
  call Make Stock
  DBappend
  dialog Entry
  DBtop
  t := ->NAME$ + '|' + DBrstr$('PRICE') + '|' + STRING$(DBreccount, 1, 0)
  call Show
end
)", {{"ZOLT_KEYS", "Ann<Tab>9.5<Enter>"}});
  EXPECT_EQ(result.status, 0) << result.err;
  ASSERT_FALSE(rows(frame).empty());
  EXPECT_EQ(rows(frame)[0], "Ann|9.50|1");  // over the dialog's first row
}

// The records are appended in the order SMITHSON, ADAMS, JONES with prices 1, 3 and 2, so each of
// the three possible orders gives a different walk. Collect adds a name, steps with DBnext and
// calls itself until the step fails.
TEST_F(Database, IndexesOrderSeekAndSurviveAClose) {
  std::string frame = run(R"(
number i1
number i2

rule Add
  DBappend
  DBreplace('name', t)
  DBreplace('price', x)
end

rule Walk
  t := ''
  DBtop
  call Collect
end

rule Collect
  t := t + ->NAME$ + ' '
  DBnext
  call Collect

  ? 1
end

rule Main Program
  call Make Stock
  t := 'SMITHSON'
  x := 1
  call Add
  t := 'ADAMS'
  x := 3
  call Add
  t := 'JONES'
  x := 2
  call Add
  i1 := DBmkndx('byname', 'UPPER(NAME)')
  i2 := DBmkndx('byprice', 'PRICE')
  call Walk
  call Show
  DBselndx(i1)
  call Walk
  call Show
  t := STRING$(DBseek('SMITH'), 1, 0) + STRING$(DBseek('SMITHSON'), 1, 0) + STRING$(DBseek('smithson'), 1, 0) + ' ' + STRING$(i1, 1, 0) + STRING$(i2, 1, 0)
  call Show
  DBclosedbf
  h := DBusedbf('stock')
  i1 := DBusendx('byprice')
  DBseek(2)
  t := ->NAME$ + ' ' + STRING$(DBrecno, 1, 0) + ' ' + STRING$(i1, 1, 0)
  call Show
  DBclosendx(i1)
  call Walk
  call Show
  ERwatch(0)
  DBclosendx(i1) = 0
  DBseek('x') = 0
end
)");
  EXPECT_EQ(result.status, 0) << result.err;
  // In 210, SMITH meets the longer key SMITHSON (2), SMITHSON is exact (1) and smithson is not
  // found (0), since the index holds capitals. After the file is closed and opened again, the
  // index gets handle 1, and the key 2 leads to JONES in record 3. With the index closed the walk
  // is back in record order.
  std::vector<std::string> want = {
      "SMITHSON JONES ADAMS",  // the newest index is selected
      "ADAMS JONES SMITHSON",
      "210 12",
      "JONES 3 1",
      "SMITHSON ADAMS JONES",
  };
  // Collect leaves a blank after the last name; rows() trims it, so the expected texts end without
  // one.
  EXPECT_EQ(rows(frame), want);
  EXPECT_EQ(log(), "710 Error closing index file\n718 Error: Seek on database with no index file STOCK.DBF\n");
  // Index files are made of whole pages of 512 bytes.
  EXPECT_EQ(read_file(dir / "BYNAME.NDX").size() % 512, 0u);
}

// An index that names a record the file no longer has (packed while the
// index was closed): the seek fails with 713 and leaves the file on the
// record it was on, its number and its fields agreeing.
TEST_F(Database, ASeekOntoARecordTheFileLacksKeepsTheCurrentRecord) {
  // JONES is record 3 when the index is built. The index is closed before the delete and the pack,
  // so it keeps pointing to record 3 in a file that now has 2.
  std::string frame = run(R"(
number i1

rule Main Program
  call Make Stock
  DBappend
  DBreplace('name', 'SMITHSON')
  DBappend
  DBreplace('name', 'ADAMS')
  DBappend
  DBreplace('name', 'JONES')
  i1 := DBmkndx('byname', 'NAME')
  DBclosendx(i1)
  DBdelete
  DBpack
  i1 := DBusendx('byname')
  DBgo(1)
  ERwatch(0)
  t := STRING$(DBseek('JONES'), 1, 0) + ' ' + STRING$(DBrecno, 1, 0) + ' ' + ->NAME$
  call Show
end
)");
  EXPECT_EQ(result.status, 0) << result.err;
  // The seek gives 0, and record 1 with its NAME is still current from DBgo(1).
  EXPECT_EQ(rows(frame), (std::vector<std::string>{"0 1 SMITHSON"}));
  EXPECT_EQ(log(), "713 Error index file record does not exist BYNAME.NDX\n");
}

// Held alone (ZOLT_EXCLUSIVE=1), appends wait in memory: the run's end and
// QUIT both leave them on disk with their count.
TEST_F(Database, HeldAloneEveryWayOutLeavesTheRecordsOnDisk) {
  struct Way {
    const char* last_line;
    int status;
  };
  // A run that reaches its end exits with 0, one that ends in QUIT with 1. Both runs use the same
  // directory, so the second creates STOCK.DBF over the first one's.
  for (const Way& way : {Way{"", 0}, Way{"  QUIT\n", 1}}) {
    // Names the last line of the rule in a failure, which tells the two rounds apart.
    SCOPED_TRACE(way.last_line);
    run(std::string(R"(
rule Main Program
  call Make Stock
  DBappend
  DBreplace('name', 'SMITH')
  DBappend
  DBreplace('name', 'JONES')
)") + way.last_line + "end\n",
        {{"ZOLT_EXCLUSIVE", "1"}});
    EXPECT_EQ(result.status, way.status) << result.err;
    std::string b = read_file(dir / "STOCK.DBF");
    ASSERT_EQ(b.size(), static_cast<std::size_t>(32 * 5 + 1 + 2 * 28 + 1));
    EXPECT_EQ(b[4], 2);
    // Eleven bytes are the flag and the 10 characters of NAME; the fields not written are left out
    // of the comparison.
    EXPECT_EQ(b.substr(32 * 5 + 1, 11), " SMITH     ");
    EXPECT_EQ(b.substr(32 * 5 + 1 + 28, 11), " JONES     ");
    EXPECT_EQ(b.back(), '\x1A');
  }
}

}  // namespace
}  // namespace zolt::builtins
