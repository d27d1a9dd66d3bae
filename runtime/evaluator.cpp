/*
 * Evaluates stored expressions, either straight from their tokens or from steps recorded when a
 * line first runs. evaluate walks the tokens and acts at once through Actions, while condition and
 * assignment lines have the same walk recorded by Recorder and run by replay. Steps that are
 * purely numeric are translated once more, by numeric, and then run without replay. The two routes
 * must give the same results, so a change to Actions needs its counterpart in Recorder and replay.
 * A line's prepared number leads to its record, which in turn holds ranges of the shared step
 * vectors.
 */
#include "runtime/evaluator.hpp"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "runtime/program_exit.hpp"
#include "format/tokens.hpp"
#include "runtime/operations.hpp"
#include "runtime/runtime.hpp"

namespace zolt::runtime {
namespace {

// Folds a to z only: 'q' (113) becomes 'Q' (81), while bytes from 128 up, accented letters among
// them, stay as they are.
unsigned char fold(unsigned char c) { return (c >= 'a' && c <= 'z') ? static_cast<unsigned char>(c - 32) : c; }

[[noreturn]] void corrupted_listing() {
  std::fputs("Corrupted listing!\n", stderr);
  end_program(1);
}

}  // namespace

// When one text is the start of the other, the shorter is the smaller: with exact off, "AB"
// against "abc" gives -1. Bytes are compared unsigned, so those from 128 up sort after ASCII.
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

namespace {

// Compare carries its relation in Step::word, Operator the token value and Builtin the handler
// index. Corrupt stands for a bad operator value, reported when the step is replayed.
enum class StepKind : std::uint8_t {
  Number, NumVar, TextVar, Text, NumField, TextField, WholeArray, NumElement, TextElement, Builtin,
  Multiply, Divide, Plus, Minus, Compare, Operator, Corrupt,
};

// Counts the evaluations in progress, also when a built-in leaves by an
// exception (LOAD, QUIT).
struct Depth {
  explicit Depth(int& d) : d_(d) { ++d_; }
  ~Depth() { --d_; }
  int& d_;
};

// The offset just past the assignment marker that follows the target token
// at `pos` (layout tokens may stand between); `len` when there is none.
std::size_t after_marker(const std::uint8_t* t, std::size_t len, std::size_t pos) {
  while (pos < len && t[pos] != code(format::Tok::Assign)) ++pos;
  return pos < len ? pos + 1 : len;
}

}  // namespace

std::size_t Evaluator::evaluate(const std::uint8_t* t, std::size_t length) {
  // An installed code form takes over entirely, including the emptying of the stack.
  if (form != nullptr) return form->evaluate(t, length);
  // The value stack is emptied for a nested evaluation too. Only the operators are kept apart, so
  // a built-in that starts one cannot count on values it left on the stack before.
  rt_.stack.clear();
  const std::span<const std::uint8_t> tokens(t, length);
  if (depth_ > 0) {
    // Inside another evaluation (a built-in showing a screen): the outer
    // one's operators stay where they are.
    format::InfixWalker<Actions> inner(actions_);
    Depth d(depth_);
    return inner.walk(tokens);
  }
  Depth d(depth_);
  return walker_.walk(tokens);
}

// Records the walk's actions instead of doing them.
struct Evaluator::Recorder {
  // Steps are added in the order the walk acts, which is the order replay needs: A+2 becomes
  // NumVar, Number, Plus.
  std::vector<Step>& steps;
  void add(StepKind k, std::uint16_t word = 0, double number = 0, std::string_view text = {}) {
    steps.push_back(Step{static_cast<std::uint8_t>(k), word, number, text});
  }
  void operand(const format::Token& t, std::size_t) {
    switch (static_cast<format::Tok>(t.code)) {
      // The step keeps a view of the text and no copy, so the characters must stay in place for as
      // long as the step is used.
      case format::Tok::String: add(StepKind::Text, 0, 0, t.text); break;
      case format::Tok::NumVar: add(StepKind::NumVar, t.word); break;
      case format::Tok::TextVar: add(StepKind::TextVar, t.word); break;
      case format::Tok::NumField: add(StepKind::NumField, t.word, 0, t.text); break;
      case format::Tok::TextField: add(StepKind::TextField, t.word, 0, t.text); break;
      default: add(StepKind::Number, 0, t.number); break;
    }
  }
  // The walk reports the multiply that completes a unary minus by itself, so -A is recorded as the
  // number -1, the variable A and Multiply.
  void negate(std::size_t) { add(StepKind::Number, 0, -1.0); }
  void whole_array(std::uint16_t slot, int, int, std::size_t) { add(StepKind::WholeArray, slot); }
  void execute(int op, std::uint16_t slot, std::size_t) {
    const auto word = static_cast<std::uint16_t>(op);
    if (op >= format::kFirstBuiltinToken) {
      // Recorded, not reported: the steps before it still run first, and the program ends only
      // when replay gets here, as in a direct evaluation.
      if (op >= format::kFirstBuiltinToken + format::kBuiltinCount) return add(StepKind::Corrupt);
      // Built-in tokens start at 25, so token 30 is kept as handler index 5.
      return add(StepKind::Builtin, static_cast<std::uint16_t>(op - format::kFirstBuiltinToken));
    }
    switch (static_cast<format::Tok>(op)) {
      case format::Tok::NumElementOp: return add(StepKind::NumElement, slot);
      case format::Tok::TextElementOp: return add(StepKind::TextElement, slot);
      case format::Tok::Multiply: return add(StepKind::Multiply);
      case format::Tok::Divide: return add(StepKind::Divide);
      case format::Tok::Plus: return add(StepKind::Plus);
      case format::Tok::Minus: return add(StepKind::Minus);
      // A comma needs no step, since the values on both sides of it simply stay on the stack.
      case format::Tok::Comma: return;
      case format::Tok::Less:
      case format::Tok::LessEqual:
      case format::Tok::Greater:
      case format::Tok::GreaterEqual:
      case format::Tok::Equal:
      // The distance from Less is kept, 0 for Less itself. replay casts it to Relation and numeric
      // adds it to NumOp::Less, so the comparison tokens, Relation and NumOp must list the six in
      // the same order.
      case format::Tok::NotEqual: return add(StepKind::Compare, static_cast<std::uint16_t>(op - code(format::Tok::Less)));
      case format::Tok::And:
      case format::Tok::Or:
      case format::Tok::Not:
      case format::Tok::Power: return add(StepKind::Operator, word);
      default: return add(StepKind::Corrupt);
    }
  }
  void malformed(format::Malformed, std::size_t) const {}
  bool stopped() const { return false; }
};

// The range is kept as an index and a count, not as pointers, so it stays valid when steps_ grows
// for later lines.
Evaluator::Steps Evaluator::record(std::span<const std::uint8_t> tokens) {
  Steps s;
  s.first = static_cast<std::uint32_t>(steps_.size());
  Recorder r{steps_};
  format::InfixWalker<Recorder> walker(r);
  s.end = walker.walk(tokens);
  s.count = static_cast<std::uint32_t>(steps_.size() - s.first);
  return s;
}

// p and end point straight into steps_, so the vector must not reallocate or be cleared while a
// step is running and replay is to go on. prepare reserves the room for a listing's lines
// beforehand.
void Evaluator::replay(const Steps& s) {
  ValueStack& vs = rt_.stack;
  common::Listing& l = rt_.listing;
  const Step* p = steps_.data() + s.first;
  for (const Step* const end = p + s.count; p != end; ++p) {
    switch (static_cast<StepKind>(p->kind)) {
      case StepKind::Number: vs.push_number(p->number); break;
      case StepKind::NumVar: vs.push_number(number_of(l.variable_by_slot(p->word))); break;
      case StepKind::TextVar: vs.push_string(text_of(l.variable_by_slot(p->word))); break;
      case StepKind::Text: vs.push_string(p->text); break;
      case StepKind::NumField: push_field(rt_, false, p->word, p->text); break;
      case StepKind::TextField: push_field(rt_, true, p->word, p->text); break;
      case StepKind::WholeArray: vs.push_reference(l.variable_by_slot(p->word)); break;
      case StepKind::NumElement:
      // The indexes are already on the stack from earlier steps; only the array's slot comes from
      // this one.
      case StepKind::TextElement: rt_.vars.read_element(l.variable_by_slot(p->word), vs, rt_.messages); break;
      case StepKind::Builtin: rt_.handlers[p->word](rt_); break;
      case StepKind::Multiply: multiply(vs); break;
      case StepKind::Divide: divide(rt_); break;
      case StepKind::Plus:
        // One token serves for both joining texts and adding numbers, so the choice waits until
        // replay, when the kind of the top value is known. Compare below works in the same way.
        if (vs.peek_kind() == Kind::String) {
          vs.concat();
        } else {
          add(vs);
        }
        break;
      case StepKind::Minus: subtract(vs); break;
      case StepKind::Compare:
        if (vs.peek_kind() == Kind::String) {
          compare_texts(rt_, static_cast<Relation>(p->word));
        } else {
          compare_numbers(vs, static_cast<Relation>(p->word));
        }
        break;
      case StepKind::Operator: infix_operator(rt_, p->word); break;
      case StepKind::Corrupt: corrupted_listing();
    }
  }
}

// Translates recorded steps for run_numeric. A*2>B goes through without a refusal, but a text,
// field, array or built-in step makes the builder refuse, and the line is then run by replay.
NumericCode Evaluator::numeric(const Steps& s) {
  NumericBuilder b(numeric_steps_);
  for (std::uint32_t i = s.first; i < s.first + s.count; ++i) {
    const Step& p = steps_[i];
    switch (static_cast<StepKind>(p.kind)) {
      case StepKind::Number: b.constant(p.number); break;
      case StepKind::NumVar: b.variable(p.word); break;
      case StepKind::Multiply: b.op(NumOp::Multiply); break;
      case StepKind::Divide: b.op(NumOp::Divide); break;
      case StepKind::Plus: b.op(NumOp::Add); break;
      case StepKind::Minus: b.op(NumOp::Subtract); break;
      case StepKind::Compare: b.op(static_cast<NumOp>(static_cast<int>(NumOp::Less) + p.word)); break;
      case StepKind::Operator:
        switch (static_cast<format::Tok>(p.word)) {
          case format::Tok::And: b.op(NumOp::And); break;
          case format::Tok::Or: b.op(NumOp::Or); break;
          case format::Tok::Not: b.op(NumOp::Not); break;
          case format::Tok::Power: b.op(NumOp::Power); break;
          default: b.refuse(); break;
        }
        break;
      default: b.refuse(); break;
    }
  }
  return b.finish();
}

// All four vectors go together, because the prepared records hold ranges into the two step
// vectors. Lines keep their old prepared numbers, so the checks made when a line runs have to
// catch those.
void Evaluator::forget_prepared() {
  numeric_steps_.clear();
  steps_.clear();
  conditions_.clear();
  assignments_.clear();
}

void Evaluator::prepare(const common::Listing& listing) {
  // Lines are prepared when they first run, into room made here: a line
  // records at most two steps per byte of its code (a unary minus gives a
  // value and a multiply), so nothing grows then.
  const std::size_t lines = listing.expression_lines(), bytes = listing.expression_bytes();
  // The room is added to what is already in use. A listing with 10 expression lines and 300 bytes
  // of code gets 10 more records in each line vector and 600 more steps in each step vector.
  conditions_.reserve(conditions_.size() + lines);
  assignments_.reserve(assignments_.size() + lines);
  steps_.reserve(steps_.size() + 2 * bytes);
  numeric_steps_.reserve(numeric_steps_.size() + 2 * bytes);
}

void Evaluator::prepare_condition(const common::RuleLine& line) {
  PreparedCondition c{line.operand, line.operand_length, record(std::span<const std::uint8_t>(line.operand, line.operand_length)), {}};
  c.numeric = numeric(c.steps);
  conditions_.push_back(c);
  // The size after the push is the index plus one, which leaves 0 free to mean a line not yet
  // prepared.
  line.prepared = static_cast<std::uint32_t>(conditions_.size());
}

bool Evaluator::run_condition(const common::RuleLine& line) {
  // A line prepared elsewhere, or whose code changed, is prepared again.
  std::size_t index = line.prepared - 1u;  // 0 wraps past every index
  // Code is recognised by its address and length, not by its bytes, which is why forget_prepared
  // has to be called before a listing's memory is used for other code.
  if (index >= conditions_.size() || conditions_[index].operand != line.operand ||
      conditions_[index].length != line.operand_length) {
    prepare_condition(line);
    index = line.prepared - 1u;
  }
  const PreparedCondition& c = conditions_[index];
  rt_.stack.clear();
  // Numeric code returns its result directly and leaves nothing to pop, and any value but 0 counts
  // as true. Other lines leave their result on the stack for pop_truth.
  if (c.numeric.usable) return run_numeric(rt_, numeric_steps_.data() + c.numeric.first, c.numeric.count) != 0.0;
  replay(c.steps);
  return rt_.stack.pop_truth();
}

// Settles the target from the first token after layout and records the value, plus the indexes
// when the target is an array element. Nothing is evaluated or stored here.
const Evaluator::PreparedAssignment& Evaluator::prepare_assignment(const common::RuleLine& line) {
  const std::uint8_t* t = line.operand;
  const std::size_t len = line.operand_length;
  auto from = [&](std::size_t start) { return record(std::span<const std::uint8_t>(t + start, len - start)); };
  PreparedAssignment a;
  a.operand = t;
  a.length = line.operand_length;
  std::size_t pos = 0;
  while (pos < len && t[pos] == code(format::Tok::Layout)) ++pos;
  const std::uint8_t target = pos < len ? t[pos] : 0;
  switch (static_cast<format::Tok>(target)) {
    case format::Tok::NumVar:
    case format::Tok::TextVar:
      // A target needs its token byte and two slot bytes. One that is cut short stays
      // AssignTarget::Other and is dealt with after the switch.
      if (len - pos < 3) break;
      a.target = target == code(format::Tok::NumVar) ? AssignTarget::NumberVariable : AssignTarget::TextVariable;
      a.slot = format::token_u16(t + pos + 1);
      // With the code 28, 0, 0, 20 and then the value, the target stands at 0 and its slot at 1,
      // the marker is found at 3, and the value is recorded from 4.
      a.value = from(after_marker(t, len, pos + 3));
      break;
    case format::Tok::NumField:
    case format::Tok::TextField: {
      if (len - pos < 3) break;
      a.target = AssignTarget::Field;
      a.slot = format::token_u16(t + pos + 1);
      const char* name = reinterpret_cast<const char*>(t + pos + 3);
      // The name ends at its zero byte, or at the end of the code when there is none, so the read
      // stays inside the line.
      a.name = std::string_view(name, strnlen(name, len - pos - 3));
      a.value = from(after_marker(t, len, pos + 3 + a.name.size()));
      break;
    }
    case format::Tok::NumElement:
    case format::Tok::TextElement:
      a.target = target == code(format::Tok::NumElement) ? AssignTarget::NumberElement : AssignTarget::TextElement;
      // Walking from the target token itself records the index expressions and the element read,
      // and stops at the assignment marker.
      a.element = from(pos);
      // element.end counts from pos, not from the start of the line: with pos 1 and an end of 6,
      // the value begins at 7.
      a.value = from(pos + a.element.end);
      break;
    default: break;
  }
  // With no usable target the whole line is recorded as the value, so it is still there to be
  // evaluated.
  if (a.target == AssignTarget::Other) a.value = from(0);
  // Only a numeric variable can take the bare number that numeric code gives; the other targets
  // get their value by replay.
  if (a.target == AssignTarget::NumberVariable) a.numeric = numeric(a.value);
  assignments_.push_back(a);
  line.prepared = static_cast<std::uint32_t>(assignments_.size());
  // The reference holds only until assignments_ reallocates, so the caller uses it at once.
  return assignments_.back();
}

void Evaluator::run_assignment_line(const common::RuleLine& line) {
  // A line prepared elsewhere, or whose code changed, is prepared again.
  const std::size_t index = line.prepared - 1u;  // 0 wraps past every index
  const PreparedAssignment& a = index < assignments_.size() && assignments_[index].operand == line.operand &&
                                        assignments_[index].length == line.operand_length
                                    ? assignments_[index]
                                    : prepare_assignment(line);
  // The element and the value are passed as callables so that run_assignment sets their order, the
  // element being fixed before the value. The numeric steps go along because a.numeric holds only
  // a range within them.
  run_assignment(
      rt_, a.target, a.slot, a.name, [&] { replay(a.element); }, [&] { replay(a.value); }, a.numeric,
      numeric_steps_.data());
}

// Pushes at once what Recorder::operand records for replay, so both must treat a token code alike.
void Evaluator::Actions::operand(const format::Token& t, std::size_t) const {
  ValueStack& vs = rt.stack;
  switch (static_cast<format::Tok>(t.code)) {
    case format::Tok::String: vs.push_string(t.text); break;
    case format::Tok::NumVar: vs.push_number(number_of(rt.listing.variable_by_slot(t.word))); break;
    case format::Tok::TextVar: vs.push_string(text_of(rt.listing.variable_by_slot(t.word))); break;
    case format::Tok::NumField:
    case format::Tok::TextField: push_field(rt, t.code == code(format::Tok::TextField), t.word, t.text); break;
    default: vs.push_number(t.number); break;  // the numeric literals
  }
}

void Evaluator::Actions::negate(std::size_t) const { rt.stack.push_number(-1.0); }

void Evaluator::Actions::whole_array(std::uint16_t slot, int, int, std::size_t) const {
  rt.stack.push_reference(rt.listing.variable_by_slot(slot));
}

void Evaluator::Actions::execute(int op, std::uint16_t slot, std::size_t) const {
  // Element reads are handled here because they need the array's slot, which execute_operator is
  // not given.
  if (op == code(format::Tok::NumElementOp) || op == code(format::Tok::TextElementOp)) {
    rt.vars.read_element(rt.listing.variable_by_slot(slot), rt.stack, rt.messages);
    return;
  }
  rt.eval.execute_operator(op);
}

// Looks only at the leading tokens and evaluates nothing, so asking for the target leaves the
// stack alone. Empty code, or a first operand that cannot be stored to, gives StoreKind::None.
StoreTarget Evaluator::target(std::span<const std::uint8_t> t) const {
  if (form != nullptr) return form->target(t);
  StoreTarget target;
  // Layout tokens and opening parentheses come before the leftmost operand.
  while (!t.empty() && (t[0] == code(format::Tok::Layout) || t[0] == code(format::Tok::Layout2) || t[0] == code(format::Tok::Open))) t = t.subspan(1);
  if (t.empty()) return target;
  switch (static_cast<format::Tok>(t[0])) {
    case format::Tok::NumVar: target.kind = StoreKind::NumberVariable; break;
    case format::Tok::TextVar: target.kind = StoreKind::TextVariable; break;
    case format::Tok::NumField: target.kind = StoreKind::NumberField; break;
    case format::Tok::TextField: target.kind = StoreKind::TextField; break;
    case format::Tok::NumElement: target.kind = StoreKind::NumberElement; break;
    case format::Tok::TextElement: target.kind = StoreKind::TextElement; break;
    default: return target;
  }
  // 0xFFFF marks a slot that the code ends before; the kind is still reported.
  target.slot = t.size() >= 3 ? format::token_u16(t.data() + 1) : 0xFFFF;
  // An empty name that is present has a non-null data() and size 0, which keeps it apart from code
  // that ends before the name.
  if ((target.kind == StoreKind::NumberField || target.kind == StoreKind::TextField) && t.size() >= 3) {
    const char* name = reinterpret_cast<const char*>(t.data() + 3);
    target.field_name = std::string_view(name, strnlen(name, t.size() - 3));
  }
  return target;
}

// Both range checks end the program through corrupted_listing, so the handler table is never read
// past its last built-in.
void Evaluator::execute_operator(int op) {
  if (op >= format::kFirstBuiltinToken) {
    if (op >= format::kFirstBuiltinToken + format::kBuiltinCount) corrupted_listing();
    rt_.handlers[op - format::kFirstBuiltinToken](rt_);
    return;
  }
  if (!infix_operator(rt_, op)) corrupted_listing();
}

}  // namespace zolt::runtime
