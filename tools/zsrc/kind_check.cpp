#include "tools/zsrc/kind_check.hpp"

#include <cstring>

#include "common/builtin_table.hpp"
#include "common/tokens.hpp"

namespace zolt::zsrc {
namespace {

constexpr std::size_t kStackLimit = 50;

bool is_open(int op) { return op == 10 || op == 21; }
bool is_paren(int op) { return op == 10 || op == 11 || op == 21 || op == 22; }

std::string op_text(int op) {
  static const char* texts[] = {"", "<", "<=", ">", ">=", "=", "<>", "&", "|", "!", "(", ")",
                                "*", "/", "+", "-", ",", "^"};
  if (op >= 1 && op <= 17) return std::string("'") + texts[op] + "'";
  if (op == 18 || op == 19) return "the array element";
  if (op >= 25 && op < 25 + kBuiltinCount) return std::string(builtin_info(op - 25).name);
  return "token " + std::to_string(op);
}

struct Entry {
  int op;
  std::uint16_t slot;
  std::size_t offset;
};

struct Failed {};

class Checker {
 public:
  Checker(std::span<const std::uint8_t> t, const std::function<int(std::uint16_t)>& dims)
      : t_(t), dims_(dims) {}

  KindResult run(std::size_t start) {
    KindResult r;
    try {
      read(start);
      while (!ops_.empty()) {
        Entry e = ops_.back();
        pop_op();
        if (!is_paren(e.op)) execute(e);
      }
    } catch (Failed&) {
      r.issue = issue_;
    }
    r.values = values_;
    r.stop = stop_;
    return r;
  }

 private:
  [[noreturn]] void fail(std::size_t offset, std::string message) {
    issue_ = {offset, std::move(message)};
    throw Failed{};
  }

  std::uint16_t u16(std::size_t o) {
    if (o + 2 > t_.size()) fail(o, "token stream ends inside a token");
    return static_cast<std::uint16_t>(t_[o] | (t_[o + 1] << 8));
  }
  std::size_t skip_text(std::size_t o) {
    while (o < t_.size() && t_[o] != 0) ++o;
    if (o >= t_.size()) fail(o, "token stream ends inside a text");
    return o + 1;
  }

  // The value stacks hold 50 values in all.
  void push_value(ValueKind k, std::size_t offset) {
    if (values_.size() >= kStackLimit) fail(offset, "expression too complex: more than 50 values pending");
    values_.push_back(k);
  }
  // The operator stack holds 50 entries; an array operator takes two (its slot below it).
  void push_op(Entry e) {
    std::size_t width = e.op == 18 || e.op == 19 ? 2 : 1;
    if (op_entries_ + width > kStackLimit)
      fail(e.offset, "expression too deeply nested: more than 50 operators pending");
    op_entries_ += width;
    ops_.push_back(e);
  }
  void pop_op() {
    op_entries_ -= ops_.back().op == 18 || ops_.back().op == 19 ? 2 : 1;
    ops_.pop_back();
  }

  ValueKind pop_any(const Entry& e) {
    if (values_.empty()) fail(e.offset, op_text(e.op) + " is missing an operand here");
    ValueKind k = values_.back();
    values_.pop_back();
    return k;
  }
  void pop_number(const Entry& e) {
    ValueKind k = pop_any(e);
    if (k != ValueKind::Number) fail(e.offset, op_text(e.op) + " needs a number, not " + kind_name(k));
  }

  void read(std::size_t o) {
    while (o < t_.size()) {
      std::size_t at = o;
      int code = t_[o++];
      switch (code) {
        case 0: case 20: stop_ = at; return;
        case 27: o = skip_text(o); push_value(ValueKind::Text, at); break;
        case 28: u16(o); o += 2; push_value(ValueKind::Number, at); break;
        case 29: u16(o); o += 2; push_value(ValueKind::Text, at); break;
        case 31: case 32: case 33: case 35: {
          std::size_t width = code == 31 ? 1 : code == 32 ? 2 : code == 33 ? 4 : 8;
          if (o + width > t_.size()) fail(at, "token stream ends inside a number");
          o = skip_text(o + width);
          push_value(ValueKind::Number, at);
          break;
        }
        case 36: case 37:
          u16(o);
          o = skip_text(o + 2);
          push_value(code == 36 ? ValueKind::Number : ValueKind::Text, at);
          break;
        case 23:
          push_value(ValueKind::Number, at);
          push_op({12, 0, at});
          break;
        case 26: push_op({25 + u16(o), 0, at}); o += 2; break;
        case 156: case 157: push_op({code == 156 ? 18 : 19, u16(o), at}); o += 2; break;
        case 30: {
          if (ops_.size() < 2 || ops_.back().op != 21 || (ops_[ops_.size() - 2].op != 18 && ops_[ops_.size() - 2].op != 19))
            fail(at, "a whole array must follow an array name");
          pop_op();
          bool text = ops_.back().op == 19;
          pop_op();
          push_value(text ? ValueKind::TextArray : ValueKind::NumArray, at);
          const void* close = std::memchr(t_.data() + o, 22, t_.size() - o);
          if (!close) fail(at, "a whole array is not closed");
          o = static_cast<std::size_t>(static_cast<const std::uint8_t*>(close) - t_.data()) + 1;
          break;
        }
        case 10: case 21: push_op({code, 0, at}); break;
        default:
          if ((code >= 1 && code <= 17) || code == 22) reduce({code, 0, at});
          break;  // layout and unknown tokens are skipped
      }
    }
    stop_ = t_.size();
  }

