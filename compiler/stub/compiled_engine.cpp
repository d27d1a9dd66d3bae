#include "compiler/stub/compiled_engine.hpp"

#include "compiler/stub/postfix_machine.hpp"
#include "runtime/operations.hpp"
#include "runtime/program_exit.hpp"
#include "runtime/runtime.hpp"
#include "runtime/trace.hpp"

namespace zolt {
namespace {

// The forms of a bound numeric step, beside its operator.
constexpr int kStack = 0, kRight = 1, kBoth = 2;
constexpr std::uint8_t bound_code(NumOp op, int form) { return static_cast<std::uint8_t>(static_cast<int>(op) * 3 + form); }

}  // namespace

CompiledEngine::CompiledEngine(Runtime& rt, PostfixMachine& machine, std::span<const RuleLine> lines)
    : rt_(rt), machine_(machine), lines_(lines), steps_(lines.size()) {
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
        const bool condition = l.subtype() == kSubCondition;
        if (!condition && l.subtype() != kSubAssignment) {
          s.op = Op::Expression;
          break;
        }
        const std::span<const NumStep> code = machine_.numeric_code(l, s.slot);
        if (code.empty()) {
          s.op = condition ? Op::Condition : Op::Assign;
          break;
        }
        s.op = condition ? Op::NumberCondition : Op::NumberAssign;
        s.first = static_cast<std::uint32_t>(bound_.size());
        s.count = static_cast<std::uint32_t>(code.size());
        for (const NumStep& n : code) {
          Bound b;
          b.value = n.value;
          const bool push = n.op() == NumOp::Constant || n.op() == NumOp::Variable;
          if (push || n.op() == NumOp::Not) {
            b.code = bound_code(n.op() == NumOp::Not ? NumOp::Not : NumOp::Constant, kStack);
            b.a_constant = n.op() == NumOp::Constant;
            b.a_slot = n.slot;
          } else {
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
        switch (l.subtype()) {
          case kSubRestart: s.op = Op::Restart; break;
          case kSubForget: s.op = Op::Forget; break;
          case kSubRemember: s.op = Op::Remember; break;
          case kSubNoRemember: s.op = Op::NoRemember; break;
          default:
            s.op = Op::Call;
            s.inverts = l.subtype() == kSubNot;
            s.repeats = l.subtype() == kSubRepeat;
            break;
        }
        break;
      default: s.op = Op::Unsupported; break;
    }
  }
  for (Step& s : steps_) {
    if (s.callee != nullptr) s.callee_first = step_of(s.callee->first_line());
    for (int r = 0; r < 2; ++r) {
      const bool result = s.inverts ? r == 0 : r == 1;
      s.next[r] = step_of(next_line_in_rule(s.line, result));
      s.ends[r] = result;
    }
  }
}

void CompiledEngine::bind() {
  Listing& listing = rt_.listing;
  auto plain = [&](std::uint16_t slot) -> double* {
    Variable* v = listing.variable_by_slot(slot);
    return v != nullptr && v->numbers != nullptr && !v->is_array() ? v->numbers : nullptr;
  };
  for (Bound& b : bound_) {
    double* a = plain(b.a_slot);
    double* x = plain(b.b_slot);
    b.a = b.a_constant ? &b.value : a != nullptr ? a : &zero_;
    b.b = b.b_constant ? &b.value : x != nullptr ? x : &zero_;
  }
  for (Step& s : steps_) {
    if (s.op != Op::NumberAssign) continue;
    double* t = plain(s.slot);
    s.target = t != nullptr ? t : &sink_;
  }
}

int CompiledEngine::run(const RuleLine* first) {
  if (first == nullptr || first < lines_.data() || first >= lines_.data() + lines_.size()) {
    RuleEngine engine(rt_);
    return engine.run(first);
  }
  bind();
  frames_.assign(rt_.options.rule_stack_size, nullptr);
  depth_ = 0;
  stopped_ = false;
  const Step* s = &steps_[static_cast<std::size_t>(first - lines_.data())];
  if (rt_.trace == nullptr) return run_steps<false>(s);
  rt_.trace->port(TracePort::Call, 0, *first->rule);
  return run_steps<true>(s);
}

bool CompiledEngine::push_frame(const Step* caller) {
  if (depth_ + 1 >= frames_.size()) {
    rt_.messages.raise_runtime_error(RuntimeError::RuleStackOverflow);
    stopped_ = true;
    return false;
  }
  frames_[depth_++] = caller;
  return true;
}

inline double CompiledEngine::numeric_value(const Step& s) {
  using numeric_detail::apply;
  double st[kStackCapacity];
  int n = 0;
  for (const Bound *b = bound_.data() + s.first, *const end = b + s.count; b != end; ++b) {
    switch (b->code) {
      case bound_code(NumOp::Constant, kStack): st[n++] = *b->a; break;
      case bound_code(NumOp::Not, kStack): st[n - 1] = st[n - 1] == 0.0 ? 1.0 : 0.0; break;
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

template <bool kTraced>
int CompiledEngine::run_steps(const Step* cur) {
  Keyboard& kb = rt_.m.keyboard;
  while (cur != nullptr) {
    if (kb.poll_if_due()) end_if_requested(rt_.m.end);
    if (kb.take_waiting_esc()) esc_prompt(rt_);
    const Step& s = *cur;
    bool result = true;
    switch (s.op) {
      case Op::Blank:
      case Op::Expression: break;
      case Op::Screen:
        if (rt_.screens != nullptr) rt_.screens->show_line(*s.line->screen, s.line->subtype());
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
      case Op::Call: cur = call<kTraced>(cur); continue;
      case Op::Restart: cur = restart(cur); continue;
      case Op::Forget: s.callee->forget(); break;
      case Op::Remember:
        s.callee->set_flags(s.callee->flags() | kFlagRemember);
        s.callee->forget();
        break;
      case Op::NoRemember:
        s.callee->set_flags(s.callee->flags() & static_cast<std::uint8_t>(~kFlagRemember));
        s.callee->forget();
        break;
      case Op::Unsupported: show_unsupported_line(rt_, *s.line); return 0;
    }
    if constexpr (kTraced) rt_.trace->line(*s.line, result);
    cur = s.next[result] != nullptr ? s.next[result] : end_rule<kTraced>(s.rule, s.ends[result]);
  }
  return stopped_ ? 0 : 1;
}

template <bool kTraced>
inline const CompiledEngine::Step* CompiledEngine::after(const Step* s, bool result) {
  return s->next[result] != nullptr ? s->next[result] : end_rule<kTraced>(s->rule, s->ends[result]);
}

template <bool kTraced>
const CompiledEngine::Step* CompiledEngine::end_rule(const Rule* rule, bool result) {
  for (;;) {
    if constexpr (kTraced) rt_.trace->port(result ? TracePort::Exit : TracePort::Fail, depth_, *rule);
    if (depth_ == 0) return nullptr;
    const Step* caller = frames_[--depth_];
    if (caller->repeats && result) {
      if (!push_frame(caller)) return nullptr;
      if constexpr (kTraced) rt_.trace->port(TracePort::Redo, depth_, *caller->callee);
      return caller->callee_first;
    }
    if (!(caller->inverts && result)) caller->callee->remember(result);
    if (const Step* next = caller->next[result]) return next;
    rule = caller->rule;
    result = caller->ends[result];
  }
}

template <bool kTraced>
const CompiledEngine::Step* CompiledEngine::call(const Step* s) {
  Rule& x = *s->callee;
  if constexpr (kTraced) {
    const bool answered = (x.flags() & kFlagRemember) != 0 && x.remembered() >= 0;
    asked_again_ = false;
    rt_.trace->call_line(*s->line, answered ? x.remembered() : -1);
  }
  for (;;) {
    if ((x.flags() & kFlagRemember) != 0 && x.remembered() >= 0) return after<kTraced>(s, x.remembered() == 1);
    if (s->callee_first != nullptr) {
      if (!push_frame(s)) return nullptr;
      if constexpr (kTraced) rt_.trace->port(TracePort::Call, depth_, x);
      return s->callee_first;
    }
    const bool r = ask_true_false(rt_, x.name);
    if ((x.flags() & kFlagRemember) != 0) x.remember(r);
    if constexpr (kTraced) trace_question(*rt_.trace, depth_, x, r, s->repeats, asked_again_);
    if (!(s->repeats && r)) return after<kTraced>(s, r);
  }
}

const CompiledEngine::Step* CompiledEngine::restart(const Step* s) {
  if (rt_.trace != nullptr) [[unlikely]] rt_.trace->call_line(*s->line, -1);
  const Rule* active = s->rule;
  for (;;) {
    if (active == s->callee) return s->callee_first;
    if (depth_ == 0) return nullptr;  // no active level belongs to the rule
    --depth_;
    active = frames_[depth_]->rule;
  }
}

template int CompiledEngine::run_steps<false>(const Step*);
template int CompiledEngine::run_steps<true>(const Step*);

}  // namespace zolt
