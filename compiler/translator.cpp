/*
 * Turns infix tokens into postfix code in one pass. translate points code_ at the caller's vector,
 * clears the kind stack and starts walker_, which calls back into Actions for operands, unary
 * minus, whole arrays and operators. Each callback appends its bytes through code_ and moves the
 * kind stack as the instruction will move the values at run time. The kinds stay after translate
 * returns, so a caller must check them before it translates anything else. A kind error goes to
 * messages_ and writing continues; an unknown operator ends the program.
 */
#include "compiler/translator.hpp"

#include <bit>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "format/builtin_table.hpp"
#include "common/expr_builder.hpp"
#include "common/listing.hpp"
#include "common/messages.hpp"
#include "runtime/program_exit.hpp"
#include "compiler/postfix.hpp"
#include "format/tokens.hpp"

namespace zolt::compiler {
namespace {

// Applied to each kind and to the total. It must not exceed the size of kinds_, which push_kind
// writes to after testing against it.
constexpr int kCapacity = 50;  // numbers, texts and values in all

// Gives a token as an integer constant for case labels and byte comparisons. In assignment the
// local vector named code hides the function code, so t is used there; in operand the parameter t
// hides this one, so code is used.
constexpr int t(format::Tok k) { return code(k); }

// execute relies on this not returning: after its range check it goes straight on to look up the
// built-in.
[[noreturn]] void corrupted_listing() {
  std::fputs("Corrupted listing!\n", stderr);
  runtime::end_program(1);
}

// The offset just past the first assignment marker at or after `pos`;
// `len` when there is none.
std::size_t after_marker(std::span<const std::uint8_t> tk, std::size_t pos) {
  while (pos < tk.size() && tk[pos] != t(format::Tok::Assign)) ++pos;
  return pos < tk.size() ? pos + 1 : tk.size();
}

}  // namespace

// Low byte first, as emit_to writes it: 300, which is 0x012C, becomes 2C 01.
void Translator::emit16(std::uint16_t v) {
  emit(static_cast<std::uint8_t>(v & 0xFF));
  emit(static_cast<std::uint8_t>(v >> 8));
}

// A value over the limit is reported and not recorded, which keeps the counters in step with
// kinds_; its instruction has already been written by then.
void Translator::push_kind(ValueKind k) {
  int& count = k == ValueKind::Number ? numbers_ : k == ValueKind::Text ? texts_ : references_;
  if (nkinds_ >= kCapacity || count >= kCapacity) {
    messages_.raise_runtime_error(common::RuntimeError::StackOverflow);
    return;
  }
  ++count;
  kinds_[static_cast<std::size_t>(nkinds_++)] = k;
}

void Translator::pop_any() {
  if (nkinds_ == 0) {
    messages_.raise_runtime_error(common::RuntimeError::StackUnderflow);
    return;
  }
  ValueKind top = kinds_[static_cast<std::size_t>(--nkinds_)];
  // Lowers the counter push_kind raised for this value, so the three counters keep adding up to
  // nkinds_.
  --(top == ValueKind::Number ? numbers_ : top == ValueKind::Text ? texts_ : references_);
}

void Translator::pop_kind(ValueKind expected) {
  if (nkinds_ == 0) {
    messages_.raise_runtime_error(common::RuntimeError::StackUnderflow);
    return;
  }
  ValueKind top = kinds_[static_cast<std::size_t>(nkinds_ - 1)];
  pop_any();
  // The value is gone even when its kind is wrong, so one mismatch does not shift the depth seen
  // by later operators.
  if (top != expected) messages_.raise_runtime_error(common::RuntimeError::StringNumericCollision);
}

// Appends without clearing, which lets assignment write its target first. For x + 1 it adds
// PF_VNUMBER with two slot bytes, PF_NUMBER1 with the byte 1, PF_N_PLUS and PF_NIL, seven bytes in
// all.
std::size_t Translator::translate(std::span<const std::uint8_t> tk, std::vector<std::uint8_t>& code) {
  code_ = &code;
  // Each call judges only its own expression; kinds left by an earlier one would hide a missing
  // operand.
  nkinds_ = numbers_ = texts_ = references_ = 0;
  const std::size_t stop = walker_.walk(tk);
  emit(PF_NIL);
  return stop;
}

void Translator::Actions::operand(const format::Token& t, std::size_t) {
  Translator& tr = self;
  const auto value = [&](std::uint8_t op, std::size_t bytes, ValueKind k) {
    // The literal's value as the stream holds it, just after the code.
    tr.emit(op);
    tr.code_->insert(tr.code_->end(), t.value_bytes, t.value_bytes + bytes);
    tr.push_kind(k);
  };
  switch (static_cast<format::Tok>(t.code)) {
    case format::Tok::String:
      tr.emit(PF_CSTRING);
      tr.emit_text(t.text);
      tr.push_kind(ValueKind::Text);
      break;
    case format::Tok::NumVar:
    case format::Tok::TextVar:
      tr.emit(t.code == code(format::Tok::NumVar) ? PF_VNUMBER : PF_VSTRING);
      tr.emit16(t.word);
      tr.push_kind(t.code == code(format::Tok::NumVar) ? ValueKind::Number : ValueKind::Text);
      break;
    case format::Tok::Number8: value(PF_NUMBER1, 1, ValueKind::Number); break;
    case format::Tok::Number16: value(PF_NUMBER2, 2, ValueKind::Number); break;
    case format::Tok::Number32: value(PF_NUMBER4, 4, ValueKind::Number); break;
    case format::Tok::NumberDouble: value(PF_NUMBERD, 8, ValueKind::Number); break;
    case format::Tok::NumField:
    case format::Tok::TextField: {
      // A field of a file other than the selected one is wrapped in PF_SAVEDB and PF_RESTDB. The
      // pair does not touch the kind stack; only the field's value is pushed.
      const bool select = t.word != format::kSelectedFile;
      if (select) tr.emit(PF_SAVEDB);
      tr.emit(t.code == code(format::Tok::NumField) ? PF_DBNFIELD : PF_DBSFIELD);
      tr.emit16(t.word);
      tr.emit_text(t.text);
      if (select) tr.emit(PF_RESTDB);
      tr.push_kind(t.code == code(format::Tok::NumField) ? ValueKind::Number : ValueKind::Text);
      break;
    }
    default: break;
  }
}

void Translator::Actions::negate(std::size_t) {
  // A unary minus is a multiplication by -1 at this point.
  Translator& tr = self;
  tr.emit(PF_NUMBERD);
  // Written low byte first whatever the host's order: six zero bytes, then F0 and BF. Only the
  // constant is emitted here; the multiplication comes through execute, which pops it with the
  // operand.
  const std::uint64_t bits = std::bit_cast<std::uint64_t>(-1.0);
  for (int i = 0; i < 8; ++i) tr.emit(static_cast<std::uint8_t>(bits >> (8 * i)));
  tr.push_kind(ValueKind::Number);
}

void Translator::Actions::whole_array(std::uint16_t slot, int, int, std::size_t) {
  self.emit(PF_ADDRESS);
  self.emit16(slot);
  // A reference fits only an array argument of a built-in, where execute pops it with pop_any;
  // pop_kind reports it elsewhere.
  self.push_kind(ValueKind::Reference);
}

void Translator::emit_text(std::string_view s) {
  code_->insert(code_->end(), s.begin(), s.end());
  emit(0);
}

// In each branch the instruction is written before the kinds are checked, so a kind error never
// leaves a gap in the code.
void Translator::execute(int op, std::uint16_t slot) {
  if (op >= format::kFirstBuiltinToken) {
    if (op >= format::kFirstBuiltinToken + format::kBuiltinCount) corrupted_listing();
    const int index = op - format::kFirstBuiltinToken;
    emit(PF_FUNCTION);
    emit16(static_cast<std::uint16_t>(index));
    const format::BuiltinInfo& info = format::builtin_info(index);
    // The last argument is on top of the stack, so the signature is read from its end: for "tn"
    // the number is popped first, then the text.
    for (auto it = info.signature.rbegin(); it != info.signature.rend(); ++it) {
      const char letter = *it;
      if (letter == 'n') {
        pop_kind(ValueKind::Number);
      } else if (letter == 't') {
        pop_kind(ValueKind::Text);
      } else if (letter == 'v') {
        // Accepts a number or a text by asking for whichever is on top. A reference is still
        // reported, because it is then compared with Number.
        pop_kind(top_is_text() ? ValueKind::Text : ValueKind::Number);
      } else if (format::is_array_letter(letter)) {
        pop_any();
      }
    }
    push_kind(info.result == format::ResultKind::Number ? ValueKind::Number : ValueKind::Text);
    return;
  }
  // Comparisons and + work on texts when the top value is a text, as the
  // evaluator decides at run time; on numbers otherwise.
  const bool text = top_is_text();
  switch (static_cast<format::Tok>(op)) {
    case format::Tok::Less:
    case format::Tok::LessEqual:
    case format::Tok::Greater:
    case format::Tok::GreaterEqual:
    case format::Tok::Equal:
    case format::Tok::NotEqual:
      // Relies on the six comparison tokens following one another in the same order as the opcodes
      // from PF_N_LT and from PF_S_LT; Less gives offset 0.
      emit(static_cast<std::uint8_t>((text ? PF_S_LT : PF_N_LT) + (op - t(format::Tok::Less))));
      pop_kind(text ? ValueKind::Text : ValueKind::Number);
      pop_kind(text ? ValueKind::Text : ValueKind::Number);
      push_kind(ValueKind::Number);
      return;
    case format::Tok::And:
    case format::Tok::Or:
      emit(op == t(format::Tok::And) ? PF_AND : PF_OR);
      pop_kind(ValueKind::Number);
      pop_kind(ValueKind::Number);
      push_kind(ValueKind::Number);
      return;
    // One value is replaced by another, so the depth stays the same and the kind stack is left
    // alone.
    case format::Tok::Not: emit(PF_NOT); return;
    case format::Tok::Multiply:
    case format::Tok::Divide:
    case format::Tok::Minus:
    case format::Tok::Power:
      emit(op == t(format::Tok::Multiply) ? PF_MULT : op == t(format::Tok::Divide) ? PF_DIVIDE : op == t(format::Tok::Minus) ? PF_MINUS : PF_HAT);
      pop_kind(ValueKind::Number);
      pop_kind(ValueKind::Number);
      push_kind(ValueKind::Number);
      return;
    case format::Tok::Plus:
      // The right operand, on top, decides the form. In s + 1 it is a number, so PF_N_PLUS is
      // written and the text below it is reported as the wrong kind.
      emit(text ? PF_S_PLUS : PF_N_PLUS);
      pop_kind(text ? ValueKind::Text : ValueKind::Number);
      pop_kind(text ? ValueKind::Text : ValueKind::Number);
      push_kind(text ? ValueKind::Text : ValueKind::Number);
      return;
    // Emits nothing: the values it separates stay on the stack for the built-in or element read
    // that takes them.
    case format::Tok::Comma: return;
    default: break;
  }
  if (op == code(format::Tok::NumElementOp) || op == code(format::Tok::TextElementOp)) {
    const bool number = op == code(format::Tok::NumElementOp);
    emit(number ? PF_ANUMBER : PF_ASTRING);
    emit16(slot);
    // The element read takes one subscript per dimension (one for a plain
    // variable or a slot with no variable).
    const common::Variable* v = listing_.variable_by_slot(slot);
    const int subscripts = v != nullptr && v->dimension_count() > 0 ? v->dimension_count() : 1;
    for (int i = 0; i < subscripts; ++i) pop_kind(ValueKind::Number);
    push_kind(number ? ValueKind::Number : ValueKind::Text);
    return;
  }
  corrupted_listing();
}

std::vector<std::uint8_t> Translator::condition(std::span<const std::uint8_t> tokens) {
  std::vector<std::uint8_t> code;
  translate(tokens, code);
  // Checks what translate left: a text is reported as the wrong kind, an empty stack as a missing
  // value. The code is returned either way.
  pop_kind(ValueKind::Number);
  return code;
}

std::vector<std::uint8_t> Translator::expression(std::span<const std::uint8_t> tokens) {
  std::vector<std::uint8_t> code;
  translate(tokens, code);
  return code;
}

// Writes the target ahead of the value and drops the marker: x := 5 becomes PF_VNUMBER with two
// slot bytes, PF_NUMBER1, 5, PF_NIL.
std::vector<std::uint8_t> Translator::assignment(std::span<const std::uint8_t> tk) {
  std::vector<std::uint8_t> code;
  std::size_t pos = 0;
  while (pos < tk.size() && tk[pos] == t(format::Tok::Layout)) ++pos;
  const int target = pos < tk.size() ? tk[pos] : 0;
  // The token code and its two operand bytes must be there to be read. A shorter variable or field
  // target leaves the switch and is reported at the end.
  const bool complete = tk.size() - pos >= 3;
  // Clamped because subspan must not be given an offset past the end.
  auto rest = [&](std::size_t from) { return tk.subspan(std::min(from, tk.size())); };
  switch (target) {
    case t(format::Tok::NumVar):
    case t(format::Tok::TextVar): {
      if (!complete) break;
      const bool number = target == t(format::Tok::NumVar);
      emit_to(code, number ? PF_VNUMBER : PF_VSTRING, format::token_u16(tk.data() + pos + 1));
      // The marker is searched byte by byte, so the search starts after the slot, whose bytes
      // could equal it.
      translate(rest(after_marker(tk, pos + 3)), code);
      pop_kind(number ? ValueKind::Number : ValueKind::Text);
      return code;
    }
    case t(format::Tok::NumField):
    case t(format::Tok::TextField): {
      if (!complete) break;
      const std::uint16_t handle = format::token_u16(tk.data() + pos + 1);
      const char* name_start = reinterpret_cast<const char*>(tk.data() + pos + 3);
      // The bound stops the name at the end of the tokens if it has no closing zero; complete
      // ensures the subtraction does not wrap.
      const std::string_view name(name_start, strnlen(name_start, tk.size() - pos - 3));
      const bool select = handle != format::kSelectedFile;
      if (select) code.push_back(PF_SAVEDB);
      emit_to(code, target == t(format::Tok::NumField) ? PF_DBNFIELD : PF_DBSFIELD, handle);
      code.insert(code.end(), name.begin(), name.end());
      code.push_back(0);
      // The field takes the value in whichever kind it comes.
      translate(rest(after_marker(tk, pos + 3 + name.size())), code);
      // Comes after the PF_NIL that translate wrote, so the saved selection spans the whole
      // assignment.
      if (select) code.push_back(PF_RESTDB);
      return code;
    }
    case t(format::Tok::NumElement):
    case t(format::Tok::TextElement): {
      const bool number = target == t(format::Tok::NumElement);
      // The slot is followed by two closed sequences. A[x] := 1 gives PF_ANUMBER and A's slot,
      // then the read of A[x] with its PF_NIL, then the value 1 with its own. A cut-off token gets
      // slot 0xFFFF.
      emit_to(code, number ? PF_ANUMBER : PF_ASTRING, complete ? format::token_u16(tk.data() + pos + 1) : 0xFFFF);
      // The element is read (and fixed as the target) before the value.
      const std::size_t value_start = pos + translate(rest(pos), code);
      // This call clears the kinds the element read left, so the check below sees the value alone.
      translate(rest(value_start), code);
      pop_kind(number ? ValueKind::Number : ValueKind::Text);
      return code;
    }
    default: break;
  }
  // Any other target, or a cut-off one, has both sides translated before the error is raised, so
  // their own kind errors are reported first.
  const std::size_t value_start = translate(tk, code);
  translate(rest(value_start), code);
  messages_.raise_runtime_error(common::RuntimeError::StringNumericCollision);
  return code;
}

// Takes the vector as an argument because assignment writes the target before translate has
// pointed code_ at it; emit would write elsewhere.
void Translator::emit_to(std::vector<std::uint8_t>& code, std::uint8_t op, std::uint16_t operand) {
  code.push_back(op);
  code.push_back(static_cast<std::uint8_t>(operand & 0xFF));
  code.push_back(static_cast<std::uint8_t>(operand >> 8));
}

}  // namespace zolt::compiler
