// The operator-precedence loop over a stored token stream, once for every
// program that follows it: ZoltRT's evaluator computes, the compiler's
// translator emits postfix code, the source assembler's kind check follows
// kinds. The loop owns the operator stack (50 entries; an element read keeps
// its variable slot in the entry below it), the reductions and the abort
// flag; an Actions type does what each operand and operator means.
//
// Actions provides:
//   void operand(const Token& t, std::size_t at)   tokens 27-29, 31-37: a value
//   void negate(std::size_t at)                    token 23: the value -1 (the
//                                                  loop then stacks a multiply)
//   void whole_array(std::uint16_t slot, int element_op, int open, std::size_t at)
//                                                  token 30, with the three
//                                                  entries it removes
//   void execute(int op, std::uint16_t slot, std::size_t at)
//                                                  an operator, element read
//                                                  (with its slot) or built-in
//   void malformed(Malformed what, std::size_t at) a damaged stream (below)
//   bool stopped() const                           true ends the walk at once,
//                                                  no operator executed after
// and, optionally, `static constexpr bool kOffsets = true` to have `at`
// name the token an operator came from (otherwise it is 0 for operators).
//
// Quirks kept exactly as the runtime has them: a reduction that meets a
// parenthesis, an operator stack that is full, a token cut short by the
// stream's end and a whole array with fewer than three operator entries
// below it set the abort flag (the stream is not read further; the stacked
// operators still run); unknown codes are skipped as one byte.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "format/tokens.hpp"

namespace zolt::format {

enum class Malformed : std::uint8_t {
  CutToken,          // the stream ends inside a token's fixed operand (aborts)
  UnclosedText,      // the stream ends before a text's NUL (the walk goes on)
  Unbalanced,        // a reduction met a parenthesis (aborts)
  OperatorOverflow,  // a 51st operator entry (aborts)
  WholeArrayAlone,   // token 30 without three operator entries (aborts)
  WholeArrayOpen,    // no 22 closes a whole array (the walk goes on)
  ElementAlone,      // an element read without its slot entry (aborts)
};

inline constexpr int kOperatorCapacity = 50;

template <class Actions>
class InfixWalker {
 public:
  explicit InfixWalker(Actions& actions) : a_(actions) {}

  // Walks `tokens` from `start` until an end token, an assignment marker,
  // an abort or the stream's end, then executes the stacked operators.
  // Returns the offset just past the token that stopped it.
  std::size_t walk(std::span<const std::uint8_t> tokens, std::size_t start = 0) {
    n_ = 0;
    abort_ = false;
    const std::size_t length = tokens.size();
    std::size_t pos = start;
    stop_ = length;
    while (pos < length && !abort_ && !a_.stopped()) {
      const std::size_t at = pos;
      const std::uint8_t c = tokens[pos];
      if (c == code(Tok::End) || c == code(Tok::Assign)) {
        stop_ = at;
        pos = at + 1;
        break;
      }
      const Token t = read_token(tokens, pos);
      pos = t.next;
      if (!t.complete) {
        // The offset returned is just past the code, as the runtime has it.
        pos = at + 1;
        malformed(Malformed::CutToken, at, true);
        break;
      }
      if (!t.closed) a_.malformed(Malformed::UnclosedText, at);
      switch (static_cast<Tok>(c)) {
        case Tok::String:
        case Tok::NumVar:
        case Tok::TextVar:
        case Tok::Number8:
        case Tok::Number16:
        case Tok::Number32:
        case Tok::NumberDouble:
        case Tok::NumField:
        case Tok::TextField: a_.operand(t, at); break;
        case Tok::WholeArray: {
          if (n_ < 3) {
            malformed(Malformed::WholeArrayAlone, at, true);
            break;
          }
          n_ -= 3;
          a_.whole_array(ops_[n_], ops_[n_ + 1], ops_[n_ + 2], at);
          while (pos < length && tokens[pos] != code(Tok::ListClose)) ++pos;
          if (pos < length) {
            ++pos;
          } else {
            a_.malformed(Malformed::WholeArrayOpen, at);
          }
          break;
        }
        case Tok::NumElement:
        case Tok::TextElement:
          push(t.word, at);
          push(c == code(Tok::NumElement) ? code(Tok::NumElementOp) : code(Tok::TextElementOp), at);
          break;
        case Tok::Negate:
          a_.negate(at);
          push(code(Tok::Multiply), at);
          break;
        case Tok::Call: push(t.word + kFirstBuiltinOperator, at); break;
        default:
          if ((c >= code(Tok::Less) && c <= code(Tok::Power)) || c == code(Tok::ListOpen) || c == code(Tok::ListClose)) {
            if (is_open(c) || n_ == 0) {
              push(c, at);
            } else {
              reduce(c, at);
            }
          }
          break;  // layout tokens and unknown codes
      }
    }
    while (n_ > 0 && !a_.stopped()) {
      --n_;
      const int op = ops_[n_];
      if (!is_paren(op)) execute(op, offset(n_));
    }
    return pos;
  }

  bool aborted() const { return abort_; }
  // Where the last walk stopped: the end token or assignment marker, else
  // the stream's length.
  std::size_t stopped_at() const { return stop_; }

 private:
  static constexpr int kFirstBuiltinOperator = 25;
  static constexpr bool offsets() {
    if constexpr (requires { Actions::kOffsets; }) {
      return Actions::kOffsets;
    } else {
      return false;
    }
  }

  void malformed(Malformed what, std::size_t at, bool aborts) {
    a_.malformed(what, at);
    if (aborts) abort_ = true;
  }
  std::size_t offset(int i) const {
    if constexpr (offsets()) {
      return at_[static_cast<std::size_t>(i)];
    } else {
      (void)i;
      return 0;
    }
  }
  void push(int op, std::size_t at) {
    if (n_ >= kOperatorCapacity) return malformed(Malformed::OperatorOverflow, at, true);
    if constexpr (offsets()) at_[static_cast<std::size_t>(n_)] = at;
    ops_[static_cast<std::size_t>(n_++)] = static_cast<std::uint16_t>(op);
  }

  // Executes `op`; an element read first takes its slot off the stack.
  void execute(int op, std::size_t at) {
    std::uint16_t slot = 0;
    if (op == code(Tok::NumElementOp) || op == code(Tok::TextElementOp)) {
      if (n_ == 0) return malformed(Malformed::ElementAlone, at, true);
      slot = ops_[static_cast<std::size_t>(--n_)];
    }
    a_.execute(op, slot, at);
  }

  // The current operator `cur` against the stack: push it over a weaker
  // top, or execute the top and look again.
  void reduce(int cur, std::size_t at) {
    for (;;) {
      const int top = ops_[static_cast<std::size_t>(n_ - 1)];
      if (precedence(cur) > precedence(top) && !(cur == code(Tok::Comma) && !is_open(top))) {
        if (is_close(cur) && is_open(top)) {
          --n_;
        } else if (cur != code(Tok::Comma)) {
          push(cur, at);
        }
        return;
      }
      if (is_paren(top)) return malformed(Malformed::Unbalanced, at, true);
      --n_;
      execute(top, offset(n_));
      if (a_.stopped()) return;
      if (n_ == 0) {
        if (cur != code(Tok::Close) && cur != code(Tok::Comma)) push(cur, at);
        return;
      }
    }
  }

  Actions& a_;
  std::array<std::uint16_t, kOperatorCapacity> ops_{};
  std::array<std::size_t, offsets() ? kOperatorCapacity : 1> at_{};
  int n_ = 0;
  bool abort_ = false;
  std::size_t stop_ = 0;
};

}  // namespace zolt::format
