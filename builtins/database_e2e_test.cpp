// The DB functions as an application uses them: applications in the source
// form, run by ZoltRT headless in a scratch directory; results read from the
// final frame (DISPLAY), the message log and the .DBF bytes left on disk.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "host/test_process.hpp"
#include "tools/zsrc/assembler.hpp"

namespace zolt {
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

struct Database : ::testing::Test {
  // Assembles kStock plus `rules` (which must define Main Program) and runs
  // it; returns the final frame.
  std::string run(std::string_view rules, std::map<std::string, std::string> env = {}) {
    std::string source = std::string(kStock) + std::string(rules);
    zsrc::AssembleOutcome out = zsrc::assemble(source);
    EXPECT_TRUE(out.files.has_value()) << (out.errors.empty() ? "" : zsrc::format_error("app", out.errors[0]));
    if (!out.files) return {};
    std::string message;
    EXPECT_TRUE(zsrc::write_outputs(dir / "app", *out.files, message)) << message;
    env["ZOLT_KEYS"] = "";
    env["ZOLT_SCREEN"] = dir / "screen.txt";
    env["ZOLT_LOG"] = dir / "log.txt";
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
  ASSERT_EQ(b.size(), static_cast<std::size_t>(32 * 5 + 1 + 2 * 28 + 1));
  EXPECT_EQ(b[4], 2);
  EXPECT_EQ(b.substr(32 * 5 + 1, 28), std::string(" SMITH     ") + "   12.50" + "19921225" + "Y");
  EXPECT_EQ(b.substr(32 * 5 + 1 + 28, 28), std::string(" JONES     ") + "    3.00" + "19920229" + "N");
  EXPECT_EQ(b.back(), '\x1A');
}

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
  std::vector<std::string> want = {
      "1.00 0.00 -1.00",
      "1.00 -4.00 0.00",  // (x3 + x4 + 0 + 0) / 4; min(x4, the blank buffer past the end)
      "18.1875 4.2647 4 0",
      "7.00 0",
      "3 5",
      "P8",
  };
  EXPECT_EQ(rows(frame), want);
  EXPECT_EQ(log(), "736 Error: Unknown field name : \" NOTHING \"\n");
}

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
  std::vector<std::string> want = {
      "2 3 0 12 12",
      "2 0 0 1 0",
  };
  EXPECT_EQ(rows(frame), want);
}

}  // namespace
}  // namespace zolt
