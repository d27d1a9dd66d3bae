// ZoltRT at the edges of its host: the automation files named by relative
// paths, a program started in a directory outside its drive C, and names on
// the command line while drive C is mapped.
#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <vector>
#include <thread>

#include "testing/test_process.hpp"
#include "tools/zsrc/assembler.hpp"

extern char** environ;

namespace zolt {
namespace {

using testing::ProcessResult;
using testing::read_file;
using testing::run_process;
using testing::TempDir;

const std::string kBin = ZOLT_BIN_DIR;
const std::string kZoltRT = kBin + "/ZoltRT";

void assemble_into(const std::string& base, std::string_view source) {
  zsrc::AssembleOutcome out = zsrc::assemble(source);
  ASSERT_TRUE(out.files.has_value()) << (out.errors.empty() ? "" : zsrc::format_error(base, out.errors[0]));
  std::string message;
  ASSERT_TRUE(zsrc::write_outputs(base, *out.files, message)) << message;
}

// ZOLT_SCREEN=frames.txt and the other automation files named by relative
// paths are files of the directory the program was started in, whatever
// directory or drive the application moves to before it writes them.
TEST(HostEdges, RelativeAutomationFilesStayInTheStartingDirectory) {
  for (const char* move : {"OScd('sub')", "OSdrive('E')"}) {
    SCOPED_TRACE(move);
    TempDir dir;
    std::filesystem::create_directory(dir / "sub");
    testing::write_file(dir / "sub/note.txt", "note\r\n");
    assemble_into(dir / "app", std::string(R"(
number r
rule Main Program
  r := )") + move + R"(
  r := OScopy('note.txt', 'PRN')
  r := DBusedbf('nosuch')
end
)");
    ProcessResult r = run_process({kZoltRT, "app"},
                                  {{"ZOLT_KEYS", "xx"},
                                   {"ZOLT_SCREEN", "frames.txt"},
                                   {"ZOLT_SCREEN_RAW", "raw.bin"},
                                   {"ZOLT_LOG", "log.txt"},
                                   {"ZOLT_PRINTER", "printer.txt"},
                                   {"ZOLT_DRIVE_E", dir / "sub"}},
                                  dir.path);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(std::filesystem::exists(dir / "frames.txt"));
    EXPECT_EQ(std::filesystem::exists(dir / "raw.bin") ? std::filesystem::file_size(dir / "raw.bin") : 0, 4000u);
    EXPECT_NE(read_file(dir / "log.txt").find("701 "), std::string::npos);
    EXPECT_EQ(read_file(dir / "printer.txt"), "note\r\n");
    for (const char* name : {"frames.txt", "raw.bin", "log.txt", "printer.txt"}) {
      EXPECT_FALSE(std::filesystem::exists(dir / (std::string("sub/") + name))) << name;
    }
  }
}

// Started in the parent of C's directory, the program starts at C:\ and
// cannot name a file outside C: a relative name means a file of the drive
// and never reaches the parent's secret.
TEST(HostEdges, StartedOutsideItsDriveRelativeNamesStayInTheDrive) {
  TempDir top;
  const std::string drive = top / "drive";
  std::filesystem::create_directory(drive);
  testing::write_file(top / "secret.txt", "secret");
  testing::write_file(drive + "/mine.txt", "mine");
  assemble_into(drive + "/app", R"(
number r
rule Main Program
  r := OScopy('secret.txt', 'C:\got.txt')
  DISPLAY(STRING$(OSwd$ = 'C:\', 1, 0) + STRING$(OSexists('mine.txt'), 1, 0) + STRING$(OSexists('secret.txt'), 1, 0))
end
)");
  ProcessResult r = run_process({kZoltRT, "drive/app"},
                                {{"ZOLT_KEYS", "x"}, {"ZOLT_DRIVE_C", drive}, {"ZOLT_SCREEN", top / "frames.txt"}},
                                top.path);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(read_file(drive + "/got.txt"), "secret");
  EXPECT_EQ(read_file(top / "frames.txt").substr(0, 4), "110 ");  // at C:\, mine.txt seen, secret.txt not
}

// A name on a program's command line is typed in the host's shell: with
// ZOLT_DRIVE_C set it is still a host path from where the program was
// started, also outside the drive; a name with a drive letter names a file
// of that drive.
TEST(HostEdges, CommandLineNamesAreHostPathsWhileDriveCIsMapped) {
  TempDir top;
  const std::string drive = top / "drive";
  std::filesystem::create_directories(drive + "/sub");
  std::filesystem::create_directory(top / "outside");
  const char* quiet = "number r\nrule Main Program\n  r := 1\nend\n";
  assemble_into(top / "outside/app", quiet);
  assemble_into(drive + "/sub/app", quiet);
  const std::map<std::string, std::string> env{{"ZOLT_KEYS", "x"}, {"ZOLT_DRIVE_C", drive}};
  struct Case {
    std::vector<std::string> argv;
    std::string made;  // a file the program writes, when it writes one
  };
  const Case cases[] = {
      {{kZoltRT, top / "outside/app"}, ""},
      {{kZoltRT, "../outside/APP"}, ""},
      {{kZoltRT, "C:\\SUB\\app"}, ""},
      {{kBin + "/PaneList", top / "outside/app"}, ""},
      {{kBin + "/ZoltPC", "../outside/app", top / "outside/prog"}, top / "outside/prog.exe"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.argv[0] + " " + c.argv[1]);
    ProcessResult r = run_process(c.argv, env, drive);
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    if (!c.made.empty()) {
      EXPECT_TRUE(std::filesystem::exists(c.made));
    }
  }
}

}  // namespace
}  // namespace zolt
