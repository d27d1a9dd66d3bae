/*
 * Runs a compiled program's rules as steps prepared in advance, one for each line, with the
 * following step for either result already looked up. The constructor sends each condition or
 * assignment down one of three paths: a numeric list in bound_, a typed list in typed_, or the
 * postfix machine. run first calls bind, which ties those lists to the variables as they are now,
 * and then run_steps walks the steps. frames_ and depth_ form the call stack of calling steps:
 * call pushes, while end_rule and restart pop.
 */
#include "compiler/stub/compiled_engine.hpp"

#include <algorithm>
#include <cstring>

#include "builtins/typed.hpp"
#include "compiler/postfix.hpp"
#include "compiler/stub/postfix_machine.hpp"
#include "format/builtin_table.hpp"
#include "runtime/operations.hpp"
#include "runtime/program_exit.hpp"
#include "runtime/runtime.hpp"
#include "runtime/trace.hpp"

namespace zolt::compiler {

using builtins::TypedBuiltin;
using common::kFlagRemember;
using common::Rule;
using common::RuleLine;
using common::RuntimeError;
using common::Variable;
using format::CallForm;
using format::ExpressionForm;
using format::LineKind;
using runtime::AssignTarget;
using runtime::kStackCapacity;
using runtime::kStackTextMax;
using runtime::NumOp;
using runtime::NumStep;
using runtime::Operands;
using runtime::Relation;
using runtime::TracePort;
using runtime::ValueStack;
namespace numeric_detail = runtime::numeric_detail;

namespace {

// The forms of a bound numeric step, beside its operator.
constexpr int kStack = 0, kRight = 1, kBoth = 2;
// Folds operator and form into one number, so that a single switch selects both. Operator 4 takes
// 12 to 14 and operator 5 takes 15 to 17, so no two pairs meet as long as op * 3 + form stays
// within a byte.
constexpr std::uint8_t bound_code(NumOp op, int form) { return static_cast<std::uint8_t>(static_cast<int>(op) * 3 + form); }

// The arguments (n number, t text) and the result of each typed built-in.
struct TypedShape {
  std::string_view arguments;
  char result;
};
// Arguments are listed bottom of the stack first: "tnn" is a text below two numbers. The strings
// are compared directly with the built-in's signature and with the kinds on the stack.
TypedShape typed_shape(TypedBuiltin b) {
  switch (b) {
    case TypedBuiltin::Char: return {"n", 't'};
    case TypedBuiltin::Code:
    case TypedBuiltin::Length: return {"t", 'n'};
    case TypedBuiltin::Left:
    case TypedBuiltin::Right: return {"tn", 't'};
    case TypedBuiltin::Mid: return {"tnn", 't'};
    case TypedBuiltin::Div:
    case TypedBuiltin::Mod:
    case TypedBuiltin::Max:
    case TypedBuiltin::Min: return {"nn", 'n'};
    case TypedBuiltin::None: break;
  }
  return {"", 0};
}

// The straight numeric operator of a postfix opcode; Constant for none.
NumOp numeric_operator(std::uint8_t op) {
  switch (op) {
    case PF_MULT: return NumOp::Multiply;
    case PF_DIVIDE: return NumOp::Divide;
    case PF_N_PLUS: return NumOp::Add;
    case PF_MINUS: return NumOp::Subtract;
    case PF_HAT: return NumOp::Power;
    case PF_N_LT:
    case PF_N_LTEQ:
    case PF_N_GT:
    case PF_N_GTEQ:
    case PF_N_EQ:
    // Relies on the six comparisons standing in the same order in NumOp as among the opcodes:
    // PF_N_GT gives Less + 2.
    case PF_N_NEQ: return static_cast<NumOp>(static_cast<int>(NumOp::Less) + (op - PF_N_LT));
    case PF_AND: return NumOp::And;
    case PF_OR: return NumOp::Or;
    default: return NumOp::Constant;
  }
}

}  // namespace

// steps_ gets its full size here and must never grow, because steps point to each other by
// address. The lines are pointed to as well, so they have to outlive the engine and stay in place.
CompiledEngine::CompiledEngine(runtime::Runtime& rt, PostfixMachine& machine, std::span<const RuleLine> lines)
    : rt_(rt), machine_(machine), lines_(lines), steps_(lines.size()), frames_(rt.options.rule_stack_size) {
  // A line and its step share an index. Null, or a line outside this array, has no step and gives
  // null.
  auto step_of = [&](const RuleLine* l) -> const Step* {
    if (l == nullptr || l < lines_.data() || l >= lines_.data() + lines_.size()) return nullptr;
    return &steps_[static_cast<std::size_t>(l - lines_.data())];
  };
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const RuleLine& l = lines[i];
    Step& s = steps_[i];
    s.line = &l;
    s.rule = l.rule;
    s.callee = l.callee;
    switch (l.kind()) {
      case LineKind::Blank: s.op = Op::Blank; break;
      case LineKind::Screen: s.op = Op::Screen; break;
      case LineKind::Expression: {
        const bool condition = l.expression_form() == ExpressionForm::Condition;
        if (!condition && l.expression_form() != ExpressionForm::Assignment) {
          // Such a line does nothing when run and counts as true.
          s.op = Op::Expression;
          break;
        }
        const std::span<const NumStep> code = machine_.numeric_code(l, s.slot);
        // No numeric list means that the line needs more than plain numeric steps. It starts out
        // with the general operation, and a typed list is tried; bind later decides between the
        // two.
        if (code.empty()) {
          s.op = s.general_op = condition ? Op::Condition : Op::Assign;
          AssignTarget target = AssignTarget::Other;
          const std::span<const Instruction> value = machine_.value_code(l, target, s.slot);
          const bool text = target == AssignTarget::TextVariable;
          if (!value.empty() && build_typed(s, value, text)) {
            s.typed_op = condition ? Op::TypedCondition : text ? Op::TypedTextAssign : Op::TypedNumberAssign;
          }
          break;
        }
        s.op = condition ? Op::NumberCondition : Op::NumberAssign;
        // Kept as an index, not a pointer, because bound_ may still move as later lines are added.
        s.first = static_cast<std::uint32_t>(bound_.size());
        s.count = static_cast<std::uint32_t>(code.size());
        for (const NumStep& n : code) {
          Bound b;
          b.value = n.value;
          // Constants and variables both become a push under the Constant code; a_constant tells
          // bind where the pushed number lives. Not works on the top of the stack alone.
          const bool push = n.op() == NumOp::Constant || n.op() == NumOp::Variable;
          if (push || n.op() == NumOp::Not) {
            b.code = bound_code(n.op() == NumOp::Not ? NumOp::Not : NumOp::Constant, kStack);
            b.a_constant = n.op() == NumOp::Constant;
            b.a_slot = n.slot;
          } else {
            // kStack has both operands on the stack, kRight has only the left one there, and kBoth
            // reads both directly. For X + 1 the form is kBoth, with X in a_slot and 1 as the
            // constant b.
            const Operands o = n.operands();
            b.code = bound_code(n.op(), o == Operands::Stack ? kStack
                                        : o == Operands::Constant || o == Operands::Variable ? kRight
                                                                                             : kBoth);
            b.a_slot = n.left_slot;
            b.b_slot = n.slot;
            b.b_constant = o == Operands::Constant || o == Operands::VariableConstant;
          }
          bound_.push_back(b);
        }
        break;
      }
      case LineKind::Call:
        switch (l.call_form()) {
          case CallForm::Restart: s.op = Op::Restart; break;
          case CallForm::Forget: s.op = Op::Forget; break;
          case CallForm::Remember: s.op = Op::Remember; break;
          case CallForm::DoNotRemember: s.op = Op::NoRemember; break;
          default:
            s.op = Op::Call;
            s.inverts = l.call_form() == CallForm::Not;
            s.repeats = l.call_form() == CallForm::Repeat;
            break;
        }
        break;
      default: s.op = Op::Unsupported; break;
    }
  }
  for (Step& s : steps_) {
    // Stays null for a callee without lines, which call takes as a question to ask.
    if (s.callee != nullptr) s.callee_first = step_of(s.callee->first_line());
    for (int r = 0; r < 2; ++r) {
      // r is what the callee returned and result is what the line makes of it. For an inverted
      // call r = 0 leads to the step after success, so code that uses next and ends passes the
      // callee's own result and must not invert it again.
      const bool result = s.inverts ? r == 0 : r == 1;
      s.next[r] = step_of(runtime::next_line_in_rule(s.line, result));
      s.ends[r] = result;
    }
  }
}

