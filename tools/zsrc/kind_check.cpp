/*
 * Works out which kinds of values a stored expression handles, without computing them. InfixWalker
 * sets the order and calls Checker for operands, unary minus, whole arrays, operators and
 * malformed tokens, while Checker keeps a stack of kinds in place of values. execute pops the
 * kinds an operator or built-in takes, compares them with what it accepts and pushes the kind of
 * its result. The first mismatch is stored with its offset and sets failed_, after which pushes
 * and pops change nothing. check_kinds returns the kinds left over, the stop offset and that
 * issue.
 */
#include "tools/zsrc/kind_check.hpp"

#include <string>

#include "format/builtin_table.hpp"
#include "format/infix_walker.hpp"
#include "format/tokens.hpp"

namespace zolt::zsrc {
namespace {

constexpr std::size_t kStackLimit = 50;

// Names an operator or built-in for the messages. The first test relies on the codes from Less to
// Power being one unbroken range with a shown form.
std::string op_text(int op) {
  if (op >= code(format::Tok::Less) && op <= code(format::Tok::Power)) return "'" + std::string(format::token_info(static_cast<std::uint8_t>(op))->shown) + "'";
  if (op == code(format::Tok::NumElementOp) || op == code(format::Tok::TextElementOp)) return "the array element";
  if (op >= format::kFirstBuiltinToken && op < format::kFirstBuiltinToken + format::kBuiltinCount) return std::string(format::builtin_info(op - format::kFirstBuiltinToken).name);
  return "token " + std::to_string(op);
}

// The walk's actions: a kind pushed for each value, operators and built-ins
// checked against the kinds they meet; the first problem ends the walk.
class Checker {
 public:
  static constexpr bool kOffsets = true;

  Checker(std::span<const std::uint8_t> t, const std::function<int(std::uint16_t)>& dims)
      : t_(t), dims_(dims) {}

  // `values` is filled on failure too and then holds what was pending at the problem, so `issue`
  // has to be read first.
  KindResult run(std::size_t start) {
    format::InfixWalker<Checker> walker(*this);
    walker.walk(t_, start);
    KindResult r;
    if (failed_) r.issue = issue_;
    r.values = values_;
    r.stop = walker.stopped_at();
    return r;
  }

  bool stopped() const { return failed_; }

  // Three token codes stand for texts; whatever else the walker reports as an operand counts as a
  // number.
  void operand(const format::Token& t, std::size_t at) {
    const bool text = t.code == code(format::Tok::String) || t.code == code(format::Tok::TextVar) || t.code == code(format::Tok::TextField);
    push_value(text ? ValueKind::Text : ValueKind::Number, at);
  }
  // Nothing is popped: a unary minus adds one pending number, which counts toward the limit of 50.
  void negate(std::size_t at) { push_value(ValueKind::Number, at); }
  void whole_array(std::uint16_t, int element_op, int open, std::size_t at) {
    if (open != code(format::Tok::ListOpen) || (element_op != code(format::Tok::NumElementOp) && element_op != code(format::Tok::TextElementOp)))
      return fail(at, "a whole array must follow an array name");
    push_value(element_op == code(format::Tok::TextElementOp) ? ValueKind::TextArray : ValueKind::NumArray, at);
  }
  void malformed(format::Malformed what, std::size_t at) {
    switch (what) {
      case format::Malformed::CutToken: {
        // A cut number is reported at its own token, another cut token one byte further on, and an
        // unclosed text at the end of the stream.
        const int c = t_[at];
        if (c == code(format::Tok::Number8) || c == code(format::Tok::Number16) || c == code(format::Tok::Number32) || c == code(format::Tok::NumberDouble))
          return fail(at, "token stream ends inside a number");
        return fail(at + 1, "token stream ends inside a token");
      }
      case format::Malformed::UnclosedText: return fail(t_.size(), "token stream ends inside a text");
      // The evaluator gives up on a parenthesis here; a parsed source never gets here.
      case format::Malformed::Unbalanced: return fail(at, "parentheses do not match");
      case format::Malformed::OperatorOverflow: return fail(at, std::string(kTooDeeplyNested));
      case format::Malformed::WholeArrayAlone: return fail(at, "a whole array must follow an array name");
      case format::Malformed::WholeArrayOpen: return fail(at, "a whole array is not closed");
      case format::Malformed::ElementAlone: return fail(at, "an array element without its array");
    }
  }

