// ZoltRT as a user runs it: command lines, exit statuses, key scripts,
// frames and the message log.
#include <gtest/gtest.h>

#include "common/expr_builder.hpp"
#include "format/listing_writer.hpp"
#include "testing/test_process.hpp"
#include "tools/zsrc/assembler.hpp"

namespace zolt::runtime {
namespace {

using testing::ProcessResult;
using testing::read_file;
using testing::run_process;
using testing::TempDir;
using testing::write_file;

const std::string kZoltRT = std::string(ZOLT_BIN_DIR) + "/ZoltRT";
constexpr std::string_view kUsageText =
    "Syntax :\n\tZoltRT [options] filename[.zlt]\nwhere [options] are from :\n\t-e\t: Return to editor upon "
    "termination\n\t-k\t: Don't watch for <Alt-D> and <Esc>\nAn option may be forced on or off by appending a plus "
    "or minus character\nOptions may be concatenated. ";

struct ZoltRT : ::testing::Test {
  // A listing whose entry rule counts to 3 and then shows 1/0 as a division.
  void write_app(const std::string& base, format::ListingDescription d) { write_file(dir / (base + ".zlt"), write_listing(d)); }
  // Assembles an application from its source form into the test directory.
  void write_source(const std::string& base, std::string_view source) {
    zsrc::AssembleOutcome out = zsrc::assemble(source);
    ASSERT_TRUE(out.files.has_value()) << (out.errors.empty() ? "" : zsrc::format_error(base, out.errors[0]));
    std::string message;
    ASSERT_TRUE(zsrc::write_outputs(dir / base, *out.files, message)) << message;
  }
  ProcessResult run(std::vector<std::string> args, const std::string& keys, std::map<std::string, std::string> env = {}) {
    args.insert(args.begin(), kZoltRT);
    env["ZOLT_KEYS"] = keys.empty() ? std::string("") : keys;
    if (keys.empty()) env.erase("ZOLT_KEYS");
    env["ZOLT_SCREEN"] = dir / "screen.txt";
    env["ZOLT_LOG"] = dir / "log.txt";
    return run_process(args, env, dir.path);
  }
  std::string log() { return read_file(dir / "log.txt"); }
  TempDir dir;
};

format::ListingDescription empty_app() {
  format::ListingDescription d;
  d.rules = {{"Main Program", 0, 0, {}}};
  return d;
}

TEST_F(ZoltRT, UsageVersionAndArguments) {
  ProcessResult r = run({}, "");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, kUsageText);
  EXPECT_EQ(r.err, "Zolt Runtime Version 2.11\n");
  for (const char* opt : {"-h", "-?", "?x", "/H"}) {
    r = run({opt, "app"}, "");
    EXPECT_EQ(r.status, 1) << opt;
    EXPECT_EQ(r.out, kUsageText) << opt;
  }
  r = run({"-#"}, "");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "Zolt Runtime Version 2.11\nLast compiled on 16:22:10, Aug 04 1992\n");
  // A host path is a file name, even though '/' also starts options.
  r = run({dir / "nothere"}, "<Enter>");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(log(), "176 Couldn't open file\n");
  r = run({"a", "b"}, "");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "Unknown command line arg: b\n");
}

TEST_F(ZoltRT, EmptyEntryRuleAsksAndEndsNormally) {
  write_app("app", empty_app());
  // app.txt loads app.zlt; an unknown option letter is ignored.
  ProcessResult r = run({"-x", "app.txt"}, "t");
  EXPECT_EQ(r.status, 0) << r.err;
  std::string frame = read_file(dir / "screen.txt");
  EXPECT_NE(frame.find("Main Program"), std::string::npos);
  EXPECT_NE(frame.find("True"), std::string::npos);
  EXPECT_NE(r.err.find("Zolt Runtime Version 2.11"), std::string::npos);
}

TEST_F(ZoltRT, MissingListingAndRuleStackOfZero) {
  ProcessResult r = run({"nothere"}, "<Enter>");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(log(), "176 Couldn't open file\n");
  write_app("app", empty_app());
  std::remove((dir / "log.txt").c_str());
  r = run({"-s0", "app"}, "<Enter>");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(log(), "514 Unable to allocate rule stack\n");
}

