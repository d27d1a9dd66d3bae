/*
 * Carries out infix operators on the value stack and moves values between the stack, array
 * elements and database fields. An operator is chosen by its token value and, for comparisons and
 * plus, by the kind of the top value. Field access runs inside with_handle_selected, which puts
 * the earlier file selection back afterwards.
 */
#include "runtime/operations.hpp"

#include <string>

namespace zolt::runtime {

bool infix_operator(Runtime& rt, int op) {
  ValueStack& vs = rt.stack;
  switch (static_cast<format::Tok>(op)) {
    case format::Tok::Less:
    case format::Tok::LessEqual:
    case format::Tok::Greater:
    case format::Tok::GreaterEqual:
    case format::Tok::Equal:
    case format::Tok::NotEqual: {
      // Works only while the comparison tokens are consecutive and in the order of Relation: token
      // 5 less token 1 gives 4, Equal.
      const auto r = static_cast<Relation>(op - code(format::Tok::Less));
      if (vs.peek_kind() == Kind::String) {
        compare_texts(rt, r);
      } else {
        compare_numbers(vs, r);
      }
      return true;
    }
    case format::Tok::And: logical_and(vs); return true;
    case format::Tok::Or: logical_or(vs); return true;
    case format::Tok::Not: logical_not(vs); return true;
    case format::Tok::Multiply: multiply(vs); return true;
    case format::Tok::Divide: divide(rt); return true;
    case format::Tok::Plus:
      if (vs.peek_kind() == Kind::String) {
        vs.concat();
      } else {
        add(vs);
      }
      return true;
    case format::Tok::Minus: subtract(vs); return true;
    // Both values stay on the stack as separate items, so there is nothing to compute.
    case format::Tok::Comma: return true;
    case format::Tok::Power: power(rt); return true;
    default: return false;
  }
}

void push_field(Runtime& rt, bool text, std::uint16_t handle, std::string_view name) {
  const bool ran = with_handle_selected(rt, handle, [&](DatabaseService& db) {
    if (text) {
      const std::string s = db.read_text(name);
      rt.stack.push_string(s);
    } else {
      rt.stack.push_number(db.read_number(name));
    }
  });
  // Without a database the callback has not run, so a default is pushed below; the expression
  // still finds one value of the expected kind.
  if (ran) return;
  if (text) {
    rt.stack.push_string("");
  } else {
    rt.stack.push_number(0.0);
  }
}

// A null number pointer means the value is the text, so the pointer carries the value's kind as
// well as its place.
void store_element(Runtime& rt, ElementRef ref, bool text_array, const double* number, std::string_view text) {
  if (number != nullptr && !text_array) {
    VariableStore::store_through(ref, *number);
  } else if (number == nullptr && text_array) {
    VariableStore::store_through(ref, text);
  } else {
    rt.messages.raise_runtime_error(common::RuntimeError::StringNumericCollision);
  }
}

void store_field(Runtime& rt, std::uint16_t handle, std::string_view name, const double* number, std::string_view text) {
  // The result is ignored: without a database the value is dropped and no error is raised here.
  with_handle_selected(rt, handle, [&](DatabaseService& db) {
    if (number != nullptr) {
      db.replace(name, *number);
    } else {
      db.replace(name, text);
    }
  });
}

void store_element_from_stack(Runtime& rt, ElementRef ref, bool text_array) {
  ValueStack& vs = rt.stack;
  // The bottom value decides the kind, so the stack must hold nothing older; run_assignment clears
  // it before evaluating the value.
  if (vs.bottom_kind() == Kind::Number && !text_array) {
    VariableStore::store_through(ref, vs.pop_number());
  } else if (vs.bottom_kind() == Kind::String && text_array) {
    VariableStore::store_through(ref, vs.pop_string());
  } else {
    rt.messages.raise_runtime_error(common::RuntimeError::StringNumericCollision);
  }
}

void store_field_from_stack(Runtime& rt, std::uint16_t handle, std::string_view name) {
  ValueStack& vs = rt.stack;
  if (vs.bottom_kind() == Kind::String) {
    // The text is copied: the selection may evaluate key expressions.
    const std::string s(vs.pop_string());
    store_field(rt, handle, name, nullptr, s);
  } else if (vs.bottom_kind() == Kind::Number) {
    const double x = vs.pop_number();
    // The address of the local is enough, as the number is used before store_field returns.
    store_field(rt, handle, name, &x, {});
  }
}

}  // namespace zolt::runtime
