// The six bytes that open a listing, a compiled program's image and every
// block of a screen file: "VX" and four bytes 0xFF.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <span>

namespace zolt::format {

inline constexpr std::array<std::uint8_t, 6> kSignature = {'V', 'X', 0xFF, 0xFF, 0xFF, 0xFF};

// True when `bytes` start with the signature.
inline bool has_signature(std::span<const std::uint8_t> bytes) {
  return bytes.size() >= kSignature.size() && std::equal(kSignature.begin(), kSignature.end(), bytes.begin());
}

}  // namespace zolt::format
