/*
 * Turns postfix bytes into Instruction records and runs them against the runtime's ValueStack.
 * prepare decodes condition and assignment lines ahead of time into shared stores, and each line
 * keeps a one-based index to its entry. condition and assign use that entry while it still matches
 * the line's code; otherwise the code is decoded into a scratch buffer for the current nesting
 * depth. Expressions made only of numeric literals, variables and operators also get NumStep code,
 * which skips the general instruction loop. Entries hold offsets because the stores grow during
 * prepare, while their texts point into the original code, which must therefore outlive them.
 */
#include "compiler/stub/postfix_machine.hpp"

#include <array>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "format/builtin_table.hpp"
#include "runtime/program_exit.hpp"
#include "compiler/postfix.hpp"
#include "runtime/operations.hpp"
#include "runtime/runtime.hpp"

namespace zolt::compiler {
namespace {

// The machine's own instructions, decoded from several opcodes or from
// code that cannot run.
constexpr std::uint8_t kFieldNumber = 40, kFieldText = 41;  // PF_SAVEDB field PF_RESTDB: a read with the handle's file
// Decoding only marks bad code; the program ends when run reaches the mark, so a damaged line that
// is not executed does no harm.
constexpr std::uint8_t kCorrupt = 42;                       // unknown opcode or function: ends the program when reached

[[noreturn]] void corrupted_code() {
  std::fputs("Corrupted listing!\n", stderr);
  runtime::end_program(1);
}

// The view ends at the first zero byte or after `max` bytes, whichever comes first. It points into
// the code itself, so no text is copied.
std::string_view text_at(const std::uint8_t* p, std::size_t max) {
  const char* s = reinterpret_cast<const char*>(p);
  return {s, strnlen(s, max)};
}

// The NIL-closed sequences of `code` from `from` on, as [start, end) with
// the end just past the PF_NIL; `rest` receives where the last one ended.
// At most `most` + 1 are listed: more than the layouts hold is enough to know.
std::size_t sequences(std::span<const std::uint8_t> code, std::size_t from, std::size_t& rest,
                      std::array<std::pair<std::size_t, std::size_t>, 3>& out) {
  std::size_t count = 0, start = from, pos = from;
  rest = from;
  // The walk goes by whole instructions, because an operand byte may happen to equal PF_NIL.
  while (pos < code.size()) {
    std::optional<std::size_t> n = instruction_length(code.subspan(pos));
    if (!n) break;
    const bool nil = code[pos] == PF_NIL;
    pos += *n;
    if (nil) {
      // Counting goes on when the array is full, so callers that compare the count with 1 or 2
      // still reject longer code.
      if (count < out.size()) out[count] = {start, pos};
      ++count;
      start = rest = pos;
    }
  }
  return count;
}

}  // namespace

// Appends to `to` and records the start as an offset, so several sequences can share one store.
// Decoding stops at the first PF_NIL, and `end` tells the caller where that was.
DecodedCode PostfixMachine::decode(std::span<const std::uint8_t> code, std::vector<Instruction>& to) const {
  DecodedCode d;
  d.code = code.data();
  d.length = code.size();
  d.first = to.size();
  std::size_t pos = 0;
  bool closed = false;
  while (pos < code.size()) {
    std::optional<std::size_t> n = instruction_length(code.subspan(pos));
    Instruction in;
    in.op = code[pos];
    if (!n) {
      // Without a length the next instruction cannot be found, so the rest of the code is given up
      // and counts as consumed.
      in.op = kCorrupt;
      to.push_back(in);
      pos = code.size();
      break;
    }
    const std::uint8_t* p = code.data() + pos + 1;
    pos += *n;
    switch (in.op) {
      case PF_FUNCTION:
        in.word = format::load16(p);
        // run indexes the handler table with this word and makes no check of its own, so the range
        // has to be settled here.
        if (in.word >= format::kBuiltinCount) in.op = kCorrupt;
        break;
      case PF_VNUMBER:
      case PF_VSTRING:
      case PF_ANUMBER:
      case PF_ASTRING:
      case PF_ADDRESS: in.word = format::load16(p); break;
      case PF_CSTRING: in.text = text_at(p, *n - 1); break;
      case PF_NUMBER1: in.number = p[0]; break;
      case PF_NUMBER2: in.number = format::load16(p); break;
      case PF_NUMBER4:
        // Two 16-bit halves, low half first: 1 and 2 give 1 + 2 * 65536 = 131073. Widening before
        // the shift keeps the high half out of signed int arithmetic.
        in.number = std::uint32_t{format::load16(p)} | (std::uint32_t{format::load16(p + 2)} << 16);
        break;
      case PF_NUMBERD: {
        std::uint64_t bits = 0;
        // Goes from the last byte to the first, so the first byte ends up lowest. Six zero bytes,
        // then F0 and 3F, become 0x3FF0000000000000, which is 1.0 as an IEEE double.
        for (int i = 7; i >= 0; --i) bits = (bits << 8) | p[i];
        std::memcpy(&in.number, &bits, sizeof in.number);
        break;
      }
      case PF_DBNFIELD:
      case PF_DBSFIELD:
        in.word = format::load16(p);
        // The opcode and the handle slot take three bytes of the instruction; the name may use
        // what is left.
        in.text = text_at(p + 2, *n - 3);
        // The compiler's field read: remembered selection, read, restored.
        if (to.size() > d.first && to.back().op == PF_SAVEDB && pos < code.size() && code[pos] == PF_RESTDB) {
          // Three instructions become one: the PF_SAVEDB already stored is dropped and the
          // PF_RESTDB still ahead is skipped.
          to.pop_back();
          in.op = in.op == PF_DBNFIELD ? kFieldNumber : kFieldText;
          pos += 1;
        }
        break;
      default: break;
    }
    to.push_back(in);
    if (in.op == PF_NIL) {
      closed = true;
      break;
    }
  }
  // run has no length to check and stops only at a terminator, so code that ends early, empty code
  // included, needs this extra instruction.
  if (!closed) to.push_back(Instruction{});
  d.count = to.size() - d.first;
  d.end = pos;
  return d;
}

// Tries the layouts in turn and accepts one only if its sequences fill the code exactly. Element
// and value are decoded one after the other into `to`, each with its own offset.
DecodedAssignment PostfixMachine::decode_assignment(std::span<const std::uint8_t> c, std::vector<Instruction>& to) const {
  using Target = runtime::AssignTarget;
  DecodedAssignment a;
  a.whole.code = c.data();
  a.whole.length = c.size();
  const std::size_t length = c.size();
  std::array<std::pair<std::size_t, std::size_t>, 3> seqs{};
  std::size_t rest = 0;
  // Empty code is treated as a bare PF_NIL, which matches no layout and so falls through to the
  // last case.
  const std::uint8_t first = length > 0 ? c[0] : PF_NIL;
  // The target takes three bytes, an opcode and a 16-bit slot. One sequence must follow and end at
  // the last byte; trailing bytes make `rest` differ from `length`.
  if ((first == PF_VNUMBER || first == PF_VSTRING) && length >= 3 && sequences(c, 3, rest, seqs) == 1 && rest == length) {
    a.target = first == PF_VNUMBER ? Target::NumberVariable : Target::TextVariable;
    a.slot = format::load16(c.data() + 1);
    a.value = decode(c.subspan(3), to);
    return a;
  }
  const bool select = first == PF_SAVEDB;
  const std::size_t field_at = select ? 1 : 0;
  if (field_at < length && (c[field_at] == PF_DBNFIELD || c[field_at] == PF_DBSFIELD)) {
    std::optional<std::size_t> n = instruction_length(c.subspan(field_at));
    // With PF_SAVEDB in front, the last byte must be PF_RESTDB and is not part of the value. For
    // 20 bytes of code, the value has to end at offset 19.
    const std::size_t value_end = select ? length - 1 : length;
    if (n && (!select || c[length - 1] == PF_RESTDB)) {
      const std::size_t value_at = field_at + *n;
      if (sequences(c.first(value_end), value_at, rest, seqs) == 1 && rest == value_end) {
        a.target = Target::Field;
        // Without PF_SAVEDB the field is the selected file's.
        a.slot = select ? format::load16(c.data() + field_at + 1) : format::kSelectedFile;
        a.name = text_at(c.data() + field_at + 3, *n - 3);
        a.value = decode(c.subspan(value_at, value_end - value_at), to);
        return a;
      }
    }
  }
  // An element needs two sequences, each with its own PF_NIL: first the code for the element, then
  // the value.
  if ((first == PF_ANUMBER || first == PF_ASTRING) && length >= 3 && sequences(c, 3, rest, seqs) == 2 && rest == length) {
    a.target = first == PF_ANUMBER ? Target::NumberElement : Target::TextElement;
    a.element = decode(c.subspan(seqs[0].first, seqs[0].second - seqs[0].first), to);
    a.value = decode(c.subspan(seqs[1].first, seqs[1].second - seqs[1].first), to);
    return a;
  }
  // The target stays Other here, and decode stops at the first PF_NIL even if more code follows.
  a.value = decode(c, to);
  return a;
}

// Translates a sequence already in lines_code_, so it must be called after decode has stored it
// there. One instruction outside the numeric set, such as a text, function, field or array read,
// refuses the whole sequence, and the line then runs through run.
runtime::NumericCode PostfixMachine::numeric(const DecodedCode& d) {
  runtime::NumericBuilder b(numeric_steps_);
  for (std::size_t k = d.first; k < d.first + d.count; ++k) {
    const Instruction& in = lines_code_[k];
    switch (in.op) {
      case PF_NIL: break;
      case PF_NUMBER1:
      case PF_NUMBER2:
      case PF_NUMBER4:
      case PF_NUMBERD: b.constant(in.number); break;
      case PF_VNUMBER: b.variable(in.word); break;
      case PF_MULT: b.op(runtime::NumOp::Multiply); break;
      case PF_DIVIDE: b.op(runtime::NumOp::Divide); break;
      case PF_N_PLUS: b.op(runtime::NumOp::Add); break;
      case PF_MINUS: b.op(runtime::NumOp::Subtract); break;
      case PF_HAT: b.op(runtime::NumOp::Power); break;
      case PF_N_LT:
      case PF_N_LTEQ:
      case PF_N_GT:
      case PF_N_GTEQ:
      case PF_N_EQ:
      // Maps by distance from the first relation: PF_N_LT gives Less, the next opcode gives Less +
      // 1, and so on. Both enumerations must list the six relations in the same order.
      case PF_N_NEQ: b.op(static_cast<runtime::NumOp>(static_cast<int>(runtime::NumOp::Less) + (in.op - PF_N_LT))); break;
      case PF_AND: b.op(runtime::NumOp::And); break;
      case PF_OR: b.op(runtime::NumOp::Or); break;
      case PF_NOT: b.op(runtime::NumOp::Not); break;
      default: b.refuse(); break;
    }
  }
  return b.finish();
}

// Must not be called while a prepared line is running, since growing lines_code_ can move the
// instructions that run is reading.
void PostfixMachine::prepare(std::span<common::RuleLine> lines) {
  for (common::RuleLine& l : lines) {
    if (l.kind() != format::LineKind::Expression) continue;
    const std::span<const std::uint8_t> code(l.operand, l.operand_length);
    if (l.expression_form() == format::ExpressionForm::Condition) {
      DecodedCode d = decode(code, lines_code_);
      d.numeric = numeric(d);
      conditions_.push_back(d);
      // Stores the size after the push, so the first condition gets 1 and 0 stays free to mean not
      // prepared. Conditions and assignments are numbered separately, so the number has meaning
      // only together with the line's form.
      l.prepared = static_cast<std::uint32_t>(conditions_.size());
    } else if (l.expression_form() == format::ExpressionForm::Assignment) {
      DecodedAssignment a = decode_assignment(code, lines_code_);
      // Limited to numeric variables because assign's short path stores the result straight into
      // the variable's slot, without using the target.
      if (a.target == runtime::AssignTarget::NumberVariable) a.value.numeric = numeric(a.value);
      assignments_.push_back(a);
      l.prepared = static_cast<std::uint32_t>(assignments_.size());
    }
  }
}

// Executes from `i` until PF_NIL. The pointer must lead into a store filled by decode, which
// guarantees the terminator and valid function numbers.
void PostfixMachine::run(const Instruction* i) {
  runtime::ValueStack& vs = rt_.stack;
  // Local to this call, so a nested run that saves its own selection leaves this one alone.
  int saved_selection = 0;
  for (;; ++i) {
    switch (i->op) {
      case PF_NIL: return;
      case PF_S_LT:
      case PF_S_LTEQ:
      case PF_S_GT:
      case PF_S_GTEQ:
      case PF_S_EQ:
      // The distance from PF_S_LT is used as the Relation value, so Relation must keep the order
      // of the opcodes, for texts and for numbers alike.
      case PF_S_NEQ: compare_texts(rt_, static_cast<runtime::Relation>(i->op - PF_S_LT)); break;
      case PF_N_LT:
      case PF_N_LTEQ:
      case PF_N_GT:
      case PF_N_GTEQ:
      case PF_N_EQ:
      case PF_N_NEQ: compare_numbers(vs, static_cast<runtime::Relation>(i->op - PF_N_LT)); break;
      case PF_AND: logical_and(vs); break;
      case PF_OR: logical_or(vs); break;
      case PF_NOT: logical_not(vs); break;
      case PF_MULT: multiply(vs); break;
      case PF_DIVIDE: divide(rt_); break;
      case PF_S_PLUS: vs.concat(); break;
      case PF_N_PLUS: add(vs); break;
      case PF_MINUS: subtract(vs); break;
      case PF_HAT: power(rt_); break;
      case PF_FUNCTION: rt_.handlers[i->word](rt_); break;
      case PF_VNUMBER: vs.push_number(runtime::number_of(rt_.listing.variable_by_slot(i->word))); break;
      case PF_VSTRING: vs.push_string(runtime::text_of(rt_.listing.variable_by_slot(i->word))); break;
      case PF_ANUMBER:
      case PF_ASTRING: rt_.vars.read_element(rt_.listing.variable_by_slot(i->word), vs, rt_.messages); break;
      case PF_CSTRING: vs.push_string(i->text); break;
      case PF_NUMBER1:
      case PF_NUMBER2:
      case PF_NUMBER4:
      case PF_NUMBERD: vs.push_number(i->number); break;
      case kFieldNumber:
      case kFieldText: push_field(rt_, i->op == kFieldText, i->word, i->text); break;
      case PF_DBNFIELD:
      case PF_DBSFIELD: {
        // A field read outside the compiler's layout: selects without restoring.
        runtime::DatabaseService* db = rt_.database;
        if (db == nullptr) {
          push_field(rt_, i->op == PF_DBSFIELD, format::kSelectedFile, i->text);
          break;
        }
        // The handle's file is selected first and the field is then read as the selected file's. A
        // handle that already means the selected file needs no select.
        if (i->word != format::kSelectedFile && !db->select(runtime::number_of(rt_.listing.variable_by_slot(i->word))))
          rt_.messages.raise_runtime_error(common::RuntimeError::InvalidHandle);
        push_field(rt_, i->op == PF_DBSFIELD, format::kSelectedFile, i->text);
        break;
      }
      case PF_ADDRESS: vs.push_reference(rt_.listing.variable_by_slot(i->word)); break;
      case PF_SAVEDB:
        if (rt_.database != nullptr) saved_selection = rt_.database->selected();
        break;
      case PF_RESTDB:
        if (rt_.database != nullptr) rt_.database->restore_selection(saved_selection);
        break;
      default: corrupted_code();
    }
  }
}

std::size_t PostfixMachine::evaluate(const std::uint8_t* code, std::size_t length) {
  // Each nesting depth has its own buffer, so code started from inside a running line does not
  // overwrite the instructions of the outer one.
  if (scratch_.size() <= depth_) scratch_.resize(depth_ + 1);
  std::vector<Instruction>& buffer = scratch_[depth_];
  buffer.clear();
  const DecodedCode d = decode(std::span<const std::uint8_t>(code, length), buffer);
  rt_.stack.clear();
  ++depth_;
  // The data pointer is taken before running. A nested call may grow scratch_, which moves the
  // inner vectors but not their heap storage, so the pointer stays good while the reference
  // `buffer` does not.
  run(buffer.data() + d.first);
  --depth_;
  return d.end;
}

namespace {
// Whether `d` was decoded from the line's code (a line prepared by the
// other form, or whose code changed, is decoded again while it runs).
bool decoded_from(const DecodedCode& d, const common::RuleLine& line) {
  // Compares address and length, not the bytes, so prepared code must stay in place and unchanged
  // for its entry to hold.
  return d.code == line.operand && d.length == line.operand_length;
}
}  // namespace

// Takes one of three routes: decode on the spot through evaluate, straight numeric code where
// non-zero means true, or the stored instructions with the truth popped from the stack.
bool PostfixMachine::condition(const common::RuleLine& line) {
  const std::size_t index = line.prepared - 1u;
  if (index >= conditions_.size() || !decoded_from(conditions_[index], line)) {
    evaluate(line.operand, line.operand_length);
    return rt_.stack.pop_truth();
  }
  const DecodedCode& d = conditions_[index];
  rt_.stack.clear();
  if (d.numeric.usable) return numeric_value(d.numeric) != 0.0;
  run(lines_code_.data() + d.first);
  return rt_.stack.pop_truth();
}

// The offsets in `a` count from the start of the store it was decoded into, so `code` must be that
// store: lines_code_ for prepared lines, the scratch buffer for others. Element and value are
// passed as callbacks, which leaves the runtime to decide when each one runs.
inline void PostfixMachine::run_assignment(const DecodedAssignment& a, const Instruction* code) {
  zolt::runtime::run_assignment(
      rt_, a.target, a.slot, a.name, [&] { run(code + a.element.first); }, [&] { run(code + a.value.first); },
      a.value.numeric, numeric_steps_.data());
}

inline double PostfixMachine::numeric_value(const runtime::NumericCode& c) {
  const runtime::NumStep* s = numeric_steps_.data() + c.first;
  // A single step, such as a lone constant or variable, skips the general loop. Callers check
  // `usable` first.
  return c.count == 1 ? run_numeric_step(rt_, *s) : run_numeric(rt_, s, c.count);
}

void PostfixMachine::assign(const common::RuleLine& line) {
  // With `prepared` at 0 the unsigned subtraction gives 4294967295, so the size test below also
  // catches unprepared lines.
  const std::size_t index = line.prepared - 1u;  // 0 wraps past every index
  if (index >= assignments_.size() || !decoded_from(assignments_[index].whole, line)) return assign_unprepared(line);
  const DecodedAssignment& a = assignments_[index];
  if (a.value.numeric.usable) {  // a numeric variable's value as straight numeric code
    rt_.stack.clear();
    return runtime::store_number(rt_.listing.variable_by_slot(a.slot), numeric_value(a.value.numeric));
  }
  run_assignment(a, lines_code_.data());
}

// The span points into numeric_steps_, so a later prepare can invalidate it. The caller's `slot`
// is left alone for a condition.
std::span<const runtime::NumStep> PostfixMachine::numeric_code(const common::RuleLine& line, std::uint16_t& slot) const {
  const std::size_t index = line.prepared - 1u;
  const runtime::NumericCode* c = nullptr;
  if (line.kind() != format::LineKind::Expression) return {};
  if (line.expression_form() == format::ExpressionForm::Condition && index < conditions_.size() &&
      decoded_from(conditions_[index], line)) {
    c = &conditions_[index].numeric;
  } else if (line.expression_form() == format::ExpressionForm::Assignment && index < assignments_.size() &&
             decoded_from(assignments_[index].whole, line)) {
    c = &assignments_[index].value.numeric;
    // Set before the `usable` test, so `slot` may change even when the result is empty; callers
    // should look at the span first.
    slot = assignments_[index].slot;
  }
  if (c == nullptr || !c->usable) return {};
  return {numeric_steps_.data() + c->first, c->count};
}

// Unlike numeric_code, this also serves text variables and code that is not purely numeric. A
// condition reports Other as its target and leaves `slot` as it was.
std::span<const Instruction> PostfixMachine::value_code(const common::RuleLine& line, runtime::AssignTarget& target,
                                                        std::uint16_t& slot) const {
  using runtime::AssignTarget;
  const std::size_t index = line.prepared - 1u;
  const DecodedCode* d = nullptr;
  if (line.kind() != format::LineKind::Expression) return {};
  if (line.expression_form() == format::ExpressionForm::Condition && index < conditions_.size() &&
      decoded_from(conditions_[index], line)) {
    d = &conditions_[index];
    target = AssignTarget::Other;
  } else if (line.expression_form() == format::ExpressionForm::Assignment && index < assignments_.size() &&
             decoded_from(assignments_[index].whole, line)) {
    const DecodedAssignment& a = assignments_[index];
    // Elements and fields need more than one slot to describe their target, so they get an empty
    // span.
    if (a.target != AssignTarget::NumberVariable && a.target != AssignTarget::TextVariable) return {};
    d = &a.value;
    target = a.target;
    slot = a.slot;
  }
  if (d == nullptr) return {};
  return {lines_code_.data() + d->first, d->count};
}

// Follows evaluate's buffer scheme: decode at the current depth, then raise the depth only while
// the code runs.
void PostfixMachine::assign_unprepared(const common::RuleLine& line) {
  if (scratch_.size() <= depth_) scratch_.resize(depth_ + 1);
  std::vector<Instruction>& buffer = scratch_[depth_];
  buffer.clear();
  const DecodedAssignment a = decode_assignment(std::span<const std::uint8_t>(line.operand, line.operand_length), buffer);
  ++depth_;
  run_assignment(a, buffer.data());
  --depth_;
}

// Walks the code without computing anything: operands push a description of themselves, and
// operators merge descriptions as they would merge values. For A B + the stack goes A, then A B,
// then A again, so the answer is A.
runtime::StoreTarget PostfixMachine::target(std::span<const std::uint8_t> code) const {
  // Each value on this stack remembers the leftmost operand it came from.
  std::vector<runtime::StoreTarget> values;
  // Pops up to `n` values and returns the deepest one popped, which is the leftmost. On an empty
  // stack it returns a blank target, so malformed code cannot underflow it.
  auto take = [&](std::size_t n) {
    runtime::StoreTarget left;
    for (std::size_t i = 0; i < n && !values.empty(); ++i) {
      left = values.back();
      values.pop_back();
    }
    return left;
  };
  std::size_t pos = 0;
  while (pos < code.size()) {
    std::optional<std::size_t> n = instruction_length(code.subspan(pos));
    // Code that cannot be measured ends the walk, and the answer comes from the operands gathered
    // so far.
    if (!n) break;
    const std::uint8_t op = code[pos];
    const std::uint8_t* p = code.data() + pos + 1;
    pos += *n;
    runtime::StoreTarget t;
    switch (op) {
      case PF_NIL: return values.empty() ? runtime::StoreTarget{} : values.front();
      case PF_VNUMBER:
      case PF_VSTRING:
        t.kind = op == PF_VNUMBER ? runtime::StoreKind::NumberVariable : runtime::StoreKind::TextVariable;
        t.slot = format::load16(p);
        values.push_back(t);
        break;
      case PF_ANUMBER:
      case PF_ASTRING: {
        const common::Variable* v = rt_.listing.variable_by_slot(format::load16(p));
        // An element uses up one value per dimension, so a two-dimensional array removes both
        // indexes. An unknown variable, or one without dimensions, counts as having one index.
        take(v != nullptr && v->dimension_count() > 0 ? static_cast<std::size_t>(v->dimension_count()) : 1);
        t.kind = op == PF_ANUMBER ? runtime::StoreKind::NumberElement : runtime::StoreKind::TextElement;
        t.slot = format::load16(p);
        values.push_back(t);
        break;
      }
      case PF_DBNFIELD:
      case PF_DBSFIELD:
        t.kind = op == PF_DBNFIELD ? runtime::StoreKind::NumberField : runtime::StoreKind::TextField;
        t.slot = format::load16(p);
        t.field_name = text_at(p + 2, *n - 3);
        values.push_back(t);
        break;
      case PF_CSTRING:
      case PF_NUMBER1:
      case PF_NUMBER2:
      case PF_NUMBER4:
      case PF_NUMBERD:
      // Literals and references push a blank target. They still need a place on the stack so that
      // later operators remove the right number of values.
      case PF_ADDRESS: values.push_back(t); break;
      case PF_SAVEDB:
      case PF_RESTDB: break;
      case PF_NOT:
        take(1);
        values.push_back(t);  // NOT comes first in the editor's form
        break;
      case PF_FUNCTION: {
        const std::uint16_t index = format::load16(p);
        // The signature's length is the number of arguments to remove; an unknown function removes
        // none.
        take(index < format::kBuiltinCount ? format::builtin_info(index).signature.size() : 0);
        values.push_back(t);  // so does the function's name
        break;
      }
      default:  // binary operators: the left operand comes first
        take(1);
        // The first take drops the right operand, and the second pops the left one, which goes
        // back as the result.
        values.push_back(take(1));
        break;
    }
  }
  // Reached when no PF_NIL was met. The bottom value is the leftmost operand, and no values at all
  // give a blank target.
  return values.empty() ? runtime::StoreTarget{} : values.front();
}

}  // namespace zolt::compiler
