// PaneFix as a user runs it: intact and damaged files repaired into a file
// of their own and in place, the repaired files checked by reading their
// directory and by PaneList, and the input never lost.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "common/screen_file.hpp"
#include "testing/test_process.hpp"
#include "tools/panefix/screen_repair.hpp"
#include "tools/zsrc/assembler.hpp"

namespace zolt::panefix {
namespace {

using Bytes = std::vector<std::uint8_t>;
using testing::ProcessResult;
using testing::read_file;
using testing::run_process;
using testing::TempDir;
using testing::write_file;
namespace fs = std::filesystem;

const std::string kBin = ZOLT_BIN_DIR;
const std::string kPaneFix = kBin + "/PaneFix";

// Blocks at 0 (One: fsz 107, bsz 127), 127 (unused: fsz 87, bsz 150) and
// 277 (Two: fsz 127, bsz 137); the file is 414 bytes.
const char* const kSource = R"(
screen One
  image
  |ab|
  slack 20
end

unused
  size 150
end

screen Two
  at 1 1
  image
  |xyz|
  output at 1 1 : 'x'
  slack 10
end
)";

Bytes fixture() {
  zsrc::AssembleOutcome a = zsrc::assemble(kSource);
  EXPECT_TRUE(a.files.has_value());
  return a.files ? a.files->screens : Bytes{};
}

Bytes bytes_of(const std::string& s) { return {s.begin(), s.end()}; }

std::string pass(int n, const std::string& name) {
  return "\rPass " + std::to_string(n) + ": " + name + std::string(50 - name.size(), ' ') + "\r";
}
std::string missing(const std::string& name) { return "\nScreen data missing from: " + name + "\n"; }
std::string lost(int number) {
  return "\nScreen " + std::to_string(number) + " lost: an unused block keeps its number\n";
}

// The blocks of a repaired file: (ofs, fsz, bsz) each; the directory must read.
std::vector<std::array<unsigned, 3>> chain(const Bytes& file) {
  common::ScreenFile sf;
  EXPECT_EQ(sf.parse_directory(file.data(), file.size()), common::ScreenFileStatus::Ok);
  std::vector<std::array<unsigned, 3>> out;
  std::size_t at = 0;
  for (const format::ScreenEntry& e : sf.entries()) {
    EXPECT_EQ(e.ofs, at);
    EXPECT_EQ(e.raw[84], 1);
    out.push_back({e.ofs, e.fsz, e.bsz});
    at += e.bsz;
  }
  EXPECT_EQ(at, file.size());
  return out;
}

// PaneList reads the whole file without finding anything wrong.
void expect_lists_clean(const std::string& path) {
  ProcessResult r = run_process({kBin + "/PaneList", path});
  EXPECT_EQ(r.status, 1) << r.out;
  EXPECT_EQ(r.out.find("Corrupted"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("Error"), std::string::npos) << r.out;
}

TEST(PaneFix, IntactFileComesBackWithItsEntriesMarked) {
  TempDir dir;
  const Bytes in = fixture();
  write_file(dir / "app.scr", in);
  ProcessResult r = run_process({kPaneFix, dir / "app", dir / "fixed"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, pass(1, "One") + pass(1, "") + pass(1, "Two") + "\n" + pass(2, "One") + pass(2, "") +
                       pass(2, "Two") + "\nLocated 3 screens");
  Bytes expected = in;
  for (std::size_t at : {0u, 127u, 277u}) expected[at + 84] = 1;
  EXPECT_EQ(bytes_of(read_file(dir / "fixed.scr")), expected);
  EXPECT_EQ(read_file(dir / "app.scr"), std::string(in.begin(), in.end()));
}

TEST(PaneFix, RepairsDamagedFiles) {
  const Bytes in = fixture();
  using Chain = std::vector<std::array<unsigned, 3>>;
  struct Case {
    const char* what;
    Bytes input;
    std::string out;
    Chain blocks;
  };
  Bytes junk = in;  // junk with a stray magic pair before the second block
  const std::string stray = "junk VX not a block VX\xFF\xFF\xFF";
  junk.insert(junk.begin() + 127, stray.begin(), stray.end());
  Bytes first_damaged = in;
  first_damaged[1] = 'Y';
  Bytes truncated(in.begin(), in.begin() + 277 + 100);  // Two loses its last 27 used bytes
  Bytes far = in;  // 70,000 bytes of junk cannot stay inside a bsz
  far.insert(far.begin() + 127, 70000, 'j');
  Bytes short_fsz = in;  // a second block whose fsz is below its entry is no block
  short_fsz[127 + 7] = 20;
  Bytes wiped = in;  // the second block's entry is all zeros
  std::fill(wiped.begin() + 127, wiped.begin() + 127 + 87, 0);
  Bytes last_two = in;  // the magics of the last two blocks are damaged
  last_two[127 + 1] = 'Q';
  last_two[277 + 1] = 'Q';
  Bytes stray_before = in;  // a stray magic ends just before the damaged second entry
  const std::string magic = "VX\xFF\xFF\xFF\xFF";
  std::copy(magic.begin(), magic.end(), stray_before.begin() + 121);
  std::fill(stray_before.begin() + 127, stray_before.begin() + 130, 0);  // "VX" and fsz's low byte
  Bytes long_name = in;  // a name without its NUL is cut to 68 characters
  std::fill(long_name.begin() + 277 + 15, long_name.begin() + 277 + 84, 'N');
  const std::string all_three = pass(1, "One") + pass(1, "") + pass(1, "Two") + "\n";
  Case cases[] = {
      {"junk before the second block", junk,
       all_three + pass(2, "One") + missing("One") + pass(2, "") + pass(2, "Two") + "\nLocated 3 screens",
       {{0, 107, 127 + 25}, {152, 87, 150}, {302, 127, 137}}},
      // An unused block stands in for the lost one, so Two is still screen
      // 3; all slack goes, the stand-in has none.
      {"first entry damaged", first_damaged,
       "Corrupted first screen (ouch!)\n" + lost(1) + pass(1, "") + pass(1, "Two") + "\n" + pass(2, "") +
           pass(2, "") + missing("") + pass(2, "Two") + missing("Two") + "\nLocated 3 screens",
       {{0, 87, 87}, {87, 87, 87}, {174, 127, 127}}},
      {"last block cut short", truncated,
       all_three + pass(2, "One") + pass(2, "") + pass(2, "Two") + missing("Two") + "\nLocated 3 screens",
       {{0, 107, 127}, {127, 87, 150}, {277, 100, 100}}},
      {"junk of 64 KB and more", far,
       all_three + pass(2, "One") + missing("One") + pass(2, "") + pass(2, "Two") + "\nLocated 3 screens",
       {{0, 107, 107}, {107, 87, 150}, {257, 127, 137}}},
      // A lost block in the middle: the stand-in takes its entry's bytes,
      // the rest of it stays as slack, and the sizes are those it had.
      {"an entry with fsz below 87", short_fsz,
       pass(1, "One") + lost(2) + pass(1, "Two") + "\n" + pass(2, "One") + pass(2, "") + pass(2, "Two") +
           "\nLocated 3 screens",
       {{0, 107, 127}, {127, 87, 150}, {277, 127, 137}}},
      {"an entry wiped to zeros", wiped,
       pass(1, "One") + lost(2) + pass(1, "Two") + "\n" + pass(2, "One") + pass(2, "") + pass(2, "Two") +
           "\nLocated 3 screens",
       {{0, 107, 127}, {127, 87, 150}, {277, 127, 137}}},
      // The wreck of the second entry still holds its size, which points at
      // the wreck of the third.
      {"the last two entries damaged", last_two,
       pass(1, "One") + lost(2) + lost(3) + "\n" + pass(2, "One") + pass(2, "") + pass(2, "") +
           "\nLocated 3 screens",
       {{0, 107, 127}, {127, 87, 150}, {277, 87, 137}}},
      // The stray magic would take its sizes from the stand-in: it goes.
      {"a stray magic just before a lost entry", stray_before,
       pass(1, "One") + lost(2) + pass(1, "Two") + "\n" + pass(2, "One") + missing("One") + pass(2, "") +
           pass(2, "Two") + "\nLocated 3 screens",
       {{0, 107, 121}, {121, 87, 150}, {271, 127, 137}}},
      {"a name that fills its bytes", long_name,
       pass(1, "One") + pass(1, "") + pass(1, std::string(50, 'N')) + "\n" + pass(2, "One") + pass(2, "") +
           pass(2, std::string(50, 'N')) + "\nLocated 3 screens",
       {{0, 107, 127}, {127, 87, 150}, {277, 127, 137}}},
      {"empty input", {}, "Corrupted first screen (ouch!)\n\n\nLocated 0 screens", {}},
  };
  TempDir dir;
  for (const Case& c : cases) {
    write_file(dir / "bad.scr", c.input);
    fs::remove(dir / "out.scr");
    ProcessResult r = run_process({kPaneFix, dir / "bad.scr", dir / "out"});
    EXPECT_EQ(r.status, 0) << c.what;
    EXPECT_EQ(r.out, c.out) << c.what;
    Bytes out = bytes_of(read_file(dir / "out.scr"));
    if (c.blocks.empty()) {
      EXPECT_TRUE(out.empty()) << c.what;
      continue;
    }
    EXPECT_EQ(chain(out), c.blocks) << c.what;
    if (c.input != truncated) expect_lists_clean(dir / "out.scr");
    // Repairing a repaired file changes nothing.
    EXPECT_EQ(panefix::repair_screen_file(out, [](std::string_view) {}).output, out) << c.what;
  }
  // The junk before the second block was kept, stray pair and all.
  write_file(dir / "bad.scr", junk);
  run_process({kPaneFix, dir / "bad.scr", dir / "out.scr"});
  EXPECT_EQ(read_file(dir / "out.scr").substr(127, stray.size()), stray);
}

// An application names its screens by block number: after the repair of a
// file whose first block is lost it still shows the screen it showed.
TEST(PaneFix, AnApplicationShowsTheSameScreenAfterTheRepair) {
  std::string source;
  for (const char* name : {"First", "Second", "Third", "Fourth"}) {
    source += std::string("screen ") + name + "\n  image\n  |" + name + " screen|\n  slack 30\nend\n";
  }
  source += "rule Main Program\n  show @3\nend\n";
  zsrc::AssembleOutcome a = zsrc::assemble(source);
  ASSERT_TRUE(a.files.has_value());
  TempDir dir;
  std::string message;
  ASSERT_TRUE(zsrc::write_outputs(dir / "app", *a.files, message)) << message;
  Bytes screens = a.files->screens;
  screens[0] = 'W';
  write_file(dir / "app.scr", screens);
  ProcessResult r = run_process({kPaneFix, dir / "app"});
  ASSERT_EQ(r.status, 0);
  EXPECT_NE(r.out.find("\nScreen 1 lost: an unused block keeps its number\n"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.substr(r.out.size() - 18), "\nLocated 4 screens");

  r = run_process({kBin + "/ZoltRT", dir / "app"}, {{"ZOLT_KEYS", "x"}, {"ZOLT_SCREEN", dir / "frame.txt"}});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(read_file(dir / "frame.txt").substr(0, 12), "Third screen");
}

TEST(PaneFix, InPlaceKeepsTheOldFileAsBackup) {
  TempDir dir;
  Bytes in = fixture();
  in[1] = 'Y';
  write_file(dir / "app.scr", in);
  ProcessResult r = run_process({kPaneFix, dir / "app"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(bytes_of(read_file(dir / "app.bks")), in);
  EXPECT_FALSE(fs::exists(dir / "app.$$$"));
  expect_lists_clean(dir / "app.scr");
  const std::string repaired = read_file(dir / "app.scr");

  // A backup of that name exists: nothing is replaced, the repair stays
  // under the temporary name, and no message is printed for it.
  write_file(dir / "app.scr", in);
  r = run_process({kPaneFix, dir / "app.scr"});
  EXPECT_EQ(r.status, 255);
  EXPECT_EQ(r.out.substr(r.out.size() - 18), "\nLocated 3 screens");
  EXPECT_EQ(bytes_of(read_file(dir / "app.scr")), in);
  EXPECT_EQ(bytes_of(read_file(dir / "app.bks")), in);
  EXPECT_EQ(read_file(dir / "app.$$$"), repaired);
}

TEST(PaneFix, NeverWritesOverItsInput) {
  TempDir dir;
  const Bytes in = fixture();
  write_file(dir / "app.scr", in);
  fs::create_hard_link(dir / "app.scr", dir / "alias.scr");
  write_file(dir / "victim", std::string("keep me"));
  fs::create_symlink(dir / "victim", dir / "link.$$$");
  write_file(dir / "link.scr", in);
  write_file(dir / "self.$$$", in);
  fs::create_directory(dir / "sub.scr");
  struct Case {
    std::vector<std::string> args;
    std::string out_name;
  } cases[] = {
      {{dir / "app.scr", dir / "app.scr"}, dir / "app.scr"},
      {{dir / "app.scr", dir / "alias"}, dir / "alias.scr"},
      {{dir / "link.scr"}, dir / "link.$$$"},  // the temporary name is a planted link
      {{dir / "self.$$$"}, dir / "self.$$$"},  // the temporary name is the input's own
      {{dir / "app.scr", dir / "sub.scr"}, dir / "sub.scr"},  // a directory
  };
  for (const Case& c : cases) {
    std::vector<std::string> argv = {kPaneFix};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    ProcessResult r = run_process(argv);
    EXPECT_EQ(r.status, 2) << c.out_name;
    EXPECT_EQ(r.out, "Unable to open temporary file \"" + c.out_name + "\"");
  }
  EXPECT_EQ(bytes_of(read_file(dir / "app.scr")), in);
  EXPECT_EQ(bytes_of(read_file(dir / "self.$$$")), in);
  EXPECT_EQ(read_file(dir / "victim"), "keep me");

  ProcessResult r = run_process({kPaneFix, dir / "missing"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "Cannot open input file \"" + dir / "missing.scr" + "\"");
}

TEST(PaneFix, AWriteThatFailsReplacesNothing) {
  TempDir dir;
  // Over 40 KB of blocks, against a file size limit of a few KB.
  std::string source;
  for (int i = 0; i < 10; ++i) source += "screen S" + std::to_string(i) + "\n  image\n  |x|\n  slack 4000\nend\n";
  zsrc::AssembleOutcome a = zsrc::assemble(source);
  ASSERT_TRUE(a.files.has_value());
  write_file(dir / "big.scr", a.files->screens);
  const std::string limited = "ulimit -f 8; trap '' XFSZ; exec \"$0\" \"$@\"";
  ProcessResult r = run_process({"/bin/sh", "-c", limited, kPaneFix, dir / "big.scr"});
  EXPECT_EQ(r.status, 3);
  const std::string end = "\nLocated 10 screens\nError writing file \"" + dir / "big.$$$" + "\"";
  ASSERT_GE(r.out.size(), end.size());
  EXPECT_EQ(r.out.substr(r.out.size() - end.size()), end);
  EXPECT_EQ(bytes_of(read_file(dir / "big.scr")), a.files->screens);
  EXPECT_FALSE(fs::exists(dir / "big.$$$"));
  EXPECT_FALSE(fs::exists(dir / "big.bks"));
}

TEST(PaneFix, CommandLine) {
  const std::string usage = "Fixes a corrupted Zolt screen file\nSyntax :\n\tPaneFix infile[.scr] [outfile]";
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{kPaneFix}, {kPaneFix, "a", "b", "c"}, {kPaneFix, "-?"}, {kPaneFix, "/?", "b"}}) {
    ProcessResult r = run_process(args);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "PaneFix Version 2.11\n");
    EXPECT_EQ(r.out, usage);
  }
  ProcessResult r = run_process({kPaneFix, "-#"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "PaneFix Version 2.11\n");
  EXPECT_EQ(r.out, "Last compiled on 16:11:43, Aug 04 1992");
}

}  // namespace
}  // namespace zolt::panefix
