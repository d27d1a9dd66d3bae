// The run-time operations of expressions, once for both forms of stored
// code: ZoltRT's evaluator of infix tokens and a compiled program's postfix
// machine call these, and so do the screens when a field stores its value.
// Each acts on the ValueStack: binary operators pop the right operand, then
// the left, and push the result. Also the stores into a variable, an array
// element or a database field, and running with a handle's file selected.
#pragma once

#include <cmath>
#include <cstdint>
#include <string_view>

#include "format/tokens.hpp"
#include "runtime/math.hpp"
#include "runtime/numeric_steps.hpp"
#include "runtime/runtime.hpp"

namespace zolt::runtime {

// Relations in token order: <, <=, >, >=, =, <> (0-5).
enum class Relation : std::uint8_t { Less, LessEqual, Greater, GreaterEqual, Equal, NotEqual };

// Numbers: = holds when they differ by less than 1e-13, <> when by more (a
// difference of exactly 1e-13 is neither).
inline bool holds(Relation r, double l, double x) {
  switch (r) {
    case Relation::Less: return l < x;
    case Relation::LessEqual: return l <= x;
    case Relation::Greater: return l > x;
    case Relation::GreaterEqual: return l >= x;
    case Relation::Equal: return std::fabs(l - x) < 1e-13;
    case Relation::NotEqual: return std::fabs(l - x) > 1e-13;
  }
  return false;
}
// Texts, by the sign of the current comparison's result.
inline bool holds(Relation r, int c) {
  switch (r) {
    case Relation::Less: return c < 0;
    case Relation::LessEqual: return c <= 0;
    case Relation::Greater: return c > 0;
    case Relation::GreaterEqual: return c >= 0;
    case Relation::Equal: return c == 0;
    case Relation::NotEqual: return c != 0;
  }
  return false;
}

inline void compare_numbers(ValueStack& vs, Relation r) {
  const double x = vs.pop_number();
  const double l = vs.pop_number();
  vs.push_truth(holds(r, l, x));
}
// The right text stays valid until the next push; the left one lies below
// it, so both are intact while they are compared.
inline void compare_texts(Runtime& rt, Relation r) {
  const std::string_view x = rt.stack.pop_string();
  const std::string_view l = rt.stack.pop_string();
  rt.stack.push_truth(holds(r, rt.eval.compare(l, x)));
}

inline void logical_and(ValueStack& vs) {
  const bool r = vs.pop_truth();
  const bool l = vs.pop_truth();
  vs.push_truth(l && r);
}
inline void logical_or(ValueStack& vs) {
  const bool r = vs.pop_truth();
  const bool l = vs.pop_truth();
  vs.push_truth(l || r);
}
inline void logical_not(ValueStack& vs) { vs.push_truth(!vs.pop_truth()); }

inline void multiply(ValueStack& vs) {
  const double r = vs.pop_number();
  const double l = vs.pop_number();
  vs.push_number(l * r);
}
// A divisor of 0.0 raises 506 "Divide by zero" and gives 0.
inline void divide(Runtime& rt) {
  const double r = rt.stack.pop_number();
  const double l = rt.stack.pop_number();
  if (r == 0.0) {
    rt.messages.raise_runtime_error(common::RuntimeError::DivideByZero);
    rt.stack.push_number(0.0);
  } else {
    rt.stack.push_number(l / r);
  }
}
inline void add(ValueStack& vs) {
  const double r = vs.pop_number();
  const double l = vs.pop_number();
  vs.push_number(l + r);
}
inline void subtract(ValueStack& vs) {
  const double r = vs.pop_number();
  const double l = vs.pop_number();
  vs.push_number(l - r);
}
// The library power function; its failures are math errors (21-24).
inline void power(Runtime& rt) {
  const double r = rt.stack.pop_number();
  const double l = rt.stack.pop_number();
  rt.stack.push_number(checked_pow(rt.messages, l, r));
}

// An infix operator value 1-17 (not the parentheses): comparisons and plus
// work on texts when the top value is a text, everything else on numbers.
// False for a value that is no such operator.
bool infix_operator(Runtime& rt, int op);

// Reads: a variable's value (0 or "" for a slot without a plain variable).
inline double number_of(const common::Variable* v) {
  return v != nullptr && v->numbers != nullptr && !v->is_array() ? *v->numbers : 0.0;
}
inline std::string_view text_of(const common::Variable* v) {
  return v != nullptr && !v->is_array() ? VariableStore::text_of(*v) : std::string_view();
}

// Runs `f` with the data file of the DatabaseHandle in variable `handle`
// selected (the selected file as it is for kSelectedFile), then selects
// again the file that was selected before. A handle of no open file raises
// 513 "Invalid database file handle" and `f` runs on the selection as it
// is. Without a database nothing runs and false is returned.
template <class F>
bool with_handle_selected(Runtime& rt, std::uint16_t handle, F&& f) {
  DatabaseService* db = rt.database;
  if (db == nullptr) return false;
  const int saved = db->selected();
  if (handle != format::kSelectedFile && !db->select(number_of(rt.listing.variable_by_slot(handle)))) {
    rt.messages.raise_runtime_error(common::RuntimeError::InvalidHandle);
  }
  f(*db);
  db->restore_selection(saved);
  return true;
}

// Pushes field `name` of the handle's file as a number or a text (0 or ""
// without a database).
void push_field(Runtime& rt, bool text, std::uint16_t handle, std::string_view name);

// Stores: into a plain variable (a text is cut to 80 characters; a slot
// without a plain variable keeps nothing).
inline void store_number(common::Variable* v, double x) {
  if (v != nullptr) VariableStore::store_number(*v, x);
}
inline void store_text(Runtime& rt, common::Variable* v, std::string_view s) {
  if (v != nullptr) rt.vars.store_text(*v, s);
}
// Into the element `ref` of a numeric or a text array: a value of the other
// kind raises 507 "String-numeric collision" and changes nothing.
void store_element(Runtime& rt, ElementRef ref, bool text_array, const double* number, std::string_view text);
// Into database field `name` of the handle's file (DBreplace).
void store_field(Runtime& rt, std::uint16_t handle, std::string_view name, const double* number, std::string_view text);

// An assignment's value, the first value its evaluation left: stored into
// the element or the field, by its kind (an element of the other kind
// raises 507; a field takes either kind; no value stores nothing into a
// field and raises 507 for an element).
void store_element_from_stack(Runtime& rt, ElementRef ref, bool text_array);
void store_field_from_stack(Runtime& rt, std::uint16_t handle, std::string_view name);

// Straight numeric code (runtime/numeric_steps.hpp) on a local stack of
// doubles: the same arithmetic and messages as the operators above.
// Runs `count` steps from `s`; the value on top at the end.
// Every binary operator of straight numeric code, for a case macro (also
// used by a compiled program's engine).
#define ZOLT_NUMERIC_OPERATORS(X)                                                                           \
  X(Multiply) X(Divide) X(Add) X(Subtract) X(Power) X(Less) X(LessEqual) X(Greater) X(GreaterEqual) X(Equal) \
  X(NotEqual) X(And) X(Or)

namespace numeric_detail {
template <NumOp Op>
inline void apply(Runtime& rt, double& x, double r) {
  if constexpr (Op == NumOp::Multiply) x = x * r;
  if constexpr (Op == NumOp::Divide) {
    if (r == 0.0) {
      rt.messages.raise_runtime_error(common::RuntimeError::DivideByZero);
      x = 0.0;
    } else {
      x = x / r;
    }
  }
  if constexpr (Op == NumOp::Add) x = x + r;
  if constexpr (Op == NumOp::Subtract) x = x - r;
  if constexpr (Op == NumOp::Power) x = checked_pow(rt.messages, x, r);
  if constexpr (Op == NumOp::Less) x = x < r ? 1.0 : 0.0;
  if constexpr (Op == NumOp::LessEqual) x = x <= r ? 1.0 : 0.0;
  if constexpr (Op == NumOp::Greater) x = x > r ? 1.0 : 0.0;
  if constexpr (Op == NumOp::GreaterEqual) x = x >= r ? 1.0 : 0.0;
  if constexpr (Op == NumOp::Equal) x = holds(Relation::Equal, x, r) ? 1.0 : 0.0;
  if constexpr (Op == NumOp::NotEqual) x = holds(Relation::NotEqual, x, r) ? 1.0 : 0.0;
  if constexpr (Op == NumOp::And) x = x != 0.0 && r != 0.0 ? 1.0 : 0.0;
  if constexpr (Op == NumOp::Or) x = x != 0.0 || r != 0.0 ? 1.0 : 0.0;
}
}  // namespace numeric_detail

// Runs `count` steps from `s`; the value on top at the end.
inline double run_numeric(Runtime& rt, const NumStep* s, std::uint32_t count) {
  double st[kStackCapacity];
  int n = 0;
  // The variables do not move while the code runs (a built-in could, by
  // LOAD; no step here calls one).
  common::Variable* const vars = rt.listing.variables().data();
  const std::size_t nvars = rt.listing.variables().size();
  auto var = [&](std::uint16_t slot) { return slot < nvars ? number_of(vars + slot) : 0.0; };
  using numeric_detail::apply;
  for (const NumStep* const end = s + count; s != end; ++s) {
    switch (s->code) {
      case num_code(NumOp::Constant): st[n++] = s->value; break;
      case num_code(NumOp::Variable): st[n++] = var(s->slot); break;
      case num_code(NumOp::Not): st[n - 1] = st[n - 1] == 0.0 ? 1.0 : 0.0; break;
// One case for each way a binary operator takes its operands.
#define ZOLT_NUMERIC_OPERATOR(OP)                                                                     \
  case num_code(NumOp::OP, Operands::Stack):                                                         \
    --n;                                                                                             \
    apply<NumOp::OP>(rt, st[n - 1], st[n]);                                                          \
    break;                                                                                           \
  case num_code(NumOp::OP, Operands::Constant): apply<NumOp::OP>(rt, st[n - 1], s->value); break;    \
  case num_code(NumOp::OP, Operands::Variable): apply<NumOp::OP>(rt, st[n - 1], var(s->slot)); break; \
  case num_code(NumOp::OP, Operands::VariableConstant):                                              \
    st[n] = var(s->left_slot);                                                                       \
    apply<NumOp::OP>(rt, st[n++], s->value);                                                         \
    break;                                                                                           \
  case num_code(NumOp::OP, Operands::VariableVariable): {                                            \
    st[n] = var(s->left_slot);                                                                       \
    const double r = var(s->slot);                                                                   \
    apply<NumOp::OP>(rt, st[n++], r);                                                                \
    break;                                                                                           \
  }
      ZOLT_NUMERIC_OPERATORS(ZOLT_NUMERIC_OPERATOR)
#undef ZOLT_NUMERIC_OPERATOR
      default: break;
    }
  }
  return st[n - 1];
}

// The same for a sequence of one step (a constant, a variable, or a binary
// operator on two variables or a variable and a constant), without a stack.
inline double run_numeric_step(Runtime& rt, const NumStep& s) {
  const std::vector<common::Variable>& vars = rt.listing.variables();
  auto var = [&](std::uint16_t slot) { return slot < vars.size() ? number_of(&vars[slot]) : 0.0; };
  using numeric_detail::apply;
  double x;
  switch (s.code) {
    case num_code(NumOp::Constant): return s.value;
    case num_code(NumOp::Variable): return var(s.slot);
#define ZOLT_NUMERIC_OPERATOR(OP)                           \
  case num_code(NumOp::OP, Operands::VariableConstant):    \
    x = var(s.left_slot);                                  \
    apply<NumOp::OP>(rt, x, s.value);                      \
    return x;                                              \
  case num_code(NumOp::OP, Operands::VariableVariable): {  \
    x = var(s.left_slot);                                  \
    const double r = var(s.slot);                          \
    apply<NumOp::OP>(rt, x, r);                            \
    return x;                                              \
  }
    ZOLT_NUMERIC_OPERATORS(ZOLT_NUMERIC_OPERATOR)
#undef ZOLT_NUMERIC_OPERATOR
    default: return run_numeric(rt, &s, 1);
  }
}

// Runs an assignment: `value()` evaluates the value onto the emptied
// ValueStack, which is then stored into the target: a variable, the field
// `name` of the handle's file (`slot`), or an element, whose `element()`
// evaluation (its subscripts) runs first and fixes the element before the
// value, which may read the same array. Any other target evaluates the
// value and raises 507. A numeric variable's value may come as straight
// numeric code instead (`numeric` usable, its steps in `steps`).
template <class Element, class Value>
void run_assignment(Runtime& rt, AssignTarget target, std::uint16_t slot, std::string_view name, Element&& element,
                    Value&& value, const NumericCode& numeric = {}, const NumStep* steps = nullptr) {
  ValueStack& vs = rt.stack;
  vs.clear();
  if (numeric.usable) return store_number(rt.listing.variable_by_slot(slot), run_numeric(rt, steps + numeric.first, numeric.count));
  switch (target) {
    case AssignTarget::NumberVariable:
    case AssignTarget::TextVariable: {
      common::Variable* v = rt.listing.variable_by_slot(slot);
      value();
      if (target == AssignTarget::NumberVariable) {
        store_number(v, vs.pop_number());
      } else {
        store_text(rt, v, vs.pop_string());
      }
      return;
    }
    case AssignTarget::Field:
      vs.clear();
      value();
      store_field_from_stack(rt, slot, name);
      return;
    case AssignTarget::NumberElement:
    case AssignTarget::TextElement: {
      vs.clear();
      element();
      const ElementRef ref = rt.vars.last_element();
      vs.clear();
      value();
      store_element_from_stack(rt, ref, target == AssignTarget::TextElement);
      return;
    }
    case AssignTarget::Other:
      vs.clear();
      value();
      rt.messages.raise_runtime_error(common::RuntimeError::StringNumericCollision);
      return;
  }
}

}  // namespace zolt::runtime
