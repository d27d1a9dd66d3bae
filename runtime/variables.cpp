/*
 * Gives the variables of a listing their storage and moves values between it and the ValueStack.
 * allocate must run first: it sets the pointers that reads, stores and clearing test for null.
 * read_element turns subscripts into an element and remembers its address in last_, which a caller
 * can hand to store_through to assign to that same element.
 */
#include "runtime/variables.hpp"

#include <cstring>

#include "common/messages.hpp"
#include "runtime/value_stack.hpp"

namespace zolt::runtime {
namespace {
constexpr std::size_t kTextBytes = common::kTextCapacity + 1;

// memmove lets a variable be stored into itself through the view text_of returns. A 100-character
// text keeps 80, and the terminator takes the last of the 81 bytes.
void copy_text(char* dst, std::string_view s) {
  std::size_t n = std::min(s.size(), common::kTextCapacity);
  if (n > 0) std::memmove(dst, s.data(), n);
  dst[n] = '\0';
}
}  // namespace

void VariableStore::allocate(common::Listing& listing) {
  release();
  std::size_t numbers = 0, texts = 0, elements = 0;
  for (const common::Variable& v : listing.variables()) {
    switch (v.kind) {
      case 1: ++texts; break;
      case 2: ++numbers; break;
      case 0x81: elements += v.element_count(); break;
      case 0x82: numbers += v.element_count(); break;
      default: break;  // any other kind has no storage
    }
  }
  // The blocks get their full size before any pointer is taken, because growing a vector later
  // could move it and leave the variables pointing at freed memory.
  numbers_.assign(numbers, 0.0);
  texts_.assign(texts * kTextBytes, '\0');
  element_slots_.assign(elements, nullptr);
  std::size_t ni = 0, ti = 0, ei = 0;
  for (common::Variable& v : listing.variables()) {
    v.numbers = nullptr;
    v.text = nullptr;
    v.elements = nullptr;
    switch (v.kind) {
      case 1: v.text = texts_.data() + kTextBytes * ti++; break;
      case 2: v.numbers = numbers_.data() + ni++; break;
      case 0x81:
        v.elements = element_slots_.data() + ei;
        ei += v.element_count();
        break;
      case 0x82:
        v.numbers = numbers_.data() + ni;
        ni += v.element_count();
        break;
      default: break;
    }
  }
  last_ = dummy();
}

void VariableStore::release() {
  numbers_.clear();
  texts_.clear();
  element_slots_.clear();
  element_texts_.release_all();
  last_ = dummy();
}

ElementRef VariableStore::dummy() {
  // Wiped on each use so that a value stored through an earlier dummy does not linger.
  dummy_number_ = 0.0;
  dummy_text_[0] = '\0';
  return {&dummy_number_, dummy_text_};
}

std::optional<std::uint32_t> VariableStore::element_number(const common::Variable& v, std::uint32_t i, std::uint32_t j,
                                                           std::uint32_t k) {
  int n = v.dimension_count();
  if (!v.is_array() || i >= v.dim[0] || (n >= 2 && j >= v.dim[1]) || (n == 3 && k >= v.dim[2])) {
    return std::nullopt;
  }
  // Subscripts beyond the dimension count are ignored, not checked. With dimensions 4 and 3, (1,
  // 2) gives 1 + 4 * 2 = 9.
  if (n < 2) j = 0;
  if (n < 3) k = 0;
  return i + std::uint32_t{v.dim[0]} * (j + std::uint32_t{v.dim[1]} * k);
}

char* VariableStore::text_element(common::Variable& v, std::uint32_t n) {
  if (v.elements == nullptr || n >= v.element_count()) return nullptr;
  char*& slot = v.elements[n];
  if (slot == nullptr) {
    slot = static_cast<char*>(element_texts_.alloc(kTextBytes));
  }
  return slot;
}

void VariableStore::read_element(common::Variable* var, ValueStack& stack, common::Messages& messages) {
  // A null variable counts as one-dimensional, so one subscript is still popped and replaced by
  // one result.
  int n = var != nullptr ? var->dimension_count() : 1;
  std::uint32_t k = n == 3 ? stack.pop_word() : 0;
  std::uint32_t j = n >= 2 ? stack.pop_word() : 0;
  std::uint32_t i = stack.pop_word();
  bool text = var != nullptr && var->is_text();
  std::optional<std::uint32_t> e;
  if (var != nullptr && (var->numbers != nullptr || var->elements != nullptr)) e = element_number(*var, i, j, k);
  if (!e) {
    last_ = dummy();
    if (text) {
      stack.push_string("");
    } else {
      stack.push_number(0.0);
    }
    messages.raise_runtime_error(common::RuntimeError::ArrayBounds);
    return;
  }
  if (!text) {
    // The text pointer stays null, so storing a text through this reference does nothing.
    last_ = {var->numbers + *e, nullptr};
    stack.push_number(*last_.number);
    return;
  }
  char* t = text_element(*var, *e);
  last_ = {nullptr, t};
  stack.push_string(t);
}

void VariableStore::store_text(common::Variable& v, std::string_view s) {
  if (v.text != nullptr && !v.is_array()) copy_text(v.text, s);
}

void VariableStore::store_through(ElementRef ref, std::string_view s) {
  if (ref.text != nullptr) copy_text(ref.text, s);
}

std::string_view VariableStore::text_of(const common::Variable& v) {
  return v.text != nullptr ? std::string_view(v.text) : std::string_view();
}

void VariableStore::clear_values(common::Listing& listing) {
  for (common::Variable& v : listing.variables()) {
    if (v.numbers != nullptr) std::fill(v.numbers, v.numbers + (v.is_array() ? v.element_count() : 1), 0.0);
    if (v.text != nullptr) v.text[0] = '\0';
    if (v.elements != nullptr) {
      // Elements without a buffer are skipped, not given one; the others keep theirs, so a
      // reference to them still points at the same place.
      for (std::uint32_t e = 0; e < v.element_count(); ++e) {
        if (v.elements[e] != nullptr) v.elements[e][0] = '\0';
      }
    }
  }
}

}  // namespace zolt::runtime
