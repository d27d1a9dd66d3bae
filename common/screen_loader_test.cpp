/*
 * Loads screens through the whole path: a description is turned into file bytes, written to a
 * temporary directory, opened as a ScreenFile and loaded with scr_load onto a headless machine,
 * whose cells are then read back. Table, status and header of the latest load stay in the fixture
 * for the checks. The damage test skips the file and gives changed body bytes straight to
 * decode_screen_block, so each fault lands at a known offset.
 */
#include "common/screen_loader.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>

#include "common/expr_builder.hpp"
#include "common/machine.hpp"
#include "format/screen_file_writer.hpp"

namespace zolt::common {
namespace {

using Bytes = std::vector<std::uint8_t>;

format::ScreenBlock screen(std::string name, int x, int y, int w, int h, std::uint8_t ch = '.', std::uint8_t attr = 0x1E) {
  format::ScreenBlock b;
  b.name = std::move(name);
  b.x = static_cast<std::uint8_t>(x);
  b.y = static_cast<std::uint8_t>(y);
  b.image.width = w;
  b.image.height = h;
  b.image.chars.assign(static_cast<std::size_t>(w * h), ch);
  b.image.attrs.assign(static_cast<std::size_t>(w * h), attr);
  return b;
}

format::ScreenFieldRecord field(std::uint8_t kind, int x, int y, int w, Bytes expr = ExprBuilder().num_var(0).finish()) {
  format::ScreenFieldRecord f;
  f.kind = kind;
  f.x = static_cast<std::uint8_t>(x);
  f.y = static_cast<std::uint8_t>(y);
  f.width_m1 = static_cast<std::uint8_t>(w - 1);
  if (format::field_has_expression(kind)) f.expression = std::move(expr);
  return f;
}

// A screen file on disk, opened, with a headless machine to draw on.
class LoaderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The test name keeps each test in a directory of its own, and TearDown removes it.
    dir_ = std::filesystem::temp_directory_path() /
           ("zolt_loader_" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(dir_);
    machine_ = Machine::headless("xxxxxxxx");
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  void open(const format::ScreenFileDescription& d) { open_bytes(write_screen_file(d)); }
  void open_bytes(const Bytes& bytes) {
    // The stream is a temporary that closes at the end of this statement, so the bytes are written
    // out before open reads them.
    std::ofstream(dir_ / "app.scr", std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    ASSERT_EQ(file_.open((dir_ / "app.zlt").string(), machine_->messages), ScreenFileStatus::Ok);
  }
  const format::ScreenEntry* load(std::string_view name, int x = -1, int y = -1) {
    return scr_load(file_, name, x, y, machine_->video, table_, machine_->messages, &status_, &header_);
  }
  std::uint8_t ch(int x, int y) const { return machine_->video.char_at(x, y); }
  std::uint8_t attr(int x, int y) const { return machine_->video.attr_at(x, y); }

  std::filesystem::path dir_;
  std::unique_ptr<Machine> machine_;
  ScreenFile file_;
  FieldTable table_;
  LoadStatus status_ = LoadStatus::Ok;
  format::ScreenHeader header_;
};

TEST_F(LoaderTest, DrawsTheImageAndFillsTheFieldsOfEveryKind) {
  format::ScreenBlock b = screen("Main", 2, 3, 10, 4);
  b.blink = 1;
  b.image.chars[0] = 0xB3;  // above 0x80: coded as a run of one
  b.image.attrs[0] = 0x80;  // 0x80 itself is a literal
  b.fields = {field(1, 2, 3, 5),  field(2, 2, 4, 6), field(3, 2, 5, 4), field(4, 9, 3, 3),
              field(5, 9, 4, 4),  field(6, 2, 6, 8), field(7, 0, 0, 1), field(9, 0, 0, 1)};
  // 0x0B is binary 1011: the two low bits are the required and right-align flags, and bits 3 to 6
  // hold 1, which validation() returns as the date check.
  b.fields[1].flags = 0x000B;  // required, right-aligned, date
  b.fields[1].decimals = 2;
  b.fields[2].options = {"Red", "Green"};
  b.fields[5].height_m1 = 1;
  open({{b}});

  ASSERT_NE(load("MAIN"), nullptr);  // letter case does not matter
  EXPECT_TRUE(machine_->video.blink_state());
  EXPECT_EQ(ch(2, 3), 0xB3);
  EXPECT_EQ(attr(2, 3), 0x80);
  // The image's last cell is at x 2 + 10 - 1 = 11 and y 3 + 4 - 1 = 6, so column 12 and row 7 lie
  // just outside.
  EXPECT_EQ(ch(11, 6), '.');
  EXPECT_EQ(attr(11, 6), 0x1E);
  EXPECT_EQ(ch(12, 6), ' ');  // outside the image nothing changes
  EXPECT_EQ(ch(11, 7), ' ');

  ASSERT_EQ(table_.count, 8);
  const ScreenField& in = table_[1];
  EXPECT_TRUE(in.is(format::FieldKind::Input));
  EXPECT_EQ(in.width(), 6);
  EXPECT_EQ(in.decimals, 2);
  EXPECT_TRUE(in.has(format::kFieldRequired) && in.has(format::kFieldRightAlign) && !in.has(format::kFieldNoRedraw));
  EXPECT_EQ(in.validation(), format::kValidationDate);
  Bytes tokens = ExprBuilder().num_var(0).finish();
  EXPECT_EQ(Bytes(in.tokens().begin(), in.tokens().end()), tokens);
  const ScreenField& toggle = table_[2];
  auto options = toggle.after_tokens();
  // The length is given because the text holds zero bytes: 3 + 1 + 5 + 1 for the two options and 1
  // for the closing empty text make 11.
  EXPECT_EQ(std::string(options.begin(), options.end()), std::string("Red\0Green\0\0", 11));
  EXPECT_TRUE(table_[5].expr.empty());  // an MArea owns no copy
  EXPECT_EQ(table_[5].height(), 2);
  EXPECT_TRUE(table_[7].expr.empty());  // nor does an unknown kind
  EXPECT_EQ(table_[7].kind, 9);

  scr_free_fields(table_);
  EXPECT_EQ(table_.count, 0);
  EXPECT_TRUE(table_[1].expr.empty());
}

TEST_F(LoaderTest, RunLengthRowsDecodeCellByCell) {
  // (0x85, 0x20), 0x41, (0x81, 0xB3): five blanks, A, a vertical line.
  format::ScreenBlock b = screen("R", 0, 0, 7, 1);
  b.image.chars = {' ', ' ', ' ', ' ', ' ', 'A', 0xB3};
  b.image.attrs.assign(7, 0x07);
  b.min_run = 3;
  Bytes body = encode_screen_body(b);
  // The body starts with a 16-byte header. A run byte is 0x80 plus the count, so 0x85 0x20 is five
  // blanks; A stands for itself, and 0xB3 needs a run of one because bytes above 0x80 are read as
  // counts.
  EXPECT_EQ(Bytes(body.begin() + 16, body.begin() + 21), (Bytes{0x85, 0x20, 0x41, 0x81, 0xB3}));
  // Other characters are put there first, so the blank seen afterwards must come from the decoded
  // run.
  machine_->video.put_text(0, 0, 0x07, "zzzzzzz");
  open({{b}});
  ASSERT_NE(load("R"), nullptr);
  EXPECT_EQ(ch(4, 0), ' ');
  EXPECT_EQ(ch(5, 0), 'A');
  EXPECT_EQ(ch(6, 0), 0xB3);
}

TEST_F(LoaderTest, PlacementOverridesAndTheEdgesOfTheScreen) {
  // Low passes because 24 + 2 - 1 is 25, the limit itself, just as Edge does with 71 + 10 - 1 =
  // 80; Over reaches 81.
  open({{screen("Edge", 71, 0, 10, 2), screen("Over", 72, 0, 10, 2), screen("Low", 0, 24, 3, 2),
         screen("Small", 5, 5, 2, 2, 'S')}});
  ASSERT_NE(load("Edge"), nullptr);  // reaches column 80: the last column is dropped
  EXPECT_EQ(ch(79, 1), '.');
  // Column 80 of row 1 has the same offset as column 0 of row 2, so an unclipped cell would show
  // up here.
  EXPECT_EQ(ch(0, 2), ' ');  // nothing wrapped into the next row
  EXPECT_EQ(load("Over"), nullptr);
  EXPECT_EQ(status_, LoadStatus::OutOfBounds);
  ASSERT_NE(load("Low"), nullptr);  // row 25 is dropped
  EXPECT_EQ(ch(0, 24), '.');
  ASSERT_NE(load("Small", 40, -1), nullptr);  // column moved, stored row kept
  EXPECT_EQ(ch(40, 5), 'S');
  EXPECT_EQ(ch(41, 6), 'S');
  EXPECT_EQ(ch(5, 5), ' ');
  EXPECT_EQ(header_.x, 5);  // the stored place stays in the header
  EXPECT_EQ(load("Small", 80, 0), nullptr);
  EXPECT_EQ(load("Small", 0, 25), nullptr);
}

TEST_F(LoaderTest, LookupFindsTheFirstOfTwoNamesAndNeverAnUnusedBlock) {
  format::ScreenBlock unused;
  unused.form = format::ScreenBlock::Form::Unused;
  // The unused block stands first, so a search for the empty name would meet it before the others.
  open({{unused, screen("Twin", 0, 0, 1, 1, '1'), screen("twin", 0, 0, 1, 1, '2')}});
  ASSERT_NE(load("TWIN"), nullptr);
  EXPECT_EQ(ch(0, 0), '1');
  EXPECT_EQ(load(""), nullptr);
  EXPECT_EQ(load("nothing"), nullptr);
  EXPECT_EQ(status_, LoadStatus::NotFound);
}

TEST_F(LoaderTest, AWrongVersionIsReportedEachTime) {
  format::ScreenBlock b = screen("V2", 0, 0, 4, 1, 'V');
  b.version = 2;
  b.fields = {field(2, 0, 0, 4)};
  open({{b}});
  EXPECT_EQ(load("V2"), nullptr);
  EXPECT_EQ(status_, LoadStatus::WrongVersion);
  EXPECT_EQ(machine_->messages.last_number, 202);
  EXPECT_EQ(machine_->messages.last_text, "Wrong screen file format");
  EXPECT_EQ(ch(0, 0), ' ');  // nothing drawn
  EXPECT_EQ(table_.count, 0);
  // Without this the number left by the first load would satisfy the second check.
  machine_->messages.clear();
  EXPECT_EQ(load("V2"), nullptr);
  EXPECT_EQ(machine_->messages.last_number, 202);
}

TEST_F(LoaderTest, ExcessFieldsPastTheTableAreIgnored) {
  format::ScreenBlock b = screen("Many", 0, 0, 80, 25);
  for (int i = 0; i < 130; ++i) b.fields.push_back(field(1, i % 80, i / 80, 1, ExprBuilder().number(i).finish()));
  open({{b}});
  ASSERT_NE(load("Many"), nullptr);
  EXPECT_EQ(table_.count, 128);
  // Slot 127 holds the field made with i 127, and 127 % 80 is 47; fields 128 and 129 found no
  // slot.
  EXPECT_EQ(table_[127].x, 47);
}

// Damage inside a block: the load fails with an empty table, and an image
// failure keeps what was drawn before it was found.
TEST_F(LoaderTest, DamagedBlocksFailWithoutFields) {
  format::ScreenBlock good = screen("S", 0, 0, 4, 2, 'g');
  good.fields = {field(2, 0, 0, 4), field(3, 0, 1, 4)};
  good.fields[1].options = {"On", "Off"};
  const Bytes body = encode_screen_body(good);
  const std::size_t image_end = 16 + 2 * 2 * 2;  // two planes, two rows, one run (0x84 'g') each
  ASSERT_EQ(body[16], 0x84);

  struct Case {
    const char* what;
    std::function<void(Bytes&)> damage;
    LoadStatus expected;
    bool first_row_drawn;
  };
  // The image takes bytes 16 to 23, the attribute plane from 20 on. Cutting to 23 bytes removes
  // the value of the last attribute run. Byte 18 starts the second character row, and 0x85 asks
  // for five cells where the row has four. The toggle's texts end in f, 0, 0, so cutting three
  // bytes leaves Off without its end. Where the header is whole, the first row is on the page
  // before the fault is met.
  const std::vector<Case> cases = {
      {"data ends inside the second plane", [&](Bytes& b) { b.resize(image_end - 1); }, LoadStatus::BadImage, true},
      {"a run crosses the row's end", [&](Bytes& b) { b[18] = 0x85; }, LoadStatus::BadImage, true},
      {"the first field's expression runs past the data",
       [&](Bytes& b) { b[image_end + 10] = 0xFF; }, LoadStatus::BadFields, true},
      {"the toggle's options are not closed", [&](Bytes& b) { b.resize(b.size() - 3); }, LoadStatus::BadFields,
       true},
      {"the header declares a third field", [&](Bytes& b) { b[5] = 3; }, LoadStatus::BadFields, true},
      {"the header is cut", [&](Bytes& b) { b.resize(15); }, LoadStatus::BadSize, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Bytes damaged = body;
    c.damage(damaged);
    // Blanks the first row again, since an earlier case has left it drawn.
    machine_->video.put_text(0, 0, 0x07, "    ");
    FieldTable table;
    table.count = 0;
    LoadStatus st = decode_screen_block(damaged.data(), damaged.size(), -1, -1, machine_->video, table);
    EXPECT_EQ(st, c.expected);
    EXPECT_EQ(table.count, 0);
    EXPECT_EQ(ch(0, 0), c.first_row_drawn ? 'g' : ' ');
  }
}

TEST_F(LoaderTest, ABlockTooSmallForItsHeaderOrTruncatedInTheFileIsNotLoaded) {
  format::ScreenBlock small = screen("Small", 0, 0, 1, 1);
  small.fsz = 100;  // below entry + header
  // Cut must come last, since shortening the file takes bytes from its final block; the directory
  // itself stays whole, so open still succeeds.
  format::ScreenBlock cut = screen("Cut", 0, 0, 8, 8);
  format::ScreenFileDescription d{{small, cut}};
  Bytes bytes = write_screen_file(d);
  bytes.resize(bytes.size() - 5);  // the last block's data ends early
  open_bytes(bytes);
  EXPECT_EQ(load("Small"), nullptr);
  EXPECT_EQ(status_, LoadStatus::BadSize);
  EXPECT_EQ(load("Cut"), nullptr);
  EXPECT_EQ(status_, LoadStatus::ReadFailed);
}

}  // namespace
}  // namespace zolt::common
