// ZoltAsm and ZoltDis as a user runs them, and the demo under ZoltRT.
#include <gtest/gtest.h>

#include <filesystem>

#include "format/listing_writer.hpp"
#include "testing/test_process.hpp"
#include "tools/zsrc/assembler.hpp"

namespace zolt::zsrc {
namespace {

using testing::ProcessResult;
using testing::read_file;
using testing::run_process;
using testing::TempDir;
using testing::write_file;

const std::string kBin = ZOLT_BIN_DIR;
const std::string kDemo = std::string(ZOLT_SOURCE_DIR) + "/demo/demo.zsrc";

// The source holds two independent errors, so the test also shows that assembly goes on after the
// first one. The existing app.zlt acts as a marker: its old content must survive the failed run.
TEST(ZoltAsm, ReportsEveryErrorAndWritesNothing) {
  TempDir dir;
  write_file(dir / "app.zlt", std::string("old"));
  write_file(dir / "app.zsrc", std::string("number n\nrule Main Program\n  n := 'a'\n  m > 1\nend\n"));
  ProcessResult r = run_process({kBin + "/ZoltAsm", dir / "app.zsrc"}, {}, dir.path);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, dir / "app.zsrc:3:8: a text cannot be assigned to a numeric target\n" + dir / "app.zsrc" +
                       ":4:3: unknown variable m\nZoltAsm: 2 errors; nothing written\n");
  EXPECT_EQ(read_file(dir / "app.zlt"), "old");
  EXPECT_FALSE(std::filesystem::exists(dir / "app.scr"));
  // The two entries are app.zlt and app.zsrc, both written by the test itself.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path), {}), 2);  // no temporary left

  EXPECT_EQ(run_process({kBin + "/ZoltAsm"}, {}, dir.path).status, 2);
  EXPECT_EQ(run_process({kBin + "/ZoltAsm", dir / "missing.zsrc"}, {}, dir.path).status, 1);
}

// A line nested far deeper than any expression may be is an error of its
// line, not a crash of the assembler.
TEST(ZoltAsm, RefusesAHundredThousandNestedParenthesesWithoutCrashing) {
  TempDir dir;
  write_file(dir / "deep.zsrc", "number x\nrule Main Program\n  x := " + std::string(100000, '(') + "1" +
                                    std::string(100000, ')') + "\nend\n");
  ProcessResult r = run_process({kBin + "/ZoltAsm", dir / "deep.zsrc"}, {}, dir.path);
  EXPECT_EQ(r.status, 1) << r.err.substr(0, 200);
  EXPECT_NE(r.err.find("deep.zsrc:3:"), std::string::npos) << r.err.substr(0, 200);
}

// Warnings name what the source calls, declares or draws in vain, and
// change neither the files nor the exit status. Uses count wherever the
// code has them: a handle, a field, a raw line, a screen named by number
// or by a text that LOADSCR takes.
TEST(ZoltAsm, WarnsOfOpenQuestionsUnusedVariablesAndScreensNeverShown) {
  TempDir dir;
  const std::string source = R"(number spare, h
text name, `odd one`
number by_raw
rule Main Program
  call Ask first
  call Asked
  h->PRICE > 0
  raw 1C 04 00 00
  LOADSCR('by text', 0, 0)
  show @2
  not Ask first
  repeat Ask later
end
rule Asked
end
screen Form
  image
  |ab|
  input at 0 0 size 2 1 : name
end
screen Numbered
  image
  |ab|
end
screen By text
  image
  |ab|
end
unused
end
  screen Never
  image
  |ab|
end
)";
  write_file(dir / "app.zsrc", source);
  ProcessResult r = run_process({kBin + "/ZoltAsm", dir / "app.zsrc"}, {}, dir.path);
  EXPECT_EQ(r.status, 0);
  const std::string at = dir / "app.zsrc:";
  EXPECT_EQ(r.err, at + "1:8: warning: variable spare is never used\n" +
                       at + "2:12: warning: variable `odd one` is never used\n" +
                       at + "5:8: warning: rule 'Ask first' is called but never defined: ZoltRT asks it as a True/False question\n" +
                       at + "12:10: warning: rule 'Ask later' is called but never defined: ZoltRT asks it as a True/False question\n" +
                       at + "16:1: warning: screen 'Form' is never shown\n" +
                       at + "31:3: warning: screen 'Never' is never shown\n");
  zsrc::AssembleOutcome a = zsrc::assemble(source);
  ASSERT_TRUE(a.files.has_value());
  EXPECT_EQ(read_file(dir / "app.zlt"), std::string(a.files->listing.begin(), a.files->listing.end()));
}

