// Test doubles of a shared file: a file held in memory (locks always
// granted, growth capped so damaged headers cannot ask for terabytes) and a
// file that passes every call to another one until a countdown runs out,
// then fails that call and every later one, as a disk that went away would.
#pragma once

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <vector>

#include "host/file_locks.hpp"

namespace zolt::host {

class MemoryFile final : public SharedFile {
 public:
  explicit MemoryFile(std::shared_ptr<std::vector<std::uint8_t>> bytes, std::uint64_t cap = 64u << 20)
      : bytes_(std::move(bytes)), cap_(cap) {}

  long read_at(std::uint64_t offset, void* buf, std::size_t n) override {
    if (n == 0 || offset >= bytes_->size()) return 0;
    std::size_t got = std::min<std::size_t>(n, bytes_->size() - offset);
    std::memcpy(buf, bytes_->data() + offset, got);
    return static_cast<long>(got);
  }
  bool write_at(std::uint64_t offset, const void* buf, std::size_t n) override {
    if (n == 0) return true;
    if (offset + n > cap_) return fail(ENOSPC);
    if (bytes_->size() < offset + n) bytes_->resize(offset + n, 0);
    std::memcpy(bytes_->data() + offset, buf, n);
    return true;
  }
  std::optional<std::uint64_t> size() override { return bytes_->size(); }
  bool truncate(std::uint64_t length) override {
    if (length > cap_) return fail(EFBIG);
    bytes_->resize(length, 0);
    return true;
  }
  LockStatus lock(std::uint64_t, std::uint64_t) override { return LockStatus::Granted; }
  LockStatus unlock(std::uint64_t, std::uint64_t) override { return LockStatus::Granted; }
  std::optional<FileIdentity> identity() override {
    return FileIdentity{0, reinterpret_cast<std::uintptr_t>(bytes_.get())};
  }
  bool close() override { return true; }
  int last_error() const override { return error_; }

 private:
  bool fail(int e) {
    error_ = e;
    return false;
  }
  std::shared_ptr<std::vector<std::uint8_t>> bytes_;
  std::uint64_t cap_;
  int error_ = 0;
};

// Counts every call of every FailingFile that shares `countdown`; the call
// that brings it to zero fails, and so does every call after it.
class FailingFile final : public SharedFile {
 public:
  FailingFile(std::unique_ptr<SharedFile> inner, std::shared_ptr<long> countdown)
      : inner_(std::move(inner)), countdown_(std::move(countdown)) {}

  long read_at(std::uint64_t offset, void* buf, std::size_t n) override {
    return tick() ? inner_->read_at(offset, buf, n) : -1;
  }
  bool write_at(std::uint64_t offset, const void* buf, std::size_t n) override {
    return tick() && inner_->write_at(offset, buf, n);
  }
  std::optional<std::uint64_t> size() override {
    if (!tick()) return std::nullopt;
    return inner_->size();
  }
  bool truncate(std::uint64_t length) override { return tick() && inner_->truncate(length); }
  LockStatus lock(std::uint64_t offset, std::uint64_t length) override {
    return tick() ? inner_->lock(offset, length) : LockStatus::Failed;
  }
  LockStatus unlock(std::uint64_t offset, std::uint64_t length) override {
    return tick() ? inner_->unlock(offset, length) : LockStatus::Failed;
  }
  LockStatus test(std::uint64_t offset, std::uint64_t length) override {
    return tick() ? inner_->test(offset, length) : LockStatus::Failed;
  }
  std::optional<FileIdentity> identity() override { return inner_->identity(); }
  bool sync() override { return tick() && inner_->sync(); }
  bool close() override {
    bool ok = inner_->close();  // the descriptor goes away whatever happens
    return tick() && ok;
  }
  int last_error() const override { return EIO; }

 private:
  bool tick() {
    if (*countdown_ <= 0) return false;
    return --*countdown_ > 0;
  }
  std::unique_ptr<SharedFile> inner_;
  std::shared_ptr<long> countdown_;
};

}  // namespace zolt::host
