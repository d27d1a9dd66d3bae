/*
 * Keeps an unnamed scratch file behind one owned descriptor, with reads and writes that take
 * explicit offsets. fd_ is -1 whenever nothing is open, and create(), close() and moves all keep
 * to that.
 */
#include "host/spill_file.hpp"
#include "host/fd_io.hpp"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zolt::host {

SpillFile& SpillFile::operator=(SpillFile&& o) noexcept {
  if (this != &o) {
    close();
    // Ownership moves over: clearing the source stops its destructor from closing the descriptor
    // now held here.
    fd_ = o.fd_;
    o.fd_ = -1;
  }
  return *this;
}

SpillFile::Made SpillFile::create() {
  // Calling this on an open object discards the earlier file and its data.
  close();
  char name[] = "DBXXXXXX";
  // mkostemp creates the file exclusively with mode 0600.
  int fd = ::mkostemp(name, O_CLOEXEC);
  if (fd < 0) return Made::NotCreated;
  if (::unlink(name) != 0) {
    ::close(fd);
    return Made::NameKept;
  }
  fd_ = fd;
  return Made::Ok;
}

long SpillFile::read_at(std::uint64_t offset, void* buf, std::size_t n) {
  int err = 0;
  return pread_fully(fd_, offset, buf, n, err);
}

bool SpillFile::write_at(std::uint64_t offset, const void* buf, std::size_t n) {
  int err = 0;
  return pwrite_fully(fd_, offset, buf, n, err);
}

void SpillFile::close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

std::optional<SpillFile::Status> SpillFile::status() const {
  struct stat st{};
  if (fd_ < 0 || ::fstat(fd_, &st) != 0) return std::nullopt;
  int flags = ::fcntl(fd_, F_GETFD);
  // The mask drops the file type bits, so a regular file's 0100600 reads as 0600.
  return Status{static_cast<unsigned>(st.st_mode & 07777), static_cast<unsigned>(st.st_nlink),
                flags >= 0 && (flags & FD_CLOEXEC) != 0};
}

}  // namespace zolt::host
