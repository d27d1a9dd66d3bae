// Names resolved inside a drive's directory: ".." stops at the root, links
// resolve inside it, by the kernel and by the component walk alike.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "host/environment.hpp"
#include "host/file_system.hpp"
#include "testing/test_process.hpp"

namespace zolt::host {
namespace {

using zolt::testing::TempDir;
using zolt::testing::write_file;

TEST(ResolveInRoot, NamesNeverLeaveTheRoot) {
  TempDir root, outside;
  write_file(outside / "secret.txt", "secret");
  const std::string out = std::filesystem::canonical(outside.path).string();  // "/tmp/zolt-test-..."
  const std::string r = std::filesystem::canonical(root.path).string();
  ::mkdir((root / "Data").c_str(), 0755);
  write_file(root / "Data/File.txt", "x");
  ASSERT_EQ(::symlink((out + "/secret.txt").c_str(), (root / "abs_out").c_str()), 0);
  ASSERT_EQ(::symlink(("../../../../../../../.." + out + "/secret.txt").c_str(), (root / "rel_out").c_str()), 0);
  ASSERT_EQ(::symlink(out.c_str(), (root / "dir_out").c_str()), 0);
  ASSERT_EQ(::symlink("/Data/File.txt", (root / "abs_in").c_str()), 0);
  ASSERT_EQ(::symlink("Data", (root / "dir_link").c_str()), 0);
  ASSERT_EQ(::symlink("loop2", (root / "loop1").c_str()), 0);
  ASSERT_EQ(::symlink("loop1", (root / "loop2").c_str()), 0);
  struct Case {
    std::string name;
    bool follow_last;
    std::string expected;
  } cases[] = {
      {"Data/File.txt", true, r + "/Data/File.txt"},
      {"data/file.TXT", true, r + "/Data/File.txt"},  // letter case
      {"", true, r},
      {"../../../../../..", true, r},
      {"../../../../../.." + out + "/secret.txt", true, r + out + "/secret.txt"},
      {"Data/../../x", true, r + "/x"},
      {"abs_out", true, r + out + "/secret.txt"},  // an absolute target starts at the root
      {"rel_out", true, r + out + "/secret.txt"},  // a climbing target stops there
      {"dir_out/secret.txt", true, r + out + "/secret.txt"},
      {"abs_out", false, r + "/abs_out"},  // the entry itself
      {"abs_in", true, r + "/Data/File.txt"},
      {"DIR_LINK/file.txt", true, r + "/Data/File.txt"},
      {"dir_link/../dir_link/./File.txt", true, r + "/Data/File.txt"},
      {"new/../../new.txt", true, r + "/new.txt"},  // below a missing name, as given
      {"New/Deeper", true, r + "/New/Deeper"},
      {"Data/File.txt/x", true, r + "/Data/File.txt/x"},
      {"loop1", true, ""},
      {"loop1", false, r + "/loop1"},
  };
  for (Resolution how : {Resolution::Kernel, Resolution::Walk}) {
    for (const Case& c : cases) {
      EXPECT_EQ(resolve_in_root(root.path, c.name, c.follow_last, how), c.expected)
          << c.name << (how == Resolution::Walk ? " (walk)" : " (kernel)");
    }
  }
}

// Every DOS name of a drive, relative ones from the working directory too,
// stays below the drive's directory.
TEST(FileSystem, DosNamesStayOnTheirDrive) {
  TempDir c, d;
  const std::string saved = current_directory();
  const std::string rc = std::filesystem::canonical(c.path).string();
  const std::string rd = std::filesystem::canonical(d.path).string();
  ::mkdir((c / "Work").c_str(), 0755);
  Environment env;
  env.set("ZOLT_DRIVE_C", c.path);
  env.set("ZOLT_DRIVE_D", d.path);
  FileSystem fs(env);
  ASSERT_EQ(::chdir((c / "Work").c_str()), 0);
  EXPECT_EQ(fs.host_path("..\\..\\..\\..\\..\\etc\\passwd"), rc + "/etc/passwd");
  EXPECT_EQ(fs.host_path("C:..\\x"), rc + "/x");
  EXPECT_EQ(fs.host_path("x"), rc + "/Work/x");
  EXPECT_EQ(fs.host_path("\\..\\x"), rc + "/x");
  EXPECT_EQ(fs.host_path("D:\\..\\..\\x"), rd + "/x");
  EXPECT_EQ(fs.host_path("D:..\\x"), rd + "/x");
  EXPECT_EQ(::chdir(saved.c_str()), 0);
}

}  // namespace
}  // namespace zolt::host
