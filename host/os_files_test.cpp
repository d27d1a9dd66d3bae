// The disk services of the OS functions on real directories: DOS patterns,
// attributes, searches, copies that must not destroy or lose data, renames
// that never replace, the drives' current directories, and child programs.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "host/environment.hpp"
#include "host/file_system.hpp"
#include "host/headless_console.hpp"
#include "host/os_command.hpp"
#include "host/os_drives.hpp"
#include "host/os_files.hpp"
#include "testing/test_process.hpp"

namespace zolt::host {
namespace {

using zolt::testing::read_file;
using zolt::testing::TempDir;
using zolt::testing::write_file;

// Each row is a pattern, a name and whether they fit, and a failure prints the first two.
// "a.txt.bak" fails "*.TXT" because the split at the last point makes "bak" the extension, and
// "*.?" takes "A" because "?" may stand for nothing at the end of a part.
TEST(DosMatch, PatternsMatchTheDosWay) {
  struct Case {
    const char* pattern;
    const char* name;
    bool match;
  } cases[] = {
      {"*.*", "A.TXT", true},         {"*.*", "README", true},       {"*.*", "archive.tar.gz", true},
      {"*", "README", true},          {"*", "A.TXT", false},         {"*.", "README", true},
      {"*.TXT", "a.txt", true},       {"*.TXT", "a.txt.bak", false}, {"*.TXT", "A.TX", false},
      {"A?.TXT", "A.TXT", true},      {"A?.TXT", "AB.TXT", true},    {"A?.TXT", "ABC.TXT", false},
      {"A?C", "AC", false},           {"A?C", "ABC", true},          {"???", "AB", true},
      {"A*B.TXT", "AXYZ.TXT", true},  // characters after * are ignored
      {"DATA.*", "data", true},       {"DATA.*", "DATA.DBF", true},  {"DATA.*", "DATAX.DBF", false},
      {"*.?", "A.C", true},           {"*.?", "A", true},            {"*.?", "A.CC", false},
      {"README", "readme", true},     {"README", "README.TXT", false}, {"", "A", false},
  };
  for (const Case& c : cases) EXPECT_EQ(dos_match(c.pattern, c.name), c.match) << c.pattern << " " << c.name;
}

// Uses real files, since the attributes come from the file type and mode bits that stat reports.
TEST(DosAttributes, MappedFromTheHost) {
  TempDir dir;
  write_file(dir / "plain.txt", "x");
  write_file(dir / "locked.txt", "x");
  ::chmod((dir / "locked.txt").c_str(), 0444);
  write_file(dir / ".hidden", "x");
  ::mkdir((dir / "sub").c_str(), 0755);
  ::mkdir((dir / ".git").c_str(), 0555);
  ::mkfifo((dir / "pipe").c_str(), 0644);
  EXPECT_EQ(dos_attributes(dir / "plain.txt", "plain.txt"), kAttrArchive);
  EXPECT_EQ(dos_attributes(dir / "locked.txt", "locked.txt"), kAttrArchive | kAttrReadOnly);
  EXPECT_EQ(dos_attributes(dir / ".hidden", ".hidden"), kAttrArchive | kAttrHidden);
  EXPECT_EQ(dos_attributes(dir / "sub", "sub"), kAttrDirectory);
  // The directory's mode is 0555, yet no read-only bit appears: the owner's write bit is looked at
  // for regular files only. The value is 16 + 2 = 18.
  EXPECT_EQ(dos_attributes(dir / ".git", ".git"), kAttrDirectory | kAttrHidden);
  // stat does not open the pipe, so nothing waits for a writer.
  EXPECT_EQ(dos_attributes(dir / "pipe", "pipe"), kAttrSystem);
  EXPECT_FALSE(dos_attributes(dir / "none", "none").has_value());
}

// The names mix upper and lower case so that an order by plain bytes would fail, and the dangling
// link must appear in no result.
TEST(FindEntries, SearchAttributeAndOrder) {
  TempDir dir;
  write_file(dir / "b.txt", "bb");
  write_file(dir / "A.TXT", "a");
  write_file(dir / "c.dat", "ccc");
  write_file(dir / ".h.txt", "h");
  ::mkdir((dir / "Sub.txt").c_str(), 0755);
  ::symlink("nowhere", (dir / "dangling.txt").c_str());
  // Puts names, attributes and order into one string, so a single comparison checks all three.
  // value() throws when the search itself failed, which fails the test.
  auto names = [](const std::optional<std::vector<DirEntry>>& v) {
    std::string s;
    for (const DirEntry& e : v.value()) s += e.name + "(" + std::to_string(e.attributes) + ") ";
    return s;
  };
  // Normal files only unless the hidden, system or directory bits are asked for.
  EXPECT_EQ(names(find_entries(dir.path, "*.TXT", 0, true)), "A.TXT(32) b.txt(32) ");
  // 64 is none of the hidden, system and directory bits, so the result is the same as for 0.
  EXPECT_EQ(names(find_entries(dir.path, "*.TXT", 64, true)), "A.TXT(32) b.txt(32) ");
  // 34 is archive 32 plus hidden 2. The point sorts before the letters, and "." and ".." stay away
  // because the directory bit is not set, although the last argument allows them.
  EXPECT_EQ(names(find_entries(dir.path, "*.TXT", kAttrHidden, true)), ".h.txt(34) A.TXT(32) b.txt(32) ");
  // ".h.txt" is missing because only the directory bit is asked for, and Sub.txt follows c.dat
  // because case is ignored.
  EXPECT_EQ(names(find_entries(dir.path, "*.*", kAttrDirectory, true)),
            ".(16) ..(16) A.TXT(32) b.txt(32) c.dat(32) Sub.txt(16) ");
  EXPECT_EQ(names(find_entries(dir.path, "*.*", kAttrDirectory, false)), "A.TXT(32) b.txt(32) c.dat(32) Sub.txt(16) ");
  auto e = find_entries(dir.path, "c.dat", 0, false);
  // An ASSERT, since the lines below index the first entry.
  ASSERT_EQ(e->size(), 1u);
  EXPECT_EQ((*e)[0].size, 3u);
  EXPECT_GE((*e)[0].stamp.year, 2020);
  EXPECT_EQ((*e)[0].stamp.second % 2, 0);
  EXPECT_FALSE(find_entries(dir / "none", "*.*", 0, false).has_value());
}

TEST(CopyFile, CopiesEveryByte) {
  TempDir dir;
  std::string big;
  // The letters repeat every 26 bytes, and 64000 is no multiple of 26, so a block written twice or
  // in the wrong place would change the content.
  for (int i = 0; i < 200000; ++i) big += static_cast<char>('a' + i % 26);
  write_file(dir / "src", big);
  write_file(dir / "dst", std::string(300000, 'z'));  // longer: must be cut
  // The 200000 bytes take three full buffers of 64000 and a last one of 8000, so both full and
  // partial reads are tried.
  std::vector<std::uint8_t> buffer(64000);
  EXPECT_TRUE(copy_file(dir / "src", dir / "dst", buffer).ok);
  EXPECT_EQ(read_file(dir / "dst"), big);
  EXPECT_TRUE(copy_file(dir / "src", dir / "new", buffer).ok);
  EXPECT_EQ(read_file(dir / "new"), big);
}

TEST(CopyFile, NeverOntoItself) {
  TempDir dir;
  write_file(dir / "a.txt", "precious");
  ::link((dir / "a.txt").c_str(), (dir / "hard").c_str());
  ::symlink("a.txt", (dir / "soft").c_str());
  ::mkdir((dir / "d").c_str(), 0755);
  std::vector<std::uint8_t> buffer(1000);
  // The file's own name, a hard link, a symbolic link and a detour through "..": all four reach
  // the same inode, which is what copy_file compares.
  for (const char* other : {"a.txt", "hard", "soft", "d/../a.txt"}) {
    OsResult r = copy_file(dir / "a.txt", dir / other, buffer);
    EXPECT_FALSE(r.ok) << other;
    // A refusal is not a device error, so it must not look like a critical error to the caller.
    EXPECT_FALSE(r.device) << other;
    // Would fail if the target were opened with O_TRUNC, as the data would be gone before the two
    // files are compared.
    EXPECT_EQ(read_file(dir / "a.txt"), "precious") << other;
  }
  // The other way round, with the link as the source.
  EXPECT_FALSE(copy_file(dir / "soft", dir / "a.txt", buffer).ok);
  EXPECT_EQ(read_file(dir / "a.txt"), "precious");
}

TEST(CopyFile, RefusesWhatDosCouldNotCopy) {
  TempDir dir;
  write_file(dir / "src", "data");
  write_file(dir / "ro", "old");
  ::chmod((dir / "ro").c_str(), 0444);
  ::mkdir((dir / "d").c_str(), 0755);
  ::mkfifo((dir / "fifo").c_str(), 0644);
  std::vector<std::uint8_t> buffer(1000);
  // Holds for the superuser too, whose open succeeds, because copy_file checks the mode bits
  // itself.
  EXPECT_FALSE(copy_file(dir / "src", dir / "ro", buffer).ok);
  EXPECT_EQ(read_file(dir / "ro"), "old");
  EXPECT_FALSE(copy_file(dir / "d", dir / "x", buffer).ok);  // a directory is no file to copy
  // The source is checked before the target is opened, so no empty file is left behind.
  EXPECT_FALSE(path_exists(dir / "x"));
  EXPECT_FALSE(copy_file(dir / "src", dir / "d", buffer).ok);
  EXPECT_FALSE(copy_file(dir / "src", dir / "fifo", buffer).ok);  // returns at once, no reader needed
  EXPECT_FALSE(copy_file(dir / "none", dir / "y", buffer).ok);
  // A character device is a valid target and is written without being cut first.
  EXPECT_TRUE(copy_file(dir / "src", "/dev/null", buffer).ok);
}

TEST(CopyFile, AFullDiskIsAFailure) {
  TempDir dir;
  write_file(dir / "src", std::string(10000, 'x'));
  std::vector<std::uint8_t> buffer(4000);
  // Linux lets /dev/full be opened and answers each write with ENOSPC, so the failure comes from
  // the copy loop and not from the open.
  OsResult r = copy_file(dir / "src", "/dev/full", buffer);
  EXPECT_FALSE(r.ok);
  EXPECT_TRUE(r.device);
  EXPECT_TRUE(r.writing);
  EXPECT_EQ(r.error, ENOSPC);
}

TEST(CopyFile, AShortWriteIsAFailure) {
  // A file size limit makes the kernel store only part of a write and then
  // refuse the next: the copy must report failure. In a child, since the
  // limit and the signal belong to the whole process.
  TempDir dir;
  // With the limit of 100000 and a buffer of 64000, the first write stores 64000 bytes, the second
  // 36000, and the one for the remaining 28000 is refused.
  write_file(dir / "src", std::string(150000, 'x'));
  pid_t pid = ::fork();
  if (pid == 0) {
    ::signal(SIGXFSZ, SIG_IGN);
    // SIGXFSZ is ignored above, since by default it would end the child before copy_file could see
    // the error.
    struct rlimit lim{100000, 100000};
    ::setrlimit(RLIMIT_FSIZE, &lim);
    std::vector<std::uint8_t> buffer(64000);
    // The child can report only through its exit status, so the three expectations become one. It
    // leaves by _exit, which runs no destructors or exit handlers of the copied test process.
    OsResult r = copy_file(dir / "src", dir / "dst", buffer);
    ::_exit(!r.ok && r.device && r.writing ? 0 : 1);
  }
  int st = 0;
  ::waitpid(pid, &st, 0);
  // The exit status means something only if the child was not ended by a signal.
  ASSERT_TRUE(WIFEXITED(st));
  EXPECT_EQ(WEXITSTATUS(st), 0);
  // What was written before the failure stays in the target; copy_file does not remove it.
  EXPECT_EQ(read_file(dir / "dst").size(), 100000u);
}

TEST(FileServices, RenameNeverReplaces) {
  TempDir dir;
  write_file(dir / "a", "A");
  write_file(dir / "b", "B");
  EXPECT_FALSE(rename_no_replace(dir / "a", dir / "b").ok);
  // Both files are read again, because a refused rename must leave the source as well as the
  // target untouched.
  EXPECT_EQ(read_file(dir / "a"), "A");
  EXPECT_EQ(read_file(dir / "b"), "B");
  EXPECT_TRUE(rename_no_replace(dir / "a", dir / "c").ok);
  EXPECT_EQ(read_file(dir / "c"), "A");
  EXPECT_FALSE(path_exists(dir / "a"));
  ::mkdir((dir / "d").c_str(), 0755);
  // Directories take their own branch in the fallback of rename_no_replace, so one is moved here
  // too.
  EXPECT_TRUE(rename_no_replace(dir / "d", dir / "e").ok);
  EXPECT_FALSE(rename_no_replace(dir / "none", dir / "f").ok);
}

TEST(FileServices, DeleteAndDirectories) {
  TempDir dir;
  write_file(dir / "f", "x");
  write_file(dir / "ro", "x");
  ::chmod((dir / "ro").c_str(), 0444);
  EXPECT_TRUE(make_directory(dir / "d").ok);
  // The name is taken by now, and mkdir reports that as an error.
  EXPECT_FALSE(make_directory(dir / "d").ok);
  EXPECT_FALSE(delete_file(dir / "d").ok);  // DOS deletes files only
  EXPECT_FALSE(delete_file(dir / "ro").ok);  // nor read-only ones
  EXPECT_TRUE(path_exists(dir / "ro"));
  EXPECT_TRUE(delete_file(dir / "f").ok);
  EXPECT_FALSE(delete_file(dir / "f").ok);
  write_file(dir / "d/inside", "x");
  // rmdir refuses while "inside" exists; once it is unlinked the same call succeeds.
  EXPECT_FALSE(remove_directory(dir / "d").ok);
  ::unlink((dir / "d/inside").c_str());
  EXPECT_TRUE(remove_directory(dir / "d").ok);
  EXPECT_EQ(directory_state(dir.path), 0);
  EXPECT_EQ(directory_state(dir / "none"), 1);
  EXPECT_EQ(directory_state(dir / "ro"), 1);  // a file is no drive
  EXPECT_TRUE(disk_space(dir.path).has_value());
  EXPECT_GT(disk_space(dir.path)->total_bytes, 0u);
}

// Keeps the process's working directory across a test that changes it.
struct KeepCwd {
  KeepCwd() : saved(current_directory()) {}
  // Runs also when a failed ASSERT returns early from the test, so later tests start in the
  // directory they expect.
  ~KeepCwd() { EXPECT_EQ(::chdir(saved.c_str()), 0); }
  std::string saved;
};

TEST(DosDrives, CurrentDriveAndDirectories) {
  KeepCwd keep;
  TempDir c, d;
  ::mkdir((c / "Work").c_str(), 0755);
  ::mkdir((d / "Sub").c_str(), 0755);
  write_file(d / "Sub/File.txt", "x");
  Environment env;
  env.set("ZOLT_DRIVE_C", c.path);
  env.set("ZOLT_DRIVE_D", d.path);
  // E is mapped, but to a directory that does not exist, unlike F, which has no variable at all.
  env.set("ZOLT_DRIVE_E", d / "missing");
  FileSystem fs(env);
  // The current drive's directory is the process's working directory, so the test has to start
  // inside C's root to see "C:\".
  ASSERT_EQ(::chdir(c.path.c_str()), 0);
  DosDrives drives(fs);
  EXPECT_EQ(drives.current(), 'C');
  EXPECT_EQ(drives.working_directory(), "C:\\");
  // Found although the host spells it "Work", and the next line expects that spelling back.
  EXPECT_TRUE(drives.change_directory("work"));
  EXPECT_EQ(drives.working_directory(), "C:\\Work");
  // Both sides are made canonical, since the temporary directory may itself be reached through a
  // link.
  EXPECT_EQ(*real_path(current_directory()), *real_path(c / "Work"));

  // Another drive's directory changes without making it current.
  EXPECT_TRUE(drives.change_directory("D:\\SUB"));
  EXPECT_EQ(drives.current(), 'C');
  EXPECT_EQ(drives.working_directory(), "C:\\Work");
  // A relative name on a drive that is not current starts in its remembered directory, here "Sub".
  EXPECT_EQ(drives.host_path("D:FILE.TXT"), d / "Sub/File.txt");
  EXPECT_EQ(drives.host_path("d:\\sub\\file.txt"), d / "Sub/File.txt");

  EXPECT_FALSE(drives.select('E'));  // its directory is missing
  EXPECT_FALSE(drives.select('F'));  // not mapped
  EXPECT_EQ(drives.current(), 'C');
  // Leaving C stores "Work" for it, which the "C:x" check below and the return to C rely on.
  EXPECT_TRUE(drives.select('d'));
  EXPECT_EQ(drives.working_directory(), "D:\\Sub");
  EXPECT_EQ(drives.host_path("file.txt"), d / "Sub/File.txt");  // relative to the working directory
  EXPECT_EQ(drives.host_path("C:x"), c / "Work/x");      // C remembers its directory
  EXPECT_EQ(drives.host_path("\\Sub"), d / "Sub");      // the root of the current drive
  EXPECT_TRUE(drives.change_directory("D:\\.."));        // nothing above the root: it is the root
  EXPECT_EQ(drives.working_directory(), "D:\\");
  EXPECT_TRUE(drives.change_directory("Sub"));
  // The file exists, so this fails for lack of the directory attribute, not for a missing path.
  EXPECT_FALSE(drives.change_directory("File.txt"));
  EXPECT_FALSE(drives.change_directory(""));
  EXPECT_TRUE(drives.select('C'));
  EXPECT_EQ(drives.working_directory(), "C:\\Work");
  EXPECT_TRUE(drives.available('C'));
  EXPECT_FALSE(drives.available('E'));
  EXPECT_EQ(drives.host_path("Z:\\x"), "");
}

// Starts real programs, with a headless console because run_child needs one to hand the terminal
// over.
TEST(RunChild, ExitStatusArgumentsAndSignals) {
  RealMemory mem;
  HeadlessConsole console(mem, {});
  const std::string path = "/usr/bin:/bin";
  // "sh" has no slash and is searched along `path`; the next call gives a full path and skips the
  // search.
  EXPECT_EQ(run_child(console, "sh", {"sh", "-c", "exit 3"}, path), 3);
  EXPECT_EQ(run_child(console, "/bin/sh", {"sh", "-c", "exit 0"}, path), 0);
  EXPECT_EQ(run_child(console, "no-such-program-here", {"x"}, path), -1);
  EXPECT_EQ(run_child(console, "/nonexistent/sh", {"x"}, path), -1);
  // The command is one argument: nothing in it is split or expanded again.
  TempDir dir;
  // After -c and the command, sh takes the next arguments as $0 and $1: the text "a b;c" and the
  // output file. A second shell would split the text at the blank and run "c" as a command.
  EXPECT_EQ(run_child(console, "sh", {"sh", "-c", "printf %s \"$0\" > \"$1\"", "a b;c", dir / "out"}, path), 0);
  EXPECT_EQ(read_file(dir / "out"), "a b;c");
  // Signals this program ignores or blocks are the child's own again.
  struct sigaction ign{}, old{};
  // An ignored signal stays ignored across exec, so unless run_child resets it, the kill below
  // would have no effect and the status would be 0.
  ign.sa_handler = SIG_IGN;
  ::sigaction(SIGPIPE, &ign, &old);
  EXPECT_EQ(run_child(console, "sh", {"sh", "-c", "kill -PIPE $$"}, path), 128 + SIGPIPE);
  ::sigaction(SIGPIPE, &old, nullptr);
}

}  // namespace
}  // namespace zolt::host
