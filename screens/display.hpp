// Drawing the fields of the loaded screen with their current values, and
// the value rules of each field kind that drawing and input share: number
// and text formatting into the field's width, the Toggle's chosen option,
// the Check box's state and the Radio group's row. Drawing never writes
// outside the page or past the end of a field's row.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "screens/field_values.hpp"

namespace zolt::screens {

class ScreenSystem;

// A number in the field's width with its decimals ("%*.*f", left-aligned
// unless RightAlign); a text wider than the field, infinity and NaN fill it
// with "*".
std::string format_field_number(const common::ScreenField& f, double x);
// A text padded ("%*s" or "%-*s") and cut to the field's width.
std::string format_field_text(const common::ScreenField& f, std::string_view s);

// The Toggle option a value selects: a number is the index (0 when it is
// not below n), a text the last option equal to it with letter case
// ignored (0 when none is). n must be above 0.
int toggle_index(const FieldValue& v, const std::vector<std::string_view>& options);
// The Check box state: a number checks when not 0, a text when it starts
// with T or Y (either case).
bool check_state(const FieldValue& v);
// The Radio row a number selects: beyond the last row (negative numbers
// included) the last row.
int radio_row(const common::ScreenField& f, double x);

// scr_display_fields: draws every field into the OutputTarget, field
// `current` (or none: -1) in its selected attribute. With `skip_noredraw`
// fields marked NoRedraw are left as they are. A value that drawing
// normalises (a text cut to the field, a Toggle's option, a Check's Y/N or
// 1/0, a Radio's row) is stored back into its target when it changed; into
// a database field only when its file has a current record (nothing is
// appended). A text value for a Radio raises 508 and leaves the field
// undrawn.
void scr_display_fields(ScreenSystem& sys, int current, bool skip_noredraw);

}  // namespace zolt::screens
