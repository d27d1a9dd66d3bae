/*
 * Measures one postfix instruction at a time, so that code can be walked without running past its
 * end.
 */
#include "compiler/postfix.hpp"

#include <cstring>

namespace zolt::compiler {

std::optional<std::size_t> instruction_length(std::span<const std::uint8_t> code) {
  if (code.empty()) return std::nullopt;
  auto fixed = [&](std::size_t n) -> std::optional<std::size_t> {
    if (code.size() < n) return std::nullopt;
    return n;
  };
  // The opcode, `before` bytes, then a NUL-terminated text.
  auto with_text = [&](std::size_t before) -> std::optional<std::size_t> {
    if (code.size() < 1 + before) return std::nullopt;
    // The search starts behind the opcode and the fixed bytes, so a zero byte in a slot number is
    // not taken for the text's end. A field opcode with the name "AB" gives 1 + 2 + 3 = 6.
    const void* nul = std::memchr(code.data() + 1 + before, 0, code.size() - 1 - before);
    if (nul == nullptr) return std::nullopt;
    return static_cast<std::size_t>(static_cast<const std::uint8_t*>(nul) - code.data()) + 1;
  };
  const std::uint8_t op = code[0];
  switch (op) {
    case PF_FUNCTION:
    case PF_VNUMBER:
    case PF_VSTRING:
    case PF_ANUMBER:
    case PF_ASTRING:
    case PF_NUMBER2:
    case PF_ADDRESS: return fixed(3);
    case PF_NUMBER1: return fixed(2);
    case PF_NUMBER4: return fixed(5);
    case PF_NUMBERD: return fixed(9);
    case PF_CSTRING: return with_text(0);
    case PF_DBNFIELD:
    case PF_DBSFIELD: return with_text(2);
    // The opcodes left below PF_LAST have no operands.
    default: return op < PF_LAST ? fixed(1) : std::nullopt;
  }
}

}  // namespace zolt::compiler