// Checks the code by running it on kinds instead of values. Entries go into typed_ as the check
// proceeds, and they are dropped again if some instruction does not fit, which leaves the step on
// its general operation.
bool CompiledEngine::build_typed(Step& s, std::span<const Instruction> code, bool text_result) {
  const std::size_t first = typed_.size();
  std::string kinds;  // of the values on the stack, bottom first
  auto take = [&](std::string_view wanted) {
    // With "ntn" on the stack, taking "tn" leaves "n". On a mismatch nothing is removed.
    if (kinds.size() < wanted.size() || std::string_view(kinds).substr(kinds.size() - wanted.size()) != wanted) return false;
    kinds.resize(kinds.size() - wanted.size());
    return true;
  };
  bool ok = true;
  for (const Instruction& in : code) {
    if (in.op == PF_NIL) break;
    Typed t;
    char gives = 'n';
    switch (in.op) {
      case PF_NUMBER1:
      case PF_NUMBER2:
      case PF_NUMBER4:
      case PF_NUMBERD:
        t.constant = true;
        t.value = in.number;
        break;
      case PF_VNUMBER: t.slot = in.word; break;
      case PF_VSTRING:
        t.op = TypedOp::Text;
        t.slot = in.word;
        gives = 't';
        break;
      case PF_CSTRING:
        t.op = TypedOp::Literal;
        t.literal = in.text.substr(0, kStackTextMax);  // as the stack holds it
        gives = 't';
        break;
      case PF_NOT:
        t.op = TypedOp::Not;
        ok = take("n");
        break;
      case PF_S_PLUS:
        t.op = TypedOp::Concat;
        ok = take("tt");
        gives = 't';
        break;
      case PF_S_LT:
      case PF_S_LTEQ:
      case PF_S_GT:
      case PF_S_GTEQ:
      case PF_S_EQ:
      case PF_S_NEQ:
        t.op = TypedOp::CompareTexts;
        // Stored as an offset that typed_value casts to Relation, so PF_S_LT is 0 and PF_S_GT is
        // 2.
        t.sub = static_cast<std::uint8_t>(in.op - PF_S_LT);
        ok = take("tt");
        break;
      case PF_FUNCTION: {
        const TypedBuiltin b = builtins::typed_builtin(rt_.handlers[in.word]);
        const TypedShape shape = typed_shape(b);
        // The built-in needs a typed form, and its signature, its shape and the kinds on the stack
        // have to agree. A handler that has been replaced gives None and ends the attempt.
        ok = b != TypedBuiltin::None && format::builtin_info(in.word).signature == shape.arguments && take(shape.arguments);
        t.op = TypedOp::Call;
        t.sub = static_cast<std::uint8_t>(b);
        t.builtin = in.word;
        gives = shape.result;
        break;
      }
      default: {
        const NumOp op = numeric_operator(in.op);
        // Opcodes without a numeric operator, array elements and database fields among them, end
        // up here as Constant and make the typed form fail.
        ok = op != NumOp::Constant && take("nn");
        t.op = TypedOp::Binary;
        t.sub = static_cast<std::uint8_t>(op);
        break;
      }
    }
    // The stack's limit: a 51st value would raise 510 on the way.
    if (!ok || kinds.size() + 1 > static_cast<std::size_t>(kStackCapacity)) {
      ok = false;
      break;
    }
    kinds.push_back(gives);
    typed_.push_back(t);
  }
  // Exactly one value may remain, of the kind that the line needs. A condition needs a number.
  if (ok && kinds == (text_result ? "t" : "n")) {
    s.typed_first = static_cast<std::uint32_t>(first);
    s.typed_count = static_cast<std::uint32_t>(typed_.size() - first);
    return true;
  }
  typed_.resize(first);
  return false;
}

