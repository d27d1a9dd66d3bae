// Forms drawn over database fields, as ZoltRT runs them: the values that
// drawing normalises go back into the record the file stands on, through
// the selected file and through a handle variable alike, and a file that
// stands on no record gets nothing, no new record either. The data files
// are read back from disk by their layout.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testing/test_process.hpp"
#include "tools/zsrc/assembler.hpp"

namespace zolt::screens {
namespace {

using testing::ProcessResult;
using testing::read_file;
using testing::run_process;
using testing::TempDir;

// PAINT.DBF: NAME C10, COLOUR C8, SHADE N3, DONE N3, OK C3, ROW N3;
// OTHER.DBF: NOTE C6. Both forms draw the same six fields, one through the
// selected file, one through the handle in h.
constexpr std::string_view kApp = R"(
number h
number g
text names[6]
text types[6]
number widths[6]
number decs[6]

screen Selected
  image
  |          |
  |          |
  |          |
  |          |
  |          |
  |          |
  |          |
  |          |
  |          |
  input at 0 1 size 3 1 : ->NAME$
  toggle at 0 2 size 6 1 options 'Red' 'Green' 'Blue' : ->COLOUR$
  toggle at 0 3 size 6 1 options 'Red' 'Green' 'Blue' : ->SHADE
  check at 0 4 size 3 1 : ->DONE
  check at 0 5 size 3 1 : ->OK$
  radio at 0 6 size 5 3 : ->ROW
end

screen Through handle
  image
  |          |
  |          |
  |          |
  |          |
  |          |
  |          |
  |          |
  |          |
  |          |
  input at 0 1 size 3 1 : h->NAME$
  toggle at 0 2 size 6 1 options 'Red' 'Green' 'Blue' : h->COLOUR$
  toggle at 0 3 size 6 1 options 'Red' 'Green' 'Blue' : h->SHADE
  check at 0 4 size 3 1 : h->DONE
  check at 0 5 size 3 1 : h->OK$
  radio at 0 6 size 5 3 : h->ROW
end

rule Make files
  names[0] := 'NAME'
  types[0] := 'C'
  widths[0] := 10
  names[1] := 'COLOUR'
  types[1] := 'C'
  widths[1] := 8
  names[2] := 'SHADE'
  names[3] := 'DONE'
  names[4] := 'OK'
  types[4] := 'C'
  names[5] := 'ROW'
  types[2] := 'N'
  types[3] := 'N'
  types[5] := 'N'
  widths[2] := 3
  widths[3] := 3
  widths[4] := 3
  widths[5] := 3
  DBmkdbf('paint', 6, names[], types[], widths[], decs[])
  names[0] := 'NOTE'
  widths[0] := 6
  DBmkdbf('other', 1, names[], types[], widths[], decs[])
end

rule Raw record
  DBappend
  DBreplace('NAME', 'Hello')
  DBreplace('COLOUR', 'green')
  DBreplace('SHADE', 5)
  DBreplace('DONE', 5)
  DBreplace('OK', 'yes')
  DBreplace('ROW', 7)
end

rule Main Program
  call Make files
  h := DBusedbf('paint')
  call Raw record
  show Selected
  # record 2, drawn through the handle while OTHER is selected
  g := DBusedbf('other')
  DBappend
  DBseldbf(h)
  call Raw record
  DBseldbf(g)
  show Through handle
  ->NOTE$ := 'after'
  # record 3, drawn while PAINT stands past its end
  DBseldbf(h)
  call Raw record
  DBbottom
  DBnext
  show Selected
  DBseldbf(g)
  show Through handle
end
)";

// The records of a data file, each without its deletion mark.
std::vector<std::string> records(const std::string& dbf) {
  if (dbf.size() < 32) return {};
  const auto u16 = [&](std::size_t at) {
    return static_cast<std::size_t>(static_cast<unsigned char>(dbf[at]) | static_cast<unsigned char>(dbf[at + 1]) << 8);
  };
  const std::size_t header = u16(8), length = u16(10);
  std::vector<std::string> out;
  for (std::size_t at = header; length > 0 && at + length <= dbf.size(); at += length) out.push_back(dbf.substr(at + 1, length - 1));
  return out;
}

TEST(FormsOverDatabaseFields, DrawingStoresTheShownValuesIntoTheCurrentRecordOnly) {
  TempDir dir;
  zsrc::AssembleOutcome app = zsrc::assemble(kApp);
  ASSERT_TRUE(app.files.has_value()) << zsrc::format_error("app", app.errors.at(0));
  std::string message;
  ASSERT_TRUE(zsrc::write_outputs(dir / "app", *app.files, message)) << message;
  ProcessResult r = run_process({std::string(ZOLT_BIN_DIR) + "/ZoltRT", "app"},
                                {{"ZOLT_KEYS", "abcd"}, {"ZOLT_LOG", dir / "log.txt"}}, dir.path);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(read_file(dir / "log.txt"), "");

  // Cut to the field, the option's own text, the index within the options,
  // the check boxes' 1 and Y, the radio group's last row.
  const std::string drawn = std::string("Hel       ") + "Green   " + "  0" + "  1" + "Y  " + "  2";
  const std::string raw = std::string("Hello     ") + "green   " + "  5" + "  5" + "yes" + "  7";
  // Record 1 was drawn through the selected file, record 2 through the
  // handle while OTHER was selected, record 3 while PAINT stood past its
  // end: it keeps its values and no fourth record was appended, neither by
  // the form over the selected file nor by the one through the handle.
  EXPECT_EQ(records(read_file(dir / "PAINT.DBF")), (std::vector<std::string>{drawn, drawn, raw}));
  // The selection came back after the form through the handle.
  EXPECT_EQ(records(read_file(dir / "OTHER.DBF")), (std::vector<std::string>{"after "}));
}

}  // namespace
}  // namespace zolt::screens
