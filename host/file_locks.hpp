// Files the database shares with other programs: an open host file that
// takes byte-range locks and knows its identity. Locks are open-file-
// description locks: they belong to this open of the file, so two opens of
// one file exclude each other even inside one process, a child started by
// OScmd inherits none, and closing the file releases them all.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace zolt::host {

// Busy: another open of the file holds (part of) the range; ask again later.
// Granted also when the file system keeps no locks at all (ENOLCK,
// EOPNOTSUPP, ENOSYS), as on a machine without file sharing.
// Failed: any other error (last_error() tells which).
enum class LockStatus { Granted, Busy, Failed };

// Device and inode: the same file under any name (letter case, links,
// two drive letters over one tree) has the same identity.
struct FileIdentity {
  std::uint64_t device = 0, inode = 0;
  bool operator==(const FileIdentity&) const = default;
};

class SharedFile {
 public:
  virtual ~SharedFile() = default;
  // Reads up to n bytes at offset: the count (less than n only at the end
  // of the file), -1 on an error.
  virtual long read_at(std::uint64_t offset, void* buf, std::size_t n) = 0;
  // Writes all n bytes at offset; false on an error or a short write.
  virtual bool write_at(std::uint64_t offset, const void* buf, std::size_t n) = 0;
  virtual std::optional<std::uint64_t> size() = 0;
  // Sets the length; growing pads with zero bytes.
  virtual bool truncate(std::uint64_t length) = 0;
  // An exclusive lock of [offset, offset + length), never waiting. Taking a
  // range this open already holds is granted.
  virtual LockStatus lock(std::uint64_t offset, std::uint64_t length) = 0;
  virtual LockStatus unlock(std::uint64_t offset, std::uint64_t length) = 0;
  // Whether another open holds (part of) the range, taking nothing: Busy
  // when it does, Granted when a lock would be granted now.
  virtual LockStatus test(std::uint64_t /*offset*/, std::uint64_t /*length*/) { return LockStatus::Granted; }
  virtual std::optional<FileIdentity> identity() = 0;
  // Makes what was written durable (the data and the length, not the
  // times): false when the file system could not. Files that keep nothing
  // on a disk have nothing to do.
  virtual bool sync() { return true; }
  // Closes the file (releasing its locks); false when the close failed.
  virtual bool close() = 0;
  // errno of the last failed call.
  virtual int last_error() const = 0;
};

// Opens an existing file for reading and writing, close-on-exec. Null with
// `error` set to errno when it cannot be opened (a directory is refused).
std::unique_ptr<SharedFile> open_shared_file(const std::string& host_path, int& error);

// The identity of the file a host path names; none when it does not exist.
std::optional<FileIdentity> identity_of(const std::string& host_path);

}  // namespace zolt::host