// Done at the start of each run, since the variables' storage and the handlers may have changed
// since the last one. It stores addresses inside bound_ and typed_ too, so neither list may grow
// afterwards.
void CompiledEngine::bind() {
  common::Listing& listing = rt_.listing;
  auto plain = [&](std::uint16_t slot) -> double* {
    Variable* v = listing.variable_by_slot(slot);
    // Only a number variable that is not an array qualifies; a missing slot, a variable without
    // number storage or an array gives null.
    return v != nullptr && v->numbers != nullptr && !v->is_array() ? v->numbers : nullptr;
  };
  for (Bound& b : bound_) {
    double* a = plain(b.a_slot);
    double* x = plain(b.b_slot);
    // An operand without a plain variable reads zero_, so the evaluation loops can follow their
    // pointers without testing them.
    b.a = b.a_constant ? &b.value : a != nullptr ? a : &zero_;
    b.b = b.b_constant ? &b.value : x != nullptr ? x : &zero_;
  }
  for (Typed& t : typed_) {
    if (t.op == TypedOp::Number) {
      double* x = plain(t.slot);
      t.number = t.constant ? &t.value : x != nullptr ? x : &zero_;
    }
    if (t.op == TypedOp::Text) t.text = listing.variable_by_slot(t.slot);
  }
  for (Step& s : steps_) {
    if (s.typed_op != Op::Blank) {
      // Typed while every built-in it calls still has its own handler.
      s.op = s.typed_op;
      for (std::uint32_t k = s.typed_first; k < s.typed_first + s.typed_count; ++k) {
        const Typed& t = typed_[k];
        // One replaced handler is enough to send the whole line back to the postfix machine, which
        // honours the new one. The choice is made afresh at each run.
        if (t.op == TypedOp::Call && builtins::typed_builtin(rt_.handlers[t.builtin]) != static_cast<TypedBuiltin>(t.sub))
          s.op = s.general_op;
      }
    }
    if (s.op != Op::NumberAssign && s.op != Op::TypedNumberAssign && s.op != Op::TypedTextAssign) continue;
    double* t = plain(s.slot);
    // Without a plain variable to write to, the number goes to sink_ and changes no variable.
    s.target = t != nullptr ? t : &sink_;
    s.text_target = listing.variable_by_slot(s.slot);
  }
}

