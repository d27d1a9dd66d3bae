/*
 * Takes one path through the open modes in an order that matters, since each step relies on the
 * file the step before left behind. It starts with no file, creates it, is refused a second
 * creation, then replaces it and opens the result.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "common/machine.hpp"
#include "database/engine_file.hpp"
#include "testing/test_process.hpp"

namespace zolt::db {
namespace {

TEST(EngineFile, ModesAndTheirMessages) {
  testing::TempDir dir;
  auto m = common::Machine::headless("");
  m->messages.display = false;
  std::string path = dir / "STOCK.DBF";

  EXPECT_FALSE(file_open(m->messages, path, "STOCK.DBF", OpenMode::Existing));
  EXPECT_EQ(m->messages.last_number, 701);
  EXPECT_NE(m->messages.last_text.find("STOCK.DBF"), std::string::npos);

  ASSERT_TRUE(file_open(m->messages, path, "STOCK.DBF", OpenMode::CreateNew));
  // Known contents show whether the refused CreateNew below truncated the file.
  testing::write_file(path, std::string("keep"));
  m->messages.clear();
  EXPECT_FALSE(file_open(m->messages, path, "STOCK.DBF", OpenMode::CreateNew));  // must not exist yet
  EXPECT_EQ(m->messages.last_number, 700);
  EXPECT_EQ(testing::read_file(path), "keep");  // untouched

  ::chmod(path.c_str(), 0640);
  auto f = file_open(m->messages, path, "STOCK.DBF", OpenMode::CreateOver);
  ASSERT_TRUE(f);
  // The fallback of 99 makes a failed size query fail the check instead of passing for an empty
  // file.
  EXPECT_EQ(f->size().value_or(99), 0u);
  struct stat st{};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);  // the old file's modes carry over
  EXPECT_TRUE(file_open(m->messages, path, "STOCK.DBF", OpenMode::Existing));
}

}  // namespace
}  // namespace zolt::db
