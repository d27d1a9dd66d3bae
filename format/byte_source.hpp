// Bytes read at an offset from a source the reader need not know: an open
// file (host::FileSource) or bytes in memory (MemorySource). The screen-file
// tools read through it, so their tests and fuzzers hand them memory.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>

namespace zolt::format {

class ByteSource {
 public:
  virtual ~ByteSource() = default;
  // Up to n bytes at `offset`: the count (0 at the end), -1 on a read error.
  virtual long read_at(std::uint64_t offset, std::uint8_t* buf, std::size_t n) = 0;
};

// Bytes in memory, not owned. A read that reaches past `fail_from` fails,
// so a test can make a read error at a chosen place.
class MemorySource final : public ByteSource {
 public:
  explicit MemorySource(std::span<const std::uint8_t> bytes, std::uint64_t fail_from = ~std::uint64_t{0})
      : bytes_(bytes), fail_from_(fail_from) {}
  long read_at(std::uint64_t offset, std::uint8_t* buf, std::size_t n) override {
    if (offset + n > fail_from_) return -1;
    if (offset >= bytes_.size()) return 0;
    const std::size_t got = std::min<std::size_t>(n, bytes_.size() - static_cast<std::size_t>(offset));
    std::copy_n(bytes_.begin() + static_cast<std::ptrdiff_t>(offset), got, buf);
    return static_cast<long>(got);
  }

 private:
  std::span<const std::uint8_t> bytes_;
  std::uint64_t fail_from_;
};

}  // namespace zolt::format
