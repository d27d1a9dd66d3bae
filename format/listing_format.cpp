/*
 * Reads the pieces of a listing through a ByteReader, in the order they are stored, and splits a
 * block of NUL-terminated names.
 */
#include "format/listing_format.hpp"

#include <cstring>

#include "format/file_signature.hpp"

namespace zolt::format {

std::optional<std::uint16_t> read_listing_signature(ByteReader& in) {
  const auto sig = in.bytes(kSignature.size());
  const std::uint16_t version = in.u16();
  if (!in.ok() || !has_signature(sig)) return std::nullopt;
  return version;
}

bool read_counted_section(ByteReader& in, CountedSection& section) {
  // The length is read first, then that many bytes, then the count.
  section.bytes = in.bytes(in.u32());
  section.count = in.u16();
  return in.ok();
}

std::vector<std::string_view> split_names(std::span<const std::uint8_t> block) {
  std::vector<std::string_view> names;
  const char* p = reinterpret_cast<const char*>(block.data());
  const char* const end = p + block.size();
  while (p != end) {
    const char* nul = static_cast<const char*>(std::memchr(p, 0, static_cast<std::size_t>(end - p)));
    if (nul == nullptr) break;  // bytes after the last NUL are not a name
    // Two NULs in a row give an empty name. The views point into block, so its bytes must outlive
    // them.
    names.emplace_back(p, static_cast<std::size_t>(nul - p));
    p = nul + 1;
  }
  return names;
}

bool read_variable_record(ByteReader& in, VariableRecord& v) {
  v.kind = in.u8();
  for (std::uint16_t& d : v.dim) d = in.u16();
  v.carried = in.u16();
  v.slot_word = in.u16();
  // Tested once after the whole record; on false, v must not be used.
  return in.ok();
}

}  // namespace zolt::format
