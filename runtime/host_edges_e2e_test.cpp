// ZoltRT at the edges of its host: the automation files named by relative
// paths, a program started in a directory outside its drive C, termination
// signals that arrive while the program waits, and names on the command
// line while drive C is mapped.
#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "host/file_locks.hpp"
#include "testing/test_process.hpp"
#include "tools/zsrc/assembler.hpp"

extern char** environ;

namespace zolt::runtime {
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

// A ZoltRT run in the background, its standard input and error /dev/null.
class Background {
 public:
  Background(const std::string& app, const std::vector<std::string>& vars, const std::string& cwd) {
    std::vector<std::string> strings;
    for (char** e = environ; *e != nullptr; ++e) strings.emplace_back(*e);
    strings.insert(strings.end(), vars.begin(), vars.end());  // the later ones count
    std::vector<char*> envp;
    for (std::string& v : strings) envp.push_back(v.data());
    envp.push_back(nullptr);
    std::string script = "cd \"$0\" && exec \"$@\"";
    std::vector<std::string> args{"/bin/sh", "-c", script, cwd, kZoltRT, app};
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    if (posix_spawn(&pid_, argv[0], &fa, nullptr, argv.data(), envp.data()) != 0) pid_ = 0;
    posix_spawn_file_actions_destroy(&fa);
  }
  ~Background() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  bool started() const { return pid_ > 0; }
  void signal(int sig) const { kill(pid_, sig); }
  // The wait status once the program has ended, none when it still runs
  // after `seconds` (it is then killed).
  std::optional<int> end_within(int seconds) {
    int status = 0;
    for (int i = 0; i < seconds * 20; ++i) {
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = 0;
        return status;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return std::nullopt;
  }

 private:
  pid_t pid_ = 0;
};

// Declarations and a rule that creates the data file named by `file`, with
// one field NAME C10.
constexpr std::string_view kMakeFile = R"(
number r
text file
text names[1]
text types[1]
number widths[1]
number decs[1]
rule Make File
  names[0] := 'NAME'
  types[0] := 'C'
  widths[0] := 10
  r := DBmkdbf(file, 1, names[], types[], widths[], decs[])
end
)";

// SIGTERM ends a program at once through its normal way out (status 128 +
// 15, last frame written) whatever it waits in: a pause, a tone, a wait for
// a key, a lock another program holds; the application does not go on
// after the wait. Each wait is far longer than the test waits for the end,
// so a wait that is not cut short fails.
TEST(HostEdges, TermDuringAWaitEndsTheProgram) {
  TempDir dir;
  assemble_into(dir / "make", std::string(kMakeFile) + R"(
rule Main Program
  file := 'held'
  call Make File
end
)");
  ASSERT_EQ(run_process({kZoltRT, "make"}, {{"ZOLT_KEYS", "x"}}, dir.path).status, 0);
  int error = 0;
  std::unique_ptr<host::SharedFile> other = host::open_shared_file(dir / "HELD.DBF", error);
  ASSERT_TRUE(other);
  ASSERT_EQ(other->lock(1000000000, 1), host::LockStatus::Granted);  // what an open waits for

  for (const char* wait : {"PAUSE(60000)", "BEEP(440, 60000)", "KBwait(60000)", "r := DBusedbf('held')"}) {
    SCOPED_TRACE(wait);
    std::filesystem::remove(dir / "frames.txt");
    assemble_into(dir / "app", std::string(R"(
number r
rule Main Program
  repeat Wait a while
end
rule Wait a while
  )") + wait + "\n  r := OSmd('WENTON')\nend\n");
    Background app("app", {"ZOLT_KEYS=x", "ZOLT_SCREEN=frames.txt"}, dir.path);
    ASSERT_TRUE(app.started());
    std::this_thread::sleep_for(std::chrono::milliseconds(700));
    app.signal(SIGTERM);
    std::optional<int> status = app.end_within(10);
    if (!status) {
      ADD_FAILURE() << "still running 10 s after SIGTERM";
      continue;
    }
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 128 + SIGTERM) << std::hex << *status;
    EXPECT_TRUE(std::filesystem::exists(dir / "frames.txt"));
    EXPECT_FALSE(std::filesystem::exists(dir / "WENTON")) << "the application went on after the wait";
  }
}

// A second signal while the first one's exit path runs changes nothing:
// the program still ends through that path, and the records a program held
// alone kept in memory are on disk.
TEST(HostEdges, ASecondSignalLetsTheExitPathFinish) {
  TempDir dir;
  assemble_into(dir / "app", std::string(kMakeFile) + R"(
rule Main Program
  file := 'kept'
  call Make File
  r := DBusedbf(file)
  DBappend
  DBreplace('NAME', 'SMITH')
  repeat Wait a while
end
rule Wait a while
  PAUSE(60000)
end
)");
  Background app("app", {"ZOLT_KEYS=x", "ZOLT_EXCLUSIVE=1"}, dir.path);
  ASSERT_TRUE(app.started());
  std::this_thread::sleep_for(std::chrono::milliseconds(700));
  app.signal(SIGTERM);
  app.signal(SIGHUP);
  std::optional<int> status = app.end_within(10);
  ASSERT_TRUE(status.has_value());
  ASSERT_TRUE(WIFEXITED(*status)) << "killed by signal " << WTERMSIG(*status);
  // Whichever of the two was taken first asked for the end.
  EXPECT_TRUE(WEXITSTATUS(*status) == 128 + SIGTERM || WEXITSTATUS(*status) == 128 + SIGHUP) << WEXITSTATUS(*status);
  const std::string data = read_file(dir / "KEPT.DBF");
  ASSERT_GT(data.size(), 4u);
  EXPECT_EQ(data[4], 1);
  EXPECT_NE(data.find("SMITH"), std::string::npos);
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
}  // namespace zolt::runtime
