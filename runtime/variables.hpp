// Value storage of one run: every variable's number, text or array elements
// in blocks made at the start of the run and released by the reset. Array
// elements are addressed 0-based with the first subscript varying fastest
// and checked against the dimensions; a failed check reads 0 or "" and
// points the last element reference at a dummy, so a store changes nothing.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "common/listing.hpp"
#include "common/pool.hpp"

namespace zolt::common {
class Messages;
}

namespace zolt::runtime {

class ValueStack;

// Where the most recent array-element read points: a number or an 81-byte
// text buffer (the dummy after a bounds error).
struct ElementRef {
  double* number = nullptr;
  char* text = nullptr;
};

class VariableStore {
 public:
  // allocate_variable_storage: zeroed storage for every variable of the
  // listing (numbers 0.0, texts "", string-array elements without a text).
  void allocate(common::Listing& listing);
  void release();  // frees all storage; the variables keep no pointers

  // read_element: pops the subscripts (last first, 16-bit conversion),
  // pushes the element's value and sets the last element reference. Out of
  // bounds: pushes 0 or "", raises 500, and the reference is the dummy.
  void read_element(common::Variable* var, ValueStack& stack, common::Messages& messages);
  ElementRef last_element() const { return last_; }

  // The element number of subscripts (i, j, k), or none when out of bounds.
  static std::optional<std::uint32_t> element_number(const common::Variable& v, std::uint32_t i, std::uint32_t j,
                                                     std::uint32_t k);
  // The text buffer of element n of a string array, made on first use.
  char* text_element(common::Variable& v, std::uint32_t n);

  // Stores into targets (texts cut to 80 characters).
  static void store_number(common::Variable& v, double x) {
    if (v.numbers != nullptr && !v.is_array()) *v.numbers = x;
  }
  void store_text(common::Variable& v, std::string_view s);
  static void store_through(ElementRef ref, double x) {
    if (ref.number != nullptr) *ref.number = x;
  }
  static void store_through(ElementRef ref, std::string_view s);

  // The text of a string variable ("" without storage).
  static std::string_view text_of(const common::Variable& v);
  // Resets every value to 0.0 or "" without releasing storage (INIT).
  void clear_values(common::Listing& listing);

  ElementRef dummy();

 private:
  std::vector<double> numbers_;
  std::vector<char> texts_;            // 81 bytes per string variable
  std::vector<char*> element_slots_;   // one per string-array element
  common::Pool element_texts_;  // the texts of string-array elements, made on first use
  ElementRef last_;
  double dummy_number_ = 0.0;
  char dummy_text_[81] = {};
};

}  // namespace zolt::runtime
