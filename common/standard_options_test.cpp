// --help and --version on every program: the usage or the name and
// version on standard output, status 0, wherever the option stands, and
// nothing else done (no file opened, no banner).
#include "common/standard_options.hpp"

#include <gtest/gtest.h>

#include "testing/test_process.hpp"

namespace zolt::common {
namespace {

// Runs each program as a child process, three times for --help and once for --version, and
// compares its output byte for byte. The usage texts are copies, so a change to a program's usage
// has to be made here as well.
TEST(StandardOptions, EveryProgramAnswersHelpAndVersion) {
  struct Case {
    const char* program;
    // Each text ends with a line feed because answer_standard_option adds one to a usage that
    // lacks it.
    std::string usage;
  } cases[] = {
      {"ZoltRT",
       "Syntax :\n\tZoltRT [options] filename[.zlt]\nwhere [options] are from :\n\t-e\t: Return to editor upon "
       "termination\n\t-k\t: Don't watch for <Alt-D> and <Esc>\nAn option may be forced on or off by appending a plus "
       "or minus character\nOptions may be concatenated. \n"},
      {"ZoltPC",
       "Syntax :\n\tZoltPC <infile[.zlt]> <outfile[.exe]>\n\nZOLTSTUB.COD must accessible through the ZOLT or PATH "
       "environment variables\n"},
      {"PaneList",
       "Scans a Zolt screen file, checks for consistency and returns field values\nSyntax :\n\tPaneList "
       "filename[.scr]\n"},
      {"PaneFix", "Fixes a corrupted Zolt screen file\nSyntax :\n\tPaneFix infile[.scr] [outfile]\n"},
      {"PaneView",
       "Views a single screen from a Zolt screen file\nSyntax :\n\tPaneView filename[.scr] scrno [-s]\nOptions:\n\t-s\t: "
       "Silent view (exit immediately)\n"},
      {"ZoltAsm",
       "Usage: ZoltAsm app.zsrc [-o base]\nWrites base.zlt and base.scr; base is the source path without its "
       "extension.\n"},
      {"ZoltDis", "Usage: ZoltDis app[.zlt]\nPrints the source of app.zlt and app.scr on standard output.\n"},
      {"ZOLTSTUB.COD",
       "Usage: ZOLTSTUB.COD\nThe runtime of compiled Zolt applications: ZoltPC copies it in front of each application "
       "it compiles. It holds none itself.\n"},
  };
  // The programs start in an empty directory, where the app named in the arguments does not exist,
  // so any complaint about it would spoil the exact match.
  testing::TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.program);
    const std::string bin = std::string(ZOLT_BIN_DIR) + "/" + c.program;
    // The option stands alone, after a file name, and last behind an option letter, a name and a
    // number, because the search must cover every argument.
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{bin, "--help"}, {bin, "app", "--help"}, {bin, "-k", "app", "1", "--help"}}) {
      testing::ProcessResult r = testing::run_process(args, {{"ZOLT_KEYS", "<Enter>"}}, dir.path);
      EXPECT_EQ(r.status, 0);
      EXPECT_EQ(r.out, c.usage);
      EXPECT_EQ(r.err, "");
    }
    testing::ProcessResult r = testing::run_process({bin, "--version"}, {}, dir.path);
    EXPECT_EQ(r.status, 0);
    // The version is written out, not taken from kZoltVersion, so raising that constant makes this
    // check fail until the text follows.
    EXPECT_EQ(r.out, std::string(c.program) + " 2.11\n");
    EXPECT_EQ(r.err, "");
  }
}

}  // namespace
}  // namespace zolt::common
