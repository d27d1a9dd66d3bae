// Spill files: scratch files for sorting more keys than fit in memory. One
// is made new in the current directory under a unique name built from
// DBXXXXXX, readable and writable by its owner only (0600), close-on-exec,
// and its name is removed as soon as it is made: the file lives only as
// long as it is open, so no way out of the program (an error, a fatal
// message, a signal, a crash) leaves it behind, and no other user can open
// it by name.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

namespace zolt::host {

class SpillFile {
 public:
  enum class Made { Ok, NotCreated, NameKept };

  SpillFile() = default;
  ~SpillFile() { close(); }
  SpillFile(SpillFile&& o) noexcept : fd_(o.fd_) { o.fd_ = -1; }
  SpillFile& operator=(SpillFile&& o) noexcept;
  SpillFile(const SpillFile&) = delete;
  SpillFile& operator=(const SpillFile&) = delete;

  // Makes the file. NotCreated: no file could be made (nothing is open).
  // NameKept: the file was made but its name could not be removed (it is
  // closed again; the name is left in the directory).
  Made create();
  bool is_open() const { return fd_ >= 0; }
  // Reads up to n bytes at offset: the count (less only at the end), -1 on
  // an error.
  long read_at(std::uint64_t offset, void* buf, std::size_t n);
  // Writes all n bytes at offset; false on an error or a short write.
  bool write_at(std::uint64_t offset, const void* buf, std::size_t n);
  void close();

  // For checks: the permission bits, the number of names and the
  // close-on-exec flag of the open file; none when it is not open.
  struct Status {
    unsigned mode = 0;
    unsigned links = 0;
    bool close_on_exec = false;
  };
  std::optional<Status> status() const;

 private:
  int fd_ = -1;
};

}  // namespace zolt::host
