#include "host/file_system.hpp"
#include "host/fd_io.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <utility>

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

// The canonical form of a path, or the path itself when it has none.
std::string canonical_or_same(const std::string& p) {
  char* real = ::realpath(p.c_str(), nullptr);
  std::string out = real != nullptr ? std::string(real) : p;
  std::free(real);
  return out;
}

// lstat does not follow links, so a dangling symbolic link still counts as an existing spelling.
bool lexists(const std::string& p) {
  struct stat st{};
  return ::lstat(p.c_str(), &st) == 0;
}

// An owned descriptor, closed at scope end.
class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(Fd&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
  Fd& operator=(Fd&&) = delete;
  Fd(const Fd&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

constexpr int kMaxLinks = 40;  // the kernel's own limit on links in one name

std::vector<std::string> split_components(std::string_view path) {
  std::vector<std::string> out;
  std::size_t pos = 0;
  while (pos <= path.size()) {
    std::size_t slash = path.find('/', pos);
    if (slash == std::string_view::npos) slash = path.size();
    if (slash > pos) out.emplace_back(path.substr(pos, slash - pos));
    pos = slash + 1;
  }
  return out;
}

std::string join_below(const std::string& root, const std::vector<std::string>& rel) {
  std::string out = root;
  for (const std::string& c : rel) {
    if (out.empty() || out.back() != '/') out += '/';
    out += c;
  }
  return out;
}

bool is_below(const std::string& path, const std::string& root) {
  if (root == "/") return !path.empty() && path[0] == '/';
  return path == root || (path.size() > root.size() && path.compare(0, root.size(), root) == 0 && path[root.size()] == '/');
}

// The entry of the directory `dir_fd` that spells `name` in another letter
// case; `name` itself when there is none. The entries are read straight
// into a buffer on the stack: a look for a file that is not there costs no
// allocation.
std::string match_entry(int dir_fd, const std::string& name) {
  Fd fd(::openat(dir_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd.get() < 0) return name;
  alignas(dirent64) char buf[1024];
  for (;;) {
    const ssize_t n = ::getdents64(fd.get(), buf, sizeof buf);
    if (n <= 0) return name;
    for (ssize_t at = 0; at < n;) {
      const auto* e = reinterpret_cast<const dirent64*>(buf + at);
      if (iequal(e->d_name, name)) return e->d_name;
      at += e->d_reclen;
    }
  }
}

std::optional<std::string> read_link_at(int dir_fd, const std::string& name) {
  char buf[PATH_MAX];
  ssize_t n = ::readlinkat(dir_fd, name.c_str(), buf, sizeof buf);
  if (n < 0 || static_cast<std::size_t>(n) >= sizeof buf) return std::nullopt;
  return std::string(buf, static_cast<std::size_t>(n));
}

// The kernel's resolution: the whole name below the root's descriptor with
// RESOLVE_IN_ROOT, so ".." stops at the root and absolute link targets
// start there. Only for names that exist as spelled (none otherwise, and
// on kernels without openat2 or where it is filtered out).
std::optional<std::string> kernel_resolve(int root_fd, const std::string& real_root,
                                          const std::vector<std::string>& comps, bool follow_last) {
  std::string joined = comps.empty() ? std::string(".") : join_below("", comps).substr(1);
  open_how how{};
  how.flags = O_PATH | O_CLOEXEC | (follow_last ? 0 : O_NOFOLLOW);
  how.resolve = RESOLVE_IN_ROOT | RESOLVE_NO_MAGICLINKS;
  long fd = ::syscall(SYS_openat2, root_fd, joined.c_str(), &how, sizeof how);
  if (fd < 0) return std::nullopt;
  Fd opened(static_cast<int>(fd));
  std::optional<std::string> path = read_link_at(AT_FDCWD, "/proc/self/fd/" + std::to_string(fd));
  if (!path || !is_below(*path, real_root)) return std::nullopt;
  return path;
}

// The same resolution one component at a time, each opened without
// following links (so nothing is followed that was not read here), with
// the case-insensitive match where a component does not exist as spelled.
// Names below one that does not exist (or is no directory) are kept as
// given; a ".." among them only takes the one before it away.
std::optional<std::string> walk_resolve(int root_fd, const std::string& real_root,
                                        const std::vector<std::string>& comps, bool follow_last) {
  std::deque<std::string> todo(comps.begin(), comps.end());
  std::vector<Fd> dirs;          // the existing directories of the leading part of `rel`
  std::vector<std::string> rel;  // the resolved name below the root, link-free
  int links = 0;
  while (!todo.empty()) {
    std::string c = std::move(todo.front());
    todo.pop_front();
    if (c.empty() || c == ".") continue;
    if (c == "..") {
      if (!rel.empty()) {
        if (rel.size() == dirs.size()) dirs.pop_back();
        rel.pop_back();
      }
      continue;
    }
    if (rel.size() > dirs.size()) {
      rel.push_back(std::move(c));
      continue;
    }
    const int at = dirs.empty() ? root_fd : dirs.back().get();
    struct stat st{};
    std::string name = c;
    if (::fstatat(at, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      name = match_entry(at, c);
      if (name == c || ::fstatat(at, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        rel.push_back(std::move(name));
        continue;
      }
    }
    if (S_ISLNK(st.st_mode) && (follow_last || !todo.empty())) {
      std::optional<std::string> target = read_link_at(at, name);
      if (++links > kMaxLinks || !target) return std::nullopt;
      std::vector<std::string> parts = split_components(*target);
      todo.insert(todo.begin(), parts.begin(), parts.end());
      if (!target->empty() && (*target)[0] == '/') {
        rel.clear();
        dirs.clear();
      }
      continue;
    }
    rel.push_back(name);
    if (S_ISDIR(st.st_mode)) {
      int fd = ::openat(at, name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (fd >= 0) dirs.emplace_back(fd);
    }
  }
  return join_below(real_root, rel);
}

}  // namespace

std::string resolve_in_root(const std::string& root, std::string_view relative, bool follow_last, Resolution how) {
  const std::vector<std::string> comps = split_components(relative);
  const std::string real_root = canonical_or_same(root);
  Fd root_fd(::open(real_root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (root_fd.get() < 0) {
    // Nothing exists below a missing root: only ".." needs care.
    std::vector<std::string> rel;
    for (const std::string& c : comps) {
      if (c == "..") {
        if (!rel.empty()) rel.pop_back();
      } else if (c != ".") {
        rel.push_back(c);
      }
    }
    return join_below(root, rel);
  }
  std::optional<std::string> path;
  if (how == Resolution::Kernel) path = kernel_resolve(root_fd.get(), real_root, comps, follow_last);
  if (!path) path = walk_resolve(root_fd.get(), real_root, comps, follow_last);
  return path.value_or(std::string());
}

FileSystem::FileSystem(const Environment& env) : start_(current_directory()) {
  for (int i = 0; i < 26; ++i) {
    std::string var = std::string("ZOLT_DRIVE_") + static_cast<char>('A' + i);
    std::optional<std::string> v = env.get(var);
    if (!v || v->empty()) continue;
    // A drive's root stays where it was when the program started.
    drives_[static_cast<std::size_t>(i)] = (*v)[0] == '/' ? *v : start_ + "/" + *v;
  }
  if (drives_[2].empty()) drives_[2] = "/";
}

std::string FileSystem::drive_root(char letter) const {
  char u = upper(letter);
  if (u < 'A' || u > 'Z') return {};
  return drives_[static_cast<std::size_t>(u - 'A')];
}

std::string FileSystem::host_path(std::string_view dos_name) const { return resolve(dos_name, true); }

std::string FileSystem::entry_path(std::string_view dos_name) const { return resolve(dos_name, false); }

std::string FileSystem::argument_path(std::string_view arg) const { return resolve_argument(arg, true); }

std::string FileSystem::argument_entry_path(std::string_view arg) const { return resolve_argument(arg, false); }

std::string FileSystem::resolve_argument(std::string_view arg, bool follow_last) const {
  const bool drive_letter = arg.size() >= 2 && arg[1] == ':' && ((arg[0] | 0x20) >= 'a' && (arg[0] | 0x20) <= 'z');
  if (drive_letter) return resolve(utf8_to_cp437(arg), follow_last);
  std::string name(arg);
  std::replace(name.begin(), name.end(), '\\', '/');
  if (name.empty() || name[0] != '/') name = start_ + "/" + name;
  // ".." taken by the name's spelling, as the shell's own "cd" takes it.
  std::vector<std::string> comps;
  for (std::string& c : split_components(name)) {
    if (c == "..") {
      if (!comps.empty()) comps.pop_back();
    } else if (c != ".") {
      comps.push_back(std::move(c));
    }
  }
  const std::string path = join_below("/", comps);
  // Inside a drive's directory it is a file of that drive, held to the
  // drive's rules (links stay inside); outside every drive it is the file
  // the user named, wherever it is.
  std::string root = "/";
  for (const std::string& drive : drives_) {
    if (drive.empty()) continue;
    const std::string real_root = canonical_or_same(drive);
    if (is_below(path, real_root) && real_root.size() >= root.size()) root = real_root;
  }
  return resolve_in_root(root, root == "/" ? path : path.substr(root.size()), follow_last);
}

std::string FileSystem::resolve(std::string_view dos_name, bool follow_last) const {
  std::string name = cp437_to_utf8(dos_name);
  for (char& c : name) {
    if (c == '\\') c = '/';
  }
  char drive = current_drive_;
  bool rooted = !name.empty() && name[0] == '/';
  if (name.size() >= 2 && name[1] == ':' && ((name[0] | 0x20) >= 'a' && (name[0] | 0x20) <= 'z')) {
    drive = upper(name[0]);
    name.erase(0, 2);
    rooted = drive != current_drive_ || (!name.empty() && name[0] == '/');
  }
  std::string root = drive_root(drive);
  if (root.empty()) return {};
  if (!rooted) {
    // A relative name starts in the working directory, which lies inside
    // the current drive. Should it lie outside (a program that was started
    // elsewhere and did not move to the drive), it starts at the drive's
    // root: no name leaves the drive.
    const std::string cwd = current_directory();
    const std::string real_root = canonical_or_same(root);
    if (is_below(cwd, real_root)) name = cwd.substr(real_root == "/" ? 0 : real_root.size()) + "/" + name;
  }
  return resolve_in_root(root, name, follow_last);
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
  std::string dir = slash == std::string::npos ? std::string(".") : host_path.substr(0, slash == 0 ? 1 : slash);
  std::string name = slash == std::string::npos ? host_path : host_path.substr(slash + 1);
  if (name == "." || name == ".." || lexists(host_path)) return host_path;
  Fd d(::open(dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  std::string matched = d.get() < 0 ? name : match_entry(d.get(), name);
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

bool is_trusted_in_place(const std::string& host_path) {
  if (!is_trusted_file(host_path)) return false;
  char* real = ::realpath(host_path.c_str(), nullptr);
  if (real == nullptr) return false;
  std::string dir = real;
  std::free(real);
  dir.erase(std::max<std::size_t>(dir.find_last_of('/'), 1));
  struct stat st{};
  if (::stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
  if (st.st_uid != 0 && st.st_uid != ::geteuid()) return false;
  return (st.st_mode & (S_IWGRP | S_IWOTH)) == 0 || (st.st_mode & S_ISVTX) != 0;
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

std::optional<FileBytes> read_file_bytes(const std::string& host_path) {
  File f;
  if (!f.open(host_path, File::Mode::Read)) return std::nullopt;
  // Read in place, the size asked for first one byte more than the file
  // holds: a read that comes up short has met the end. A file that grows
  // while it is read is read on in steps of 64 KiB.
  FileBytes out;
  std::size_t room = 65536;
  if (std::optional<std::uint64_t> size = f.size(); size && *size < (std::uint64_t{1} << 40)) {
    room = static_cast<std::size_t>(*size) + 1;
  }
  out.data.reset(new std::uint8_t[room]);
  for (;;) {
    const std::size_t want = room - out.size;
    const long n = f.read_at(out.size, out.data.get() + out.size, want);
    if (n < 0) return std::nullopt;
    out.size += static_cast<std::size_t>(n);
    if (static_cast<std::size_t>(n) < want) break;
    std::unique_ptr<std::uint8_t[]> more(new std::uint8_t[room + 65536]);
    std::memcpy(more.get(), out.data.get(), out.size);
    out.data = std::move(more);
    room += 65536;
  }
  return out;
}

std::optional<std::vector<std::uint8_t>> read_whole_file(const std::string& host_path) {
  std::optional<FileBytes> bytes = read_file_bytes(host_path);
  if (!bytes) return std::nullopt;
  return std::vector<std::uint8_t>(bytes->data.get(), bytes->data.get() + bytes->size);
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

bool File::close() { return close_once(fd_, errno_); }

}  // namespace zolt::host