TEST_F(ZoltRT, ExhaustedScriptEndsWith66) {
  write_app("app", empty_app());
  ProcessResult r = run({"app"}, "<Down>");
  EXPECT_EQ(r.status, 66);
  EXPECT_NE(r.err.find("key script exhausted"), std::string::npos);
  // The final frame is dumped on the way out.
  EXPECT_NE(read_file(dir / "screen.txt").find("False"), std::string::npos);
  // Without ZOLT_KEYS and without a terminal the script is empty.
  r = run({"app"}, "");
  EXPECT_EQ(r.status, 66);
}

TEST_F(ZoltRT, EscPromptAndWatchOptions) {
  // The True/False question reads keys through the key reader: Esc brings up
  // the prompt and a second Esc ends the program with 0.
  write_app("app", empty_app());
  ProcessResult r = run({"app"}, "<Esc><Snap><Esc>");
  EXPECT_EQ(r.status, 0);
  std::string frames = read_file(dir / "screen.txt");
  EXPECT_NE(frames.find(" Press <ESC> to terminate, any other key to continue  . . ."), std::string::npos);
  // Any other key removes the prompt and goes on.
  r = run({"app"}, "<Esc>x<Snap>f");
  EXPECT_EQ(r.status, 0);
  // With -k an Esc is discarded; -k- turns watching back on.
  r = run({"-k", "app"}, "<Esc>f");
  EXPECT_EQ(r.status, 0);
  r = run({"-ek-", "app"}, "<Esc><Esc>");
  EXPECT_EQ(r.status, 0);
}

TEST_F(ZoltRT, MessagesGoToTheLogWhetherShownOrNot) {
  write_source("app", R"(
number x

rule Main Program
  x := 1 / 0
  ERwatch(0)
  x := SQRT(-1)
  ERnum = 21
end
)");
  ProcessResult r = run({"app"}, "<Snap><Enter>");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(log(), "506 Divide by zero\n21 Math error : Parameter out of range in function SQRT\n");
  std::string frame = read_file(dir / "screen.txt");
  EXPECT_NE(frame.find("Divide by zero"), std::string::npos);
}

TEST_F(ZoltRT, WithoutATerminalAndAKeyScriptMessagesGoToStandardError) {
  write_source("app", R"(
number x

rule Main Program
  ERwatch(0)
  x := SQRT(-1)
  ERwatch(1)
  x := 1 / 0
end
)");
  const std::string ended = "ZoltRT: no terminal and no key script: ended at the first wait for a key\n";
  struct Case {
    std::vector<std::string> args;
    const char* keys;
    std::string err;
  } cases[] = {
      {{"nosuch"}, "", "ZoltRT: 176 Couldn't open file\n" + ended + "Zolt Runtime Version 2.11\n"},
      // A message recorded but not shown stays off standard error too.
      {{"app"}, "", "ZoltRT: 506 Divide by zero\n" + ended + "Zolt Runtime Version 2.11\n"},
      // With a key script standard error is as it always was.
      {{"app"}, "<Enter>", "Zolt Runtime Version 2.11\n"},
      {{"app"}, "@/dev/null", "key script exhausted\nZolt Runtime Version 2.11\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0] + " with keys '" + c.keys + "'");
    ProcessResult r = run(c.args, c.keys);
    EXPECT_EQ(r.status, std::string_view(c.keys) == "<Enter>" ? 0 : 66);
    EXPECT_EQ(r.err, c.err);
  }
}

TEST_F(ZoltRT, AltDIsSwallowedWhileWatching) {
  // KBread reads through the key reader: with watching on, Alt-D never
  // reaches the application; with -k it does (key code 288).
  write_source("app", R"(
number k

rule Main Program
  k := KBread
  k = 288
  QUIT
end
)");
  EXPECT_EQ(run({"app"}, "<A-D>x").status, 0);  // k is 'x': the rule fails, the application ends
  EXPECT_EQ(run({"-k", "app"}, "<A-D>x").status, 1);  // k is Alt-D: QUIT
}

TEST_F(ZoltRT, QuitEndsWithStatusOneThroughTheExitRoutine) {
  write_source("app", "rule Main Program\n  QUIT\nend\n");
  ProcessResult r = run({"app"}, "");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "Zolt Runtime Version 2.11\n");
  EXPECT_FALSE(read_file(dir / "screen.txt").empty());
}

}  // namespace
}  // namespace zolt::runtime
