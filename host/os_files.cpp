/*
 * Wraps the host's file calls as services that report an OsResult, or none, in place of a bare
 * errno. failed() sorts an errno into device errors and others, and copy_file overrides that
 * verdict for a transfer that breaks off part way. A directory search takes everything in one
 * pass: attributes and times are mapped from stat, entries filtered by attribute and pattern, and
 * the list sorted at the end. Nothing is kept between calls. Where a cleanup call follows a
 * failure, errno is saved first, as that call may overwrite it.
 */
#include "host/os_files.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <ctime>

#include "host/cp437.hpp"
#include "host/fd_io.hpp"

namespace zolt::host {
namespace {

// Folds ASCII letters only; bytes beyond ASCII compare exactly.
char fold(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c; }

// One part (name or extension) against its pattern part.
bool part_matches(std::string_view pattern, std::string_view part) {
  std::size_t j = 0;
  for (char p : pattern) {
    if (p == '*') return true;
    if (p == '?') {
      // "?" takes a character whenever one is left. So "A?" fits "A", but "A?C" does not fit "AC":
      // the "?" has used up the C.
      if (j < part.size()) ++j;
      continue;
    }
    if (j >= part.size() || fold(p) != fold(part[j])) return false;
    ++j;
  }
  return j == part.size();
}

std::pair<std::string_view, std::string_view> split_extension(std::string_view s, bool& has_point) {
  // "archive.tar.gz" splits into "archive.tar" and "gz"; ".git" has an empty name part and the
  // extension "git".
  std::size_t dot = s.rfind('.');
  has_point = dot != std::string_view::npos;
  if (!has_point) return {s, {}};
  return {s.substr(0, dot), s.substr(dot + 1)};
}

// Errors that DOS would have met as a critical (device) error.
bool is_device_error(int e) { return e == EIO || e == EROFS || e == ENOSPC || e == ENXIO || e == ENODEV || e == EDQUOT; }

OsResult failed(int e, bool writing) { return {false, e, is_device_error(e), writing}; }
OsResult done() { return {true, 0, false, false}; }

std::string join(const std::string& dir, const std::string& name) {
  if (dir.empty()) return name;
  return dir.back() == '/' ? dir + name : dir + "/" + name;
}

LocalTime dos_stamp(std::time_t t) {
  struct tm tm{};
  LocalTime s;
  if (localtime_r(&t, &tm) == nullptr) return s;
  int year = tm.tm_year + 1900;
  if (year < 1980) return s;  // 1 January 1980, 00:00:00
  if (year > 2107) {
    s.year = 2107;
    s.month = 12;
    s.day = 31;
    s.hour = 23;
    s.minute = 59;
    s.second = 58;
    return s;
  }
  s.year = year;
  s.month = tm.tm_mon + 1;
  s.day = tm.tm_mday;
  s.hour = tm.tm_hour;
  s.minute = tm.tm_min;
  // Integer division drops an odd second, 37 to 36; a 60 stays 60 and needs the limit below.
  s.second = tm.tm_sec / 2 * 2;
  if (s.second > 58) s.second = 58;  // a leap second
  return s;
}

}  // namespace

bool dos_match(std::string_view pattern, std::string_view name) {
  bool pattern_point = false, name_point = false;
  auto [pbase, pext] = split_extension(pattern, pattern_point);
  auto [nbase, next] = split_extension(name, name_point);
  // A missing extension compares as an empty one, which "*" accepts: "DATA.*" fits "data".
  return part_matches(pbase, nbase) && part_matches(pext, next);
}

std::optional<std::uint8_t> dos_attributes(const std::string& host_path, std::string_view name) {
  struct stat st{};
  if (::stat(host_path.c_str(), &st) != 0) return std::nullopt;
  std::uint8_t a = 0;
  if (S_ISDIR(st.st_mode)) {
    a = kAttrDirectory;
  } else if (S_ISREG(st.st_mode)) {
    a = kAttrArchive;
    // The mode bit is tested and not access(), which would call the file writable for the
    // superuser.
    if ((st.st_mode & S_IWUSR) == 0) a |= kAttrReadOnly;
  } else {
    a = kAttrSystem;
  }
  if (!name.empty() && name[0] == '.') a |= kAttrHidden;
  return a;
}

std::optional<std::vector<DirEntry>> find_entries(const std::string& dir, std::string_view pattern,
                                                  std::uint8_t search_attr, bool with_dot_entries,
                                                  const LinkResolver& resolve_link) {
  DIR* d = ::opendir(dir.empty() ? "." : dir.c_str());
  if (d == nullptr) return std::nullopt;
  std::vector<DirEntry> found;
  const std::uint8_t asked = kAttrHidden | kAttrSystem | kAttrDirectory;
  while (dirent* e = ::readdir(d)) {
    std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    std::string path = join(dir, name);
    struct stat st{};
    if (::lstat(path.c_str(), &st) != 0) continue;
    // lstat has shown that the entry itself is a link; the stat below then overwrites `st` with
    // what the link leads to, so size and time are the target's.
    if (S_ISLNK(st.st_mode) && resolve_link) path = resolve_link(name);
    if (path.empty() || ::stat(path.c_str(), &st) != 0) continue;  // a dangling link is nothing DOS could show
    std::optional<std::uint8_t> attr = dos_attributes(path, name);
    // Drops an entry with a hidden, system or directory bit that was not asked for. A hidden file,
    // 0x22, searched with 0x10 leaves 0x02 and is skipped; the archive and read-only bits never
    // exclude one.
    if (!attr || (*attr & asked & ~search_attr) != 0) continue;
    // Compared in code page 437, where an accented letter such as é is one byte, so that one "?"
    // takes it; in UTF-8 it would need two.
    if (!dos_match(pattern, utf8_to_cp437(name))) continue;
    DirEntry entry;
    entry.name = std::move(name);
    entry.attributes = *attr;
    entry.size = S_ISREG(st.st_mode) ? static_cast<std::uint64_t>(st.st_size) : 0;
    entry.stamp = dos_stamp(st.st_mtime);
    found.push_back(std::move(entry));
  }
  ::closedir(d);
  std::sort(found.begin(), found.end(), [](const DirEntry& a, const DirEntry& b) {
    std::string_view x = a.name, y = b.name;
    for (std::size_t i = 0; i < x.size() && i < y.size(); ++i) {
      auto cx = static_cast<unsigned char>(fold(x[i])), cy = static_cast<unsigned char>(fold(y[i]));
      if (cx != cy) return cx < cy;
    }
    // Names equal but for case are ordered by their bytes, so the result does not depend on the
    // order readdir gives.
    return x.size() != y.size() ? x.size() < y.size() : x < y;
  });
  if (with_dot_entries && (search_attr & kAttrDirectory) != 0) {
    std::vector<DirEntry> dots;
    for (const char* n : {".", ".."}) {
      struct stat st{};
      if (!dos_match(pattern, n) || ::stat(join(dir, n).c_str(), &st) != 0) continue;
      dots.push_back({n, kAttrDirectory, 0, dos_stamp(st.st_mtime)});
    }
    // Put in front after the sort, which would place a name such as "!A" before them.
    found.insert(found.begin(), dots.begin(), dots.end());
  }
  return found;
}

OsResult make_directory(const std::string& path) {
  if (::mkdir(path.c_str(), 0777) != 0) return failed(errno, true);
  return done();
}

OsResult remove_directory(const std::string& path) {
  if (::rmdir(path.c_str()) != 0) return failed(errno, true);
  return done();
}

OsResult delete_file(const std::string& path) {
  struct stat st{};
  // lstat, so that a symbolic link is judged and removed itself, not its target.
  if (::lstat(path.c_str(), &st) != 0) return failed(errno, false);
  if (S_ISDIR(st.st_mode)) return failed(EISDIR, true);
  // unlink asks for permission on the directory, not on the file, so a read-only file has to be
  // refused here.
  if (S_ISREG(st.st_mode) && (st.st_mode & S_IWUSR) == 0) return failed(EACCES, true);
  if (::unlink(path.c_str()) != 0) return failed(errno, true);
  return done();
}

OsResult rename_no_replace(const std::string& from, const std::string& to) {
  // The flag makes the kernel check for `to` and rename in one step.
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return done();
  int e = errno;
  if (e != EINVAL && e != ENOSYS) return failed(e, true);
  // A file system without the flag: a hard link cannot replace anything.
  struct stat st{};
  if (::lstat(from.c_str(), &st) != 0) return failed(errno, false);
  // Directories cannot be hard linked, so they go by a check and a plain rename; lstat also
  // notices a dangling link under the new name.
  if (S_ISDIR(st.st_mode)) {
    if (::lstat(to.c_str(), &st) == 0) return failed(EEXIST, true);
    if (::rename(from.c_str(), to.c_str()) != 0) return failed(errno, true);
    return done();
  }
  if (::link(from.c_str(), to.c_str()) != 0) return failed(errno, true);
  if (::unlink(from.c_str()) != 0) {
    // Saved before the new name is taken back, a call that may change errno. Without taking it
    // back the file would stay under both names.
    int u = errno;
    ::unlink(to.c_str());
    return failed(u, true);
  }
  return done();
}

OsResult change_directory(const std::string& path) {
  if (::chdir(path.c_str()) != 0) return failed(errno, false);
  return done();
}

// `buffer` must not be empty: a read of 0 bytes returns 0, which the loop takes for the end of the
// file. `to` is emptied only after all the checks on both open files have passed.
OsResult copy_file(const std::string& from, const std::string& to, std::vector<std::uint8_t>& buffer) {
  int close_error = 0;
  int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return failed(errno, false);
  struct stat sin{};
  if (::fstat(in, &sin) != 0 || !S_ISREG(sin.st_mode)) {
    int e = S_ISDIR(sin.st_mode) ? EISDIR : errno;
    close_once(in, close_error);
    return {false, e, false, false};
  }
  // Not O_TRUNC: `to` may turn out to be `from`. O_NONBLOCK keeps a FIFO
  // planted under the name from blocking the open; it is refused below.
  int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NONBLOCK, 0666);
  if (out < 0) {
    int e = errno;
    close_once(in, close_error);
    return failed(e, true);
  }
  struct stat sout{};
  bool usable = ::fstat(out, &sout) == 0 && (S_ISREG(sout.st_mode) || S_ISCHR(sout.st_mode));
  // Device and inode number identify a file whatever name led to it, hard links included.
  bool same = usable && sout.st_dev == sin.st_dev && sout.st_ino == sin.st_ino;
  // DOS cannot create over a read-only file, not even for the superuser.
  bool read_only = usable && S_ISREG(sout.st_mode) && (sout.st_mode & S_IWUSR) == 0;
  if (!usable || same || read_only) {
    close_once(out, close_error);
    close_once(in, close_error);
    return {false, read_only ? EACCES : 0, false, false};
  }
  ::fcntl(out, F_SETFL, ::fcntl(out, F_GETFL) & ~O_NONBLOCK);
  OsResult r = done();
  // Only regular files can be cut; a character device such as /dev/null would make ftruncate fail.
  if (S_ISREG(sout.st_mode) && ::ftruncate(out, 0) != 0) r = failed(errno, true);
  while (r.ok) {
    ssize_t n = ::read(in, buffer.data(), buffer.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      r = failed(errno, false);
      r.device = true;  // a read that fails part way is the disk's fault
      break;
    }
    if (n == 0) break;
    std::size_t put = 0;
    // write may take fewer bytes than offered; `put` marks where the next one goes on. The break
    // below leaves only this loop, and the outer one then ends because r.ok is false.
    while (put < static_cast<std::size_t>(n)) {
      ssize_t w = ::write(out, buffer.data() + put, static_cast<std::size_t>(n) - put);
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) {
        r = failed(w < 0 ? errno : ENOSPC, true);
        r.device = true;
        break;
      }
      put += static_cast<std::size_t>(w);
    }
  }
  // Some file systems report a failed write only at close. The close comes first in the condition
  // so that it happens after an earlier failure too, whose error is then kept.
  if (!close_once(out, close_error) && r.ok) {
    r = failed(close_error, true);
    r.device = true;
  }
  close_once(in, close_error);
  return r;
}

