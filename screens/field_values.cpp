/*
 * Moves values between a field's expression and whatever that expression names, and clips output
 * to the page. Reading evaluates the field's tokens and pops one result into a FieldValue. Writing
 * asks the evaluator for the target of the same tokens and branches on its kind. Both
 * scr_store_value overloads meet in one store function, where a null number pointer means that the
 * text is the value.
 */
#include "screens/field_values.hpp"

#include <algorithm>
#include <cstring>

#include "common/number_format.hpp"
#include "runtime/operations.hpp"
#include "runtime/runtime.hpp"
#include "screens/screen_system.hpp"

namespace zolt::screens {
namespace {

constexpr std::size_t kMaxOptions = 100;

// Database fields: the handle slot and the name the code holds.
void store_database(ScreenSystem& sys, const runtime::StoreTarget& target, const double* number, std::string_view text) {
  // This tests the pointer, not the length: a target that carries no name at all stores nothing.
  if (target.field_name.data() == nullptr) return;
  store_field(sys.rt, target.slot, target.field_name, number, text);
}

// Array elements: evaluating the expression points the last element
// reference at the element.
void store_element(ScreenSystem& sys, const common::ScreenField& f, Target target, const double* number,
                   std::string_view text) {
  std::span<const std::uint8_t> t = f.tokens();
  sys.rt.eval.evaluate(t.data(), t.size());
  // Must follow the evaluation directly, as evaluating another element reference would move it.
  const runtime::ElementRef ref = sys.rt.vars.last_element();
  // The argument types select a different overload, so this is not a recursive call.
  store_element(sys.rt, ref, target == Target::TextElement, number, text);
}

void store(ScreenSystem& sys, const common::ScreenField& f, const double* number, std::string_view text) {
  const runtime::StoreTarget target = sys.rt.eval.target(f.tokens());
  // Only the two variable cases use this pointer, and both check it for null first.
  common::Variable* v = sys.rt.listing.variable_by_slot(target.slot);
  switch (target.kind) {
    case Target::NumberVariable:
      // A text arrives with a null number, so this check also guards the dereference.
      if (v != nullptr && number != nullptr) runtime::VariableStore::store_number(*v, *number);
      break;
    case Target::TextVariable:
      if (v != nullptr && number == nullptr) sys.rt.vars.store_text(*v, text);
      break;
    case Target::NumberField:
    case Target::TextField:
      store_database(sys, target, number, text);
      break;
    case Target::NumberElement:
    case Target::TextElement:
      store_element(sys, f, target.kind, number, text);
      break;
    case Target::None:
      break;
  }
}

}  // namespace

FieldValue evaluate_field(ScreenSystem& sys, const common::ScreenField& f) {
  FieldValue v;
  std::span<const std::uint8_t> t = f.tokens();
  runtime::ValueStack& stack = sys.rt.stack;
  sys.rt.eval.evaluate(t.data(), t.size());
  if (stack.size() == 0) return v;
  switch (stack.peek_kind()) {
    case runtime::Kind::String:
      v.is_text = true;
      // The FieldValue owns its text, so it does not depend on the stack afterwards.
      v.text = std::string(stack.pop_string());
      break;
    case runtime::Kind::Number:
      v.number = stack.pop_number();
      break;
    default:
      // A reference is popped and dropped, which leaves the result at the number 0.
      stack.pop_reference();
      break;
  }
  return v;
}

Target field_target(const ScreenSystem& sys, const common::ScreenField& f) { return sys.rt.eval.target(f.tokens()).kind; }

bool target_file_has_current_record(ScreenSystem& sys, const common::ScreenField& f) {
  runtime::DatabaseService* db = sys.rt.database;
  const runtime::StoreTarget target = sys.rt.eval.target(f.tokens());
  if (db == nullptr || !is_database_target(target.kind)) return false;
  // The file the field's code names: the one whose handle its variable
  // holds, or the selected one. A handle of no open file stores nothing and
  // raises no second 513 (drawing the field has raised it already).
  const int saved = db->selected();
  const bool selected =
      target.slot == format::kSelectedFile || db->select(runtime::number_of(sys.rt.listing.variable_by_slot(target.slot)));
  // The answer has to be taken before the selection is restored. If a handle names PAINT while
  // OTHER is selected, PAINT is selected, asked for its record, and OTHER is selected again.
  const bool positioned = selected && db->has_current_record();
  db->restore_selection(saved);
  return positioned;
}

void scr_store_value(ScreenSystem& sys, const common::ScreenField& f, double number) { store(sys, f, &number, {}); }

void scr_store_value(ScreenSystem& sys, const common::ScreenField& f, std::string_view text) {
  // Drawing passes texts padded to the field's width, so "Hi   " is stored as "Hi".
  store(sys, f, nullptr, common::trim_blanks(text, false));
}

// The options are null-terminated texts behind the tokens, and an empty one ends the list: "Red",
// "Green" and a further null byte give two options. The views point into the field's own bytes, so
// they must not outlive them.
std::vector<std::string_view> toggle_options(const common::ScreenField& f) {
  std::vector<std::string_view> out;
  std::span<const std::uint8_t> rest = f.after_tokens();
  const char* p = reinterpret_cast<const char*>(rest.data());
  std::size_t left = rest.size();
  while (left > 0 && out.size() < kMaxOptions) {
    const std::size_t n = strnlen(p, left);
    if (n == 0) break;
    out.emplace_back(p, n);
    // The last text may reach the end without a terminator. Stepping past it would make the
    // unsigned count wrap round.
    if (n == left) break;
    p += n + 1;
    left -= n + 1;
  }
  return out;
}

void put_clipped(common::Video& video, int x, int y, std::uint8_t attr, std::string_view text) {
  // With x inside the row, the room left is at least one column, so the cast below cannot wrap. At
  // x = 78, two characters are written.
  if (x < 0 || y < 0 || x >= common::kColumns || y >= common::kRows) return;
  video.put_text(x, y, attr, text.substr(0, static_cast<std::size_t>(common::kColumns - x)));
}

void set_attrs_clipped(common::Video& video, int x, int y, std::uint8_t attr, int n) {
  if (x < 0 || y < 0 || x >= common::kColumns || y >= common::kRows) return;
  // At x = 75, a request for 10 cells is cut to 5.
  video.set_attrs(x, y, attr, std::min(n, common::kColumns - x));
}

}  // namespace zolt::screens
