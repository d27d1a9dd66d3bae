/*
 * Resolves DOS names against one current directory per drive and keeps the process's working
 * directory in step with the selected drive. A name is split into letter and rest, rewritten by
 * file_system_name, and only then handed to FileSystem for the host path. The state lives in two
 * places: the working directory serves the current drive and dirs_ the others, so select stores
 * the old drive's directory before it moves. Tests against a drive's root compare canonical paths
 * from real_path, because links and ".." would mislead a comparison of the text.
 */
#include "host/os_drives.hpp"

#include "host/cp437.hpp"
#include "host/file_system.hpp"
#include "host/os_files.hpp"

namespace zolt::host {
namespace {

char upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c; }
bool is_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
std::size_t index_of(char letter) { return static_cast<std::size_t>(letter - 'A'); }

// A host path below a root, in DOS form.
std::string dos_form(std::string_view host_rel) {
  std::string s = utf8_to_cp437(host_rel);
  for (char& c : s) {
    if (c == '/') c = '\\';
  }
  return s;
}

// The part of the canonical directory `dir` below the canonical `root`
// ("" for the root itself), or none when `dir` is not inside it.
std::optional<std::string_view> below_root(const std::string& root, const std::string& dir) {
  // The general case below would look for a second slash after the root and reject "/home", so
  // here only the leading slash is cut.
  if (root == "/") return std::string_view(dir).substr(1);
  if (dir == root) return std::string_view();
  // The slash after the prefix must be there: with root "/srv/c", "/srv/c/DATA" gives "DATA", but
  // "/srv/cd" is outside.
  if (dir.size() > root.size() && dir.compare(0, root.size(), root) == 0 && dir[root.size()] == '/') {
    return std::string_view(dir).substr(root.size() + 1);
  }
  return std::nullopt;
}

}  // namespace

char split_drive(std::string_view dos_name, std::string_view& rest) {
  if (dos_name.size() >= 2 && dos_name[1] == ':' && is_letter(dos_name[0])) {
    rest = dos_name.substr(2);
    return upper(dos_name[0]);
  }
  rest = dos_name;
  return 0;
}

bool start_inside_drive_c(const FileSystem& fs) {
  const std::optional<std::string> root = real_path(fs.drive_root('C'));
  const std::optional<std::string> cwd = real_path(current_directory());
  if (!root) return false;
  // A working directory that cannot be resolved counts as outside, so the root is entered.
  if (cwd && below_root(*root, *cwd)) return true;
  return change_directory(*root).ok;
}

bool DosDrives::available(char letter) const {
  letter = upper(letter);
  if (letter < 'A' || letter > 'Z') return false;
  std::string root = fs_.drive_root(letter);
  // State 3, not writable, still passes: a write-protected disk can be selected and read.
  return !root.empty() && directory_state(root) != 1;
}

bool DosDrives::relative_to_root(char letter, const std::string& host_dir, std::string& rel) const {
  std::optional<std::string> root = real_path(fs_.drive_root(letter));
  std::optional<std::string> dir = real_path(host_dir);
  // real_path takes an empty string for the working directory, so without the test for an empty
  // root an unmapped drive would seem to be rooted there.
  if (fs_.drive_root(letter).empty() || !root || !dir) return false;
  const std::optional<std::string_view> below = below_root(*root, *dir);
  if (!below) return false;
  rel = dos_form(*below);
  return true;
}

std::optional<std::string> DosDrives::file_system_name(std::string_view dos_name) const {
  std::string_view rest;
  char letter = split_drive(dos_name, rest);
  char drive = letter != 0 ? letter : current_;
  bool rooted = !rest.empty() && (rest[0] == '\\' || rest[0] == '/');
  std::string prefix = std::string(1, drive) + ":";
  if (rooted) return prefix + std::string(rest);
  if (drive == current_) return std::string(rest);
  if (fs_.drive_root(drive).empty()) return std::nullopt;
  const std::string& dir = dirs_[index_of(drive)];
  // With "SUB" remembered for D, "D:FILE.TXT" becomes "D:\SUB\FILE.TXT"; with nothing remembered
  // it becomes "D:\FILE.TXT".
  return prefix + "\\" + dir + (dir.empty() ? "" : "\\") + std::string(rest);
}

std::string DosDrives::host_path(std::string_view dos_name) const {
  std::optional<std::string> name = file_system_name(dos_name);
  return name ? fs_.host_path(*name) : std::string();
}

std::string DosDrives::entry_path(std::string_view dos_name) const {
  std::optional<std::string> name = file_system_name(dos_name);
  return name ? fs_.entry_path(*name) : std::string();
}

bool DosDrives::select(char letter) {
  letter = upper(letter);
  if (!available(letter)) return false;
  if (letter == current_) return true;
  std::string rel;
  // Stored before the move, since afterwards the working directory belongs to the new drive. The
  // entry of the current drive is not read while it stays current, so a move that fails below does
  // no harm.
  dirs_[index_of(current_)] = relative_to_root(current_, current_directory(), rel) ? rel : std::string();
  const std::string& dir = dirs_[index_of(letter)];
  if (!change_directory_to(fs_.host_path(std::string(1, letter) + ":\\" + dir)) &&
      !change_directory_to(fs_.drive_root(letter))) {
    return false;
  }
  current_ = letter;
  fs_.set_current_drive(letter);  // every other DOS name follows the selection too
  return true;
}

bool DosDrives::change_directory_to(const std::string& host_dir) {
  return !host_dir.empty() && host::change_directory(host_dir).ok;
}

bool DosDrives::change_directory(std::string_view dos_name) {
  if (dos_name.empty()) return false;
  std::string_view rest;
  char letter = split_drive(dos_name, rest);
  char drive = letter != 0 ? letter : current_;
  std::string target = host_path(dos_name);
  std::optional<std::string> real = target.empty() ? std::nullopt : real_path(target);
  std::optional<std::uint8_t> attr = real ? dos_attributes(*real, "") : std::nullopt;
  std::string rel;
  // The order of the tests matters: a value in `attr` implies one in `real`, which is dereferenced
  // last.
  if (!attr || (*attr & kAttrDirectory) == 0 || !relative_to_root(drive, *real, rel)) return false;
  if (drive == current_) return change_directory_to(*real);
  dirs_[index_of(drive)] = rel;
  return true;
}

std::string DosDrives::working_directory() const {
  std::string cwd = current_directory();
  std::string rel;
  // Outside the drive (a start elsewhere) relative names start at its root.
  if (!relative_to_root(current_, cwd, rel)) rel.clear();
  return std::string(1, current_) + ":\\" + rel;
}

}  // namespace zolt::host
