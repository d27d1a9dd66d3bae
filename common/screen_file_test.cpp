/*
 * Checks how a screen file's directory is read, first from memory with parse_directory and then
 * from disk with open. The tests build their input with write_screen_file, damage a copy where
 * needed, and compare the status and the entries.
 */
#include <gtest/gtest.h>

#include "common/machine.hpp"
#include "common/screen_file.hpp"
#include "format/screen_file_writer.hpp"
#include "testing/test_process.hpp"

namespace zolt::common {
namespace {

format::ScreenBlock used(std::string name) {
  format::ScreenBlock b;
  b.name = std::move(name);
  b.image.chars = {'*'};
  b.image.attrs = {0x07};
  return b;
}

format::ScreenBlock unused() {
  format::ScreenBlock b;
  b.form = format::ScreenBlock::Form::Unused;
  return b;
}

TEST(ScreenDirectory, NumbersBlocksAndFindsNames) {
  format::ScreenFileDescription d;
  // Numbers run from 1 in file order, so these blocks are 1 to 4, and the last name differs from
  // the first only in letter case.
  d.blocks = {used("MAIN"), unused(), used("Second"), used("main")};
  std::vector<std::uint8_t> bytes = write_screen_file(d);
  ScreenFile f;
  ASSERT_EQ(f.parse_directory(bytes.data(), bytes.size()), ScreenFileStatus::Ok);
  ASSERT_EQ(f.entries().size(), 4u);
  EXPECT_EQ(f.by_number(3).name, "Second");  // unused blocks count
  // Number 0 gives the first entry and 5, one past the last, a placeholder, so by_number has an
  // answer for both.
  EXPECT_EQ(f.by_number(0).name, "MAIN");
  EXPECT_EQ(f.by_number(5).name, "<<NULL SCREEN>>");
  EXPECT_EQ(f.find_name("main")->number, 1);  // the first one in file order
  EXPECT_EQ(f.find_name(""), nullptr);        // an unused block has no name
  EXPECT_EQ(f.find_name("nothere"), nullptr);
}

TEST(ScreenDirectory, DamagedChainsAreCorrupt) {
  format::ScreenFileDescription d;
  d.blocks = {used("A"), used("B")};
  std::vector<std::uint8_t> good = write_screen_file(d);
  std::vector<std::uint8_t> zero_bsz = good, bad_magic = good, cut = good;
  zero_bsz[13] = zero_bsz[14] = 0;
  bad_magic[1] = 'Y';
  // A file with only A is as long as the part before B's entry, so 50 more bytes end the data
  // inside that 87-byte entry.
  cut.resize(format::write_screen_file({{used("A")}}).size() + 50);  // the second entry is cut
  for (const auto& bytes : {zero_bsz, bad_magic, cut}) {
    ScreenFile f;
    EXPECT_EQ(f.parse_directory(bytes.data(), bytes.size()), ScreenFileStatus::Corrupt);
  }
}

TEST(ScreenDirectory, MissingEmptyAndCorruptFiles) {
  testing::TempDir dir;
  auto m = Machine::headless("");
  m->messages.display = false;
  ScreenFile f;
  EXPECT_EQ(f.open(dir / "app.zlt", m->messages), ScreenFileStatus::Ok);  // no file: no screens
  testing::write_file(dir / "app.scr", std::string());
  EXPECT_EQ(f.open(dir / "app.zlt", m->messages), ScreenFileStatus::Ok);
  EXPECT_TRUE(f.entries().empty());
  // Neither the absent nor the empty file may raise a message.
  EXPECT_EQ(m->messages.last_number, 0);
  testing::write_file(dir / "app.scr", std::string("VX\xFF\xFF\xFF\xFF", 6));
  EXPECT_EQ(f.open(dir / "app.zlt", m->messages), ScreenFileStatus::Corrupt);
  format::ScreenFileDescription d;
  d.blocks = {used("X")};
  testing::write_file(dir / "app.scr", write_screen_file(d));
  // The name given is that of the .zlt file, and app.scr is found beside it even when the letter
  // case differs.
  EXPECT_EQ(f.open(dir / "APP.ZLT", m->messages), ScreenFileStatus::Ok);
  EXPECT_EQ(f.entries().size(), 1u);
}

}  // namespace
}  // namespace zolt::common
