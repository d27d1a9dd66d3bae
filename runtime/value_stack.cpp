/*
 * Moves values between callers and per-type arrays, with one shared tag array recording the push
 * order. A push tests both counts before writing, so a refused one changes nothing. A pop takes
 * the newest value of the type asked for and drops the newest tag without comparing the two, so
 * callers must pop types in the reverse of push order.
 */
#include "runtime/value_stack.hpp"

#include <cmath>

#include "common/messages.hpp"

namespace zolt::runtime {

void ValueStack::overflow() { messages_->raise_runtime_error(common::RuntimeError::StackOverflow); }
void ValueStack::underflow() { messages_->raise_runtime_error(common::RuntimeError::StackUnderflow); }

void ValueStack::push_string(std::string_view s) {
  if (nk_ >= kStackCapacity || ns_ >= kStackCapacity) return overflow();
  std::size_t n = std::min(s.size(), kStackTextMax);
  auto& slot = strs_[static_cast<std::size_t>(ns_)];
  if (n > 0) std::memmove(slot.data(), s.data(), n);  // s may be the slot just popped
  slot[n] = '\0';
  slen_[static_cast<std::size_t>(ns_++)] = static_cast<std::uint16_t>(n);
  kinds_[static_cast<std::size_t>(nk_++)] = Kind::String;
}

void ValueStack::push_reference(common::Variable* v) {
  if (nk_ >= kStackCapacity || nr_ >= kStackCapacity) return overflow();
  refs_[static_cast<std::size_t>(nr_++)] = v;
  kinds_[static_cast<std::size_t>(nk_++)] = Kind::Reference;
}

void ValueStack::concat() {
  // With fewer than two texts the pops report the shortage and supply "" for what is missing: a
  // lone "abc" becomes r, l is empty, and "abc" is pushed back.
  if (ns_ < 2) {
    std::string_view r = pop_string();
    std::string_view l = pop_string();  // raises 509
    char joined[kStackTextMax + 1];
    std::size_t ln = std::min(l.size(), kStackTextMax);
    std::memcpy(joined, l.data(), ln);
    std::size_t rn = std::min(r.size(), kStackTextMax - ln);
    std::memcpy(joined + ln, r.data(), rn);
    push_string(std::string_view(joined, ln + rn));
    return;
  }
  // The two texts are the top two slots: join them in the left one.
  pop_kind();
  pop_kind();
  std::size_t r = static_cast<std::size_t>(ns_ - 1), l = static_cast<std::size_t>(ns_ - 2);
  std::size_t ln = slen_[l];
  // A left text of 200 and a right one of 100 give take = 56, which fills the slot's 256
  // characters.
  std::size_t take = std::min<std::size_t>(slen_[r], kStackTextMax - ln);
  std::memcpy(strs_[l].data() + ln, strs_[r].data(), take);
  strs_[l][ln + take] = '\0';
  slen_[l] = static_cast<std::uint16_t>(ln + take);
  ns_ -= 1;
  kinds_[static_cast<std::size_t>(nk_++)] = Kind::String;
}

std::string_view ValueStack::pop_string() {
  std::size_t n = 0;
  char* p = pop_string_buffer(n);
  return {p, n};
}

char* ValueStack::pop_string_buffer(std::size_t& length) {
  if (ns_ == 0) {
    underflow();
    // An earlier caller may have written into this byte through the returned pointer.
    empty_[0] = 0;
    length = 0;
    return empty_;
  }
  pop_kind();
  --ns_;
  length = slen_[static_cast<std::size_t>(ns_)];
  return strs_[static_cast<std::size_t>(ns_)].data();
}

common::Variable* ValueStack::pop_reference() {
  if (nr_ == 0) return underflow(), nullptr;
  pop_kind();
  return refs_[static_cast<std::size_t>(--nr_)];
}

std::uint16_t ValueStack::to_word(double x) {
  if (x > 65535.0) return 0xFFFF;
  if (!(x > -9223372036854775808.0)) return 0;  // NaN, -inf, below -2^63
  // The signed step keeps negative input defined: -1.5 truncates to -1, whose low 16 bits give
  // 65535.
  return static_cast<std::uint16_t>(static_cast<std::uint64_t>(static_cast<std::int64_t>(x)));
}

std::uint32_t ValueStack::to_long(double x) {
  if (x > 4294967295.0) return 0xFFFFFFFFu;
  if (!(x > -9223372036854775808.0)) return 0;
  // Here -1 gives 4294967295.
  return static_cast<std::uint32_t>(static_cast<std::uint64_t>(static_cast<std::int64_t>(x)));
}

}  // namespace zolt::runtime
