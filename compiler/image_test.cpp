// The PostfixImage as ZoltPC writes it, byte for byte, and as the stub
// reads it back; damaged images are refused.
#include <gtest/gtest.h>

#include "common/listing.hpp"
#include "common/machine.hpp"
#include "compiler/image_reader.hpp"
#include "compiler/image_writer.hpp"
#include "compiler/postfix.hpp"
#include "testing/test_process.hpp"
#include "tools/zsrc/assembler.hpp"

namespace zolt::compiler {
namespace {

using Bytes = std::vector<std::uint8_t>;

// A listing and its screens, from the source form, loaded as ZoltPC loads them.
struct Compiled {
  explicit Compiled(std::string_view source, std::uint32_t base = 10) {
    host::Environment env;
    env.set("ZOLT_LOG", dir / "log");
    machine = common::Machine::headless("", env);
    machine->messages.display = false;
    zsrc::AssembleOutcome out = zsrc::assemble(source);
    if (!out.files) {
      ADD_FAILURE() << zsrc::format_error("source", out.errors.at(0));
      return;
    }
    files = *out.files;
    if (!files.screens.empty()) listing.screens().open_bytes(files.screens);
    EXPECT_EQ(load_listing_bytes(listing, files.listing.data(), files.listing.size(), machine->messages), common::LoadResult::Ok);
    ImageWriter w(listing, machine->messages, base, [this](std::string_view s) { progress += s; });
    EXPECT_TRUE(w.prepare_image());
    w.write_header();
    EXPECT_TRUE(w.convert_rules()) << w.error();
    EXPECT_TRUE(w.convert_screens(machine->video)) << w.error();
    w.write_tail();
    image = w.bytes();
    lines = w.line_count();
  }
  std::string log() const { return testing::read_file(dir / "log"); }

  testing::TempDir dir;
  std::unique_ptr<common::Machine> machine;
  zsrc::AssembledFiles files;
  common::Listing listing;
  Bytes image;
  std::string progress;
  int lines = 0;
};

const char* const kSmall = R"(
number v
text w[2]
rule beta
  v := 1
end
rule Alpha
  call beta

