// The PostfixImage: what ZoltPC writes behind the stub and the stub runs.
// Integers little-endian; offsets in the tail are positions in the whole
// executable (stub included).
//   header:  "VX" FF FF FF FF, entry rule number u16, variable count NV u16,
//            NV records of 11 bytes in slot order (kind u8, dim1..dim3 u16,
//            carried u16, slot u16), rule count NR u16
//   rules:   NR rules in number order (case-insensitive name order), each:
//            line entry count L u16, number u16, attributes u16, name length
//            u8 (strlen + 1 for an open question, flags bits 1 and 2 set;
//            else 0), the name with its NUL, then L line entries: the type
//            word u16 (0 for the terminating record, which closes every rule
//            with lines; a rule without lines has L = 0), then by kind:
//            1 screen number u16 (0-based over the named screens; a number
//            past them is the null screen), 7 rule number u16, 6 code length
//            u16 and the code; other kinds nothing
//   screens: (absent without named screens) count S u16, then S blocks:
//            the 87-byte entry with fsz and bsz set to the block's size and
//            ofs to its position, the 16-byte header, the packed image as in
//            the screen file, then per field its 10-byte head and by kind:
//            output, input, check, radio, menu: code length u16 and code;
//            toggle: the same, its option texts with their NULs and one
//            more NUL; marea and others: nothing
//   tail:    screen section offset u32 (0 when absent), header offset u32
// Code is postfix: operands first, then the operator, closed by PF_NIL.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

// The operands are read with the shared little-endian loads.
#include "format/byte_reader.hpp"

namespace zolt::compiler {

inline constexpr std::uint8_t PF_NIL = 0;
inline constexpr std::uint8_t PF_S_LT = 1, PF_S_LTEQ = 2, PF_S_GT = 3, PF_S_GTEQ = 4, PF_S_EQ = 5, PF_S_NEQ = 6;
inline constexpr std::uint8_t PF_N_LT = 7, PF_N_LTEQ = 8, PF_N_GT = 9, PF_N_GTEQ = 10, PF_N_EQ = 11, PF_N_NEQ = 12;
inline constexpr std::uint8_t PF_AND = 13, PF_OR = 14, PF_NOT = 15, PF_MULT = 16, PF_DIVIDE = 17;
inline constexpr std::uint8_t PF_S_PLUS = 18, PF_N_PLUS = 19, PF_MINUS = 20, PF_HAT = 21;
inline constexpr std::uint8_t PF_FUNCTION = 22;  // u16 function index (token - 25)
inline constexpr std::uint8_t PF_VNUMBER = 23, PF_VSTRING = 24;  // u16 slot
inline constexpr std::uint8_t PF_ANUMBER = 25, PF_ASTRING = 26;  // u16 slot; the subscripts precede
inline constexpr std::uint8_t PF_CSTRING = 27;  // NUL-terminated text
inline constexpr std::uint8_t PF_NUMBER1 = 28, PF_NUMBER2 = 29, PF_NUMBER4 = 30, PF_NUMBERD = 31;
inline constexpr std::uint8_t PF_DBNFIELD = 32, PF_DBSFIELD = 33;  // u16 handle slot, NUL-terminated name
inline constexpr std::uint8_t PF_ADDRESS = 34;  // u16 slot: a whole array as an argument
inline constexpr std::uint8_t PF_SAVEDB = 35, PF_RESTDB = 36;
inline constexpr std::uint8_t PF_LAST = 37;  // never written

inline constexpr std::uint16_t kNoScreen = 0xFFFF;  // a screen line of the null screen
inline constexpr std::size_t kTailSize = 8;

// The length of the instruction at code[0] (opcode and operands), or none
// when the opcode is unknown or its operands run past `code`'s end.
std::optional<std::size_t> instruction_length(std::span<const std::uint8_t> code);

}  // namespace zolt::compiler
