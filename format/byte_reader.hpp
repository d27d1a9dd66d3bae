// The little-endian loads of every file format, and a bounds-checked reader
// over bytes in memory built on them. Every read past the end fails softly: it returns 0 or an empty span and clears ok(),
// so a reader of a damaged file checks ok() once where it matters.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace zolt::format {

// Little-endian loads at a place the caller has already checked.
inline std::uint16_t load16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }
inline std::uint32_t load32(const std::uint8_t* p) {
  return std::uint32_t{p[0]} | (std::uint32_t{p[1]} << 8) | (std::uint32_t{p[2]} << 16) | (std::uint32_t{p[3]} << 24);
}

class ByteReader {
 public:
  ByteReader(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}

  bool ok() const { return ok_; }
  bool at_end() const { return pos_ >= size_; }
  std::size_t pos() const { return pos_; }
  std::size_t remaining() const { return size_ - pos_; }

  std::uint8_t u8() {
    if (!need(1)) return 0;
    return data_[pos_++];
  }
  std::uint16_t u16() {
    if (!need(2)) return 0;
    const std::uint16_t v = load16(data_ + pos_);
    pos_ += 2;
    return v;
  }
  std::uint32_t u32() {
    if (!need(4)) return 0;
    const std::uint32_t v = load32(data_ + pos_);
    pos_ += 4;
    return v;
  }
  // The bytes not yet read, left unread.
  std::span<const std::uint8_t> rest() const { return {data_ + pos_, size_ - pos_}; }
  // n bytes in place; empty (and not ok) when fewer remain.
  std::span<const std::uint8_t> bytes(std::size_t n) {
    if (!need(n)) return {};
    std::span<const std::uint8_t> s(data_ + pos_, n);
    pos_ += n;
    return s;
  }

 private:
  bool need(std::size_t n) {
    if (!ok_ || size_ - pos_ < n) {
      ok_ = false;
      return false;
    }
    return true;
  }

  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t pos_ = 0;
  bool ok_ = true;
};

}  // namespace zolt::format