int CompiledEngine::run(const RuleLine* first) {
  // A null line or one outside the prepared array has no step, so the general rule engine runs it.
  if (first == nullptr || first < lines_.data() || first >= lines_.data() + lines_.size()) {
    runtime::RuleEngine engine(rt_);
    return engine.run(first);
  }
  bind();
  // Sized when the engine is made; again only if the option changed since.
  if (frames_.size() != rt_.options.rule_stack_size) frames_.assign(rt_.options.rule_stack_size, nullptr);
  depth_ = 0;
  stopped_ = false;
  const Step* s = &steps_[static_cast<std::size_t>(first - lines_.data())];
  // Tracing is chosen once, here, so the untraced loop carries no test for it. No step calls the
  // starting rule, so its Call port is reported by hand at level 0.
  if (rt_.trace == nullptr) return run_steps<false>(s);
  rt_.trace->port(TracePort::Call, 0, *first->rule);
  return run_steps<true>(s);
}

bool CompiledEngine::push_frame(const Step* caller) {
  // The last place stays unused: a stack of 100 holds 99 frames. On overflow stopped_ is set, and
  // the null step that call then returns makes run_steps end with 0.
  if (depth_ + 1 >= frames_.size()) {
    rt_.messages.raise_runtime_error(RuntimeError::RuleStackOverflow);
    stopped_ = true;
    return false;
  }
  frames_[depth_++] = caller;
  return true;
}

// Evaluates the step's list on a small local stack. With A = 3 and B = 4, A * 2 + B runs as a
// kBoth multiply that puts 6 in st[0] and a kRight add that makes it 10. A step gets this path
// only with a list that is not empty.
inline double CompiledEngine::numeric_value(const Step& s) {
  using numeric_detail::apply;
  double st[kStackCapacity];
  int n = 0;
  for (const Bound *b = bound_.data() + s.first, *const end = b + s.count; b != end; ++b) {
    switch (b->code) {
      case bound_code(NumOp::Constant, kStack): st[n++] = *b->a; break;
      case bound_code(NumOp::Not, kStack): st[n - 1] = st[n - 1] == 0.0 ? 1.0 : 0.0; break;
// Makes the three cases of one operator, with the result always replacing the left operand. kStack
// drops the right operand first, kRight leaves the depth alone, and kBoth pushes the left one and
// so adds a value.
#define ZOLT_BOUND_OPERATOR(OP)                                          \
  case bound_code(NumOp::OP, kStack):                                    \
    --n;                                                                 \
    apply<NumOp::OP>(rt_, st[n - 1], st[n]);                             \
    break;                                                               \
  case bound_code(NumOp::OP, kRight): apply<NumOp::OP>(rt_, st[n - 1], *b->b); break; \
  case bound_code(NumOp::OP, kBoth):                                     \
    st[n] = *b->a;                                                       \
    apply<NumOp::OP>(rt_, st[n++], *b->b);                               \
    break;
      ZOLT_NUMERIC_OPERATORS(ZOLT_BOUND_OPERATOR)
#undef ZOLT_BOUND_OPERATOR
      default: break;
    }
  }
  return st[n - 1];
}

