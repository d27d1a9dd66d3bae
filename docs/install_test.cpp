// make install as a packager runs it: the tree under DESTDIR holds the
// programs, stripped, the stub beside ZoltPC, a manual page for every
// program and the documentation, and none of the helper programs of the
// tests; the stripped programs run, the installed ZoltPC finds the
// installed stub with no ZOLT or PATH help, and the program it writes runs.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "testing/test_process.hpp"

namespace zolt {
namespace {

namespace fs = std::filesystem;
using testing::ProcessResult;
using testing::read_file;
using testing::run_process;
using testing::TempDir;
using testing::write_file;

const fs::path kBuild = fs::path(ZOLT_BIN_DIR).parent_path();

bool executable(const fs::path& p) {
  struct stat st{};
  return stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & S_IXUSR) != 0 && (st.st_mode & S_IWOTH) == 0;
}

// True when the ELF file holds a symbol table (a section of type
// SHT_SYMTAB): what stripping removes, with the debug information.
bool has_symbol_table(const fs::path& p) {
  const std::string f = read_file(p);
  auto le = [&](std::size_t at, int n) {
    std::uint64_t v = 0;
    for (int i = n; i-- > 0;) v = v << 8 | static_cast<unsigned char>(at + i < f.size() ? f[at + i] : 0);
    return v;
  };
  if (f.size() < 64 || f.compare(0, 4, "\x7F" "ELF") != 0 || f[4] != 2) return false;  // 64-bit ELF only
  const std::uint64_t offset = le(0x28, 8), entry = le(0x3A, 2), count = le(0x3C, 2);
  for (std::uint64_t i = 0; i < count; ++i)
    if (le(offset + i * entry + 4, 4) == 2) return true;
  return false;
}

TEST(Install, TreeUnderDestdirRunsWithItsOwnStub) {
  TempDir dest;
  ProcessResult r =
      run_process({"/bin/sh", "-c", "cmake --install \"$0\" --prefix /opt/zolt --strip", kBuild.string()},
                  {{"DESTDIR", dest.path}});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  const fs::path root = fs::path(dest.path) / "opt/zolt";

  ASSERT_TRUE(has_symbol_table(kBuild / "bin/ZoltRT"));  // else the check below proves nothing
  for (const char* p : {"ZoltRT", "ZoltPC", "PaneList", "PaneFix", "PaneView", "ZoltAsm", "ZoltDis", "ZOLTSTUB.COD"}) {
    SCOPED_TRACE(p);
    EXPECT_TRUE(executable(root / "bin" / p));
    EXPECT_FALSE(has_symbol_table(root / "bin" / p));
    r = run_process({(root / "bin" / p).string(), "--version"}, {});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, std::string(p) + " 2.11\n");
  }
  for (const char* helper : {"term_probe", "zolt_hello"}) EXPECT_FALSE(fs::exists(root / "bin" / helper)) << helper;
  // Every installed program has its manual page, and every page is installed.
  for (const auto& e : fs::directory_iterator(root / "bin")) {
    std::string name = e.path().filename().string();
    if (name == "ZOLTSTUB.COD") continue;
    EXPECT_TRUE(fs::exists(root / "share/man/man1" / (name + ".1"))) << name;
  }
  for (const auto& e : fs::directory_iterator(fs::path(ZOLT_SOURCE_DIR) / "docs/man")) {
    EXPECT_EQ(read_file(root / "share/man/man1" / e.path().filename()), read_file(e.path())) << e.path();
  }
  const fs::path doc = root / "share/doc/zolt";
  for (const char* f : {"README.md", "docs/source-format.md", "docs/reference/README.md", "docs/reference/builtins.md",
                        "examples/contacts/contacts.zsrc", "examples/contacts/expected-frames.txt",
                        "examples/stock/README.md", "examples/demo/demo.zsrc"}) {
    EXPECT_TRUE(fs::is_regular_file(doc / f)) << f;
  }
  EXPECT_FALSE(fs::exists(doc / "docs/CMakeLists.txt"));
  EXPECT_FALSE(fs::exists(doc / "docs/install_test.cpp"));
  EXPECT_FALSE(fs::exists(doc / "examples/examples_test.cpp"));

  // A user with nothing set up: the installed tools, an empty ZOLT, a PATH
  // without the build tree, and a fresh working directory.
  TempDir work;
  write_file(work / "hi.zsrc", std::string("screen Hi\n  image\n  |Hello from an installed Zolt|\nend\n"
                                           "rule Main Program\n  show Hi\nend\n"));
  const std::map<std::string, std::string> env = {{"PATH", "/usr/bin:/bin"}, {"ZOLT", ""}};
  ASSERT_EQ(run_process({(root / "bin/ZoltAsm").string(), work / "hi.zsrc"}, env, work.path).status, 0);
  r = run_process({(root / "bin/ZoltPC").string(), "hi", "hi"}, env, work.path);
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  ASSERT_TRUE(executable(work / "hi.exe"));
  std::map<std::string, std::string> run_env = env;
  run_env["ZOLT_KEYS"] = "x";
  run_env["ZOLT_SCREEN"] = work / "frames.txt";
  r = run_process({work / "hi.exe"}, run_env, work.path);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(read_file(work / "frames.txt").substr(0, 27), "Hello from an installed Zol");
  r = run_process({(root / "bin/ZoltRT").string(), "hi"}, run_env, work.path);
  EXPECT_EQ(r.status, 0) << r.err;
}

}  // namespace
}  // namespace zolt