  // One operator against the operator stack, as the evaluator reduces it.
  void reduce(Entry cur) {
    if (ops_.empty()) {
      push_op(cur);
      return;
    }
    for (;;) {
      const Entry& top = ops_.back();
      if (precedence(cur.op) > precedence(top.op) && !(cur.op == 16 && !is_open(top.op))) {
        if ((cur.op == 11 || cur.op == 22) && is_open(top.op)) {
          pop_op();
        } else if (cur.op != 16) {
          push_op(cur);
        }
        return;
      }
      // The evaluator gives up on a parenthesis here; a parsed source never gets here.
      if (is_paren(top.op)) fail(cur.offset, "parentheses do not match");
      Entry e = top;
      pop_op();
      execute(e);
      if (ops_.empty()) {
        if (cur.op != 11 && cur.op != 16) push_op(cur);
        return;
      }
    }
  }

  void execute(const Entry& e) {
    switch (e.op) {
      case 1: case 2: case 3: case 4: case 5: case 6: case 14: {
        ValueKind right = pop_any(e);
        ValueKind left = pop_any(e);
        for (ValueKind k : {left, right})
          if (k == ValueKind::NumArray || k == ValueKind::TextArray)
            fail(e.offset, op_text(e.op) + " cannot work on a whole array");
        if (left != right)
          fail(e.offset, op_text(e.op) + " needs two numbers or two texts, not " + kind_name(left) + " and " +
                             kind_name(right));
        push_value(e.op == 14 ? right : ValueKind::Number, e.offset);
        return;
      }
      case 7: case 8: case 12: case 13: case 15: case 17:
        pop_number(e);
        pop_number(e);
        push_value(ValueKind::Number, e.offset);
        return;
      case 9:
        pop_number(e);
        push_value(ValueKind::Number, e.offset);
        return;
      case 16:
        return;
      case 18: case 19: {
        int n = dims_(e.slot);
        for (int i = 0; i < n; ++i) {
          ValueKind k = pop_any(e);
          if (k != ValueKind::Number) fail(e.offset, "a subscript must be a number, not " + kind_name(k));
        }
        push_value(e.op == 18 ? ValueKind::Number : ValueKind::Text, e.offset);
        return;
      }
      default:
        break;
    }
    if (e.op < 25 || e.op >= 25 + kBuiltinCount) fail(e.offset, "no built-in function has number " + std::to_string(e.op - 25));
    const BuiltinInfo& info = builtin_info(e.op - 25);
    for (std::size_t i = info.signature.size(); i-- > 0;) {
      char letter = info.signature[i];
      ValueKind k = pop_any(e);
      std::string arg = "argument " + std::to_string(i + 1) + " of " + std::string(info.name) + " must be ";
      bool array = k == ValueKind::NumArray || k == ValueKind::TextArray;
      if (letter == 'n' && k != ValueKind::Number) fail(e.offset, arg + "a number, not " + kind_name(k));
      if (letter == 't' && k != ValueKind::Text) fail(e.offset, arg + "a text, not " + kind_name(k));
      if (letter == 'v' && array) fail(e.offset, arg + "a number or a text, not " + kind_name(k));
      if (is_array_letter(letter)) {
        if (!array) fail(e.offset, arg + "a whole array such as A[], not " + kind_name(k));
        if (letter == '1' && k != ValueKind::NumArray) fail(e.offset, arg + "a numeric array, not a text array");
        if (letter == 'x' && k != ValueKind::TextArray) fail(e.offset, arg + "a text array, not a numeric array");
      }
    }
    push_value(info.result == ResultKind::Number ? ValueKind::Number : ValueKind::Text, e.offset);
  }

  std::span<const std::uint8_t> t_;
  const std::function<int(std::uint16_t)>& dims_;
  std::vector<ValueKind> values_;
  std::vector<Entry> ops_;
  std::size_t op_entries_ = 0;
  std::size_t stop_ = 0;
  KindIssue issue_;
};

}  // namespace

std::string kind_name(ValueKind k) {
  switch (k) {
    case ValueKind::Number: return "a number";
    case ValueKind::Text: return "a text";
    case ValueKind::NumArray: return "a numeric array";
    case ValueKind::TextArray: return "a text array";
  }
  return "";
}

KindResult check_kinds(std::span<const std::uint8_t> tokens, std::size_t start,
                       const std::function<int(std::uint16_t)>& dimensions) {
  return Checker(tokens, dimensions).run(start);
}

}  // namespace zolt::zsrc
