// The screen file's directory. A screen file is a chain of blocks from offset
// 0 to the end; each block opens with an 87-byte ScreenEntry:
//   0  6  magic "VX" FF FF FF FF      13  2  bsz: allocated size of the block
//   6  1  reserved                    15 69  name, NUL-terminated (empty: unused)
//   7  2  fsz: used size              84  3  reserved
//   9  4  ofs: offset of this block
// Blocks are numbered from 1 in file order, unused ones included; that
// number is how a listing names a screen. The file stays open for loading.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "host/file_system.hpp"

namespace zolt {

class Messages;

inline constexpr std::array<std::uint8_t, 6> kBlockMagic = {'V', 'X', 0xFF, 0xFF, 0xFF, 0xFF};
inline constexpr std::size_t kScreenEntrySize = 87;

struct ScreenEntry {
  std::array<std::uint8_t, kScreenEntrySize> raw{};  // the entry as read
  std::uint16_t fsz = 0;
  std::uint32_t ofs = 0;
  std::uint16_t bsz = 0;
  std::string name;  // empty for an unused block
  int number = 0;    // block number, from 1; 0 for the null screen
  bool present = false;
};

// The null screen: no block, name "<<NULL SCREEN>>"; showing it draws nothing.
const ScreenEntry& null_screen();

enum class ScreenFileStatus { Ok = 0, OutOfMemory = 1, Corrupt = 2 };

class ScreenFile {
 public:
  // scrfile_open: closes any open file and reads the directory of the screen
  // file beside `listing_host_path` (its extension replaced by .scr). A
  // missing or empty file is Ok with no screens; one that exists but cannot
  // be opened shows message 203 and is Ok with no screens. A bad magic, a
  // truncated entry, or sizes that cannot chain (bsz < fsz or fsz < 87) are
  // Corrupt.
  ScreenFileStatus open(const std::string& listing_host_path, Messages& messages);
  // Reads a directory from bytes already in memory (tools and fuzzing).
  ScreenFileStatus parse_directory(const std::uint8_t* data, std::size_t size);
  // A screen file held in memory (a compiled program's screens): closes any
  // open file, reads the directory from `bytes` and loads blocks from them.
  ScreenFileStatus open_bytes(std::vector<std::uint8_t> bytes);
  void close();  // scrfile_close

  // scr_find_name: the first entry in file order named `name` (letter case ignored).
  const ScreenEntry* find_name(std::string_view name) const;
  // screen_by_number: block n (0 also gives the first); else the null screen.
  const ScreenEntry& by_number(int n) const;

  const std::vector<ScreenEntry>& entries() const { return entries_; }
  host::File& file() { return file_; }
  bool is_open() const { return file_.is_open() || in_memory_; }
  // Reads up to n bytes at offset from the file or the bytes in memory;
  // the count (0 at the end), -1 on error.
  long read_at(std::uint64_t offset, void* buf, std::size_t n);

 private:
  std::vector<ScreenEntry> entries_;
  host::File file_;
  std::vector<std::uint8_t> bytes_;
  bool in_memory_ = false;
};

// Decodes one ScreenEntry from 87 bytes (the magic is not checked here).
ScreenEntry decode_screen_entry(const std::uint8_t* p);

}  // namespace zolt
