// PaneView run headless: the screen drawn at its place in the ZOLT_SCREEN
// frames, the display given back after the key or left drawn with -s, and
// every exit status with its message.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "testing/test_process.hpp"
#include "tools/paneview/screen_viewer.hpp"
#include "tools/zsrc/assembler.hpp"

namespace zolt::paneview {
namespace {

using Bytes = std::vector<std::uint8_t>;
using testing::ProcessResult;
using testing::read_file;
using testing::run_process;
using testing::TempDir;
using testing::write_file;

const std::string kPaneView = std::string(ZOLT_BIN_DIR) + "/PaneView";

// Blocks: 1 First at 0 (fsz = bsz = 111, a 2 x 2 image at (2, 1)); 2 an
// unused block of bsz 90 at 111; 3 Second at 201 (a 3 x 1 image at (70, 24),
// 5 bytes: x y z, then the run 0x83 0x9E).
const char* const kSource = R"(
screen First
  at 2 1
  image
  |AB|
  |CD|
  colours 0x1F
end

unused
  size 90
end

screen Second
  at 70 24
  blink
  image
  |xyz|
  colours 0x9E
end
)";

// A failed assembly is recorded as a test failure and gives empty bytes, so the caller never reads
// an empty optional.
Bytes fixture() {
  zsrc::AssembleOutcome a = zsrc::assemble(kSource);
  EXPECT_TRUE(a.files.has_value());
  return a.files ? a.files->screens : Bytes{};
}

// A frame as ZOLT_SCREEN holds it, blank but for `cells` (column, row, text).
struct Cells {
  // Column and row count from 0, as in the page.
  int x, y;
  std::string text;
};
// Gives 25 rows of 80 characters with a newline each and one empty line behind them, 2026 bytes in
// all. Frames dumped one after another are compared by joining these strings. A text has to fit in
// its row, or the row would grow past 80.
std::string frame(std::initializer_list<Cells> cells = {}) {
  std::vector<std::string> rows(25, std::string(80, ' '));
  for (const Cells& c : cells) rows[static_cast<std::size_t>(c.y)].replace(static_cast<std::size_t>(c.x), c.text.size(), c.text);
  std::string out;
  for (const std::string& r : rows) out += r + "\n";
  return out + "\n";
}

// What one run left behind: its process result, the frames as text, and the raw pages with two
// bytes a cell, 4000 a page.
struct ViewRun {
  ProcessResult r;
  std::string frames;
  std::string raw;
};

// The dump files of an earlier run are removed first, so frames seen afterwards come from this run
// alone. Without keys ZOLT_KEYS stays unset, which is how a run with no key script is made.
ViewRun view(const TempDir& dir, const std::vector<std::string>& args, const std::string& keys = "") {
  std::remove((dir / "frames").c_str());
  std::remove((dir / "raw").c_str());
  std::vector<std::string> argv = {kPaneView};
  argv.insert(argv.end(), args.begin(), args.end());
  std::map<std::string, std::string> env = {{"ZOLT_SCREEN", dir / "frames"}, {"ZOLT_SCREEN_RAW", dir / "raw"}};
  if (!keys.empty()) env["ZOLT_KEYS"] = keys;
  ViewRun run{run_process(argv, env), "", ""};
  run.frames = read_file(dir / "frames");
  run.raw = read_file(dir / "raw");
  return run;
}

const std::string kFirst = frame({{2, 1, "AB"}, {2, 2, "CD"}});

TEST(PaneView, ShowsTheScreenUntilAKeyAndGivesTheDisplayBack) {
  TempDir dir;
  write_file(dir / "app.scr", fixture());
  // <Snap> records a frame while the picture is up and x then ends the view, so two frames are
  // expected: the picture and the display given back. The name goes without its extension, which
  // the program adds.
  ViewRun run = view(dir, {dir / "app", "1"}, "<Snap>x");
  EXPECT_EQ(run.r.status, 0);
  EXPECT_EQ(run.r.out, "");
  EXPECT_EQ(run.frames, kFirst + frame());
  ASSERT_EQ(run.raw.size(), 8000u);
  // Row 1, column 2 is cell 82, whose attribute is byte 165 of the page; the same cell of the
  // second page is at 4165.
  EXPECT_EQ(run.raw[(1 * 80 + 2) * 2 + 1], 0x1F);  // the screen's colours while shown
  EXPECT_EQ(run.raw[4000 + (1 * 80 + 2) * 2 + 1], 0x07);

  // Past the unused block of bsz 90: the third block, its last row on row 24.
  run = view(dir, {dir / "app.scr", "3"}, "<Snap><Enter>");
  EXPECT_EQ(run.r.status, 0);
  EXPECT_EQ(run.frames, frame({{70, 24, "xyz"}}) + frame());

  // No key can come: no terminal and no key script.
  run = view(dir, {dir / "app", "1"});
  EXPECT_EQ(run.r.status, 66);
  EXPECT_EQ(run.r.err, "PaneView: no terminal and no key script: ended at the first wait for a key\n");
  // No <Snap> ran, so there is just the final frame, dumped after the page was put back.
  EXPECT_EQ(run.frames, frame());
}

TEST(PaneView, SilentViewLeavesTheScreenDrawn) {
  TempDir dir;
  write_file(dir / "app.scr", fixture());
  // "-sx" is taken as well, since the option is judged by its first two characters.
  for (const char* option : {"-s", "-S", "/s", "-sx"}) {
    ViewRun run = view(dir, {dir / "app", "1", option});
    EXPECT_EQ(run.r.status, 8) << option;
    EXPECT_EQ(run.r.out, "") << option;
    // A single frame, still holding the picture: the silent view dumps it without putting the page
    // back.
    EXPECT_EQ(run.frames, kFirst) << option;
  }
  // An illegal option is reported only after the view has run, so a blank frame is dumped as well.
  for (const char* option : {"-x", "s", "-"}) {
    ViewRun run = view(dir, {dir / "app", "1", option});
    EXPECT_EQ(run.r.status, 9) << option;
    EXPECT_EQ(run.r.out, std::string("Whoops no 4: Illegal command-line option \"") + option + "\"");
    EXPECT_EQ(run.frames, frame()) << option;
  }
}

// Stores v low byte first, as the file's 16-bit sizes are: 100 becomes 0x64 0x00. Both at and at +
// 1 must lie inside b.
void put16(Bytes& b, std::size_t at, std::uint16_t v) {
  b[at] = static_cast<std::uint8_t>(v);
  b[at + 1] = static_cast<std::uint8_t>(v >> 8);
}

TEST(PaneView, ExitStatusesAndMessages) {
  TempDir dir;
  const Bytes good = fixture();
  write_file(dir / "app.scr", good);
  const std::string usage =
      "Views a single screen from a Zolt screen file\nSyntax :\n\tPaneView filename[.scr] scrno [-s]\nOptions:\n\t-s\t: "
      "Silent view (exit immediately)";
  // The cases also fix the order of the checks. A missing file wins over the bad number "0"
  // because the file is opened first, and block 4 with "-x" gives 5 because the option is judged
  // only once a block is found.
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string out;
  } cases[] = {
      {{}, 1, usage},
      {{dir / "app"}, 1, usage},
      {{dir / "app", "1", "-s", "x"}, 1, usage},
      {{"-#", "1", "2", "3", "4"}, 1, "Last compiled on 16:11:54, Aug 04 1992"},
      {{dir / "missing", "1"}, 1, "Cannot open " + dir / "missing.scr"},
      {{dir / "missing", "0"}, 1, "Cannot open " + dir / "missing.scr"},
      {{dir / "app", "0"}, 3, "Whaddya mean screen no '0' ?"},
      {{dir / "app", "-1"}, 3, "Whaddya mean screen no '-1' ?"},
      {{dir / "app", "2x"}, 3, "Whaddya mean screen no '2x' ?"},
      {{dir / "app", ""}, 3, "Whaddya mean screen no '' ?"},
      {{dir / "app", "4"}, 5, "Whoops no. 2: Couldn't find that screen"},
      {{dir / "app", "99999999999999999999999"}, 5, "Whoops no. 2: Couldn't find that screen"},
      {{dir / "app", "2"}, 5, "Whoops no. 2: Couldn't find that screen"},  // the unused block
      {{dir / "app", "4", "-x"}, 5, "Whoops no. 2: Couldn't find that screen"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> argv = {kPaneView};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    ProcessResult r = run_process(argv);
    EXPECT_EQ(r.status, c.status) << c.out;
    EXPECT_EQ(r.out, c.out);
    // Status 1 has two forms: usage and "-#" put the banner on standard error, while a file that
    // cannot be opened prints its message alone.
    EXPECT_EQ(r.err, c.status == 1 && c.out.find("Cannot") == std::string::npos ? "PaneView Version 2.11\n" : "");
  }

  // Each entry changes a fresh copy of the fixture. Offset 13 is the first block's bsz, 87 its
  // version and 88 its column; 201 + 103 is the first data byte of the third block. There 0x84
  // asks for a run of four cells in a row of three, and cutting at 201 + 106 leaves x y z without
  // the attribute plane. Empty frames mean that the view was never reached, a blank one that
  // drawing failed and the page was put back.
  struct Damage {
    const char* what;
    std::function<void(Bytes&)> damage;
    std::string scrno;
    int status;
    std::string frames;
  } damages[] = {
      {"a skipped block of bsz 0 would loop", [](Bytes& b) { put16(b, 13, 0); }, "3", 4, ""},
      {"the block's bsz leaves no header", [](Bytes& b) { put16(b, 13, 100); }, "1", 4, ""},
      {"another version", [](Bytes& b) { b[87] = 2; }, "1", 5, ""},
      {"the image runs past the data", [](Bytes& b) { b.resize(201 + 106); }, "3", 7, frame()},
      {"a run past the row's end", [](Bytes& b) { b[201 + 103] = 0x84; }, "3", 7, frame()},
      {"the image reaches past column 79", [](Bytes& b) { b[88] = 79; }, "1", 8, frame({{79, 1, "A"}, {79, 2, "C"}})},
  };
  for (const Damage& d : damages) {
    Bytes b = good;
    d.damage(b);
    write_file(dir / "bad.scr", b);
    // Run silently, so that no case needs a key.
    ViewRun run = view(dir, {dir / "bad", d.scrno, "-s"});
    EXPECT_EQ(run.r.status, d.status) << d.what;
    EXPECT_EQ(run.frames, d.frames) << d.what;
    if (d.status == 4) {
      EXPECT_EQ(run.r.out, "Whoops no. 1: Error in screen file") << d.what;
    }
  }
}

TEST(PaneView, ReadErrorsGiveStatus4) {
  const Bytes bytes = fixture();
  format::MemorySource src(bytes, 111);  // the third block cannot be read
  paneview::ViewBlock block;
  // Block 1 ends at byte 111, in front of the limit, so it is found whole although later reads
  // fail.
  EXPECT_EQ(paneview::find_screen_block(src, 1, block), paneview::kShown);
  EXPECT_EQ(block.width, 2);
  // The walk to block 3 has to read beyond the limit and ends there with the read error, not with
  // kNoScreen.
  EXPECT_EQ(paneview::find_screen_block(src, 3, block), paneview::kReadError);
}

}  // namespace
}  // namespace zolt::paneview