// Numbers and texts have a stack each, which build_typed's check of the kinds makes possible: an
// operand can be taken by its kind alone. For the length of a text plus 1, the text leaves ts, its
// length enters ns, and the addition happens there.
void CompiledEngine::typed_value(const Step& s, double& number, std::string_view& text) {
  using numeric_detail::apply;
  // Texts as pointer and length: an array of them is left uninitialised.
  struct Text {
    const char* data;
    std::size_t size;
    Text& operator=(std::string_view v) {
      data = v.data();
      size = v.size();
      return *this;
    }
    operator std::string_view() const { return {data, size}; }
  };
  double ns[kStackCapacity];
  Text ts[kStackCapacity];
  int nn = 0, nt = 0;
  for (const Typed *t = typed_.data() + s.typed_first, *const end = t + s.typed_count; t != end; ++t) {
    switch (t->op) {
      case TypedOp::Number: ns[nn++] = *t->number; break;
      case TypedOp::Text: ts[nt++] = runtime::text_of(t->text); break;
      case TypedOp::Literal: ts[nt++] = t->literal; break;
      case TypedOp::Not: ns[nn - 1] = ns[nn - 1] == 0.0 ? 1.0 : 0.0; break;
      case TypedOp::Binary:
        --nn;
        switch (static_cast<NumOp>(t->sub)) {
#define ZOLT_TYPED_OPERATOR(OP) \
  case NumOp::OP: apply<NumOp::OP>(rt_, ns[nn - 1], ns[nn]); break;
          ZOLT_NUMERIC_OPERATORS(ZOLT_TYPED_OPERATOR)
#undef ZOLT_TYPED_OPERATOR
          default: break;
        }
        break;
      case TypedOp::Concat: {
        // Joined in the left text's place, cut to what a stack text holds.
        // A text never views a place above its own, so the right one is
        // not in this buffer.
        char* b = text_buffers_[static_cast<std::size_t>(nt - 2)].data();
        // Both views are copied before the left one's place is overwritten with the result.
        const Text l = ts[nt - 2], r = ts[nt - 1];
        // memmove, because the left text may be a part of this same buffer, such as the end of an
        // earlier joined text. One that already starts there needs no copy.
        if (l.data != b && l.size > 0) std::memmove(b, l.data, l.size);
        // If the left text is 10 short of the limit and the right one has 25 characters, 10 are
        // taken. The left text must itself be within the limit, or the subtraction would wrap.
        const std::size_t take = std::min(r.size, kStackTextMax - l.size);
        if (take > 0) std::memcpy(b + l.size, r.data, take);
        ts[nt - 2] = std::string_view(b, l.size + take);
        --nt;
        break;
      }
      case TypedOp::CompareTexts:
        nt -= 2;
        // Lowering nt does not erase the two texts, so they can still be read just above the new
        // top.
        ns[nn++] = runtime::holds(static_cast<Relation>(t->sub), rt_.eval.compare(ts[nt], ts[nt + 1])) ? 1.0 : 0.0;
        break;
      case TypedOp::Call: {
        const auto b = static_cast<TypedBuiltin>(t->sub);
        switch (b) {
          case TypedBuiltin::Char:
            // The character is stored in the buffer of the place that the text takes. nt is raised
            // in a separate statement because both sides of the assignment use it.
            ts[nt] = builtins::char_text(ValueStack::to_word(ns[--nn]), text_buffers_[static_cast<std::size_t>(nt)][0]);
            ++nt;
            break;
          case TypedBuiltin::Code: ns[nn++] = builtins::code_of(ts[--nt]); break;
          case TypedBuiltin::Length: ns[nn++] = builtins::length_of(ts[--nt]); break;
          case TypedBuiltin::Left:
          case TypedBuiltin::Right:
            --nn;
            // nn is already lowered, so ns[nn] is the count just taken off. The result replaces
            // the text in its place.
            ts[nt - 1] = (b == TypedBuiltin::Left ? builtins::left_text : builtins::right_text)(ts[nt - 1], ValueStack::to_word(ns[nn]));
            break;
          case TypedBuiltin::Mid:
            nn -= 2;
            // ns[nn] is the first number argument and ns[nn + 1] the second, in the order in which
            // they were pushed.
            ts[nt - 1] = builtins::mid_text(ts[nt - 1], ValueStack::to_word(ns[nn]), ValueStack::to_word(ns[nn + 1]));
            break;
          case TypedBuiltin::Div:
          case TypedBuiltin::Mod:
            --nn;
            ns[nn - 1] = builtins::div_mod_value(rt_.messages, b == TypedBuiltin::Mod, ValueStack::to_long(ns[nn - 1]),
                                       ValueStack::to_long(ns[nn]));
            break;
          case TypedBuiltin::Max:
          case TypedBuiltin::Min:
            --nn;
            ns[nn - 1] = (b == TypedBuiltin::Max ? builtins::max_of : builtins::min_of)(ns[nn - 1], ns[nn]);
            break;
          case TypedBuiltin::None: break;
        }
        break;
      }
    }
  }
  // Only a kind that is still on its stack is written, so the other output keeps the caller's
  // starting value.
  if (nn > 0) number = ns[nn - 1];
  if (nt > 0) text = ts[nt - 1];
}

