#include "runtime/evaluator.hpp"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "common/program_exit.hpp"
#include "common/tokens.hpp"
#include "runtime/operations.hpp"
#include "runtime/runtime.hpp"

namespace zolt {
namespace {

unsigned char fold(unsigned char c) { return (c >= 'a' && c <= 'z') ? static_cast<unsigned char>(c - 32) : c; }

[[noreturn]] void corrupted_listing() {
  std::fputs("Corrupted listing!\n", stderr);
  end_program(1);
}

}  // namespace

int Evaluator::compare(std::string_view a, std::string_view b) const {
  std::size_t n = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < n; ++i) {
    auto x = static_cast<unsigned char>(a[i]);
    auto y = static_cast<unsigned char>(b[i]);
    if (!exact) {
      x = fold(x);
      y = fold(y);
    }
    if (x != y) return x < y ? -1 : 1;
  }
  return a.size() < b.size() ? -1 : (a.size() > b.size() ? 1 : 0);
}

std::size_t Evaluator::evaluate(const std::uint8_t* t, std::size_t length) {
  if (form != nullptr) return form->evaluate(t, length);
  rt_.stack.clear();
  return walker_.walk(std::span<const std::uint8_t>(t, length));
}

void Evaluator::Actions::operand(const Token& t, std::size_t) {
  ValueStack& vs = rt.stack;
  switch (static_cast<Tok>(t.code)) {
    case Tok::String: vs.push_string(t.text); break;
    case Tok::NumVar: vs.push_number(number_of(rt.listing.variable_by_slot(t.word))); break;
    case Tok::TextVar: vs.push_string(text_of(rt.listing.variable_by_slot(t.word))); break;
    case Tok::NumField:
    case Tok::TextField: push_field(rt, t.code == code(Tok::TextField), t.word, t.text); break;
    default: vs.push_number(t.number); break;  // the numeric literals
  }
}

void Evaluator::Actions::negate(std::size_t) const { rt.stack.push_number(-1.0); }

void Evaluator::Actions::whole_array(std::uint16_t slot, int, int, std::size_t) const {
  rt.stack.push_reference(rt.listing.variable_by_slot(slot));
}

void Evaluator::Actions::execute(int op, std::uint16_t slot, std::size_t) const {
  if (op == code(Tok::NumElementOp) || op == code(Tok::TextElementOp)) {
    rt.vars.read_element(rt.listing.variable_by_slot(slot), rt.stack, rt.messages);
    return;
  }
  rt.eval.execute_operator(op);
}

StoreTarget Evaluator::target(std::span<const std::uint8_t> t) const {
  if (form != nullptr) return form->target(t);
  StoreTarget target;
  if (t.empty()) return target;
  switch (static_cast<Tok>(t[0])) {
    case Tok::NumVar: target.kind = StoreKind::NumberVariable; break;
    case Tok::TextVar: target.kind = StoreKind::TextVariable; break;
    case Tok::NumField: target.kind = StoreKind::NumberField; break;
    case Tok::TextField: target.kind = StoreKind::TextField; break;
    case Tok::NumElement: target.kind = StoreKind::NumberElement; break;
    case Tok::TextElement: target.kind = StoreKind::TextElement; break;
    default: return target;
  }
  target.slot = t.size() >= 3 ? token_u16(t.data() + 1) : 0xFFFF;
  if ((target.kind == StoreKind::NumberField || target.kind == StoreKind::TextField) && t.size() >= 3) {
    const char* name = reinterpret_cast<const char*>(t.data() + 3);
    target.field_name = std::string_view(name, strnlen(name, t.size() - 3));
  }
  return target;
}

void Evaluator::execute_operator(int op) {
  if (op >= kFirstBuiltinToken) {
    if (op >= kFirstBuiltinToken + kBuiltinCount) corrupted_listing();
    rt_.handlers[op - kFirstBuiltinToken](rt_);
    return;
  }
  if (!infix_operator(rt_, op)) corrupted_listing();
}

}  // namespace zolt