std::optional<DiskSpace> disk_space(const std::string& path) {
  struct statvfs vfs{};
  if (::statvfs(path.empty() ? "." : path.c_str(), &vfs) != 0) return std::nullopt;
  DiskSpace s;
  // Block counts are in units of f_frsize; widening comes before the multiplication so that it is
  // done in 64 bits.
  s.free_bytes = static_cast<std::uint64_t>(vfs.f_bavail) * vfs.f_frsize;
  s.total_bytes = static_cast<std::uint64_t>(vfs.f_blocks) * vfs.f_frsize;
  return s;
}

std::uint64_t free_memory() {
  long pages = ::sysconf(_SC_AVPHYS_PAGES);
  long size = ::sysconf(_SC_PAGESIZE);
  // sysconf answers -1 when it does not know, which would turn into a huge number when made
  // unsigned.
  if (pages < 0 || size < 0) return 0;
  return static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(size);
}

int directory_state(const std::string& path) {
  struct stat st{};
  if (path.empty() || ::stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return 1;
  if (::access(path.c_str(), W_OK) != 0) return 3;
  return 0;
}

std::optional<std::string> real_path(const std::string& path) {
  char* p = ::realpath(path.empty() ? "." : path.c_str(), nullptr);
  if (p == nullptr) return std::nullopt;
  std::string s = p;
  // realpath allocated the result itself, as it was given no buffer, so it is freed here.
  std::free(p);
  return s;
}

}  // namespace zolt::host
