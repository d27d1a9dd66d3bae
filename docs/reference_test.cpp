// The reference cannot fall behind the BuiltinTable: every built-in function
// has exactly one entry in docs/reference/, spelled as the table spells it
// and written with as many arguments as its signature has letters, and no
// entry names a function the table does not have.
//
// An entry is a level-three heading whose text starts with the function's
// name in backquotes, with its argument list when it takes arguments:
//   ### `MID$(t, p, n)`      ### `PI`
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include "common/builtin_table.hpp"
#include "host/test_process.hpp"

namespace zolt {
namespace {

struct Entry {
  std::string file;
  int arguments = 0;
  int count = 0;
};

// Every entry of every Markdown file of the reference, by name.
std::map<std::string, Entry> reference_entries() {
  std::map<std::string, Entry> entries;
  const auto dir = std::filesystem::path(ZOLT_SOURCE_DIR) / "docs/reference";
  for (const auto& f : std::filesystem::directory_iterator(dir)) {
    if (f.path().extension() != ".md") continue;
    std::ifstream in(f.path());
    for (std::string line; std::getline(in, line);) {
      if (!line.starts_with("### `")) continue;
      std::string head = line.substr(5, line.find('`', 5) - 5);
      std::size_t open = head.find('(');
      Entry& e = entries[head.substr(0, open)];
      e.file = f.path().filename().string();
      ++e.count;
      if (open != std::string::npos && head.find(')') > open + 1) {
        e.arguments = 1;
        for (char c : head.substr(open)) e.arguments += c == ',';
      }
    }
  }
  return entries;
}

TEST(Reference, EveryBuiltinHasOneEntryWithItsArguments) {
  std::map<std::string, Entry> entries = reference_entries();
  for (const BuiltinInfo& b : builtin_table()) {
    auto it = entries.find(std::string(b.name));
    if (it == entries.end()) {
      ADD_FAILURE() << b.name << " has no entry in docs/reference/";
      continue;
    }
    EXPECT_EQ(it->second.count, 1) << b.name << " has more than one entry";
    EXPECT_EQ(it->second.arguments, static_cast<int>(b.signature.size()))
        << b.name << " in " << it->second.file << " is written with the wrong number of arguments";
    entries.erase(it);
  }
  for (const auto& [name, e] : entries) ADD_FAILURE() << e.file << " has an entry for " << name << ", which is no built-in";
}

// The first application of the reference's own page runs as the page says:
// it makes NOTES.DBF on the first run, appends a note on every run and
// counts them.
TEST(Reference, FirstDatabaseApplicationRunsAsWritten) {
  using testing::read_file;
  using testing::run_process;
  const std::string page = read_file(std::string(ZOLT_SOURCE_DIR) + "/docs/reference/README.md");
  const std::size_t start = page.find("```\n# notes.zsrc");
  ASSERT_NE(start, std::string::npos);
  const std::size_t end = page.find("```", start + 3);
  testing::TempDir dir;
  testing::write_file(dir / "notes.zsrc", page.substr(start + 4, end - start - 4));
  const std::string bin = ZOLT_BIN_DIR;
  ASSERT_EQ(run_process({bin + "/ZoltAsm", "notes.zsrc"}, {}, dir.path).status, 0);
  for (const char* keys : {"first note<Enter>x", "second<Enter><Snap>x"}) {
    EXPECT_EQ(run_process({bin + "/ZoltRT", "notes"}, {{"ZOLT_KEYS", keys}, {"ZOLT_SCREEN", dir / "frames.txt"}}, dir.path).status,
              0);
  }
  const std::string frames = read_file(dir / "frames.txt");
  EXPECT_NE(frames.find("Note: second"), std::string::npos) << frames;
  EXPECT_NE(frames.find("Notes kept: 2    . Press any key."), std::string::npos) << frames;
}

}  // namespace
}  // namespace zolt
