// The screen file's directory. A screen file is a chain of blocks from offset
// 0 to the end; each block opens with an 87-byte ScreenEntry (laid out in
// format/screen_block.hpp). Blocks are numbered from 1 in file order, unused
// ones included; that number is how a listing names a screen. The file stays open for loading.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "format/screen_block.hpp"
#include "host/file_system.hpp"

namespace zolt::common {

class Messages;

// The null screen: no block, name "<<NULL SCREEN>>"; showing it draws nothing.
const format::ScreenEntry& null_screen();

enum class ScreenFileStatus { Ok = 0, OutOfMemory = 1, Corrupt = 2 };

class ScreenFile {
 public:
  // scrfile_open: closes any open file and reads the directory of the screen
  // file beside `listing_host_path` (its extension replaced by .scr). A
  // missing or empty file is Ok with no screens; one that exists but cannot
  // be opened shows message 203 and is Ok with no screens. A bad magic, a
  // truncated entry, or sizes that cannot chain (bsz < fsz or fsz < 87) are
  // Corrupt. `resolved`: the path is the screen file's own, its last
  // component already matched by letter case (as the file system resolves a
  // name), so it is not looked for in its directory again.
  ScreenFileStatus open(const std::string& listing_host_path, Messages& messages, bool resolved = false);
  // Reads a directory from bytes already in memory (tools and fuzzing).
  ScreenFileStatus parse_directory(const std::uint8_t* data, std::size_t size);
  // A screen file held in memory (a compiled program's screens): closes any
  // open file, reads the directory from `bytes` and loads blocks from them.
  ScreenFileStatus open_bytes(std::vector<std::uint8_t> bytes);
  void close();  // scrfile_close

  // scr_find_name: the first entry in file order named `name` (letter case ignored).
  const format::ScreenEntry* find_name(std::string_view name) const;
  // screen_by_number: block n (0 also gives the first); else the null screen.
  const format::ScreenEntry& by_number(int n) const;

  const std::vector<format::ScreenEntry>& entries() const { return entries_; }
  host::File& file() { return file_; }
  bool is_open() const { return file_.is_open() || in_memory_; }
  // Reads up to n bytes at offset from the file or the bytes in memory;
  // the count (0 at the end), -1 on error.
  long read_at(std::uint64_t offset, void* buf, std::size_t n);

 private:
  std::vector<format::ScreenEntry> entries_;
  host::File file_;
  std::vector<std::uint8_t> bytes_;
  bool in_memory_ = false;
};

}  // namespace zolt::common
