// Fields of an open data file as the engine describes them: the descriptor
// built at open (name, type letter, width, decimals, place in the record)
// and the FieldRef by which key expressions and the DB functions name a
// field of a particular open data file.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace zolt::db {

struct FieldDescriptor {
  // Upper case, NUL-padded; at most 10 characters (byte 10 is NUL).
  std::array<char, 11> name{};
  char type = 'C';         // C, N, F, D, L or M as stored
  std::uint16_t width = 0;  // up to 65535 for C
  std::uint16_t decimals = 0;
  std::uint16_t offset = 0;  // place in the record; the first field is at 1
  std::string_view name_view() const {
    std::size_t n = 0;
    while (n < name.size() && name[n] != '\0') ++n;
    return {name.data(), n};
  }
};

// FieldRef: the low 16 bits are the 0-based field number, the high 16 bits
// the slot of the data file. -1 names no field; a negative field number or
// one not below the file's field count is invalid.
using FieldRef = std::int32_t;

// Copies n bytes of a field (to a key, into the record buffer): 8 to 16
// of them, as most fields and keys are, as two words that overlap.
inline void copy_field_bytes(void* to, const void* from, std::size_t n) {
  if (n < 8 || n > 16) {
    std::memcpy(to, from, n);
    return;
  }
  std::uint64_t first, last;
  std::memcpy(&first, from, 8);
  std::memcpy(&last, static_cast<const char*>(from) + n - 8, 8);
  std::memcpy(to, &first, 8);
  std::memcpy(static_cast<char*>(to) + n - 8, &last, 8);
}

// `width` bytes at `to`: the first n bytes of `from` (no more than width
// of them), blanks behind, as a text field and a character key hold a text
// that is shorter or longer than they are.
inline void put_blank_padded(void* to, std::size_t width, const void* from, std::size_t n) {
  if (n > width) n = width;
  copy_field_bytes(to, from, n);
  if (n < width) std::memset(static_cast<char*>(to) + n, ' ', width - n);
}

inline FieldRef make_field_ref(int data_slot, int field_number) {
  return static_cast<FieldRef>((static_cast<std::uint32_t>(data_slot) << 16) |
                               (static_cast<std::uint32_t>(field_number) & 0xFFFF));
}
inline int field_ref_slot(FieldRef ref) { return static_cast<std::int16_t>(static_cast<std::uint32_t>(ref) >> 16); }
inline int field_ref_number(FieldRef ref) { return static_cast<std::int16_t>(static_cast<std::uint32_t>(ref) & 0xFFFF); }

}  // namespace zolt::db
