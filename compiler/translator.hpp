// The translation of stored expressions from the editor's infix tokens into
// postfix code. It runs the evaluator's operator-precedence loop with the
// same precedences, reductions and aborts, but emits an instruction where
// the evaluator would compute, and follows the kinds of the values with a
// kind stack (number, text, reference) to check every operator and every
// built-in's arguments: 507 for a value of the wrong kind, 509 for a missing
// one, 510 for a 51st number or text. Errors are reported and the code is
// still written.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "format/infix_walker.hpp"

namespace zolt::common {
class Listing;
class Messages;
}

namespace zolt::compiler {

enum class ValueKind : std::uint8_t { Number, Text, Reference };

class Translator {
 public:
  // Array element reads take their subscript count from `listing`'s
  // variables; kind errors go to `messages`.
  Translator(common::Listing& listing, common::Messages& messages) : listing_(listing), messages_(messages) {}
  Translator(const Translator&) = delete;
  Translator& operator=(const Translator&) = delete;

  // translate: appends to `code` the code of the expression in `tokens` up
  // to its end token, an assignment marker or an abort, then PF_NIL. Returns
  // the offset just past the token that stopped it. An operator that is
  // neither an operator nor a built-in ends the program: "Corrupted
  // listing!" on standard error, status 1.
  std::size_t translate(std::span<const std::uint8_t> tokens, std::vector<std::uint8_t>& code);

  // A condition line: the expression, which must leave a number.
  std::vector<std::uint8_t> condition(std::span<const std::uint8_t> tokens);
  // An assignment line, laid out by its target (variable, array element,
  // database field; anything else is reported as 507).
  std::vector<std::uint8_t> assignment(std::span<const std::uint8_t> tokens);
  // A screen field's expression (no kind is required of it).
  std::vector<std::uint8_t> expression(std::span<const std::uint8_t> tokens);

  // The kinds the last translation left, bottom first.
  std::span<const ValueKind> kinds() const { return {kinds_.data(), static_cast<std::size_t>(nkinds_)}; }

 private:
  // What the walk means here: code emitted, kinds followed.
  struct Actions {
    Translator& self;
    void operand(const format::Token& t, std::size_t at);
    void negate(std::size_t at);
    void whole_array(std::uint16_t slot, int, int, std::size_t at);
    void execute(int op, std::uint16_t slot, std::size_t) { self.execute(op, slot); }
    void malformed(format::Malformed, std::size_t) const {}
    bool stopped() const { return false; }
  };

  void execute(int op, std::uint16_t slot);
  void push_kind(ValueKind k);
  void pop_kind(ValueKind expected);
  void pop_any();
  bool top_is_text() const { return nkinds_ > 0 && kinds_[static_cast<std::size_t>(nkinds_ - 1)] == ValueKind::Text; }
  void emit(std::uint8_t b) { code_->push_back(b); }
  void emit16(std::uint16_t v);
  void emit_text(std::string_view s);
  static void emit_to(std::vector<std::uint8_t>& code, std::uint8_t op, std::uint16_t operand);

  common::Listing& listing_;
  common::Messages& messages_;
  std::vector<std::uint8_t>* code_ = nullptr;
  Actions actions_{*this};
  format::InfixWalker<Actions> walker_{actions_};
  std::array<ValueKind, 50> kinds_{};
  int nkinds_ = 0;
  int numbers_ = 0, texts_ = 0, references_ = 0;
};

}  // namespace zolt::compiler
