// The disk services behind the OS functions: directory searches with DOS
// patterns and attributes mapped from the host, making and removing
// directories, deleting, renaming without replacing, copying a file (never
// onto itself, every byte written or a failure), the space of a disk, free
// memory and the state of a drive's directory. Names here are host paths;
// the DOS names of the application are mapped by FileSystem and DosDrives.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/clock.hpp"

namespace zolt::host {

// The DOS attribute byte.
inline constexpr std::uint8_t kAttrReadOnly = 0x01, kAttrHidden = 0x02, kAttrSystem = 0x04, kAttrVolume = 0x08,
                              kAttrDirectory = 0x10, kAttrArchive = 0x20;

// dos_match: whether `name` (code page 437) fits `pattern` as a DOS search
// does. Both are split at their last point into a name part and an
// extension (a pattern without a point asks for names without one); in each
// part "?" stands for one character or for nothing at the end of the part,
// "*" for the rest of the part (characters after it are ignored), and
// letters match without regard to case. So "*.*" is every name, "*" the
// names without an extension and "A?.TXT" A.TXT and AB.TXT but not ABC.TXT.
bool dos_match(std::string_view pattern, std::string_view name);

struct DirEntry {
  std::string name;  // as the host spells it (UTF-8)
  std::uint8_t attributes = 0;
  std::uint64_t size = 0;  // 0 for directories
  LocalTime stamp;         // modification time, local, 2-second steps, years 1980-2107
};

// The attribute byte of a host file, as DOS would keep it: 16 for a
// directory; 32 (archive, which DOS sets on every file written) for other
// files, plus 1 when the owner may not write it; 4 (system) for devices,
// pipes and sockets; plus 2 (hidden) when `name` starts with a point.
// None when the path names nothing.
std::optional<std::uint8_t> dos_attributes(const std::string& host_path, std::string_view name);

// Where a symbolic link among a directory's entries leads (the host path of
// the entry's name, resolved inside its drive); "" when nowhere.
using LinkResolver = std::function<std::string(const std::string& name)>;

// find first / find next over the host directory `dir`: the entries whose
// names fit `pattern` and whose hidden, system and directory bits are all
// asked for by `search_attr`, in name order (letter case ignored). "." and
// ".." come first as plain directories when `with_dot_entries` is set (DOS
// shows them everywhere but in a drive's root). An entry that is a symbolic
// link shows what `resolve_link` says it leads to (without one, what the
// host says), and is left out when that is nothing. None when `dir` cannot
// be read.
std::optional<std::vector<DirEntry>> find_entries(const std::string& dir, std::string_view pattern,
                                                  std::uint8_t search_attr, bool with_dot_entries,
                                                  const LinkResolver& resolve_link = {});

// The outcome of a service: done, or failed with the host's errno (0 when
// the service refused without asking the host).
struct OsResult {
  bool ok = false;
  int error = 0;
  // The error came from the device (I/O error, read-only or full disk):
  // DOS would have raised a critical error.
  bool device = false;
  // It happened while writing (for the device message).
  bool writing = false;
};

OsResult make_directory(const std::string& path);    // mode 0777 less the umask
OsResult remove_directory(const std::string& path);  // an empty directory only
// Deletes a file; refuses directories and files that are read-only (the
// owner may not write them), as DOS does.
OsResult delete_file(const std::string& path);
// Renames or moves a file or directory; never replaces an existing `to`.
OsResult rename_no_replace(const std::string& from, const std::string& to);
OsResult change_directory(const std::string& path);

// Copies the regular file `from` to `to` with `buffer` as the staging area.
// `to` is created (mode 0666 less the umask) or emptied, but only after it
// is known not to be `from` itself under another name (a link, another
// spelling, another drive letter): then nothing changes and the copy fails.
// Every read, write and close is checked; a short write is a failure.
OsResult copy_file(const std::string& from, const std::string& to, std::vector<std::uint8_t>& buffer);

struct DiskSpace {
  std::uint64_t free_bytes = 0;   // what an unprivileged user may still use
  std::uint64_t total_bytes = 0;
};
// The space of the file system holding `path`; none when it cannot be asked.
std::optional<DiskSpace> disk_space(const std::string& path);
// Physical memory not in use, in bytes.
std::uint64_t free_memory();

// The state of a directory standing for a diskette drive: 0 ready and
// writable, 1 missing (not ready), 3 not writable (write protected).
int directory_state(const std::string& path);

// The canonical absolute form of an existing path; none when it does not exist.
std::optional<std::string> real_path(const std::string& path);

}  // namespace zolt::host
