/*
 * Turns DOS file names into host paths and does file work on host paths through descriptors. A
 * name goes from code page 437 to UTF-8, gets a drive root as its base where one applies, and is
 * then walked component by component through match_component(), which looks at the disk. The
 * DOS-name queries start from that host_path() result, while File and the free functions take host
 * paths, so a DOS name must be translated before it reaches them. A File owns at most one
 * descriptor and closes it before taking another.
 */
#include "host/file_system.hpp"
#include "host/fd_io.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "host/cp437.hpp"
#include "host/environment.hpp"

namespace zolt::host {
namespace {

char upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c; }

// Folds ASCII letters only, so accented letters must match byte for byte.
bool iequal(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (upper(a[i]) != upper(b[i])) return false;
  }
  return true;
}

// lstat does not follow links, so a dangling symbolic link still counts as an existing spelling.
bool lexists(const std::string& p) {
  struct stat st{};
  return ::lstat(p.c_str(), &st) == 0;
}

// The entry of `dir` that spells `name` in another letter case, or `name`.
std::string match_component(const std::string& dir, const std::string& name) {
  // An empty dir stands for the working directory; the slash test avoids "//etc" when dir is "/".
  std::string probe = dir.empty() ? name : (dir.back() == '/' ? dir + name : dir + "/" + name);
  if (name == "." || name == ".." || lexists(probe)) return name;
  DIR* d = ::opendir(dir.empty() ? "." : dir.c_str());
  if (d == nullptr) return name;
  std::string found = name;
  // The first match in directory order wins, so with both "Data" and "DATA" on disk, a request for
  // "data" may find either one.
  while (dirent* e = ::readdir(d)) {
    if (iequal(e->d_name, name)) {
      found = e->d_name;
      break;
    }
  }
  ::closedir(d);
  return found;
}

}  // namespace

FileSystem::FileSystem(const Environment& env) {
  for (int i = 0; i < 26; ++i) {
    std::string var = std::string("ZOLT_DRIVE_") + static_cast<char>('A' + i);
    if (auto v = env.get(var)) drives_[static_cast<std::size_t>(i)] = *v;
  }
  // Index 2 is C. An empty string marks an unmapped drive, so a C variable that is set but empty
  // also falls back to "/".
  if (drives_[2].empty()) drives_[2] = "/";
}

std::string FileSystem::drive_root(char letter) const {
  char u = upper(letter);
  if (u < 'A' || u > 'Z') return {};
  return drives_[static_cast<std::size_t>(u - 'A')];
}

// With D mapped to /srv/data, "D:\REPORTS\JAN.DBF" becomes "/REPORTS/JAN.DBF" after the drive is
// cut, takes /srv/data as its base, loses its leading slash, and ends as
// /srv/data/REPORTS/JAN.DBF. The result depends on what is on disk at the time of the call, since
// each component may be respelled to match an entry.
std::string FileSystem::host_path(std::string_view dos_name) const {
  std::string name = cp437_to_utf8(dos_name);
  for (char& c : name) {
    if (c == '\\') c = '/';
  }
  std::string base;
  if (name.size() >= 2 && name[1] == ':' && ((name[0] | 0x20) >= 'a' && (name[0] | 0x20) <= 'z')) {
    char letter = upper(name[0]);
    name.erase(0, 2);
    // A name such as "C:X" on the current drive C keeps an empty base and so stays relative to the
    // process's working directory. On another drive the same form starts at that drive's root.
    if (letter != current_drive_ || (!name.empty() && name[0] == '/')) {
      base = drive_root(letter);
      if (base.empty()) return {};
      if (!name.empty() && name[0] == '/') name.erase(0, 1);
    }
  } else if (!name.empty() && name[0] == '/') {
    base = drive_root(current_drive_);
    name.erase(0, 1);
  }
  // Walk the components, matching each without regard to letter case.
  std::string path = base;
  std::size_t pos = 0;
  // The last component has no slash after it: slash becomes name.size(), pos goes one past it, and
  // the loop ends. Doubled and trailing slashes give empty components, which are skipped.
  while (pos <= name.size()) {
    std::size_t slash = name.find('/', pos);
    if (slash == std::string::npos) slash = name.size();
    std::string comp = name.substr(pos, slash - pos);
    pos = slash + 1;
    if (comp.empty()) continue;
    // Matching uses the path built so far, so a parent must already have its on-disk spelling
    // before its child is looked up.
    comp = match_component(path, comp);
    if (path.empty()) {
      path = comp;
    } else {
      if (path.back() != '/') path += '/';
      path += comp;
    }
  }
  // An empty name, or a bare "C:" on the current drive, means the working directory.
  if (path.empty()) path = base.empty() ? "." : base;
  return path;
}

