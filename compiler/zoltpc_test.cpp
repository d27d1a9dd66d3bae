// ZoltPC as a user runs it: the command line, the progress lines, the stub
// search, and failures that never leave a useless file under the output
// name.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>

#include "common/expr_builder.hpp"
#include "format/listing_writer.hpp"
#include "compiler/driver.hpp"
#include "testing/test_process.hpp"
#include "tools/zsrc/assembler.hpp"

namespace zolt::compiler {
namespace {

namespace fs = std::filesystem;
using testing::ProcessResult;
using testing::read_file;
using testing::run_process;
using testing::TempDir;
using testing::write_file;

const std::string kBin = ZOLT_BIN_DIR;
const std::string kUsage = std::string(kCompilerUsage);

struct ZoltPC : ::testing::Test {
  void source(const std::string& base, std::string_view text) {
    zsrc::AssembleOutcome out = zsrc::assemble(text);
    ASSERT_TRUE(out.files.has_value());
    std::string message;
    ASSERT_TRUE(zsrc::write_outputs(dir / base, *out.files, message)) << message;
  }
  ProcessResult compile(std::vector<std::string> args, std::map<std::string, std::string> env = {},
                        const std::string& program = kBin + "/ZoltPC") {
    args.insert(args.begin(), program);
    if (!env.count("ZOLT_KEYS")) env["ZOLT_KEYS"] = "<Enter><Enter><Enter>";
    env["ZOLT_LOG"] = dir / "log";
    if (!env.count("PATH")) env["PATH"] = "/usr/bin:/bin";
    return run_process(args, env, dir.path);
  }
  // A stand-in stub whose bytes tell which copy was taken.
  void fake_stub(const std::string& where, const std::string& tag, fs::perms perms = fs::perms(0755)) {
    fs::create_directories(where);
    fs::permissions(where, fs::perms(0755));  // whatever the umask
    write_file(where + "/ZOLTSTUB.COD", tag);
    fs::permissions(where + "/ZOLTSTUB.COD", perms);
  }
  std::string stub_of(const std::string& exe) { return read_file(exe).substr(0, 6); }
  std::vector<std::string> files() {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir.path)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }
  TempDir dir;
};

TEST_F(ZoltPC, CommandLine) {
  const std::string banner = std::string(kCompilerBanner) + "\n";
  for (std::vector<std::string> args : {std::vector<std::string>{"?"}, {"-h"}, {"/?"}, {"a", "-H"}, {"app"}, {}}) {
    ProcessResult r = compile(args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, kUsage);
    EXPECT_EQ(r.err, banner);
  }
  ProcessResult r = compile({"-x#"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "Last compiled on 16:19:18, Aug 04 1992\n");
  EXPECT_EQ(r.err, banner);
  r = compile({"a", "b", "c"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "Unknown argument \"c\"");
  r = compile({"nothere", "out"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(read_file(dir / "log"), "176 Couldn't open file\n");
  // Without a terminal and without a key script the message goes to
  // standard error, and the wait for its key ends the program.
  r = compile({"nothere", "out"}, {{"ZOLT_KEYS", ""}});
  EXPECT_EQ(r.status, 66);
  EXPECT_EQ(r.err, banner + "ZoltPC: 176 Couldn't open file\n"
                            "ZoltPC: no terminal and no key script: ended at the first wait for a key\n");
  std::remove((dir / "log").c_str());
  write_file(dir / "bad.zlt", "VX\xFF\xFF\xFF\xFF\x01\x0B");
  r = compile({"bad", "out"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(read_file(dir / "log"), "201 Wrong source file format\n");
  EXPECT_FALSE(fs::exists(dir / "out.exe"));
}

TEST_F(ZoltPC, CompilesAndReportsItsProgress) {
  std::string text = "number n\nrule Main Program\n";
  for (int i = 0; i < 12; ++i) text += "  n := n + 1\n";
  text += "  show Done\nend\nscreen Done\n  image\n  |ok|\nend\nscreen Other\n  image\n  |no|\nend\n";
  source("app", text);
  // app.abc names app.zlt, out.com names out.exe.
  ProcessResult r = compile({"app.abc", "out.com"});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(r.err, std::string(kCompilerBanner) + "\n");
  // Not a terminal: every progress line is a line of its own, the last too.
  EXPECT_EQ(r.out,
            "\nGenerating postfix header information\nConverted 0 lines of code\nConverted 10 lines of code\n"
            "Converted 0 screens\nConverted 1 screens\nGenerating tail lookup table\n"
            "Translated 1 rules, 14 lines, 2 screens and 1 variables\nout.exe has been generated from app.zlt\n");
  EXPECT_EQ(read_file(dir / "log"), "");
  // The executable carries the stub beside ZoltPC, is executable, and runs
  // from anywhere.
  const std::string stub = read_file(kBin + "/ZOLTSTUB.COD");
  const std::string exe = read_file(dir / "out.exe");
  EXPECT_EQ(exe.substr(0, stub.size()), stub);
  struct stat st{};
  ASSERT_EQ(::stat((dir / "out.exe").c_str(), &st), 0);
  EXPECT_NE(st.st_mode & S_IXUSR, 0u);
  fs::create_directory(dir / "elsewhere");
  fs::rename(dir / "out.exe", dir / "elsewhere/renamed");
  r = run_process({dir / "elsewhere/renamed"}, {{"ZOLT_KEYS", "<Snap>x"}, {"ZOLT_SCREEN", dir / "frames"}}, "/");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(read_file(dir / "frames").substr(0, 2), "ok");
  // Without a terminal and a key script it says so under its own name.
  r = run_process({dir / "elsewhere/renamed"}, {{"ZOLT_SCREEN", dir / "frames"}}, "/");
  EXPECT_EQ(r.status, 66);
  EXPECT_NE(r.err.find("renamed: no terminal and no key script: ended at the first wait for a key\n"),
            std::string::npos)
      << r.err;
  // --help and --version are answered under its own name, as ZoltRT
  // answers them, and the application does not start.
  std::remove((dir / "frames").c_str());
  r = run_process({dir / "elsewhere/renamed", "--help"}, {{"ZOLT_KEYS", "x"}, {"ZOLT_SCREEN", dir / "frames"}}, "/");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "Usage: renamed\nRuns the Zolt application compiled into it, as ZoltRT runs the application's "
                   "listing.\n");
  EXPECT_EQ(r.err, "");
  r = run_process({dir / "elsewhere/renamed", "--version"}, {{"ZOLT_KEYS", "x"}, {"ZOLT_SCREEN", dir / "frames"}}, "/");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "renamed 2.11\n");
  EXPECT_EQ(files(), (std::vector<std::string>{"app.scr", "app.zlt", "elsewhere"}));
}

TEST_F(ZoltPC, TheStubIsFoundAlongZoltThenPathThenBesideTheCompiler) {
  source("app", "rule Main Program\nend\n");
  const std::string zolt_dir = dir / "zolt", path_dir = dir / "path";
  fake_stub(zolt_dir, "STUB-Z");
  fake_stub(path_dir, "STUB-P");
  // Both directories hold an acceptable stub at first, so the result depends on the order of the
  // search alone.
  std::map<std::string, std::string> env = {{"ZOLT", zolt_dir}, {"PATH", path_dir + ":/usr/bin"}};
  ASSERT_EQ(compile({"app", "out"}, env).status, 0);
  EXPECT_EQ(stub_of(dir / "out.exe"), "STUB-Z");
  // A copy in the current directory comes first.
  fake_stub(dir.path, "STUB-C");
  ASSERT_EQ(compile({"app", "out"}, env).status, 0);
  EXPECT_EQ(stub_of(dir / "out.exe"), "STUB-C");
  // Copies that others could have changed are passed over.
  fs::permissions(dir / "ZOLTSTUB.COD", fs::perms(0775));
  // 0775 lets the group write and 0757 lets others write, so each permission is shown to rule a
  // copy out by itself. The copy on PATH is still 0755 and is taken.
  fs::permissions(zolt_dir + "/ZOLTSTUB.COD", fs::perms(0757));
  ASSERT_EQ(compile({"app", "out"}, env).status, 0);
  EXPECT_EQ(stub_of(dir / "out.exe"), "STUB-P");
  // None of them: the stub beside ZoltPC.
  fs::remove(path_dir + "/ZOLTSTUB.COD");
  // The two refused copies are still in place, so reaching the compiler's own stub also shows that
  // they are not used as a last resort.
  ASSERT_EQ(compile({"app", "out"}, env).status, 0);
  EXPECT_EQ(stub_of(dir / "out.exe"), read_file(kBin + "/ZOLTSTUB.COD").substr(0, 6));
}

// A stub of the user's own, mode 0644, still counts for nothing in a
// directory where others could replace it; a sticky one keeps it safe.
TEST_F(ZoltPC, AStubIsPassedOverInADirectoryOthersMayWrite) {
  source("app", "rule Main Program\nend\n");
  const std::string shared = dir / "shared", path_dir = dir / "path";
  fake_stub(shared, "STUB-S", fs::perms(0644));
  fake_stub(path_dir, "STUB-P", fs::perms(0644));
  std::map<std::string, std::string> env = {{"ZOLT", shared}, {"PATH", path_dir}};
  struct Case {
    fs::perms dir_mode;
    const char* taken;
  } cases[] = {
      {fs::perms(0755), "STUB-S"},
      {fs::perms(0775), "STUB-P"},   // group-writable
      {fs::perms(0757), "STUB-P"},   // other-writable
      {fs::perms(01777), "STUB-S"},  // sticky: others cannot replace the user's file
  };
  for (const Case& c : cases) {
    fs::permissions(shared, c.dir_mode);
    ASSERT_EQ(compile({"app", "out"}, env).status, 0);
    EXPECT_EQ(stub_of(dir / "out.exe"), c.taken) << std::oct << static_cast<int>(c.dir_mode);
  }
  // The same for a stub in the current directory.
  fake_stub(dir.path, "STUB-C", fs::perms(0644));
  fs::permissions(dir.path, fs::perms(0777));
  ASSERT_EQ(compile({"app", "out"}, env).status, 0);
  EXPECT_EQ(stub_of(dir / "out.exe"), "STUB-S");
  fs::permissions(dir.path, fs::perms(0700));
}

TEST_F(ZoltPC, TheOutputReplacesALinkOfItsName) {
  source("app", "rule Main Program\nend\n");
  write_file(dir / "keep.bin", "KEEP");
  fs::create_symlink("keep.bin", dir / "out.exe");
  ASSERT_EQ(compile({"app", "out"}).status, 0);
  EXPECT_FALSE(fs::is_symlink(dir / "out.exe"));
  EXPECT_EQ(read_file(dir / "keep.bin"), "KEEP");
}

TEST_F(ZoltPC, FailuresLeaveNoUsefulLookingOutput) {
  source("app", "rule Main Program\nend\n");
  write_file(dir / "out.exe", "OLD");
  // A ZoltPC with no stub beside it, and none along ZOLT and PATH.
  fs::create_directory(dir / "lonely");
  fs::copy_file(kBin + "/ZoltPC", dir / "lonely/ZoltPC");
  ProcessResult r = compile({"app", "out"}, {}, dir / "lonely/ZoltPC");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, std::string(kCompilerBanner) + "\n\n\rFatal error: Unable to locate stub file \"ZOLTSTUB.COD\"\n");
  EXPECT_EQ(read_file(dir / "out.exe"), "OLD");
  // An output that cannot be created or put in place.
  r = compile({"app", "nodir/out"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("Fatal error: Unable to create output file \"nodir/out.exe\""), std::string::npos);
  fs::create_directory(dir / "taken.exe");
  write_file(dir / "taken.exe/x", "");
  r = compile({"app", "taken"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("Fatal error: Unable to write output file \"taken.exe\""), std::string::npos);
  // A corrupted token stream ends the compilation.
  format::ListingDescription d;
  d.rules = {{"Main Program", 0, 0, {format::condition_line(common::ExprBuilder().bare_call(200).finish())}}};
  assign_block_classes(d.rules[0].lines);
  write_file(dir / "bad.zlt", write_listing(d));
  r = compile({"bad", "out"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("Corrupted listing!\n"), std::string::npos);
  EXPECT_EQ(files(), (std::vector<std::string>{"app.scr", "app.zlt", "bad.zlt", "lonely", "out.exe", "taken.exe"}));
  EXPECT_EQ(read_file(dir / "out.exe"), "OLD");
}

TEST_F(ZoltPC, AScreenThatCannotBeLoadedStopsTheCompilation) {
  // The version line makes the loader refuse the screen file with 202. Unlike a kind error, this
  // is fatal, because the screen cannot be put into the executable.
  source("app", "rule Main Program\n  show Later\nend\nscreen Later\n  version 2\n  image\n  |x|\nend\n");
  ProcessResult r = compile({"app", "out"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(read_file(dir / "log"), "202 Wrong screen file format\n");
  EXPECT_NE(r.err.find("Fatal error: Unable to convert screen \"Later\""), std::string::npos) << r.err;
  EXPECT_FALSE(fs::exists(dir / "out.exe"));
}

TEST_F(ZoltPC, KindErrorsAreShownAndTheCompilationGoesOn) {
  format::ListingDescription d;
  d.variables = {{"s", 1, {}, 0, 0}};
  d.rules = {{"Main Program", 0, 0, {format::condition_line(common::ExprBuilder().text_var(0).op(format::Tok::Less).number(3).finish())}}};
  assign_block_classes(d.rules[0].lines);
  write_file(dir / "app.zlt", write_listing(d));
  ProcessResult r = compile({"app", "out"}, {{"ZOLT_KEYS", "<Snap><Enter>"}, {"ZOLT_SCREEN", dir / "frames"}});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(read_file(dir / "log"), "507 String-numeric collision\n");
  // The message waited for its key on the bottom line.
  const std::string frames = read_file(dir / "frames");
  EXPECT_NE(frames.find("String-numeric collision"), std::string::npos);
  EXPECT_TRUE(fs::exists(dir / "out.exe"));
  // Without a key to acknowledge it, ZoltPC ends as any program does when
  // its key script runs out, and leaves nothing behind.
  fs::remove(dir / "out.exe");
  r = compile({"app", "out"}, {{"ZOLT_KEYS", ""}});
  EXPECT_EQ(r.status, 66);
  EXPECT_FALSE(fs::exists(dir / "out.exe"));
}

TEST_F(ZoltPC, TheStubAloneHasNothingToRun) {
  ProcessResult r = run_process({kBin + "/ZOLTSTUB.COD"}, {{"ZOLT_KEYS", ""}});
  EXPECT_EQ(r.status, 1);
  // rfind with position 0 tests only whether the error text starts with this sentence; what
  // follows it is left open.
  EXPECT_EQ(r.err.rfind("This program holds no compiled Zolt application", 0), 0u) << r.err;
}

}  // namespace
}  // namespace zolt::compiler
