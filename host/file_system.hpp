// DOS names on the host file system. A name may carry a drive letter (mapped
// through ZOLT_DRIVE_x; C: is / unless set), uses \ or / as separators, is
// code page 437, and matches existing entries without regard to letter case
// where the exact spelling does not exist. New files keep the name as given.
// A drive is a root that names cannot leave: ".." stops at the drive's
// directory and symbolic links resolve inside it (an absolute target starts
// at the drive's directory), as if the drive were the whole file system.
// Every DOS name becomes a host path here and nowhere else.
// File is an open host file: close-on-exec, reads and writes at offsets.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "format/byte_source.hpp"

namespace zolt::host {

class Environment;

class FileSystem {
 public:
  explicit FileSystem(const Environment& env);

  // The host path a DOS name stands for: absolute, inside the drive's
  // directory, free of "..", "." and symbolic links (a link as the last
  // component is followed too). "" when its drive is not mapped or its
  // links go round in a circle.
  std::string host_path(std::string_view dos_name) const;
  // The same, but a symbolic link as the last component is the entry
  // itself: what a delete, a rename, a make or remove directory or an
  // exclusive create acts on. Only for calls that do not follow the last
  // component: an open of a link there would leave the drive.
  std::string entry_path(std::string_view dos_name) const;
  // True when the name exists (directories count).
  bool exists(std::string_view dos_name) const;
  bool is_regular_file(std::string_view dos_name) const;
  bool is_directory(std::string_view dos_name) const;
  // The host path a file name given on the command line stands for. The
  // name was typed in the host's shell, so it is a host path from the
  // directory the program was started in (UTF-8, "/" or "\" separating,
  // ".." taken by its spelling, matched without regard to letter case where
  // it does not exist as spelled). Inside a drive's directory it is a file
  // of that drive (its links stay inside, as for any name of the drive);
  // outside every drive it is the file the user named. A name that begins
  // with a drive letter ("C:\APP") is a DOS name of that drive. "" when
  // that drive is not mapped.
  std::string argument_path(std::string_view arg) const;
  // The same with a symbolic link as the last component not followed: the
  // entry an output file replaces.
  std::string argument_entry_path(std::string_view arg) const;
  // Host directory a drive letter stands for ("" when unmapped).
  std::string drive_root(char letter) const;
  // The process's working directory when the file system was made: where
  // the program was started.
  const std::string& start_directory() const { return start_; }
  char current_drive() const { return current_drive_; }
  // DOS select disk: rooted names and "X:" names of that letter now mean
  // that drive. The caller (the drive state) moves the working directory.
  void set_current_drive(char letter) { current_drive_ = letter; }

 private:
  std::string resolve(std::string_view dos_name, bool follow_last) const;
  std::string resolve_argument(std::string_view arg, bool follow_last) const;

  std::string start_;
  std::array<std::string, 26> drives_;
  char current_drive_ = 'C';
};

// How resolve_in_root works: by the kernel (openat2 with RESOLVE_IN_ROOT)
// for names that exist as spelled, else one component at a time with
// links read here; Walk uses only the second, as on kernels without openat2.
enum class Resolution { Kernel, Walk };
// The host path of `relative` (host form, "/" separators) below the host
// directory `root`, as if `root` were "/": ".." never climbs above it and
// every symbolic link met is followed inside it, the last one only with
// `follow_last`. Components that do not exist as spelled take the spelling
// of an entry that differs only in letter case. The result is the root's
// canonical path followed by the link-free name; "" when the links loop.
std::string resolve_in_root(const std::string& root, std::string_view relative, bool follow_last,
                            Resolution how = Resolution::Kernel);

// The host path with its last component matched without regard to letter
// case against its directory's entries when it does not exist as spelled.
std::string match_last_component(const std::string& host_path);
// Whether a host path names anything (a file, a directory, a device).
bool path_exists(const std::string& host_path);
// Whether a host path is a regular file owned by the user or root and not
// writable by group or others: a file trusted to hold code or a program.
bool is_trusted_file(const std::string& host_path);
// A trusted file whose directory no one else may change either: owned by
// the user or root and not writable by group or others, unless it is
// sticky (then others cannot remove or replace what the user owns). For a
// file found on a search, where anyone who may write the directory could
// have put it.
bool is_trusted_in_place(const std::string& host_path);
// Whether two host paths name the same file (device and inode).
bool same_file(const std::string& a, const std::string& b);
// The current directory of the process.
std::string current_directory();
// The host path of the running program's own executable ("" when unknown).
std::string own_executable();

// A whole file in memory. The room is not cleared before the file is read
// into it: a large file costs no pass over memory it is about to fill.
struct FileBytes {
  std::unique_ptr<std::uint8_t[]> data;
  std::size_t size = 0;
};
// Reads a whole file; none when it cannot be opened or read.
std::optional<FileBytes> read_file_bytes(const std::string& host_path);
std::optional<std::vector<std::uint8_t>> read_whole_file(const std::string& host_path);

class File {
 public:
  // CreateOver: removes an existing file and creates it anew (exclusively),
  // giving the new file the old one's permission bits and group where the
  // system allows, so a shared data directory stays shared.
  enum class Mode { Read, ReadWrite, CreateNew, CreateOrTruncate, CreateOver };
  File() = default;
  ~File() { close(); }
  File(File&& o) noexcept : fd_(o.fd_) { o.fd_ = -1; }
  File& operator=(File&& o) noexcept;
  File(const File&) = delete;
  File& operator=(const File&) = delete;

  // Opens a host path; false with errno kept in last_error() on failure.
  bool open(const std::string& host_path, Mode mode);
  // Opens a regular file for reading and writing, creating it (mode 0666
  // less the umask) when it does not exist, and keeps its contents: the
  // caller truncates it once it knows the file is not one it is reading.
  // Refuses directories, devices and pipes (EINVAL), and with `no_follow` a
  // symbolic link as the last component (ELOOP).
  bool open_output(const std::string& host_path, bool no_follow);
  // Whether both are open on one file (device and inode), whatever names
  // they were opened by.
  bool same_file_as(const File& other) const;
  bool is_open() const { return fd_ >= 0; }
  // Reads up to n bytes at offset; returns the count (0 at the end), -1 on error.
  long read_at(std::uint64_t offset, void* buf, std::size_t n);
  // Writes all n bytes at offset; false on any error or short write.
  bool write_at(std::uint64_t offset, const void* buf, std::size_t n);
  std::optional<std::uint64_t> size() const;
  bool truncate(std::uint64_t n);
  bool close();  // false when the close reported an error
  int last_error() const { return errno_; }

 private:
  int fd_ = -1;
  int errno_ = 0;
};

// An open File read as a format::ByteSource.
class FileSource final : public format::ByteSource {
 public:
  explicit FileSource(File& f) : file_(f) {}
  long read_at(std::uint64_t offset, std::uint8_t* buf, std::size_t n) override { return file_.read_at(offset, buf, n); }

 private:
  File& file_;
};

}  // namespace zolt::host