  void execute(int op, std::uint16_t slot, std::size_t at) {
    switch (op) {
      case code(format::Tok::Less): case code(format::Tok::LessEqual): case code(format::Tok::Greater): case code(format::Tok::GreaterEqual):
      case code(format::Tok::Equal): case code(format::Tok::NotEqual): case code(format::Tok::Plus): {
        // The right operand was pushed last and so comes off first. After a failed pop the kinds
        // are mere placeholders, hence the test of failed_ before they are compared.
        ValueKind right = pop_any(op, at);
        ValueKind left = pop_any(op, at);
        if (failed_) return;
        // Arrays are refused before the two kinds are compared, since two numeric arrays would
        // pass as equal.
        for (ValueKind k : {left, right})
          if (k == ValueKind::NumArray || k == ValueKind::TextArray)
            return fail(at, op_text(op) + " cannot work on a whole array");
        if (left != right)
          return fail(at, op_text(op) + " needs two numbers or two texts, not " + kind_name(left) + " and " +
                              kind_name(right));
        // Plus keeps the kind of its operands, so text plus text is a text; a comparison gives a
        // number even for two texts.
        push_value(op == code(format::Tok::Plus) ? right : ValueKind::Number, at);
        return;
      }
      case code(format::Tok::And): case code(format::Tok::Or): case code(format::Tok::Multiply): case code(format::Tok::Divide): case code(format::Tok::Minus):
      case code(format::Tok::Power):
        pop_number(op, at);
        pop_number(op, at);
        push_value(ValueKind::Number, at);
        return;
      case code(format::Tok::Not):
        pop_number(op, at);
        push_value(ValueKind::Number, at);
        return;
      // The values on both sides stay on the stack, where the built-in or array element that
      // follows takes them as arguments or subscripts.
      case code(format::Tok::Comma):
        return;
      case code(format::Tok::NumElementOp): case code(format::Tok::TextElementOp): {
        // Takes one number per dimension, last subscript first, and leaves the element. With two
        // dimensions the stack shrinks by one value in total.
        int n = dims_(slot);
        for (int i = 0; i < n && !failed_; ++i) {
          ValueKind k = pop_any(op, at);
          if (!failed_ && k != ValueKind::Number) fail(at, "a subscript must be a number, not " + kind_name(k));
        }
        push_value(op == code(format::Tok::NumElementOp) ? ValueKind::Number : ValueKind::Text, at);
        return;
      }
      default:
        break;
    }
    if (op < format::kFirstBuiltinToken || op >= format::kFirstBuiltinToken + format::kBuiltinCount)
      return fail(at, "no built-in function has number " + std::to_string(op - format::kFirstBuiltinToken));
    const format::BuiltinInfo& info = format::builtin_info(op - format::kFirstBuiltinToken);
    // Arguments come off the stack in reverse, so the signature is read from its end. For "tn" the
    // top value is checked against n as argument 2, then the next against t as argument 1. An
    // empty signature pops nothing.
    for (std::size_t i = info.signature.size(); i-- > 0 && !failed_;) {
      char letter = info.signature[i];
      ValueKind k = pop_any(op, at);
      if (failed_) return;
      std::string arg = "argument " + std::to_string(i + 1) + " of " + std::string(info.name) + " must be ";
      bool array = k == ValueKind::NumArray || k == ValueKind::TextArray;
      if (letter == 'n' && k != ValueKind::Number) return fail(at, arg + "a number, not " + kind_name(k));
      if (letter == 't' && k != ValueKind::Text) return fail(at, arg + "a text, not " + kind_name(k));
      if (letter == 'v' && array) return fail(at, arg + "a number or a text, not " + kind_name(k));
      // Of the array letters, 1 takes numeric arrays and x text arrays; the others accept both.
      if (format::is_array_letter(letter)) {
        if (!array) return fail(at, arg + "a whole array such as A[], not " + kind_name(k));
        if (letter == '1' && k != ValueKind::NumArray) return fail(at, arg + "a numeric array, not a text array");
        if (letter == 'x' && k != ValueKind::TextArray) return fail(at, arg + "a text array, not a numeric array");
      }
    }
    push_value(info.result == format::ResultKind::Number ? ValueKind::Number : ValueKind::Text, at);
  }

 private:
  // Only the first problem counts: the walk stops at it.
  void fail(std::size_t offset, std::string message) {
    if (failed_) return;
    failed_ = true;
    issue_ = {offset, std::move(message)};
  }

  // The value stacks hold 50 values in all.
  void push_value(ValueKind k, std::size_t offset) {
    if (failed_) return;
    // Tested before the push: the 50th value still fits, the 51st is the failure.
    if (values_.size() >= kStackLimit) return fail(offset, "expression too complex: more than 50 values pending");
    values_.push_back(k);
  }
  ValueKind pop_any(int op, std::size_t at) {
    // Number is a neutral answer after a failure, and callers test failed_ before they judge the
    // kind.
    if (failed_) return ValueKind::Number;
    if (values_.empty()) {
      fail(at, op_text(op) + " is missing an operand here");
      return ValueKind::Number;
    }
    ValueKind k = values_.back();
    values_.pop_back();
    return k;
  }
  void pop_number(int op, std::size_t at) {
    ValueKind k = pop_any(op, at);
    if (!failed_ && k != ValueKind::Number) fail(at, op_text(op) + " needs a number, not " + kind_name(k));
  }

  std::span<const std::uint8_t> t_;
  // Held by reference, so the function must outlive the Checker; in check_kinds the Checker is a
  // temporary that ends with the call.
  const std::function<int(std::uint16_t)>& dims_;
  std::vector<ValueKind> values_;
  bool failed_ = false;
  KindIssue issue_;
};

}  // namespace

// The article is part of the text because the messages put it straight after "not" or "and".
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
  // A fresh Checker for each call, because the stack and the failure flag are not reset between
  // runs.
  return Checker(tokens, dimensions).run(start);
}

}  // namespace zolt::zsrc
