// Reads and writes at an offset of a descriptor, whole or not at all, and
// closing one: the loops over short counts and interrupted calls that every
// file of the host layer shares. For host/ code only.
#pragma once

#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>

namespace zolt::host {

// The rest of a read or write whose first call gave `first` (short, or -1
// with errno set): the loop over short counts and interrupted calls.
[[gnu::noinline]] inline long pread_rest(int fd, std::uint64_t offset, void* buf, std::size_t n, ssize_t first,
                                         int& err) {
  std::size_t got = 0;
  auto* p = static_cast<char*>(buf);
  for (ssize_t r = first;; r = ::pread(fd, p + got, n - got, static_cast<off_t>(offset + got))) {
    if (r < 0) {
      if (errno == EINTR) continue;
      err = errno;
      return -1;
    }
    if (r == 0) break;
    got += static_cast<std::size_t>(r);
    if (got >= n) break;
  }
  return static_cast<long>(got);
}

[[gnu::noinline]] inline bool pwrite_rest(int fd, std::uint64_t offset, const void* buf, std::size_t n,
                                          ssize_t first, int& err) {
  std::size_t put = 0;
  const auto* p = static_cast<const char*>(buf);
  for (ssize_t r = first;; r = ::pwrite(fd, p + put, n - put, static_cast<off_t>(offset + put))) {
    if (r < 0) {
      if (errno == EINTR) continue;
      err = errno;
      return false;
    }
    if (r == 0) {
      err = ENOSPC;
      return false;
    }
    put += static_cast<std::size_t>(r);
    if (put >= n) return true;
  }
}

// Up to n bytes at offset: the count (less only at the end of the file), or
// -1 with `err` set. Nearly every read is had whole by its first call.
inline long pread_fully(int fd, std::uint64_t offset, void* buf, std::size_t n, int& err) {
  if (n == 0) return 0;
  const ssize_t first = ::pread(fd, buf, n, static_cast<off_t>(offset));
  if (first == static_cast<ssize_t>(n)) return static_cast<long>(first);
  return pread_rest(fd, offset, buf, n, first, err);
}

// All n bytes at offset, or false with `err` set (ENOSPC when the system
// stops taking bytes without saying why).
inline bool pwrite_fully(int fd, std::uint64_t offset, const void* buf, std::size_t n, int& err) {
  if (n == 0) return true;
  const ssize_t first = ::pwrite(fd, buf, n, static_cast<off_t>(offset));
  if (first == static_cast<ssize_t>(n)) return true;
  return pwrite_rest(fd, offset, buf, n, first, err);
}

// Closes `fd` (if open) and leaves it -1; false with `err` set when the
// system reports a failure. After EINTR the descriptor is gone on Linux, so
// it counts as closed and is never closed twice.
inline bool close_once(int& fd, int& err) {
  if (fd < 0) return true;
  const int r = ::close(fd);
  fd = -1;
  if (r != 0 && errno != EINTR) {
    err = errno;
    return false;
  }
  return true;
}

}  // namespace zolt::host
