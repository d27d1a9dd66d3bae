// A drive is a root that names cannot leave: applications run by ZoltRT on
// a drive C mapped to a scratch directory try to reach a sibling directory
// by "..", by a rooted name and through links, with every family that takes
// a file name; nothing outside is read, listed, written or loaded.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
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
using testing::write_file;

struct DriveRoot : ::testing::Test {
  DriveRoot() {
    std::filesystem::create_directories(drive);
    std::filesystem::create_directories(outside + "/dir");
    write_file(outside + "/secret.txt", "secret");
    write_file(drive + "/mine.txt", "mine");
    // Links inside the drive that point at the sibling: absolute and climbing.
    std::filesystem::create_directory_symlink(outside, drive + "/out");
    std::filesystem::create_directory_symlink("../../../../../../../outside", drive + "/up");
    // In the sibling: a data file, and a listing with a screen of its own.
    EXPECT_EQ(run(outside, "made", R"(
number x
text names[2]
text types[2]
number widths[2]
number decs[2]
rule Main Program
  names[0] := 'NAME'
  types[0] := 'C'
  widths[0] := 10
  x := DBmkdbf('stock', 1, names[], types[], widths[], decs[])
end
)").status, 0);
    EXPECT_TRUE(std::filesystem::exists(outside + "/STOCK.DBF"));
    run(outside, "other", R"(
screen Secret
  at 0 0
  image
  |secret screen|
  colours white on blue
end
rule Main Program
  DISPLAY('escaped')
  show Secret
end
)");
    EXPECT_TRUE(std::filesystem::exists(outside + "/other.scr"));
  }

  // Assembles `source` into dir/name and runs it there with C mapped to the drive.
  ProcessResult run(const std::string& dir, const std::string& name, std::string_view source) {
    zsrc::AssembleOutcome out = zsrc::assemble(source);
    EXPECT_TRUE(out.files.has_value()) << (out.errors.empty() ? "" : zsrc::format_error(name, out.errors[0]));
    std::string message;
    if (out.files) {
      EXPECT_TRUE(zsrc::write_outputs(dir + "/" + name, *out.files, message)) << message;
    }
    return start(dir, {name});
  }
  ProcessResult start(const std::string& cwd, const std::vector<std::string>& args, const std::string& keys = "") {
    std::filesystem::remove(top / "screen.txt");
    std::filesystem::remove(top / "log.txt");
    std::vector<std::string> argv{std::string(ZOLT_BIN_DIR) + "/ZoltRT"};
    argv.insert(argv.end(), args.begin(), args.end());
    return run_process(argv,
                       {{"ZOLT_DRIVE_C", cwd == outside ? outside : drive},
                        {"ZOLT_KEYS", keys},
                        {"ZOLT_SCREEN", top / "screen.txt"},
                        {"ZOLT_LOG", top / "log.txt"},
                        {"ZOLT_PRINTER", top / "printer.txt"}},
                       cwd);
  }
  std::string first_row() { return read_file(top / "screen.txt").substr(0, 80); }
  // Everything in the sibling, with sizes: it must never change.
  std::string sibling() {
    std::string s;
    for (const auto& e : std::filesystem::recursive_directory_iterator(outside)) {
      s += e.path().string() + (e.is_regular_file() ? " " + std::to_string(e.file_size()) : "") + "\n";
    }
    return s;
  }

  TempDir top;
  std::string drive = top / "drive", outside = top / "outside";
};

TEST_F(DriveRoot, NoFamilyReachesOutsideTheDrive) {
  const std::string before = sibling();
  // Each name below stands for a file or directory of the sibling, reached
  // by climbing, by a rooted climb, or through the links.
  ProcessResult r = run(drive, "app", R"(
number x
text t
text n[5]
number s[5]
number tm[5]
number a[5]
screen Form
  at 0 0
  image
  |form|
  colours white on blue
end
rule Try
  t := t + STRING$(x, 0, 0) + ' '
end
rule Main Program
  ERwatch(0)
  x := OSexists('..\outside\secret.txt') + OSexists('C:\..\..\outside\secret.txt') + OSexists('out\secret.txt') + OSexists('up\secret.txt') + OSexists('\..\outside\dir')
  call Try
  x := OSdir('..\outside\*.*', 64, n[], s[], tm[], a[]) + OSdir('out\*.*', 64, n[], s[], tm[], a[]) + OSdir('up\*.*', 64, n[], s[], tm[], a[])
  call Try
  x := OSdir('*.*', 64, n[], s[], tm[], a[])
  call Try
  x := OScopy('..\outside\secret.txt', 'got1.txt') + OScopy('out\secret.txt', 'got2.txt') + OScopy('mine.txt', 'up\planted.txt') + OScopy('mine.txt', '..\outside\secret.txt')
  call Try
  x := OSren('mine.txt', '..\outside\moved.txt') + OSren('mine.txt', 'out\moved.txt') + OSren('up\secret.txt', 'taken.txt')
  call Try
  x := OSmd('..\outside\new') + OSmd('out\new') + OSrd('..\outside\dir') + OSrd('up\dir')
  call Try
  x := OSdel('..\outside\secret.txt') + OSdel('out\secret.txt') + OSdel('\..\..\outside\secret.txt')
  call Try
  x := OScd('up') + OScd('..\outside') + OScd('out')
  call Try
  x := DBusedbf('..\outside\stock') + DBusedbf('out\stock') + DBusedbf('C:\..\outside\STOCK.DBF')
  call Try
  x := DBmkndx('up\byname', 'NAME') + DBusendx('..\outside\byname')
  call Try
  x := LOAD('..\outside\other') + LOAD('out\other') + LOAD('up\other')
  call Try
  x := OUTPUT('..\outside\print.txt')
  print Form
  x := OUTPUT('out\print.txt')
  print Form
  DISPLAY(t)
end
)");
  EXPECT_EQ(r.status, 0) << r.err << read_file(top / "log.txt");
  // The listing of C:\ shows only what is inside (mine.txt, app.zlt and
  // app.scr): the links lead nowhere on the drive.
  const std::string expected = "0 0 3 0 0 0 0 0 0 0 0 ";
  EXPECT_EQ(first_row(), expected + std::string(80 - expected.size(), ' '));
  EXPECT_EQ(read_file(top / "log.txt"),
            "701 Error opening file ..\\OUTSIDE\\STOCK.DBF\n"
            "701 Error opening file OUT\\STOCK.DBF\n"
            "701 Error opening file C:\\..\\OUTSIDE\\STOCK.DBF\n"
            "700 Error creating file UP\\BYNAME.NDX\n"
            "502 Cannot open printer for output\n"
            "502 Cannot open printer for output\n");
  EXPECT_EQ(sibling(), before);
  EXPECT_EQ(read_file(drive + "/mine.txt"), "mine");
}

// A listing named on the command line inside the drive, and the screen file
// beside it, stay on the drive: the drive's links do not lead out. (A name
// the user types outside the drive is the file named, see HostEdges.)
TEST_F(DriveRoot, ListingAndScreenFileStayOnTheDrive) {
  for (const char* link : {"out\\other", "up/other"}) {
    ProcessResult r = start(drive, {link}, "<Enter>");
    EXPECT_EQ(r.status, 1) << link;
    EXPECT_EQ(read_file(top / "log.txt"), "176 Couldn't open file\n") << link;
  }
  ProcessResult r;

  for (const std::string& target : {outside + "/other.scr", std::string("../../../../../outside/other.scr")}) {
    r = run(drive, "app", R"(
number x
rule Main Program
  x := LOADSCR('Secret', 65535, 65535)
  DISPLAY(STRING$(x, 0, 0) + ' shown')
end
)");
    ASSERT_EQ(r.status, 0) << r.err;
    std::filesystem::remove(drive + "/app.scr");
    std::filesystem::create_symlink(target, drive + "/app.scr");
    r = start(drive, {"app"});
    EXPECT_EQ(r.status, 0) << target << r.err;
    EXPECT_EQ(first_row().substr(0, 7), "0 shown") << target;
    std::filesystem::remove(drive + "/app.scr");
  }
}

}  // namespace
}  // namespace zolt::builtins