inline bool CompiledEngine::run_typed(const Step& s) {
  double x = 0;
  std::string_view text;
  // typed_value works on its own arrays; the shared stack is merely emptied, as it is for the
  // numeric steps.
  rt_.stack.clear();
  typed_value(s, x, text);
  if (s.op == Op::TypedNumberAssign) *s.target = x;
  if (s.op == Op::TypedTextAssign) runtime::store_text(rt_, s.text_target, text);
  // An assignment counts as true whatever its value; only a condition's number decides.
  return s.op != Op::TypedCondition || x != 0.0;
}

// Keyboard and end requests are handled before each step, so a long run stays open to them between
// lines. Most steps set result and go on at the bottom of the loop. Call and Restart pick the next
// step themselves and do their own tracing, which is why they continue past that part.
template <bool kTraced>
int CompiledEngine::run_steps(const Step* cur) {
  common::Keyboard& kb = rt_.m.keyboard;
  while (cur != nullptr) {
    if (kb.poll_if_due()) runtime::end_if_requested(rt_.m.end);
    if (kb.take_waiting_esc()) runtime::esc_prompt(rt_);
    const Step& s = *cur;
    bool result = true;
    switch (s.op) {
      case Op::Blank:
      case Op::Expression: break;
      case Op::Screen:
        // Without a screen handler nothing is shown, and the line still counts as true.
        if (rt_.screens != nullptr) rt_.screens->show_line(*s.line->screen, s.line->screen_mode());
        break;
      case Op::Condition: result = machine_.condition(*s.line); break;
      case Op::Assign: machine_.assign(*s.line); break;
      case Op::NumberCondition:
        rt_.stack.clear();
        result = numeric_value(s) != 0.0;
        break;
      case Op::NumberAssign:
        rt_.stack.clear();
        *s.target = numeric_value(s);
        break;
      case Op::TypedCondition:
      case Op::TypedNumberAssign:
      case Op::TypedTextAssign: result = run_typed(s); break;
      case Op::Call: cur = call<kTraced>(cur); continue;
      case Op::Restart: cur = restart(cur); continue;
      case Op::Forget: s.callee->forget(); break;
      case Op::Remember:
        s.callee->set_flags(s.callee->flags() | kFlagRemember);
        // Any earlier result is dropped when the flag changes, so the rule is worked out again at
        // its next call.
        s.callee->forget();
        break;
      case Op::NoRemember:
        s.callee->set_flags(s.callee->flags() & static_cast<std::uint8_t>(~kFlagRemember));
        s.callee->forget();
        break;
      // Leaves at once with 0, without ending the active rules one by one.
      case Op::Unsupported: runtime::show_unsupported_line(rt_, *s.line); return 0;
    }
    if constexpr (kTraced) rt_.trace->line(*s.line, result);
    cur = s.next[result] != nullptr ? s.next[result] : end_rule<kTraced>(s.rule, s.ends[result]);
  }
  // cur is also null after a stack overflow, and stopped_ tells the two apart. The 1 means that
  // the run came to its end, not that the rule was true.
  return stopped_ ? 0 : 1;
}

