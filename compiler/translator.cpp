#include "compiler/translator.hpp"

#include <cstdio>
#include <cstring>
#include <string_view>

#include "format/builtin_table.hpp"
#include "common/expr_builder.hpp"
#include "common/listing.hpp"
#include "common/messages.hpp"
#include "runtime/program_exit.hpp"
#include "compiler/postfix.hpp"
#include "common/operator_precedence.hpp"

namespace zolt {
namespace {

constexpr int kCapacity = 50;
constexpr int kStringNumericCollision = 507, kStackUnderflow = 509, kStackOverflow = 510;

constexpr int t(Tok k) { return static_cast<int>(k); }

bool is_open(int op) { return op == t(Tok::Open) || op == t(Tok::ListOpen); }
bool is_close(int op) { return op == t(Tok::Close) || op == t(Tok::ListClose); }
bool is_paren(int op) { return is_open(op) || is_close(op); }

[[noreturn]] void corrupted_listing() {
  std::fputs("Corrupted listing!\n", stderr);
  end_program(1);
}

// The offset just past the first assignment marker at or after `pos`;
// `len` when there is none.
std::size_t after_marker(std::span<const std::uint8_t> tk, std::size_t pos) {
  while (pos < tk.size() && tk[pos] != t(Tok::Assign)) ++pos;
  return pos < tk.size() ? pos + 1 : tk.size();
}

}  // namespace

void Translator::emit16(std::uint16_t v) {
  emit(static_cast<std::uint8_t>(v & 0xFF));
  emit(static_cast<std::uint8_t>(v >> 8));
}

void Translator::push_op(int op) {
  if (nops_ >= kCapacity) {
    abort_ = true;
    return;
  }
  ops_[static_cast<std::size_t>(nops_++)] = static_cast<std::uint16_t>(op);
}

void Translator::push_kind(ValueKind k) {
  int& count = k == ValueKind::Number ? numbers_ : k == ValueKind::Text ? texts_ : references_;
  if (nkinds_ >= kCapacity || count >= kCapacity) {
    messages_.raise_runtime_error(kStackOverflow);
    return;
  }
  ++count;
  kinds_[static_cast<std::size_t>(nkinds_++)] = k;
}

void Translator::pop_any() {
  if (nkinds_ == 0) {
    messages_.raise_runtime_error(kStackUnderflow);
    return;
  }
  ValueKind top = kinds_[static_cast<std::size_t>(--nkinds_)];
  --(top == ValueKind::Number ? numbers_ : top == ValueKind::Text ? texts_ : references_);
}

void Translator::pop_kind(ValueKind expected) {
  if (nkinds_ == 0) {
    messages_.raise_runtime_error(kStackUnderflow);
    return;
  }
  ValueKind top = kinds_[static_cast<std::size_t>(nkinds_ - 1)];
  pop_any();
  if (top != expected) messages_.raise_runtime_error(kStringNumericCollision);
}

std::size_t Translator::translate(std::span<const std::uint8_t> tk, std::vector<std::uint8_t>& code) {
  code_ = &code;
  nops_ = 0;
  abort_ = false;
  nkinds_ = numbers_ = texts_ = references_ = 0;
  const std::size_t length = tk.size();
  std::size_t pos = 0;
  // A literal's or a name's text: up to its NUL, bounded by the stream.
  auto text_at = [&](std::size_t at) -> std::string_view {
    const char* s = reinterpret_cast<const char*>(tk.data() + at);
    std::size_t n = strnlen(s, length - at);
    pos = at + n + (at + n < length ? 1 : 0);
    return {s, n};
  };
  auto emit_text = [&](std::string_view s) {
    code.insert(code.end(), s.begin(), s.end());
    emit(0);
  };
  // The text behind a numeric literal is for the editor only.
  auto skip_text = [&](std::size_t at) {
    while (at < length && tk[at] != 0) ++at;
    pos = at < length ? at + 1 : length;
  };
  auto need = [&](std::size_t n) {
    if (length - pos < n) {
      abort_ = true;
      return false;
    }
    return true;
  };
  while (pos < length && !abort_) {
    const std::uint8_t c = tk[pos++];
    switch (static_cast<Tok>(c)) {
      case Tok::End:
      case Tok::Assign: goto done;
      case Tok::Layout:
      case Tok::Layout2: break;
      case Tok::String:
        emit(PF_CSTRING);
        emit_text(text_at(pos));
        push_kind(ValueKind::Text);
        break;
      case Tok::NumVar:
      case Tok::TextVar:
        if (!need(2)) break;
        emit(c == t(Tok::NumVar) ? PF_VNUMBER : PF_VSTRING);
        emit16(read_u16(tk.data() + pos));
        pos += 2;
        push_kind(c == t(Tok::NumVar) ? ValueKind::Number : ValueKind::Text);
        break;
      case Tok::Number8:
        if (!need(1)) break;
        emit(PF_NUMBER1);
        emit(tk[pos]);
        skip_text(pos + 1);
        push_kind(ValueKind::Number);
        break;
      case Tok::Number16:
        if (!need(2)) break;
        emit(PF_NUMBER2);
        code.insert(code.end(), tk.begin() + static_cast<std::ptrdiff_t>(pos), tk.begin() + static_cast<std::ptrdiff_t>(pos + 2));
        skip_text(pos + 2);
        push_kind(ValueKind::Number);
        break;
      case Tok::Number32:
        if (!need(4)) break;
        emit(PF_NUMBER4);
        code.insert(code.end(), tk.begin() + static_cast<std::ptrdiff_t>(pos), tk.begin() + static_cast<std::ptrdiff_t>(pos + 4));
        skip_text(pos + 4);
        push_kind(ValueKind::Number);
        break;
      case Tok::NumberDouble:
        if (!need(8)) break;
        emit(PF_NUMBERD);
        code.insert(code.end(), tk.begin() + static_cast<std::ptrdiff_t>(pos), tk.begin() + static_cast<std::ptrdiff_t>(pos + 8));
        skip_text(pos + 8);
        push_kind(ValueKind::Number);
        break;
      case Tok::NumField:
      case Tok::TextField: {
        if (!need(2)) break;
        const std::uint16_t handle = read_u16(tk.data() + pos);
        const std::string_view name = text_at(pos + 2);
        const bool select = handle != kSelectedFile;
        if (select) emit(PF_SAVEDB);
        emit(c == t(Tok::NumField) ? PF_DBNFIELD : PF_DBSFIELD);
        emit16(handle);
        emit_text(name);
        if (select) emit(PF_RESTDB);
        push_kind(c == t(Tok::NumField) ? ValueKind::Number : ValueKind::Text);
        break;
      }
      case Tok::WholeArray: {
        if (nops_ < 3) {
          abort_ = true;
          break;
        }
        const std::uint16_t slot = ops_[static_cast<std::size_t>(nops_ - 3)];
        nops_ -= 3;
        emit(PF_ADDRESS);
        emit16(slot);
        push_kind(ValueKind::Reference);
        while (pos < length && tk[pos] != t(Tok::ListClose)) ++pos;
        if (pos < length) ++pos;
        break;
      }
      case Tok::NumElement:
      case Tok::TextElement:
        if (!need(2)) break;
        push_op(read_u16(tk.data() + pos));
        pos += 2;
        push_op(c == t(Tok::NumElement) ? 18 : 19);
        break;
      case Tok::Negate: {
        // A unary minus is a multiplication by -1 at this point.
        emit(PF_NUMBERD);
        const double minus_one = -1.0;
        std::uint64_t bits;
        std::memcpy(&bits, &minus_one, sizeof bits);
        for (int i = 0; i < 8; ++i) emit(static_cast<std::uint8_t>(bits >> (8 * i)));
        push_kind(ValueKind::Number);
        push_op(t(Tok::Multiply));
        break;
      }
      case Tok::Call:
        if (!need(2)) break;
        push_op(read_u16(tk.data() + pos) + kFirstBuiltinToken);
        pos += 2;
        break;
      default:
        if ((c >= t(Tok::Less) && c <= t(Tok::Power)) || c == t(Tok::ListOpen) || c == t(Tok::ListClose)) {
          if (is_open(c) || nops_ == 0) {
            push_op(c);
          } else {
            reduce(c);
          }
        }
        break;  // any other code is skipped as one byte
    }
  }
done:
  while (nops_ > 0) {
    const int op = ops_[static_cast<std::size_t>(--nops_)];
    if (!is_paren(op)) execute(op);
  }
  emit(PF_NIL);
  return pos;
}

void Translator::reduce(int cur) {
  for (;;) {
    const int top = ops_[static_cast<std::size_t>(nops_ - 1)];
    if (precedence(cur) > precedence(top) && !(cur == t(Tok::Comma) && !is_open(top))) {
      if (is_close(cur) && is_open(top)) {
        --nops_;
      } else if (cur != t(Tok::Comma)) {
        ops_[static_cast<std::size_t>(nops_++)] = static_cast<std::uint16_t>(cur);
      }
      return;
    }
    if (is_paren(top)) {
      abort_ = true;
      return;
    }
    --nops_;
    execute(top);
    if (nops_ == 0) {
      if (cur != t(Tok::Close) && cur != t(Tok::Comma)) ops_[static_cast<std::size_t>(nops_++)] = static_cast<std::uint16_t>(cur);
      return;
    }
  }
}

void Translator::execute(int op) {
  if (op >= kFirstBuiltinToken) {
    if (op >= kFirstBuiltinToken + kBuiltinCount) corrupted_listing();
    const int index = op - kFirstBuiltinToken;
    emit(PF_FUNCTION);
    emit16(static_cast<std::uint16_t>(index));
    const BuiltinInfo& info = builtin_info(index);
    for (auto it = info.signature.rbegin(); it != info.signature.rend(); ++it) {
      const char letter = *it;
      if (letter == 'n') {
        pop_kind(ValueKind::Number);
      } else if (letter == 't') {
        pop_kind(ValueKind::Text);
      } else if (letter == 'v') {
        pop_kind(top_is_text() ? ValueKind::Text : ValueKind::Number);
      } else if (is_array_letter(letter)) {
        pop_any();
      }
    }
    push_kind(info.result == ResultKind::Number ? ValueKind::Number : ValueKind::Text);
    return;
  }
  // Comparisons and + work on texts when the top value is a text, as the
  // evaluator decides at run time; on numbers otherwise.
  const bool text = top_is_text();
  switch (static_cast<Tok>(op)) {
    case Tok::Less:
    case Tok::LessEqual:
    case Tok::Greater:
    case Tok::GreaterEqual:
    case Tok::Equal:
    case Tok::NotEqual:
      emit(static_cast<std::uint8_t>((text ? PF_S_LT : PF_N_LT) + (op - t(Tok::Less))));
      pop_kind(text ? ValueKind::Text : ValueKind::Number);
      pop_kind(text ? ValueKind::Text : ValueKind::Number);
      push_kind(ValueKind::Number);
      return;
    case Tok::And:
    case Tok::Or:
      emit(op == t(Tok::And) ? PF_AND : PF_OR);
      pop_kind(ValueKind::Number);
      pop_kind(ValueKind::Number);
      push_kind(ValueKind::Number);
      return;
    case Tok::Not: emit(PF_NOT); return;
    case Tok::Multiply:
    case Tok::Divide:
    case Tok::Minus:
    case Tok::Power:
      emit(op == t(Tok::Multiply) ? PF_MULT : op == t(Tok::Divide) ? PF_DIVIDE : op == t(Tok::Minus) ? PF_MINUS : PF_HAT);
      pop_kind(ValueKind::Number);
      pop_kind(ValueKind::Number);
      push_kind(ValueKind::Number);
      return;
    case Tok::Plus:
      emit(text ? PF_S_PLUS : PF_N_PLUS);
      pop_kind(text ? ValueKind::Text : ValueKind::Number);
      pop_kind(text ? ValueKind::Text : ValueKind::Number);
      push_kind(text ? ValueKind::Text : ValueKind::Number);
      return;
    case Tok::Comma: return;
    default: break;
  }
  if (op == 18 || op == 19) {
    if (nops_ == 0) {
      abort_ = true;
      return;
    }
    const std::uint16_t slot = ops_[static_cast<std::size_t>(--nops_)];
    emit(op == 18 ? PF_ANUMBER : PF_ASTRING);
    emit16(slot);
    // The element read takes one subscript per dimension (one for a plain
    // variable or a slot with no variable).
    const Variable* v = listing_.variable_by_slot(slot);
    const int subscripts = v != nullptr && v->dimension_count() > 0 ? v->dimension_count() : 1;
    for (int i = 0; i < subscripts; ++i) pop_kind(ValueKind::Number);
    push_kind(op == 18 ? ValueKind::Number : ValueKind::Text);
    return;
  }
  corrupted_listing();
}

std::vector<std::uint8_t> Translator::condition(std::span<const std::uint8_t> tokens) {
  std::vector<std::uint8_t> code;
  translate(tokens, code);
  pop_kind(ValueKind::Number);
  return code;
}

std::vector<std::uint8_t> Translator::expression(std::span<const std::uint8_t> tokens) {
  std::vector<std::uint8_t> code;
  translate(tokens, code);
  return code;
}

std::vector<std::uint8_t> Translator::assignment(std::span<const std::uint8_t> tk) {
  std::vector<std::uint8_t> code;
  std::size_t pos = 0;
  while (pos < tk.size() && tk[pos] == t(Tok::Layout)) ++pos;
  const int target = pos < tk.size() ? tk[pos] : 0;
  const bool complete = tk.size() - pos >= 3;
  auto rest = [&](std::size_t from) { return tk.subspan(std::min(from, tk.size())); };
  switch (target) {
    case t(Tok::NumVar):
    case t(Tok::TextVar): {
      if (!complete) break;
      const bool number = target == t(Tok::NumVar);
      emit_to(code, number ? PF_VNUMBER : PF_VSTRING, read_u16(tk.data() + pos + 1));
      translate(rest(after_marker(tk, pos + 3)), code);
      pop_kind(number ? ValueKind::Number : ValueKind::Text);
      return code;
    }
    case t(Tok::NumField):
    case t(Tok::TextField): {
      if (!complete) break;
      const std::uint16_t handle = read_u16(tk.data() + pos + 1);
      const char* name_start = reinterpret_cast<const char*>(tk.data() + pos + 3);
      const std::string_view name(name_start, strnlen(name_start, tk.size() - pos - 3));
      const bool select = handle != kSelectedFile;
      if (select) code.push_back(PF_SAVEDB);
      emit_to(code, target == t(Tok::NumField) ? PF_DBNFIELD : PF_DBSFIELD, handle);
      code.insert(code.end(), name.begin(), name.end());
      code.push_back(0);
      // The field takes the value in whichever kind it comes.
      translate(rest(after_marker(tk, pos + 3 + name.size())), code);
      if (select) code.push_back(PF_RESTDB);
      return code;
    }
    case t(Tok::NumElement):
    case t(Tok::TextElement): {
      const bool number = target == t(Tok::NumElement);
      emit_to(code, number ? PF_ANUMBER : PF_ASTRING, complete ? read_u16(tk.data() + pos + 1) : 0xFFFF);
      // The element is read (and fixed as the target) before the value.
      const std::size_t value_start = pos + translate(rest(pos), code);
      translate(rest(value_start), code);
      pop_kind(number ? ValueKind::Number : ValueKind::Text);
      return code;
    }
    default: break;
  }
  const std::size_t value_start = translate(tk, code);
  translate(rest(value_start), code);
  messages_.raise_runtime_error(kStringNumericCollision);
  return code;
}

void Translator::emit_to(std::vector<std::uint8_t>& code, std::uint8_t op, std::uint16_t operand) {
  code.push_back(op);
  code.push_back(static_cast<std::uint8_t>(operand & 0xFF));
  code.push_back(static_cast<std::uint8_t>(operand >> 8));
}

}  // namespace zolt
