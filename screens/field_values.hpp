// A field's value and its target: evaluating a field's expression, telling
// which variable, array element or database field the expression writes
// to (by its first token), storing a value there, a Toggle's option list,
// and writing into the page without ever leaving the field's row.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/screen_loader.hpp"
#include "runtime/evaluator.hpp"

namespace zolt::common {
class Video;
}

namespace zolt::screens {
}

namespace zolt::screens {

class ScreenSystem;

struct FieldValue {
  bool is_text = false;
  double number = 0.0;
  std::string text;
};

// Evaluates the field's expression; an empty result is the number 0.
FieldValue evaluate_field(ScreenSystem& sys, const common::ScreenField& f);

// What the expression writes to: by its first token, or as the code form in
// use (a compiled program's) decides.
using Target = runtime::StoreKind;
Target field_target(const ScreenSystem& sys, const common::ScreenField& f);
inline bool is_writable(Target t) { return t != Target::None; }
inline bool is_text_target(Target t) {
  return t == Target::TextVariable || t == Target::TextField || t == Target::TextElement;
}
inline bool is_database_target(Target t) { return t == Target::NumberField || t == Target::TextField; }
// Whether the data file of the field's database target (its handle's, or
// the selected one) stands on a record, so that a store writes that record
// rather than appending one. False for other targets and for a handle that
// names no open file (no message); the selection is left as it was.
bool target_file_has_current_record(ScreenSystem& sys, const common::ScreenField& f);

// scr_store_value: stores a number or a text (trailing blanks removed)
// into the field's target. A variable of the other kind is left alone; an
// array element of the other kind raises 507; a database field goes
// through the database's replace with the token's file selected (513 for
// an invalid handle) and the selection restored. Expressions that do not
// start with a writable token store nothing.
void scr_store_value(ScreenSystem& sys, const common::ScreenField& f, double number);
void scr_store_value(ScreenSystem& sys, const common::ScreenField& f, std::string_view text);

// toggle_options: the option texts of a Toggle field, at most 100.
std::vector<std::string_view> toggle_options(const common::ScreenField& f);

// Writes `text` at (x, y) in `attr`, dropping what would pass column 79;
// nothing at all below row 24.
void put_clipped(common::Video& video, int x, int y, std::uint8_t attr, std::string_view text);
// Sets the attribute of n cells from (x, y) on, within the row.
void set_attrs_clipped(common::Video& video, int x, int y, std::uint8_t attr, int n);

// ASCII letters and digits (bytes from 128 up are neither).
inline bool is_alnum(std::uint8_t c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

}  // namespace zolt::screens
