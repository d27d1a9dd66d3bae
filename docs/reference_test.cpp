// The reference cannot fall behind the BuiltinTable: every built-in function
// has exactly one entry in docs/reference/, spelled as the table spells it
// and written with as many arguments as its signature has letters, and no
// entry names a function the table does not have.
//
// An entry is a level-three heading whose text starts with the function's
// name in backquotes, with its argument list when it takes arguments:
//   ### `MID$(t, p, n)`      ### `PI`
#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>

#include "format/builtin_table.hpp"
#include "testing/test_process.hpp"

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
  for (const format::BuiltinInfo& b : format::builtin_table()) {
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

// The anchor a heading gets: letters and digits in lower case, blanks as
// hyphens, everything else left out.
std::string anchor_of(const std::string& heading) {
  std::string a;
  for (unsigned char c : heading) {
    if (std::isalnum(c) || c == '-' || c == '_') a += static_cast<char>(std::tolower(c));
    if (c == ' ') a += '-';
  }
  return a;
}

std::set<std::string> anchors(const std::filesystem::path& page) {
  std::set<std::string> out;
  std::ifstream in(page);
  for (std::string line; std::getline(in, line);) {
    std::size_t hashes = line.find_first_not_of('#');
    if (hashes > 0 && hashes != std::string::npos && line[hashes] == ' ') out.insert(anchor_of(line.substr(hashes + 1)));
  }
  return out;
}

// Every link between the pages of the documentation and the examples leads
// to a file that exists, and to a heading of it when it names one.
TEST(Reference, LinksBetweenPagesHold) {
  namespace fs = std::filesystem;
  const fs::path root = ZOLT_SOURCE_DIR;
  std::vector<fs::path> pages = {root / "README.md"};
  for (const char* dir : {"docs", "examples"}) {
    for (const auto& e : fs::recursive_directory_iterator(root / dir)) {
      if (e.path().extension() == ".md") pages.push_back(e.path());
    }
  }
  int links = 0;
  for (const fs::path& page : pages) {
    std::ifstream in(page);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    for (std::size_t at = text.find("]("); at != std::string::npos; at = text.find("](", at + 2)) {
      std::string target = text.substr(at + 2, text.find(')', at) - at - 2);
      if (target.starts_with("http") || target.find(' ') != std::string::npos) continue;
      std::string file = target.substr(0, target.find('#'));
      std::string anchor = target.find('#') == std::string::npos ? "" : target.substr(target.find('#') + 1);
      fs::path dest = file.empty() ? page : page.parent_path() / file;
      ++links;
      // ZoltDB's own page comes with ZoltDB: a tree without the program may lack it.
      if (dest.filename() == "zoltdb.md" && !fs::exists(root / "tools/zoltdb")) continue;
      if (!fs::exists(dest)) {
        ADD_FAILURE() << page << " links to " << target << ", which does not exist";
      } else if (!anchor.empty() && !anchors(dest).contains(anchor)) {
        ADD_FAILURE() << page << " links to " << target << ", which has no such heading";
      }
    }
  }
  EXPECT_GT(links, 20);  // the pages were found and read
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
