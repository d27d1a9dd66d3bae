/*
 * Walks postfix code instruction by instruction and replays it on an expression tree, whose stack
 * takes the place of the values. build_postfix_tree handles one stretch of code up to its PF_NIL,
 * and build_postfix_line joins the stretches of an assignment so that target and value both end up
 * on that stack.
 */
#include "compiler/postfix_tree.hpp"

#include <bit>
#include <cstring>
#include <optional>
#include <string_view>

#include "format/tokens.hpp"
#include "compiler/postfix.hpp"

namespace zolt::compiler {
namespace {

// The token code of the infix operator an opcode was translated from.
int infix_operator(std::uint8_t op) {
  // Text and numeric comparisons share one infix token, so both ranges map to the same six codes.
  // PF_S_GT (3 - 1) and PF_N_GT (9 - 7) both give Less + 2, which needs the tokens to stand in the
  // same order as the opcodes.
  if (op >= PF_S_LT && op <= PF_S_NEQ) return op - PF_S_LT + code(format::Tok::Less);
  if (op >= PF_N_LT && op <= PF_N_NEQ) return op - PF_N_LT + code(format::Tok::Less);
  switch (op) {
    case PF_AND: return code(format::Tok::And);
    case PF_OR: return code(format::Tok::Or);
    case PF_MULT: return code(format::Tok::Multiply);
    case PF_DIVIDE: return code(format::Tok::Divide);
    case PF_S_PLUS:
    case PF_N_PLUS: return code(format::Tok::Plus);
    case PF_MINUS: return code(format::Tok::Minus);
    case PF_HAT: return code(format::Tok::Power);
    default: return 0;
  }
}

std::string_view text_at(std::span<const std::uint8_t> code, std::size_t at) {
  const char* p = reinterpret_cast<const char*>(code.data() + at);
  // The length is bounded by the end of the code, so a missing NUL cannot lead the read past it.
  return std::string_view(p, strnlen(p, code.size() - at));
}

}  // namespace

std::size_t build_postfix_tree(std::span<const std::uint8_t> code, const common::ExprNames& names, common::ExprTree& tree) {
  std::size_t pos = 0;
  while (pos < code.size()) {
    const std::uint8_t op = code[pos];
    const std::optional<std::size_t> n = instruction_length(code.subspan(pos));
    // Reporting everything as consumed makes a caller that goes on from the returned offset stop.
    if (!n) return code.size();
    const std::uint8_t* a = code.data() + pos + 1;
    const std::size_t next = pos + *n;
    switch (op) {
      case PF_NIL: return next;
      case PF_NOT: tree.logical_not(); break;
      case PF_FUNCTION: tree.call(format::load16(a)); break;
      case PF_VNUMBER:
      case PF_VSTRING: tree.variable(format::load16(a), op == PF_VSTRING); break;
      case PF_ANUMBER:
      case PF_ASTRING: tree.element(format::load16(a), op == PF_ASTRING, names.dimensions(format::load16(a))); break;
      case PF_CSTRING: tree.text(text_at(code, pos + 1)); break;
      case PF_NUMBER1: tree.number(a[0]); break;
      case PF_NUMBER2: tree.number(format::load16(a)); break;
      case PF_NUMBER4: tree.number(format::load16(a) | (std::uint32_t{format::load16(a + 2)} << 16)); break;
      case PF_NUMBERD: {
        std::uint64_t bits = 0;
        // The double is stored low byte first, so its bits are gathered from the last byte down.
        for (int i = 7; i >= 0; --i) bits = (bits << 8) | a[i];
        tree.number(std::bit_cast<double>(bits));
        break;
      }
      case PF_DBNFIELD:
      case PF_DBSFIELD: tree.field(format::load16(a), text_at(code, pos + 3), op == PF_DBSFIELD); break;
      case PF_ADDRESS: tree.whole_array(format::load16(a)); break;
      // These leave no trace in the infix text, so the tree stays as it is.
      case PF_SAVEDB:
      case PF_RESTDB: break;
      default:
        // An opcode without an infix form gives 0 and is passed over.
        if (const int infix = infix_operator(op)) tree.binary(infix);
        break;
    }
    pos = next;
  }
  return pos;
}

void build_postfix_line(std::span<const std::uint8_t> code, bool assignment, const common::ExprNames& names, common::ExprTree& tree) {
  if (!assignment) {
    build_postfix_tree(code, names, tree);
    return;
  }
  // An element's layout opens with its opcode and slot once more as a mark.
  std::size_t pos = 0;
  // The mark is one opcode byte and a 16-bit slot; read as an instruction, it would add an element
  // before its subscripts are there.
  if (!code.empty() && (code[0] == PF_ANUMBER || code[0] == PF_ASTRING)) pos = 3;
  // The target and value may share one stretch or take two, so a second is read only while the
  // tree's stack holds fewer than two entries. The tree should therefore come in empty.
  for (int segment = 0; segment < 2 && pos < code.size() && tree.stack().size() < 2; ++segment) {
    pos += build_postfix_tree(code.subspan(pos), names, tree);
  }
}

}  // namespace zolt::compiler
