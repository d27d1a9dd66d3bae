// The engine's comparison of texts: exact (unsigned bytes, the default) or
// without regard to case (the 26 ASCII letters folded to capitals, so a
// small letter sorts like its capital, below the bytes 0x5B-0x60). DBexact
// switches the engine's mode; an index keeps the mode it was opened or
// built with for its own tree.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace zolt::db {

enum class CompareMode { Exact, IgnoreCase };

inline unsigned char fold_byte(unsigned char c, CompareMode mode) {
  return mode == CompareMode::IgnoreCase && c >= 'a' && c <= 'z' ? static_cast<unsigned char>(c - 32) : c;
}

// The first sizeof(Word) bytes of a and b (Word 64 or 32 bits) as memcmp
// orders them: negative, zero or positive.
template <class Word>
inline int compare_word(const std::uint8_t* a, const std::uint8_t* b) {
  Word x, y;
  std::memcpy(&x, a, sizeof x);
  std::memcpy(&y, b, sizeof y);
  if (x == y) return 0;
  if constexpr (std::endian::native == std::endian::little) {
    if constexpr (sizeof(Word) == 8) {
      x = __builtin_bswap64(x);
      y = __builtin_bswap64(y);
    } else {
      x = __builtin_bswap32(x);
      y = __builtin_bswap32(y);
    }
  }
  return x < y ? -1 : 1;
}

// The eight bytes at p as one number that orders as memcmp orders them.
inline std::uint64_t big_endian_word(const std::uint8_t* p) {
  std::uint64_t x;
  std::memcpy(&x, p, sizeof x);
  if constexpr (std::endian::native == std::endian::little) x = __builtin_bswap64(x);
  return x;
}

// n bytes of a and b as unsigned bytes, as memcmp orders them, eight at a
// time, then four: negative, zero or positive. Keys are short, and a call
// of memcmp costs more than comparing them here.
inline int compare_memory(const std::uint8_t* a, const std::uint8_t* b, std::size_t n) {
  for (; n >= 8; a += 8, b += 8, n -= 8) {
    if (int c = compare_word<std::uint64_t>(a, b)) return c;
  }
  if (n >= 4) {
    if (int c = compare_word<std::uint32_t>(a, b)) return c;
    a += 4;
    b += 4;
    n -= 4;
  }
  for (; n > 0; ++a, ++b, --n) {
    if (*a != *b) return *a < *b ? -1 : 1;
  }
  return 0;
}

// Bytes 8 to n - 1 of a and b (n at least 8) as compare_memory orders
// them, for texts whose first eight bytes are equal: eight at a time, the
// last eight overlapping bytes already known equal.
inline int compare_after_head(const std::uint8_t* a, const std::uint8_t* b, std::size_t n) {
  std::size_t i = 8;
  for (; i + 8 < n; i += 8) {
    if (int c = compare_word<std::uint64_t>(a + i, b + i)) return c;
  }
  return i < n ? compare_word<std::uint64_t>(a + n - 8, b + n - 8) : 0;
}

// n bytes of a and b: negative, zero or positive (only the sign means
// anything).
inline int compare_bytes(const std::uint8_t* a, const std::uint8_t* b, std::size_t n, CompareMode mode) {
  if (mode == CompareMode::Exact) return compare_memory(a, b, n);
  for (std::size_t i = 0; i < n; ++i) {
    int x = fold_byte(a[i], mode), y = fold_byte(b[i], mode);
    if (x != y) return x - y;
  }
  return 0;
}

// Two texts as wholes (a shorter text that is a prefix sorts first),
// looking at no more than `limit` characters of either.
inline int compare_texts(std::string_view a, std::string_view b, CompareMode mode,
                         std::size_t limit = std::string_view::npos) {
  std::size_t na = a.size() < limit ? a.size() : limit;
  std::size_t nb = b.size() < limit ? b.size() : limit;
  std::size_t n = na < nb ? na : nb;
  int c = compare_bytes(reinterpret_cast<const std::uint8_t*>(a.data()),
                        reinterpret_cast<const std::uint8_t*>(b.data()), n, mode);
  if (c != 0) return c;
  return na < nb ? -1 : na > nb ? 1 : 0;
}

}  // namespace zolt::db
