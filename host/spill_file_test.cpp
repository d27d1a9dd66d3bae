/*
 * Checks a spill file's status, its reads and writes at offsets, and its failure in a directory
 * that denies writing, all inside a temporary directory.
 */
#include "host/spill_file.hpp"

#include <gtest/gtest.h>
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <string>

#include "host/file_system.hpp"
#include "testing/test_process.hpp"

namespace zolt::host {
namespace {

// The names in a directory that begin with "DB".
int spill_names(const std::string& dir) {
  int n = 0;
  DIR* d = ::opendir(dir.c_str());
  while (dirent* e = ::readdir(d)) n += std::string(e->d_name).rfind("DB", 0) == 0;
  ::closedir(d);
  return n;
}

TEST(SpillFile, PrivateNamelessAndClosedOnExec) {
  testing::TempDir dir;
  // Kept for the way back: create() uses the current directory, which the whole process shares.
  std::string here = current_directory();
  ASSERT_EQ(::chdir(dir.path.c_str()), 0);
  {
    SpillFile f;
    ASSERT_EQ(f.create(), SpillFile::Made::Ok);
    auto st = f.status();
    ASSERT_TRUE(st);
    EXPECT_EQ(st->mode, 0600u);
    EXPECT_EQ(st->links, 0u);  // no name in the directory, even while open
    EXPECT_TRUE(st->close_on_exec);
    EXPECT_EQ(spill_names(dir.path), 0);
    const char data[] = "runs of sorted keys";
    ASSERT_TRUE(f.write_at(1000, data, sizeof data));
    char back[sizeof data] = {};
    EXPECT_EQ(f.read_at(1000, back, sizeof back), static_cast<long>(sizeof back));
    EXPECT_STREQ(back, data);
    // The write of 20 bytes, closing NUL included, ended the file at 1020, so 5000 is past the
    // end: 0, not -1.
    EXPECT_EQ(f.read_at(5000, back, 4), 0);
  }
  // A directory where nothing can be made.
  ASSERT_EQ(::chmod(dir.path.c_str(), 0500), 0);
  // Root can write despite mode 0500, so create() would succeed for it.
  if (::geteuid() != 0) {
    SpillFile g;
    EXPECT_EQ(g.create(), SpillFile::Made::NotCreated);
    EXPECT_FALSE(g.is_open());
  }
  ::chmod(dir.path.c_str(), 0700);
  ASSERT_EQ(::chdir(here.c_str()), 0);
}

}  // namespace
}  // namespace zolt::host
