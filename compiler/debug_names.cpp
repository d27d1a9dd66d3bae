/*
 * Packs rule and variable names into one block and unpacks it again; the reader knows only where
 * the bytes end, so it works backwards from a fixed-size trailer to find the text, and gives up at
 * the first mismatch.
 */
#include "compiler/debug_names.hpp"

#include <algorithm>
#include <array>
#include <optional>

#include "format/byte_reader.hpp"
#include "format/byte_writer.hpp"

namespace zolt::compiler {
namespace {

constexpr std::array<std::uint8_t, 8> kMark = {'Z', 'N', 'A', 'M', 'E', 'S', 0x1A, 0x01};

}  // namespace

std::vector<std::uint8_t> names_block(const DebugNames& names) {
  std::vector<std::uint8_t> out;
  for (const auto* list : {&names.rules, &names.variables}) {
    for (const std::string& n : *list) {
      out.insert(out.end(), n.begin(), n.end());
      out.push_back(0);
    }
  }
  // Taken before the trailer is appended, so it counts the names and their NULs only: rule "ab"
  // and variable "n" give 5, in a block of 21 bytes.
  const auto length = static_cast<std::uint32_t>(out.size());
  format::put16(out, static_cast<std::uint16_t>(names.rules.size()));
  format::put16(out, static_cast<std::uint16_t>(names.variables.size()));
  format::put32(out, length);
  out.insert(out.end(), kMark.begin(), kMark.end());
  return out;
}

std::optional<DebugNames> read_names_block(std::span<const std::uint8_t> before) {
  if (before.size() < kNamesTrailerSize) return std::nullopt;
  const auto trailer = before.subspan(before.size() - kNamesTrailerSize);
  if (!std::equal(kMark.begin(), kMark.end(), trailer.begin() + 8)) return std::nullopt;
  format::ByteReader r(trailer.data(), 8);
  const std::uint16_t rules = r.u16(), variables = r.u16();
  const std::uint32_t length = r.u32();
  // Keeps the subtraction below from wrapping round when a damaged length exceeds the bytes
  // present.
  if (length > before.size() - kNamesTrailerSize) return std::nullopt;
  const auto text = before.subspan(before.size() - kNamesTrailerSize - length, length);
  DebugNames names;
  std::size_t at = 0;
  for (std::size_t i = 0; i < std::size_t{rules} + variables; ++i) {
    const auto nul = std::find(text.begin() + static_cast<std::ptrdiff_t>(at), text.end(), 0);
    if (nul == text.end()) return std::nullopt;
    const auto end = static_cast<std::size_t>(nul - text.begin());
    std::string name(reinterpret_cast<const char*>(text.data() + at), end - at);
    (i < rules ? names.rules : names.variables).push_back(std::move(name));
    at = end + 1;
  }
  // The counts must use up the text exactly: "a" and "b" with their NULs but a total count of 1
  // stop at 2 of 4 bytes and are refused.
  if (at != text.size()) return std::nullopt;
  return names;
}

}  // namespace zolt::compiler