  call Gamma
end
rule Main Program
  call Alpha
  show Second
end
screen First
  at 1 2
  image
  |A|
  output at 3 4 size 2 1 : v + 1
  toggle at 3 5 size 2 1 options 'a' 'b' : w[0]
end
unused
  size 100
end
screen Second
  image
  |BC|
  marea at 0 0 size 2 1
end
)";

void append(Bytes& b, std::initializer_list<int> v) {
  for (int x : v) b.push_back(static_cast<std::uint8_t>(x));
}
void append(Bytes& b, const Bytes& v) { b.insert(b.end(), v.begin(), v.end()); }
// A screen entry as the screen file has it, with the size and position of
// the converted block.
Bytes entry(const Bytes& screen_file, std::size_t at, std::uint16_t size, std::uint32_t ofs) {
  Bytes e(screen_file.begin() + static_cast<std::ptrdiff_t>(at), screen_file.begin() + static_cast<std::ptrdiff_t>(at + 87));
  e[7] = e[13] = static_cast<std::uint8_t>(size);
  e[8] = e[14] = static_cast<std::uint8_t>(size >> 8);
  for (int i = 0; i < 4; ++i) e[9 + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(ofs >> (8 * i));
  return e;
}

TEST(Image, EverySectionByteForByte) {
  Compiled c(kSmall);
  Bytes want;
  // Header at 10 (behind a stub of 10 bytes): the entry rule is number 3,
  // Alpha, beta, Gamma and Main Program being numbered in name order.
  append(want, {'V', 'X', 0xFF, 0xFF, 0xFF, 0xFF, 3, 0, 2, 0});
  append(want, {0x02, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0});
  append(want, {0x81, 2, 0, 0, 0, 0, 0, 0, 0, 1, 0});
  append(want, {4, 0});
  // Alpha: two calls, the second one starting a block (class 3), then the
  // terminating record; the blank line between them is not written.
  append(want, {3, 0, 0, 0, 0, 0, 0, 0xE7, 0x20, 1, 0, 0xE7, 0x60, 2, 0, 0, 0});
  // beta: v := 1 as PF_VNUMBER 0, PF_NUMBER1 1, PF_NIL.
  append(want, {2, 0, 1, 0, 0, 0, 0, 0x06, 0x21, 6, 0, PF_VNUMBER, 0, 0, PF_NUMBER1, 1, PF_NIL, 0, 0});
  // Gamma has no lines: an open question with its name.
  append(want, {0, 0, 2, 0, 0, 0x06, 6, 'G', 'a', 'm', 'm', 'a', 0});
  // Main Program: call Alpha, show Second (screen 1: the unused block has no number).
  append(want, {3, 0, 3, 0, 0, 0, 0, 0xE7, 0x20, 0, 0, 0xA1, 0x40, 1, 0, 0, 0});
  ASSERT_EQ(want.size() + 10, 110u);
  // Screens at 110: two blocks.
  append(want, {2, 0});
  append(want, entry(c.files.screens, 0, 147, 112));
  append(want, {1, 1, 2, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 'A', 0x07});
  append(want, {3, 4, 1, 0, 0, 1, 0x70, 0x07, 0, 0, 7, 0, PF_VNUMBER, 0, 0, PF_NUMBER1, 1, PF_N_PLUS, PF_NIL});
  append(want, {3, 5, 1, 0, 0, 3, 0x70, 0x07, 0, 0, 6, 0, PF_NUMBER1, 0, PF_ASTRING, 1, 0, PF_NIL, 'a', 0, 'b', 0, 0});
  append(want, entry(c.files.screens, 0x9E + 0x64, 117, 259));
  append(want, {1, 0, 0, 1, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 'B', 'C', 0x82, 0x07});
  append(want, {0, 0, 1, 0, 0, 6, 0x70, 0x07, 0, 0});
  // The tail: the screen section at 110, the header at 10.
  append(want, {110, 0, 0, 0, 10, 0, 0, 0});
  EXPECT_EQ(c.image, want);
  EXPECT_EQ(c.lines, 8);
  EXPECT_EQ(c.log(), "");
  EXPECT_EQ(c.progress, "\rConverted 0 lines of code\rConverted 0 screens\rConverted 1 screens");
}

TEST(Image, ReadBackAsWritten) {
  Compiled c(kSmall, 3);
  Bytes file = {'S', 'T', 'B'};
  append(file, c.image);
  std::string error;
  std::optional<PostfixImage> img = read_image_file(file, error);
  ASSERT_TRUE(img.has_value()) << error;
  EXPECT_EQ(img->entry_rule, 3);
  ASSERT_EQ(img->variables.size(), 2u);
  EXPECT_EQ(img->variables[1].kind, 0x81);
  EXPECT_EQ(img->variables[1].dim[0], 2);
  ASSERT_EQ(img->rules.size(), 4u);
  EXPECT_EQ(img->rules[2].name, "Gamma");
  EXPECT_TRUE(img->rules[2].lines.empty());
  EXPECT_EQ(img->rules[2].attributes, 0x0600);
  ASSERT_EQ(img->rules[1].lines.size(), 2u);
  EXPECT_EQ(img->rules[1].lines[0].code, (Bytes{PF_VNUMBER, 0, 0, PF_NUMBER1, 1, PF_NIL}));
  EXPECT_EQ(img->rules[3].lines[1].ref, 1);
  ASSERT_EQ(img->screens.size(), 2u);
  ASSERT_EQ(img->screens[0].fields.size(), 2u);
  EXPECT_EQ(img->screens[0].fields[1].options, (Bytes{'a', 0, 'b', 0, 0}));
  EXPECT_EQ(img->screens[1].image, (Bytes{'B', 'C', 0x82, 0x07}));
}

TEST(Image, WithoutScreensTheTailSaysSo) {
  Compiled c("rule Main Program\n  TRUE\nend\n", 0);
  ASSERT_GE(c.image.size(), 8u);
  EXPECT_EQ(Bytes(c.image.end() - 8, c.image.end()), (Bytes{0, 0, 0, 0, 0, 0, 0, 0}));
  EXPECT_NE(c.progress.find("No screens to convert"), std::string::npos);
  std::string error;
  std::optional<PostfixImage> img = read_image_file(c.image, error);
  ASSERT_TRUE(img.has_value()) << error;
  EXPECT_TRUE(img->screens.empty());
}

TEST(Image, UnsupportedLinesKeepTheirTypeWord) {
  // ZoltRT stops at a line of kind 5; the compiled program must stop there
  // too, so the line stays (without its operand) and the count is right.
  Compiled c("rule Main Program\n  TRUE\n  [0x0005] raw 01 02\n  FALSE\nend\n", 0);
  EXPECT_EQ(c.log(), "-1 Unsupported line type 5\n");
  std::string error;
  std::optional<PostfixImage> img = read_image_file(c.image, error);
  ASSERT_TRUE(img.has_value()) << error;
  ASSERT_EQ(img->rules[0].lines.size(), 4u);
  EXPECT_EQ(img->rules[0].lines[1].type & 0x1F, 5);
  EXPECT_TRUE(img->rules[0].lines[1].code.empty());
}

TEST(Image, DamagedImagesAreRefused) {
  Compiled c(kSmall, 0);
  std::string error;
  ASSERT_TRUE(read_image_file(c.image, error).has_value()) << error;
  // Any cut: the tail is gone or points outside.
  for (std::size_t n = 0; n < c.image.size(); ++n) {
    EXPECT_FALSE(read_image_file(Bytes(c.image.begin(), c.image.begin() + static_cast<std::ptrdiff_t>(n)), error)) << n;
  }
  // Any byte changed: refused or read, never read past the bytes (the
  // sanitizer builds and the fuzzer check the rest).
  for (std::size_t i = 0; i + 8 < c.image.size(); ++i) {
    Bytes b = c.image;
    b[i] = static_cast<std::uint8_t>(b[i] ^ 0xA5);
    error.clear();
    if (!read_image_file(b, error)) {
      EXPECT_FALSE(error.empty());
    }
  }
  // Specific faults with their reasons.
  struct Case {
    std::size_t at;
    std::uint8_t value;
    const char* reason;
  } cases[] = {
      {0, 'W', "no image signature"},
      {6, 9, "the entry rule is not a rule"},
      {10 + 11 + 9, 7, "a variable slot outside the table or used twice"},
      {44 - 10 + 9, 9, "a call of a rule that is not in the image"},
  };
  for (const Case& k : cases) {
    Bytes b = c.image;
    b[k.at] = k.value;
    error.clear();
    EXPECT_FALSE(read_image_file(b, error));
    EXPECT_EQ(error.substr(0, std::string_view(k.reason).size()), k.reason) << k.at;
  }
}

}  // namespace
}  // namespace zolt::compiler