bool FileSystem::exists(std::string_view dos_name) const {
  std::string p = host_path(dos_name);
  struct stat st{};
  // An unmapped drive gives an empty path, which counts as not existing. stat follows links, so a
  // dangling link does not exist here either.
  return !p.empty() && ::stat(p.c_str(), &st) == 0;
}

bool FileSystem::is_regular_file(std::string_view dos_name) const {
  std::string p = host_path(dos_name);
  struct stat st{};
  return !p.empty() && ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool FileSystem::is_directory(std::string_view dos_name) const {
  std::string p = host_path(dos_name);
  struct stat st{};
  return !p.empty() && ::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string match_last_component(const std::string& host_path) {
  std::size_t slash = host_path.find_last_of('/');
  // For "/x" the directory is the root itself, so one character is kept; cutting at the slash
  // would leave an empty string, which means the working directory.
  std::string dir = slash == std::string::npos ? std::string() : host_path.substr(0, slash == 0 ? 1 : slash);
  std::string name = slash == std::string::npos ? host_path : host_path.substr(slash + 1);
  std::string matched = match_component(dir, name);
  if (slash == std::string::npos) return matched;
  return (slash == 0 ? std::string("/") : dir + "/") + matched;
}

bool path_exists(const std::string& host_path) {
  struct stat st{};
  return ::stat(host_path.c_str(), &st) == 0;
}

// stat follows links, so the owner and mode tested are those of the target, not of a link leading
// to it.
bool is_trusted_file(const std::string& host_path) {
  struct stat st{};
  if (::stat(host_path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  if (st.st_uid != 0 && st.st_uid != ::geteuid()) return false;
  return (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

bool same_file(const std::string& a, const std::string& b) {
  struct stat sa{}, sb{};
  if (::stat(a.c_str(), &sa) != 0 || ::stat(b.c_str(), &sb) != 0) return false;
  return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

std::string current_directory() {
  char buf[4096];
  // Fails when the path does not fit the buffer or the directory has been removed; "." still works
  // as a relative base.
  if (::getcwd(buf, sizeof buf) == nullptr) return ".";
  return buf;
}

std::string own_executable() {
  char buf[4096];
  ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return {};
  // readlink writes no terminating zero, so the length has to come from its result.
  return std::string(buf, static_cast<std::size_t>(n));
}

std::optional<std::vector<std::uint8_t>> read_whole_file(const std::string& host_path) {
  File f;
  if (!f.open(host_path, File::Mode::Read)) return std::nullopt;
  std::vector<std::uint8_t> data;
  std::uint8_t buf[65536];
  std::uint64_t off = 0;
  for (;;) {
    // A short count is not taken as the end; the loop runs until a read returns 0. Each return
    // path closes the file through the destructor of f.
    long n = f.read_at(off, buf, sizeof buf);
    if (n < 0) return std::nullopt;
    if (n == 0) break;
    data.insert(data.end(), buf, buf + n);
    off += static_cast<std::uint64_t>(n);
  }
  return data;
}

File& File::operator=(File&& o) noexcept {
  // Without this test, assigning a File to itself would close its own descriptor.
  if (this != &o) {
    close();
    fd_ = o.fd_;
    o.fd_ = -1;
  }
  return *this;
}

bool File::open(const std::string& host_path, Mode mode) {
  close();
  struct stat old{};
  bool had_old = false;
  if (mode == Mode::CreateOver) {
    // The old mode and group must be read before the unlink, which takes the name away. lstat
    // looks at the name itself, so a symbolic link is removed without its target's modes being
    // copied.
    had_old = ::lstat(host_path.c_str(), &old) == 0 && S_ISREG(old.st_mode);
    if (::unlink(host_path.c_str()) != 0 && errno != ENOENT) {
      errno_ = errno;
      return false;
    }
  }
  int flags = O_CLOEXEC;
  switch (mode) {
    case Mode::Read: flags |= O_RDONLY; break;
    case Mode::ReadWrite: flags |= O_RDWR; break;
    case Mode::CreateNew: flags |= O_RDWR | O_CREAT | O_EXCL; break;
    case Mode::CreateOrTruncate: flags |= O_RDWR | O_CREAT | O_TRUNC; break;
    // O_EXCL makes the open fail if another program creates the name again after the unlink.
    case Mode::CreateOver: flags |= O_RDWR | O_CREAT | O_EXCL; break;
  }
  do {
    fd_ = ::open(host_path.c_str(), flags, 0666);
  } while (fd_ < 0 && errno == EINTR);
  if (fd_ < 0) {
    errno_ = errno;
    return false;
  }
  struct stat st{};
  // Opening a directory read-only succeeds on POSIX systems, so it has to be refused here.
  if (::fstat(fd_, &st) == 0 && S_ISDIR(st.st_mode)) {
    ::close(fd_);
    fd_ = -1;
    errno_ = EISDIR;
    return false;
  }
  if (had_old) {
    // Best effort: another user's file keeps its group and modes when we may.
    (void)::fchown(fd_, static_cast<uid_t>(-1), old.st_gid);
    (void)::fchmod(fd_, old.st_mode & 07777);
  }
  return true;
}

bool File::open_output(const std::string& host_path, bool no_follow) {
  close();
  // Non-blocking only for the open itself: a FIFO planted under the name
  // must not hang the program.
  const int flags = O_RDWR | O_CREAT | O_CLOEXEC | O_NONBLOCK | (no_follow ? O_NOFOLLOW : 0);
  // The descriptor stays in a local until the file has passed the checks, so a refused file leaves
  // this object closed.
  int fd = -1;
  do {
    fd = ::open(host_path.c_str(), flags, 0666);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    errno_ = errno;
    return false;
  }
  struct stat st{};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    errno_ = EINVAL;
    return false;
  }
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  fd_ = fd;
  return true;
}

bool File::same_file_as(const File& other) const {
  struct stat a{}, b{};
  if (fd_ < 0 || other.fd_ < 0 || ::fstat(fd_, &a) != 0 || ::fstat(other.fd_, &b) != 0) return false;
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

long File::read_at(std::uint64_t offset, void* buf, std::size_t n) { return pread_fully(fd_, offset, buf, n, errno_); }

bool File::write_at(std::uint64_t offset, const void* buf, std::size_t n) { return pwrite_fully(fd_, offset, buf, n, errno_); }

std::optional<std::uint64_t> File::size() const {
  struct stat st{};
  if (::fstat(fd_, &st) != 0) return std::nullopt;
  return static_cast<std::uint64_t>(st.st_size);
}

bool File::truncate(std::uint64_t n) {
  if (::ftruncate(fd_, static_cast<off_t>(n)) != 0) {
    errno_ = errno;
    return false;
  }
  return true;
}

bool File::close() {
  if (fd_ < 0) return true;
  int r = ::close(fd_);
  // Cleared before the result is examined, so even a failed close is not tried again by the
  // destructor.
  fd_ = -1;
  if (r != 0 && errno != EINTR) {
    errno_ = errno;
    return false;
  }
  return true;
}

}  // namespace zolt::host