TEST(ZoltAsm, AssemblesAndZoltDisGivesTheSourceBack) {
  TempDir dir;
  ProcessResult r = run_process({kBin + "/ZoltAsm", kDemo, "-o", dir / "out/demo"}, {}, dir.path);
  ASSERT_EQ(r.status, 0) << r.err;
  std::string listing = read_file(dir / "out/demo.zlt"), screens = read_file(dir / "out/demo.scr");
  EXPECT_EQ(listing.substr(0, 2), "VX");
  EXPECT_FALSE(screens.empty());

  r = run_process({kBin + "/ZoltDis", dir / "out/demo.zlt"}, {}, dir.path);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out.substr(0, 34), "# ZoltDis: demo.zlt and demo.scr\n\n");
  write_file(dir / "again.zsrc", r.out);
  ASSERT_EQ(run_process({kBin + "/ZoltAsm", dir / "again.zsrc"}, {}, dir.path).status, 0);
  EXPECT_EQ(read_file(dir / "again.zlt"), listing);
  EXPECT_EQ(read_file(dir / "again.scr"), screens);

  r = run_process({kBin + "/ZoltDis", dir / "nothing"}, {}, dir.path);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "ZoltDis: cannot read " + dir / "nothing.zlt\n");
  // A refusal names the file at fault: the screen file with a byte past its
  // last block, then the listing cut short.
  write_file(dir / "out/demo.scr", screens + "x");
  r = run_process({kBin + "/ZoltDis", dir / "out/demo"}, {}, dir.path);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err.rfind("ZoltDis: " + dir / "out/demo.scr: the screen file is corrupt", 0), 0u) << r.err;
  write_file(dir / "out/demo.zlt", listing.substr(0, 10));
  r = run_process({kBin + "/ZoltDis", dir / "out/demo"}, {}, dir.path);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err.rfind("ZoltDis: " + dir / "out/demo.zlt: the listing is cut short", 0), 0u) << r.err;
}

std::vector<std::uint8_t> bytes_of(const std::string& s) { return {s.begin(), s.end()}; }

// A failed ASSERT returns from this helper alone; the caller's loop goes on to the next file. The
// label what also serves as the title of the disassembled text.
void expect_round_trip(const std::vector<std::uint8_t>& listing, const std::vector<std::uint8_t>& screens,
                       const std::string& what) {
  zsrc::DisassembleOutcome d = zsrc::disassemble(listing, std::span<const std::uint8_t>(screens), what);
  ASSERT_EQ(d.error, "") << what;
  zsrc::AssembleOutcome a = zsrc::assemble(d.text);
  ASSERT_TRUE(a.files.has_value()) << what;
  EXPECT_EQ(a.files->listing, listing) << what;
  EXPECT_EQ(a.files->screens, screens) << what;
}

// Every listing and screen file kept in the repository comes back byte for
// byte: the seed corpora of the fuzzers and the demo.
TEST(RoundTrip, EveryFixtureFileOfTheRepository) {
  namespace fs = std::filesystem;
  const fs::path corpus = fs::path(ZOLT_SOURCE_DIR) / "fuzz/corpus";
  int files = 0;
  std::vector<std::uint8_t> no_rules = format::write_listing({});
  for (const auto& e : fs::directory_iterator(corpus / "screen_loader_fuzz")) {
    expect_round_trip(no_rules, bytes_of(read_file(e.path())), e.path().filename());
    ++files;
  }
  for (const auto& e : fs::directory_iterator(corpus / "zsrc_files_fuzz")) {
    std::string all = read_file(e.path());
    std::size_t split = static_cast<unsigned char>(all[0]) | static_cast<unsigned char>(all[1]) << 8;
    expect_round_trip(bytes_of(all.substr(2, split)), bytes_of(all.substr(2 + split)), e.path().filename());
    ++files;
  }
  std::vector<fs::path> sources = {kDemo};
  for (const auto& e : fs::directory_iterator(corpus / "zsrc_source_fuzz")) sources.push_back(e.path());
  for (const fs::path& p : sources) {
    zsrc::AssembleOutcome a = zsrc::assemble(read_file(p));
    ASSERT_TRUE(a.files.has_value()) << p;
    expect_round_trip(a.files->listing, a.files->screens, p.filename());
    ++files;
  }
  EXPECT_GE(files, 9);
}

