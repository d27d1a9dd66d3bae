// The current drive and the current directory of every drive, as DOS keeps
// them for the OS functions. The current drive's directory is the process's
// working directory, so relative names mean the same everywhere; the other
// drives remember theirs (below their ZOLT_DRIVE_x root) until they are
// selected again. C is current at start.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace zolt::host {

class FileSystem;

class DosDrives {
 public:
  explicit DosDrives(FileSystem& fs) : fs_(fs) {}

  char current() const { return current_; }
  // Whether the drive can be made current: mapped to an existing directory.
  bool available(char letter) const;
  // Makes the drive current (DOS select disk): its remembered directory, or
  // its root, becomes the working directory. False (nothing changes) when it
  // is not available.
  bool select(char letter);

  // The host path of a DOS name (code page 437): "X:" names drive X, a
  // leading \ or / its root, and a relative name starts in that drive's
  // current directory. Never outside the drive's directory (see
  // FileSystem::host_path). "" when the drive is not mapped.
  std::string host_path(std::string_view dos_name) const;
  // The same with a symbolic link as the last component not followed.
  std::string entry_path(std::string_view dos_name) const;

  // DOS change directory: the named drive's current directory becomes the
  // named one (the current drive stays). False when it is not a directory or
  // lies outside the drive's root.
  bool change_directory(std::string_view dos_name);

  // The current drive and directory as DOS shows them: "C:\DATA" (code page
  // 437, the host's spelling).
  std::string working_directory() const;

 private:
  // The name as FileSystem takes it (another drive's relative name made
  // rooted in that drive's directory); none when the drive is not mapped.
  std::optional<std::string> file_system_name(std::string_view dos_name) const;
  // The directory below the drive's root in DOS form ("DATA\SUB"), or none
  // when `host_dir` is not inside the root.
  bool relative_to_root(char letter, const std::string& host_dir, std::string& rel) const;
  static bool change_directory_to(const std::string& host_dir);

  FileSystem& fs_;
  char current_ = 'C';
  std::array<std::string, 26> dirs_{};  // remembered directories of the other drives
};

// For a program at its start: when the working directory lies outside
// drive C's directory (the program was started elsewhere), C's root becomes
// the working directory, so the program starts at C:\ and its relative
// names mean files of the drive. False when that directory cannot be entered
// (relative names then still start at the root, see FileSystem::host_path).
bool start_inside_drive_c(const FileSystem& fs);

// Splits a DOS name into its drive letter (upper case, 0 when none) and the rest.
char split_drive(std::string_view dos_name, std::string_view& rest);

}  // namespace zolt::host
