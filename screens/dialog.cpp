/*
 * Runs a loaded screen as a dialog: one loop lets the current field handle keys until one of them
 * leaves it, then works out which field comes next. The key travels in the runtime's screen_key,
 * which the loop reads once the field's handler returns. scr_next_field proposes a target from
 * that key, and settle repeats the move until it reaches a field that can be edited or the dialog
 * ends. Field values are stored before the move is worked out, because the required and date
 * checks evaluate the stored value and not what is being typed. An index of -1 means the end of
 * the dialog, or no highlighted field when drawing.
 */
#include "screens/dialog.hpp"

#include <algorithm>

#include "common/number_format.hpp"
#include "format/dates.hpp"
#include "runtime/runtime.hpp"
#include "screens/display.hpp"
#include "screens/screen_system.hpp"

namespace zolt::screens {
namespace {

constexpr std::uint16_t kSpace = ' ';
// Longer text is cut to this length before it reaches the line editor.
constexpr std::size_t kDialogTextMax = 79;

// Fields the movement keys stop at.
bool is_stop(const common::ScreenField& f) {
  return f.is(format::FieldKind::Input) || f.is(format::FieldKind::Toggle) || f.is(format::FieldKind::Check) || f.is(format::FieldKind::Radio) ||
         f.is(format::FieldKind::MArea);
}

// Leaves out MArea, which is a stop for movement but holds no value. Unlike can_edit, it does not
// ask whether an Input is writable.
bool is_input_kind(const common::ScreenField& f) {
  return f.is(format::FieldKind::Input) || f.is(format::FieldKind::Toggle) || f.is(format::FieldKind::Check) || f.is(format::FieldKind::Radio);
}

// Searches forward in table order and wraps, trying i itself last: with 4 fields and i = 3 the
// order is 0, 1, 2, 3. Without a stop it returns i.
int next_stop(const common::FieldTable& t, int i) {
  for (int n = 1; n <= t.count; ++n) {
    const int j = (i + n) % t.count;
    if (is_stop(t[j])) return j;
  }
  return i;
}

// Stepping back from the first item of a menu (field 1, an MArea) wraps
// straight to the end, so the menu's own field 0 is never current.
int previous_stop(const common::FieldTable& t, int i) {
  int j = i;
  for (int n = 0; n < t.count; ++n) {
    // With 5 fields, stepping back from 1 tries 4, 3, 2 and then 1. Field 1 is itself a stop, so
    // the search ends there before it could reach 0.
    if (n == 0 && i == 1 && t[1].is(format::FieldKind::MArea)) {
      j = t.count - 1;
    } else {
      j = j == 0 ? t.count - 1 : j - 1;
    }
    if (is_stop(t[j])) return j;
  }
  return i;
}

// Clamps to the last column and row, because callers add offsets such as f.x + 1 that can pass the
// edge of the page.
void place_cursor(common::Video& video, int x, int y) {
  video.set_cursor_pos(std::min(x, common::kColumns - 1), std::min(y, common::kRows - 1));
}

bool blank_date(std::string_view text) {
  const std::array<std::uint16_t, 3> n = format::read_date_numbers(text);
  return n[0] == 0 && n[1] == 0 && n[2] == 0;
}

// --- interaction by kind ---------------------------------------------------

void edit_text_input(ScreenSystem& sys, const common::ScreenField& f, bool keep_column) {
  const FieldValue v = evaluate_field(sys, f);
  std::string text = v.is_text ? v.text.substr(0, kDialogTextMax) : std::string();
  // Arriving by any key but Up or Down puts the cursor just after the trimmed text: "Al" gives
  // column 2, so typing Q makes "AlQ". Otherwise the column left by the previous field stays in
  // force.
  if (!keep_column) sys.editor.edit_column = static_cast<std::uint16_t>(common::trim_blanks(text, false).size());
  for (;;) {
    sys.editor.edit_string(f.x, f.y, f.width(), f.selected_attr, text);
    // Esc drops the edit, so there is nothing to check.
    if (sys.rt.screen_key == common::key::kEsc || scr_validate(sys, f, text)) break;
  }
  if (sys.rt.screen_key != common::key::kEsc) scr_store_value(sys, f, text);
}

// Needs no validation loop. A value that turns out to be text starts the editor at 0, and Esc
// leaves the stored value alone.
void edit_number_input(ScreenSystem& sys, const common::ScreenField& f) {
  const FieldValue v = evaluate_field(sys, f);
  const double x = sys.editor.edit_number(f.x, f.y, f.selected_attr, f.width(), f.decimals, v.is_text ? 0.0 : v.number);
  if (sys.rt.screen_key != common::key::kEsc) scr_store_value(sys, f, x);
}

// Every change is stored at once, so the key that leaves has nothing left to save, and leaving
// without a change writes nothing. The value is evaluated once, for the starting option and to
// learn whether the target takes text or a number.
void run_toggle(ScreenSystem& sys, int current, const common::ScreenField& f) {
  common::Video& video = sys.rt.m.video;
  const std::vector<std::string_view> options = toggle_options(f);
  const FieldValue v = evaluate_field(sys, f);
  place_cursor(video, f.x, f.y);
  if (options.empty()) {  // nothing to choose: the first key ends it
    scr_display_fields(sys, current, true);
    scr_get_key(sys.rt);
    return;
  }
  const int n = static_cast<int>(options.size());
  int i = toggle_index(v, options);
  for (;;) {
    scr_display_fields(sys, current, true);
    // Written after the fields are drawn, so that the highlighted option is what stays on the
    // screen.
    put_clipped(video, f.x, f.y, f.selected_attr, format_field_text(f, options[static_cast<std::size_t>(i)]));
    place_cursor(video, f.x, f.y);
    const std::uint16_t k = scr_get_key(sys.rt);
    if (k == common::key::kLeft || k == common::key::kBackspace) {
      i = i == 0 ? n - 1 : i - 1;
    } else if (k == kSpace || k == common::key::kRight) {
      i = i == n - 1 ? 0 : i + 1;
    } else {
      return;
    }
    // A text target receives the option's own text, a numeric one its index from 0. With One, Two,
    // Three, Left from One wraps to index 2 and stores "Three" or 2.
    if (v.is_text) {
      scr_store_value(sys, f, options[static_cast<std::size_t>(i)]);
    } else {
      scr_store_value(sys, f, static_cast<double>(i));
    }
  }
}

// Space flips and stores the state, and any other key leaves. Three presses from an unchecked text
// field store Y, N, Y.
void run_check(ScreenSystem& sys, int current, const common::ScreenField& f) {
  const FieldValue v = evaluate_field(sys, f);
  bool on = check_state(v);
  for (;;) {
    place_cursor(sys.rt.m.video, f.x + 1, f.y);
    scr_display_fields(sys, current, true);
    if (scr_get_key(sys.rt) != kSpace) return;
    on = !on;
    if (v.is_text) {
      scr_store_value(sys, f, on ? "Y" : "N");
    } else {
      scr_store_value(sys, f, on ? 1.0 : 0.0);
    }
  }
}

void run_radio(ScreenSystem& sys, int current, const common::ScreenField& f) {
  const FieldValue v = evaluate_field(sys, f);
  if (v.is_text) {  // drawn as an error: nothing to operate
    place_cursor(sys.rt.m.video, f.x + 1, f.y);
    scr_get_key(sys.rt);
    return;
  }
  // Rows count from 0, so a group of height 3 stores 0 to 2.
  const int last = f.height() - 1;
  int row = radio_row(f, v.number);
  for (;;) {
    place_cursor(sys.rt.m.video, f.x + 1, f.y + row);
    scr_display_fields(sys, current, true);
    const std::uint16_t k = scr_get_key(sys.rt);
    if (k == common::key::kUp || k == common::key::kBackspace) {
      row = row == 0 ? last : row - 1;
    } else if (k == kSpace || k == common::key::kDown) {
      // Space is handled here as a movement key and is not offered to the hotkey search.
      row = row == last ? 0 : row + 1;
    } else if (!scr_radio_hotkey(sys, f, k, row)) {
      // A letter that matches no other row also ends up here. scr_next_field keeps such a key on
      // the same field, so the dialog simply enters the group again.
      return;
    }
    scr_store_value(sys, f, static_cast<double>(row));
  }
}

void interact(ScreenSystem& sys, int current, bool keep_column) {
  const common::ScreenField& f = sys.fields()[current];
  switch (static_cast<format::FieldKind>(f.kind)) {
    case format::FieldKind::Input:
      if (is_text_target(field_target(sys, f))) {
        edit_text_input(sys, f, keep_column);
      } else {
        edit_number_input(sys, f);
      }
      break;
    case format::FieldKind::Toggle: run_toggle(sys, current, f); break;
    case format::FieldKind::Check: run_check(sys, current, f); break;
    case format::FieldKind::Radio: run_radio(sys, current, f); break;
    // An MArea does not become current, since can_edit refuses it and settle moves past it.
    default: break;
  }
}

// Where the dialog goes after the key moved it to `current`: -1 ends it
// unless a required or invalid field calls the user back; a field that
// cannot be edited is passed over with the same key.
int settle(ScreenSystem& sys, int current, int last_editable, std::uint16_t k, int first_editable) {
  const common::FieldTable& t = sys.fields();
  // Up and Down among fields that cannot be edited may go round in circles.
  int guard = 4 * t.count + 8;
  for (;;) {
    // The check yields -1 when all fields pass, and otherwise the editable field the user must go
    // back to.
    if (current < 0) return scr_check_required(sys, -1);
    if (can_edit(sys, current)) return current;
    if (--guard < 0) return first_editable;
    std::uint16_t again = k;
    // These keys would give the same answer again: Enter stays on an MArea, and Ctrl-Home and
    // Ctrl-End find the same first or last stop. Tab and Shift-Tab walk inward from there instead.
    if ((k == common::key::kEnter && t[current].is(format::FieldKind::MArea)) || k == common::key::kCtrlHome) again = common::key::kTab;
    if (k == common::key::kCtrlEnd) again = common::key::kShiftTab;
    current = scr_next_field(sys, current, last_editable, again);
  }
}

}  // namespace

bool can_edit(const ScreenSystem& sys, int i) {
  const common::ScreenField& f = sys.fields()[i];
  // Tests only the top left corner, so a field may still run over the right or bottom edge.
  if (f.x >= common::kColumns || f.y >= common::kRows) return false;
  if (f.is(format::FieldKind::Toggle) || f.is(format::FieldKind::Check) || f.is(format::FieldKind::Radio)) return true;
  return f.is(format::FieldKind::Input) && is_writable(field_target(sys, f));
}

void scr_run_dialog(ScreenSystem& sys) {
  runtime::Runtime& rt = sys.rt;
  common::Video& video = rt.m.video;
  const common::FieldTable& t = sys.fields();
  int last_editable = -1;
  int first_editable = -1;
  for (int i = 0; i < t.count; ++i) {
    // This may be an Input that cannot be written. Enter on the field before it then lands there,
    // settle repeats Enter, and the dialog ends as it would from an editable last field.
    if (is_input_kind(t[i])) last_editable = i;
    if (first_editable < 0 && can_edit(sys, i)) first_editable = i;
  }
  // Draws while output still goes to the BackBuffer, then copies the finished page and redirects
  // output, so the page appears complete.
  auto show = [&](int current) {
    scr_display_fields(sys, current, false);
    common::Video::copy_page(video.video_buffer(), video.back_buffer());
    video.set_output(video.video_buffer());
  };
  if (last_editable < 0 || first_editable < 0) {
    show(-1);
    return;
  }
  int current = first_editable;
  show(current);
  video.cursor_show_mode();
  bool keep_column = false;
  for (bool first_pass = true;; first_pass = false) {
    // The first pass skips this because show has just drawn the same state.
    if (!first_pass) scr_display_fields(sys, current, false);
    interact(sys, current, keep_column);
    rt.last_key = rt.screen_key;
    // Copied before moving on, since the Esc prompt and the help screen may read keys of their
    // own, and the test for Up and Down below needs the key that left the field.
    const std::uint16_t k = rt.screen_key;
    const int previous = current;
    current = settle(sys, scr_next_field(sys, current, last_editable, k), last_editable, k, first_editable);
    if (current < 0) break;
    // Up and Down keep the text cursor's column for the field they reach.
    keep_column = current != previous && (k == common::key::kUp || k == common::key::kDown);
  }
  video.set_cursor_shape(host::kCursorHidden);
  scr_display_fields(sys, -1, false);
}

int scr_next_field(ScreenSystem& sys, int i, int last_editable, std::uint16_t k) {
  const common::FieldTable& t = sys.fields();
  // Esc and F1 come before the required check, so an empty required field cannot block quitting or
  // help.
  if (k == common::key::kEsc) {
    esc_prompt(sys.rt);
    return i;
  }
  if (k == common::key::kF1) {
    sys.show_help();
    return i;
  }
  if (scr_check_required(sys, i) >= 0) return i;
  const common::ScreenField& f = t[i];
  switch (k) {
    case common::key::kTab:
    case common::key::kRight: return next_stop(t, i);
    case common::key::kShiftTab:
    case common::key::kLeft: return previous_stop(t, i);
    case common::key::kEnter:
      if (f.is(format::FieldKind::MArea)) return i;
      if (i == last_editable) return -1;
      return next_stop(t, i);
    case common::key::kUp:
      if (f.y == 0) return previous_stop(t, i);
      // Looks only at the row directly above, from left to right, and takes a field of any kind;
      // settle passes over those that cannot be edited. With nothing there, table order decides.
      for (int c = f.x; c < f.x + f.width(); ++c) {
        if (int j = scr_field_at(sys, c, f.y - 1); j >= 0) return j;
      }
      return previous_stop(t, i);
    case common::key::kDown:
      // A field of height 3 at row 12 looks for its neighbour in row 15. One that ends on the
      // bottom row has no row below and follows table order.
      if (f.y + f.height() - 1 == common::kRows - 1) return next_stop(t, i);
      for (int c = f.x; c < f.x + f.width(); ++c) {
        if (int j = scr_field_at(sys, c, f.y + f.height()); j >= 0) return j;
      }
      return next_stop(t, i);
    case common::key::kCtrlHome:
      for (int j = 0; j < t.count; ++j) {
        if (is_stop(t[j])) return j;
      }
      return i;
    case common::key::kCtrlEnd:
      for (int j = t.count - 1; j >= 0; --j) {
        if (is_stop(t[j])) return j;
      }
      return i;
    // Checks the whole screen and not just field i, so the result is either the first failing
    // field or -1.
    case common::key::kCtrlEnter: return scr_check_required(sys, -1);
    default: return i;
  }
}

int scr_field_at(const ScreenSystem& sys, int column, int row) {
  const common::FieldTable& t = sys.fields();
  for (int i = 0; i < t.count; ++i) {
    const common::ScreenField& f = t[i];
    // The right and bottom limits are exclusive: x = 10 with width 8 covers columns 10 to 17.
    // Where fields overlap, the lower index wins.
    if (column >= f.x && column < f.x + f.width() && row >= f.y && row < f.y + f.height()) return i;
  }
  return -1;
}

bool scr_validate(ScreenSystem& sys, const common::ScreenField& f, std::string_view text) {
  switch (f.validation()) {
    case format::kValidationDate:
      // Must come before parsing, so that a date left blank can be passed; whether it may stay
      // blank is up to the required check.
      if (blank_date(text)) return true;
      if (format::parse_date(text, sys.rt.country.date_order + 1) != 0) return true;
      scr_field_error(sys, f, "Invalid date");
      return false;
    case format::kValidationTime:
      // An empty time is no time at all, not an invalid one.
      if (common::trim_blanks(text, true).empty()) return true;
      // A result of 0.0 counts as invalid, so 00:00:00 is refused as well.
      if (format::parse_time(text) != 0.0) return true;
      scr_field_error(sys, f, "Invalid time");
      return false;
    default: return true;
  }
}

int scr_check_required(ScreenSystem& sys, int i) {
  const common::FieldTable& t = sys.fields();
  const int from = i < 0 ? 0 : i;
  // A negative i scans the whole table; otherwise the range holds field i alone.
  const int to = i < 0 ? t.count : std::min(i + 1, t.count);
  for (int j = from; j < to; ++j) {
    const common::ScreenField& f = t[j];
    // Only fields the user can fill in: one that cannot be edited must
    // never hold the dialog.
    if (!f.is(format::FieldKind::Input) || !can_edit(sys, j)) continue;
    const FieldValue v = evaluate_field(sys, f);
    // For a number, empty means 0, so a required numeric field does not accept 0 as an answer.
    if (f.has(format::kFieldRequired)) {
      const bool empty = v.is_text ? (v.text.empty() || (f.validation() == format::kValidationDate && blank_date(v.text)))
                                   : v.number == 0.0;
      if (empty) {
        scr_field_error(sys, f, "Required field has not been filled");
        return j;
      }
    }
    // Applies to fields that are not required too. The editor validates what is typed, so this
    // catches values the variable already held, for example when Esc dropped the edit.
    if ((f.validation() == format::kValidationDate || f.validation() == format::kValidationTime) && v.is_text && !v.text.empty() &&
        !scr_validate(sys, f, v.text)) {
      return j;
    }
  }
  return -1;
}

void scr_field_error(ScreenSystem& sys, const common::ScreenField& f, std::string_view message) {
  // The inversion keeps the top bit: 0x1F becomes 0x60.
  put_clipped(sys.rt.m.video, f.x, f.y, static_cast<std::uint8_t>(f.selected_attr ^ 0x7F),
              std::string(static_cast<std::size_t>(f.width()), 'X'));
  sys.rt.messages.show_message(message, common::kAttrError, false, -1);
}

bool scr_radio_hotkey(ScreenSystem& sys, const common::ScreenField& f, std::uint16_t k, int& row) {
  // Keys above 127 must be refused before the cast to 8 bits, which could otherwise turn them into
  // a letter.
  if (k > 127 || !is_alnum(static_cast<std::uint8_t>(k))) return false;
  const std::uint8_t wanted = common::upper_letter(static_cast<std::uint8_t>(k));
  const common::Video& video = sys.rt.m.video;
  const int n = f.height();
  // Starts one row further on and stops short of the current one: from row 2 of 3 it tries 0, then
  // 1. Repeating a letter therefore cycles through the rows that share it.
  for (int step = 1; step < n; ++step) {
    const int r = (row + step) % n;
    const int y = f.y + r;
    if (y >= common::kRows) continue;
    // Skips the three cells of the button, then any blanks or punctuation. The first letter or
    // digit found decides the row, match or not. The labels must already be on the screen, which
    // run_radio ensures by drawing before it reads a key.
    for (int c = f.x + 3; c <= common::kColumns - 2; ++c) {
      const std::uint8_t ch = video.char_at(c, y);
      if (!is_alnum(ch)) continue;
      if (common::upper_letter(ch) == wanted) {
        row = r;
        return true;
      }
      break;
    }
  }
  return false;
}

}  // namespace zolt::screens