// The way on from a call settled without entering a rule; result is the callee's, before any
// inversion.
template <bool kTraced>
inline const CompiledEngine::Step* CompiledEngine::after(const Step* s, bool result) {
  return s->next[result] != nullptr ? s->next[result] : end_rule<kTraced>(s->rule, s->ends[result]);
}

// Returns from a finished rule to its caller's next step. It loops because the call may have been
// the caller's last line, and then that rule ends too. If B fails under an inverted call that
// closes A, next[0] is null and ends[0] is true, so A ends as true and its own caller is looked at
// next.
template <bool kTraced>
const CompiledEngine::Step* CompiledEngine::end_rule(const Rule* rule, bool result) {
  for (;;) {
    if constexpr (kTraced) rt_.trace->port(result ? TracePort::Exit : TracePort::Fail, depth_, *rule);
    // No caller is left: the rule that run started has ended.
    if (depth_ == 0) return nullptr;
    const Step* caller = frames_[--depth_];
    // A repeating call goes in again as long as the callee succeeds, with the frame just popped
    // put back. Its result is passed to remember only once it fails.
    if (caller->repeats && result) {
      if (!push_frame(caller)) return nullptr;
      if constexpr (kTraced) rt_.trace->port(TracePort::Redo, depth_, *caller->callee);
      return caller->callee_first;
    }
    // The true result of an inverted call is not passed to remember; a false one is.
    if (!(caller->inverts && result)) caller->callee->remember(result);
    if (const Step* next = caller->next[result]) return next;
    rule = caller->rule;
    result = caller->ends[result];
  }
}

// Settles a call in one of three ways, in this order: a remembered result is used, a callee with
// lines is entered, and a callee without lines is put to the user as a question.
template <bool kTraced>
const CompiledEngine::Step* CompiledEngine::call(const Step* s) {
  Rule& x = *s->callee;
  if constexpr (kTraced) {
    // Worked out beforehand so that the trace can show the remembered result on the call line; -1
    // stands for none.
    const bool answered = (x.flags() & kFlagRemember) != 0 && x.remembered() >= 0;
    asked_again_ = false;
    rt_.trace->call_line(*s->line, answered ? x.remembered() : -1);
  }
  for (;;) {
    // 1 is true, 0 is false and a negative number is unknown. A repeating call does not loop on a
    // remembered result.
    if ((x.flags() & kFlagRemember) != 0 && x.remembered() >= 0) return after<kTraced>(s, x.remembered() == 1);
    if (s->callee_first != nullptr) {
      if (!push_frame(s)) return nullptr;
      if constexpr (kTraced) rt_.trace->port(TracePort::Call, depth_, x);
      return s->callee_first;
    }
    const bool r = runtime::ask_true_false(rt_, x.name);
    if ((x.flags() & kFlagRemember) != 0) x.remember(r);
    if constexpr (kTraced) runtime::trace_question(*rt_.trace, depth_, x, r, s->repeats, asked_again_);
    // A repeating question is asked until the answer is false. If the rule remembers, a true
    // answer is stored above, and the test at the top of the loop then ends the repetition.
    if (!(s->repeats && r)) return after<kTraced>(s, r);
  }
}

// Drops calls until the rule to restart is the active one. If A calls B, B calls C and C restarts
// A, two frames go and A begins again at depth 0. A rule that restarts itself drops none.
const CompiledEngine::Step* CompiledEngine::restart(const Step* s) {
  if (rt_.trace != nullptr) [[unlikely]] rt_.trace->call_line(*s->line, -1);
  const Rule* active = s->rule;
  for (;;) {
    if (active == s->callee) return s->callee_first;
    // Ends the run; stopped_ is not set, so run_steps returns 1.
    if (depth_ == 0) return nullptr;  // no active level belongs to the rule
    --depth_;
    // A frame holds the calling step, and that step's rule is the one active at the level below.
    active = frames_[depth_]->rule;
  }
}

// The two forms that run chooses between.
template int CompiledEngine::run_steps<false>(const Step*);
template int CompiledEngine::run_steps<true>(const Step*);

}  // namespace zolt::compiler