// The demo as a user plays it: the number game finds 62 in three guesses,
// the loan comes to 108.53 a month, and the True/False question ends it.
TEST(Demo, PlaysUnderZoltRT) {
  TempDir dir;
  ASSERT_EQ(run_process({kBin + "/ZoltAsm", kDemo, "-o", dir / "demo"}, {}, dir.path).status, 0);
  // The three pieces join into one key script. It must carry the program through to its exit,
  // because the run is expected to end with status 0.
  std::string keys =
      "x<Enter>x<Enter><Down><Enter><Down><Enter><Snap>x"  // 50 higher, 75 lower, 62 is it
      "2<Enter><Enter><Enter><Enter><Snap>x"               // the loan with its defaults
      "3<Enter>f3<Enter>t<Snap>x";                         // quit: no, then yes
  // The environment passes the keys and the path of the file that is read back below for the
  // expected screen text.
  ProcessResult r = run_process({kBin + "/ZoltRT", dir / "demo"}, {{"ZOLT_KEYS", keys}, {"ZOLT_SCREEN", dir / "frames.txt"}},
                                dir.path);
  EXPECT_EQ(r.status, 0) << r.err;
  std::string frames = read_file(dir / "frames.txt");
  EXPECT_NE(frames.find("│  Got it! Your number is  62                  │"), std::string::npos) << frames;
  EXPECT_NE(frames.find("│  and I needed   3  guesses.                  │"), std::string::npos);
  EXPECT_NE(frames.find("│ Monthly payment          :         108.53    │"), std::string::npos);
  EXPECT_NE(frames.find("Thank you for trying the Zolt demo."), std::string::npos);
}

// The help screen and the quit question as the user reads them, and a
// second game that starts on "higher" although the first ended on "my
// guess".
TEST(Demo, HelpQuestionAndASecondGame) {
  TempDir dir;
  ASSERT_EQ(run_process({kBin + "/ZoltAsm", kDemo, "-o", dir / "demo"}, {}, dir.path).status, 0);
  std::string keys =
      "x<F1><Snap>x"                      // the help screen over the menu
      "<Enter>x<Down><Down><Enter>x"       // a game: 50 is it
      "<Enter>x<Snap><Down><Down><Enter>x"  // the next game's first guess
      "3<Enter><Snap>tx";                  // the quit question, then goodbye
  ProcessResult r = run_process({kBin + "/ZoltRT", dir / "demo"}, {{"ZOLT_KEYS", keys}, {"ZOLT_SCREEN", dir / "frames.txt"}},
                                dir.path);
  EXPECT_EQ(r.status, 0) << r.err;
  std::string frames = read_file(dir / "frames.txt");
  std::vector<std::string> frame;  // each frame ends with an empty line
  for (std::size_t at = 0, end; (end = frames.find("\n\n", at)) != std::string::npos; at = end + 2) {
    frame.push_back(frames.substr(at, end - at));
  }
  ASSERT_GE(frame.size(), 3u) << frames;
  EXPECT_NE(frame[0].find("║  Menu     ↑ ↓ or the item's digit, then Enter      ║"), std::string::npos) << frame[0];
  EXPECT_NE(frame[1].find("│  Your number is   (•) higher                 │"), std::string::npos) << frame[1];
  EXPECT_NE(frame[2].find("Do you really want to quit?"), std::string::npos) << frame[2];
}

}  // namespace
}  // namespace zolt::zsrc
