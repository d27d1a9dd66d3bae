// Dialogs: the user fills in the loaded screen, moving between its fields
// with Tab, Shift-Tab, the arrows (Up and Down by the fields' places on the
// screen), Enter, Ctrl-Home, Ctrl-End and Ctrl-Enter, editing Input fields
// with the line editors and operating Toggles, Check boxes and Radio groups
// in place. Required fields and date and time fields are checked before
// the user may leave them or end the dialog; every change is stored into
// the field's variable, array element or database field.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "screens/field_values.hpp"

namespace zolt::screens {

class ScreenSystem;

// Whether field i is an Input, Toggle, Check or Radio the user can operate:
// an Input must start with a writable token, and the field must lie on
// the page.
bool can_edit(const ScreenSystem& sys, int i);

// scr_run_dialog: runs the loaded screen as a dialog. Expects the screen
// built on the BackBuffer (the OutputTarget) and leaves it on display with
// the VideoBuffer as the OutputTarget and the cursor hidden. A screen
// without editable fields is only shown.
void scr_run_dialog(ScreenSystem& sys);

// scr_next_field: the field that `key` moves to from field i, -1 when the
// dialog is to end. Esc runs the Esc prompt and F1 the help screen, both
// staying on i; any other key stays on i while i is required and empty or
// holds an invalid date or time.
int scr_next_field(ScreenSystem& sys, int i, int last_editable, std::uint16_t key);

// scr_field_at: the first field whose rectangle holds (column, row), -1.
int scr_field_at(const ScreenSystem& sys, int column, int row);

// scr_validate: checks a date field's or time field's text; an invalid one
// is shown as a field error ("Invalid date", "Invalid time").
bool scr_validate(ScreenSystem& sys, const common::ScreenField& f, std::string_view text);

// scr_check_required: the first editable Input field (of all, or only
// field i) that is required and empty, or whose date or time is invalid,
// after showing its field error; -1 when all pass.
int scr_check_required(ScreenSystem& sys, int i);

// scr_field_error: fills the field's first row with "X" in its selected
// attribute with the low seven bits inverted and shows `message` on the
// message line under number -1.
void scr_field_error(ScreenSystem& sys, const common::ScreenField& f, std::string_view message);

// scr_radio_hotkey: the row after `row` (wrapping, never `row` itself)
// whose label, read from the screen right of its "( )", starts with the
// letter or digit `key` (letter case ignored).
bool scr_radio_hotkey(ScreenSystem& sys, const common::ScreenField& f, std::uint16_t key, int& row);

}  // namespace zolt::screens
