/*
 * Builds the list of a screen file's blocks, from disk or from bytes in memory, and answers
 * lookups by name and number from it. Both walks decode the entry at an offset, check it and step
 * on by its bsz. open and open_bytes begin with close, so nothing of an earlier screen file
 * survives a failed call. read_at then fetches block bytes from the source that in_memory_
 * selects.
 */
#include "common/screen_file.hpp"

#include <algorithm>
#include <cstring>

#include "common/messages.hpp"
#include "common/file_search.hpp"

namespace zolt::common {
namespace {

bool iequal(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto x = static_cast<unsigned char>(a[i]);
    auto y = static_cast<unsigned char>(b[i]);
    // Only ASCII letters fold, whatever the locale; bytes above 127 must match exactly.
    if (x >= 'a' && x <= 'z') x = static_cast<unsigned char>(x - 32);
    if (y >= 'a' && y <= 'z') y = static_cast<unsigned char>(y - 32);
    if (x != y) return false;
  }
  return true;
}

}  // namespace

const format::ScreenEntry& null_screen() {
  static const format::ScreenEntry kNull = [] {
    format::ScreenEntry e;
    std::copy(format::kSignature.begin(), format::kSignature.end(), e.raw.begin());
    e.name = "<<NULL SCREEN>>";
    std::memcpy(e.raw.data() + 15, e.name.data(), e.name.size());
    return e;
  }();
  return kNull;
}

ScreenFileStatus ScreenFile::parse_directory(const std::uint8_t* data, std::size_t size) {
  entries_.clear();
  std::size_t off = 0;
  int number = 1;
  while (off < size) {
    if (size - off < format::kScreenEntrySize) return ScreenFileStatus::Corrupt;
    format::ScreenEntry e = format::decode_screen_entry(data + off);
    // The check comes before the step: a bsz of 0 would keep the loop on this entry forever.
    if (!screen_entry_is_sound(e)) return ScreenFileStatus::Corrupt;
    e.present = true;
    e.number = number++;
    off += e.bsz;
    entries_.push_back(std::move(e));
  }
  return ScreenFileStatus::Ok;
}

ScreenFileStatus ScreenFile::open(const std::string& listing_host_path, Messages& messages, bool resolved) {
  close();
  std::string path = force_extension(listing_host_path, ".scr");
  // A replaced extension makes a new name, so its letter case is matched even when `resolved` is
  // set.
  if (!resolved || path != listing_host_path) path = host::match_last_component(path);
  host::File f;
  if (!f.open(path, host::File::Mode::Read)) {
    if (host::path_exists(path)) messages.raise_system_message(203);
    return ScreenFileStatus::Ok;
  }
  auto size = f.size();
  if (!size || *size == 0) return ScreenFileStatus::Ok;
  // Walk the chain entry by entry without reading the whole file.
  std::uint64_t off = 0;
  int number = 1;
  std::uint8_t buf[format::kScreenEntrySize];
  while (off < *size) {
    if (f.read_at(off, buf, format::kScreenEntrySize) != static_cast<long>(format::kScreenEntrySize)) {
      entries_.clear();
      return ScreenFileStatus::Corrupt;
    }
    format::ScreenEntry e = format::decode_screen_entry(buf);
    if (!screen_entry_is_sound(e)) {
      entries_.clear();
      return ScreenFileStatus::Corrupt;
    }
    e.present = true;
    e.number = number++;
    off += e.bsz;
    entries_.push_back(std::move(e));
  }
  // Only a complete walk hands the file over; after an empty or corrupt one file_ stays closed.
  file_ = std::move(f);
  return ScreenFileStatus::Ok;
}

ScreenFileStatus ScreenFile::open_bytes(std::vector<std::uint8_t> bytes) {
  close();
  ScreenFileStatus status = parse_directory(bytes.data(), bytes.size());
  if (status != ScreenFileStatus::Ok) {
    // parse_directory leaves the entries it read before the corrupt one, so they are dropped here.
    entries_.clear();
    return status;
  }
  bytes_ = std::move(bytes);
  in_memory_ = true;
  return status;
}

void ScreenFile::close() {
  file_.close();
  entries_.clear();
  bytes_.clear();
  in_memory_ = false;
}

long ScreenFile::read_at(std::uint64_t offset, void* buf, std::size_t n) {
  if (!in_memory_) return file_.read_at(offset, buf, n);
  // Without this test the unsigned subtraction below would wrap. With 100 bytes held, offset 90
  // and n 87 give 10.
  if (offset >= bytes_.size()) return 0;
  const std::size_t count = std::min<std::uint64_t>(n, bytes_.size() - offset);
  std::memcpy(buf, bytes_.data() + offset, count);
  return static_cast<long>(count);
}

// The pointer leads into entries_, so the next open or close invalidates it.
const format::ScreenEntry* ScreenFile::find_name(std::string_view name) const {
  if (name.empty()) return nullptr;  // unused blocks have no name to find
  for (const format::ScreenEntry& e : entries_) {
    if (iequal(e.name, name)) return &e;
  }
  return nullptr;
}

const format::ScreenEntry& ScreenFile::by_number(int n) const {
  if (entries_.empty()) return null_screen();
  // 0 gives the first block and negative numbers the null screen; 3 gives entries_[2].
  if (n <= 0) return n == 0 ? entries_.front() : null_screen();
  if (static_cast<std::size_t>(n) > entries_.size()) return null_screen();
  return entries_[static_cast<std::size_t>(n - 1)];
}

}  // namespace zolt::common
