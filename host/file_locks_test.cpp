/*
 * Runs shared files against real ones in a temporary directory. One test plays two opens of a file
 * against each other through lock, refusal, unlock and close, then reads and writes through the
 * one left open; the other compares identities across links and tries opens that must fail.
 */
#include "host/file_locks.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>

#include "testing/test_process.hpp"

namespace zolt::host {
namespace {

// Far past the 10 bytes of data: a range need not exist in the file to be locked.
constexpr std::uint64_t kBase = 1000000000;

TEST(SharedFile, TwoOpensOfOneFileExcludeEachOther) {
  testing::TempDir dir;
  std::string path = dir / "DATA.DBF";
  testing::write_file(path, std::string("0123456789"));
  int error = 0;
  auto a = open_shared_file(path, error);
  auto b = open_shared_file(path, error);
  ASSERT_TRUE(a && b);

  EXPECT_EQ(a->lock(kBase + 5, 1), LockStatus::Granted);
  EXPECT_EQ(a->lock(kBase + 5, 1), LockStatus::Granted);  // held already by this open
  EXPECT_EQ(b->lock(kBase + 5, 1), LockStatus::Busy);
  EXPECT_EQ(b->lock(kBase, kBase), LockStatus::Busy);      // the whole range covers it
  EXPECT_EQ(b->lock(kBase + 6, 1), LockStatus::Granted);   // a neighbour is free
  EXPECT_EQ(a->unlock(kBase + 5, 1), LockStatus::Granted);
  EXPECT_EQ(b->lock(kBase + 5, 1), LockStatus::Granted);
  // b still holds kBase + 5 and kBase + 6, so the whole range is refused.
  EXPECT_EQ(a->lock(kBase, kBase), LockStatus::Busy);

  // Closing an open releases every lock it holds.
  EXPECT_TRUE(b->close());
  EXPECT_EQ(a->lock(kBase, kBase), LockStatus::Granted);

  // Reads and writes at offsets; growing pads with zero bytes.
  char buf[4] = {};
  // Offset 8 of 10 bytes leaves 2: a short count, not an error.
  EXPECT_EQ(a->read_at(8, buf, 4), 2);
  EXPECT_TRUE(a->write_at(2, "AB", 2));
  EXPECT_TRUE(a->truncate(12));
  EXPECT_EQ(*a->size(), 12u);
  // The length is given because the text would otherwise end at its first zero byte.
  EXPECT_EQ(testing::read_file(path), std::string("01AB456789\0\0", 12));
}

TEST(SharedFile, IdentityIsTheFileWhateverItsName) {
  testing::TempDir dir;
  std::string path = dir / "DATA.DBF";
  testing::write_file(path, std::string("x"));
  testing::write_file(dir / "OTHER.DBF", std::string("x"));
  ASSERT_EQ(::link(path.c_str(), (dir / "HARD.DBF").c_str()), 0);
  ASSERT_EQ(::symlink(path.c_str(), (dir / "SOFT.DBF").c_str()), 0);
  int error = 0;
  auto f = open_shared_file(dir / "SOFT.DBF", error);
  ASSERT_TRUE(f);
  EXPECT_EQ(*f->identity(), *identity_of(path));
  EXPECT_EQ(*identity_of(dir / "HARD.DBF"), *identity_of(path));
  // Equal contents do not make equal identities: the inodes differ.
  EXPECT_FALSE(*identity_of(dir / "OTHER.DBF") == *identity_of(path));
  EXPECT_FALSE(identity_of(dir / "NONE.DBF"));

  EXPECT_FALSE(open_shared_file(dir / "NONE.DBF", error));
  EXPECT_EQ(error, ENOENT);
  EXPECT_FALSE(open_shared_file(dir.path, error));  // a directory
}

}  // namespace
}  // namespace zolt::host
