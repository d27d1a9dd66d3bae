// The ValueStack: numbers, texts and array references of one evaluation,
// with a kind tag per value in push order. It is the calling convention of
// every built-in: a handler pops its arguments (last argument first) and
// pushes exactly one result. Capacity 50 values; overflow raises 510 and
// drops the value, underflow raises 509 and yields 0, "" or no reference.
// Text slots hold 256 characters, so no function's text changes value on
// the stack; variables and fields cut to 80 when they store.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace zolt::common {
class Messages;
struct Variable;
}

namespace zolt::runtime {

enum class Kind : std::uint16_t { None = 0, String = 27, Reference = 30, Number = 35 };

inline constexpr int kStackCapacity = 50;
inline constexpr std::size_t kStackTextMax = 256;

class ValueStack {
 public:
  explicit ValueStack(common::Messages& messages) : messages_(&messages) {}
  // A copy keeps every value: a built-in that evaluates inside an evaluation
  // puts the outer one's values back with it.
  ValueStack(const ValueStack&) = default;
  ValueStack& operator=(const ValueStack&) = default;

  void clear() { nn_ = ns_ = nr_ = nk_ = 0; }
  int size() const { return nk_; }

  void push_number(double x) {
    if (nk_ >= kStackCapacity || nn_ >= kStackCapacity) return overflow();
    nums_[static_cast<std::size_t>(nn_++)] = x;
    kinds_[static_cast<std::size_t>(nk_++)] = Kind::Number;
  }
  void push_string(std::string_view s);
  void push_reference(common::Variable* v);
  void push_word(std::uint16_t n) { push_number(n); }
  void push_long(std::uint32_t n) { push_number(n); }
  void push_truth(bool b) { push_number(b ? 1.0 : 0.0); }
  // Pops the right text, then the left, and pushes left followed by right
  // (cut to the slot size).
  void concat();

  double pop_number() {
    if (nn_ == 0) return underflow(), 0.0;
    pop_kind();
    return nums_[static_cast<std::size_t>(--nn_)];
  }
  // The text stays valid, and may be changed in place, until the next push.
  std::string_view pop_string();
  char* pop_string_buffer(std::size_t& length);
  common::Variable* pop_reference();
  std::uint16_t pop_word() { return to_word(pop_number()); }
  std::uint32_t pop_long() { return to_long(pop_number()); }
  bool pop_truth() { return pop_number() != 0.0; }

  // The tag of the most recent value; 0 (after error 509) when empty.
  Kind peek_kind() {
    if (nk_ == 0) return underflow(), Kind::None;
    return kinds_[static_cast<std::size_t>(nk_ - 1)];
  }
  // The tag of the first value pushed in this evaluation; None when empty.
  Kind bottom_kind() const { return nk_ == 0 ? Kind::None : kinds_[0]; }

  // The integer conversions of arguments: values above the range saturate,
  // others are truncated toward zero and their low bits kept; NaN and
  // values below -2^63 give 0.
  static std::uint16_t to_word(double x);
  static std::uint32_t to_long(double x);

 private:
  void overflow();
  void underflow();
  void pop_kind() {
    if (nk_ > 0) --nk_;
  }

  common::Messages* messages_;
  std::array<double, kStackCapacity> nums_{};
  // Left uncleared: a text is only read once pushed, and the room a run
  // never reaches costs no memory.
  std::array<std::array<char, kStackTextMax + 1>, kStackCapacity> strs_;
  std::array<std::uint16_t, kStackCapacity> slen_{};
  std::array<common::Variable*, kStackCapacity> refs_{};
  std::array<Kind, kStackCapacity> kinds_{};
  int nn_ = 0, ns_ = 0, nr_ = 0, nk_ = 0;
  char empty_[1] = {0};
};

}  // namespace zolt::runtime
