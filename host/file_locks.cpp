#include "host/file_locks.hpp"
#include "host/fd_io.hpp"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace zolt::host {
namespace {

class PosixSharedFile final : public SharedFile {
 public:
  explicit PosixSharedFile(int fd) : fd_(fd) {}
  ~PosixSharedFile() override { close(); }

  long read_at(std::uint64_t offset, void* buf, std::size_t n) override {
    return pread_fully(fd_, offset, buf, n, errno_);
  }

  bool write_at(std::uint64_t offset, const void* buf, std::size_t n) override {
    return pwrite_fully(fd_, offset, buf, n, errno_);
  }

  std::optional<std::uint64_t> size() override {
    struct stat st;  // NOLINT: filled by fstat, read only when it succeeded
    if (::fstat(fd_, &st) != 0) {
      errno_ = errno;
      return std::nullopt;
    }
    return static_cast<std::uint64_t>(st.st_size);
  }

  bool truncate(std::uint64_t length) override {
    int r;
    do {
      r = ::ftruncate(fd_, static_cast<off_t>(length));
    } while (r != 0 && errno == EINTR);
    if (r != 0) errno_ = errno;
    return r == 0;
  }

  LockStatus lock(std::uint64_t offset, std::uint64_t length) override { return set(F_WRLCK, offset, length); }
  LockStatus unlock(std::uint64_t offset, std::uint64_t length) override { return set(F_UNLCK, offset, length); }

  LockStatus test(std::uint64_t offset, std::uint64_t length) override {
    struct flock fl = request(F_WRLCK, offset, length);
    for (;;) {
      if (::fcntl(fd_, F_OFD_GETLK, &fl) == 0) return fl.l_type == F_UNLCK ? LockStatus::Granted : LockStatus::Busy;
      int e = errno;
      if (e == EINTR) continue;
      errno_ = e;
      if (e == ENOLCK || e == EOPNOTSUPP || e == ENOSYS) return LockStatus::Granted;
      return LockStatus::Failed;
    }
  }

  std::optional<FileIdentity> identity() override {
    struct stat st{};
    if (::fstat(fd_, &st) != 0) {
      errno_ = errno;
      return std::nullopt;
    }
    return FileIdentity{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
  }

  bool sync() override {
    int r;
    do {
      r = ::fdatasync(fd_);
    } while (r != 0 && errno == EINTR);
    if (r != 0) errno_ = errno;
    return r == 0;
  }

  bool close() override { return close_once(fd_, errno_); }

  int last_error() const override { return errno_; }

 private:
  // Nearly every request is granted at once: the first call is all it
  // costs, on a request kept with the file (only its type and range
  // change).
  LockStatus set(short type, std::uint64_t offset, std::uint64_t length) {
    request_.l_type = type;
    request_.l_start = static_cast<off_t>(offset);
    request_.l_len = static_cast<off_t>(length);
    if (set_lock() == 0) return LockStatus::Granted;
    return set_again();
  }

  // The request made straight to the system: the C library's fcntl first
  // sorts out its variable argument by the command, every time.
  int set_lock() {
#if defined(__linux__) && defined(SYS_fcntl) && !defined(SYS_fcntl64)
    return static_cast<int>(::syscall(SYS_fcntl, fd_, F_OFD_SETLK, &request_));
#else
    return ::fcntl(fd_, F_OFD_SETLK, &request_);
#endif
  }

  static struct flock request(short type, std::uint64_t offset, std::uint64_t length) {
    struct flock fl{};
    fl.l_type = type;
    fl.l_whence = SEEK_SET;
    fl.l_start = static_cast<off_t>(offset);
    fl.l_len = static_cast<off_t>(length);
    fl.l_pid = 0;  // required for open-file-description locks
    return fl;
  }

  // After a request that failed (errno says why): asked again when it was
  // interrupted, else the answer errno gives.
  [[gnu::noinline]] LockStatus set_again() {
    for (;;) {
      int e = errno;
      if (e != EINTR) {
        errno_ = e;
        if (e == EAGAIN || e == EACCES) return LockStatus::Busy;
        // A file system without locks: every request counts as granted.
        if (e == ENOLCK || e == EOPNOTSUPP || e == ENOSYS) return LockStatus::Granted;
        return LockStatus::Failed;
      }
      if (set_lock() == 0) return LockStatus::Granted;
    }
  }

  int fd_ = -1;
  int errno_ = 0;
  struct flock request_ = request(F_UNLCK, 0, 0);
};

}  // namespace

std::unique_ptr<SharedFile> open_shared_file(const std::string& host_path, int& error) {
  int fd;
  do {
    fd = ::open(host_path.c_str(), O_RDWR | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    error = errno;
    return nullptr;
  }
  struct stat st{};
  if (::fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
    error = EISDIR;
    ::close(fd);
    return nullptr;
  }
  error = 0;
  return std::make_unique<PosixSharedFile>(fd);
}

std::optional<FileIdentity> identity_of(const std::string& host_path) {
  struct stat st{};
  if (::stat(host_path.c_str(), &st) != 0) return std::nullopt;
  return FileIdentity{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
}

}  // namespace zolt::host
