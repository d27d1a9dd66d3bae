/*
 * Draws the fields of the loaded screen and settles what each value looks like in its field.
 * scr_display_fields walks the field table and hands each field to a helper for its kind, which
 * evaluates the expression, formats the result and writes it clipped into the video page. Where
 * the drawn form differs from the value, most kinds then store the drawn form back, so the screen
 * and the data agree. The rules for formatting and choosing a value keep no state and stand apart
 * from the drawing, so other code can apply them too.
 */
#include "screens/display.hpp"

#include <cmath>
#include <cstdio>

#include "common/number_format.hpp"
#include "runtime/runtime.hpp"
#include "screens/screen_system.hpp"

namespace zolt::screens {
namespace {

constexpr char kCheckMark = '\xFB';
constexpr char kRadioDot = '\x07';

// The length check comes first, so indexing b by a's length stays in range. The casts keep bytes
// from 128 up from turning negative.
bool iequal(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (common::upper_letter(static_cast<std::uint8_t>(a[i])) != common::upper_letter(static_cast<std::uint8_t>(b[i]))) return false;
  }
  return true;
}

// Drawing stores a normalised value back only where it changed (the callers
// compare), and into a database field only while its file stands on a
// record: showing a form over a file that is not positioned must not
// append one.
bool may_store_back(ScreenSystem& sys, const common::ScreenField& f) {
  // Variables and array elements must pass on the first test, because
  // target_file_has_current_record answers false for them and would block their stores.
  return !is_database_target(field_target(sys, f)) || target_file_has_current_record(sys, f);
}
void store_back(ScreenSystem& sys, const common::ScreenField& f, double x) {
  if (may_store_back(sys, f)) scr_store_value(sys, f, x);
}
void store_back(ScreenSystem& sys, const common::ScreenField& f, std::string_view s) {
  if (may_store_back(sys, f)) scr_store_value(sys, f, s);
}

void draw_value(ScreenSystem& sys, const common::ScreenField& f, std::uint8_t attr) {
  common::Video& video = sys.rt.m.video;
  const FieldValue v = evaluate_field(sys, f);
  // Numbers leave here without a store, so rounding to the field's decimals changes only what is
  // shown.
  if (!v.is_text) {
    put_clipped(video, f.x, f.y, attr, format_field_number(f, v.number));
    return;
  }
  const std::string shown = format_field_text(f, v.text);
  put_clipped(video, f.x, f.y, attr, shown);
  // Padding must not count as a change, hence the trim. In a left-aligned field of width 3, "Hi"
  // shows as "Hi " and is left alone, while "Hello" shows as "Hel" and is stored. Output fields
  // share this helper but never store.
  if (f.is(format::FieldKind::Input) && common::trim_blanks(shown, false) != std::string_view(v.text)) store_back(sys, f, shown);
}

void draw_toggle(ScreenSystem& sys, const common::ScreenField& f, std::uint8_t attr) {
  common::Video& video = sys.rt.m.video;
  const std::vector<std::string_view> options = toggle_options(f);
  const FieldValue v = evaluate_field(sys, f);
  if (options.empty()) {  // nothing to choose from: a blank field, nothing stored
    put_clipped(video, f.x, f.y, attr, format_field_text(f, ""));
    return;
  }
  const int i = toggle_index(v, options);
  const std::string_view option = options[static_cast<std::size_t>(i)];
  put_clipped(video, f.x, f.y, attr, format_field_text(f, option));
  // The option's own text is stored, so that the next drawing finds it
  // again even in a right-aligned field.
  if (v.is_text) {
    // The comparison is exact although the lookup ignored case, so 'green' finds the option
    // 'Green' and is then replaced by it.
    if (v.text != option) store_back(sys, f, option);
  } else if (v.number != i) {
    // With three options, the number 5 gives index 0 and 0 is stored. A fraction never equals the
    // int index, so it is replaced as well.
    store_back(sys, f, static_cast<double>(i));
  }
}

void draw_check(ScreenSystem& sys, const common::ScreenField& f, std::uint8_t attr) {
  const FieldValue v = evaluate_field(sys, f);
  const bool on = check_state(v);
  // The array has no terminator, which is why its length is passed on below. The box takes three
  // columns whatever the field's width is.
  const char box[3] = {'[', on ? kCheckMark : ' ', ']'};
  put_clipped(sys.rt.m.video, f.x, f.y, attr, std::string_view(box, 3));
  if (v.is_text) {
    const char* yn = on ? "Y" : "N";
    // 'yes' is stored as "Y". check_state reads "Y" and "N" back to the same state, so the next
    // drawing finds nothing to change.
    if (v.text != yn) store_back(sys, f, yn);
  } else if (v.number != (on ? 1.0 : 0.0)) {
    store_back(sys, f, on ? 1.0 : 0.0);
  }
}

void draw_radio(ScreenSystem& sys, const common::ScreenField& f, std::uint8_t attr) {
  const FieldValue v = evaluate_field(sys, f);
  if (v.is_text) {
    sys.rt.messages.raise_runtime_error(common::RuntimeError::RadioGotText);
    return;
  }
  // For a group of height 3, the value 7 gives row 2. The dot appears there, and the 2 is stored
  // below.
  const int row = radio_row(f, v.number);
  for (int r = 0; r < f.height(); ++r) {
    std::string line = "( )";
    if (r == row) line[1] = kRadioDot;
    // Padding blanks out whatever stood in the rest of the row. A field narrower than three
    // columns still gets the whole "( )".
    if (static_cast<int>(line.size()) < f.width()) line.resize(static_cast<std::size_t>(f.width()), ' ');
    put_clipped(sys.rt.m.video, f.x, f.y + r, attr, line);
  }
  if (v.number != row) store_back(sys, f, static_cast<double>(row));
}

}  // namespace

std::string format_field_number(const common::ScreenField& f, double x) {
  const int w = f.width();
  // Tested before formatting, since "inf" or "nan" could fit the width and would then be shown as
  // text.
  if (!std::isfinite(x)) return std::string(static_cast<std::size_t>(w), '*');
  const char* fmt = f.has(format::kFieldRightAlign) ? "%*.*f" : "%-*.*f";
  // The first call only measures. The width pads short results, so n is above w just when the
  // number does not fit. With width 5 and 2 decimals, 3.14159 gives "3.14" plus one blank, but
  // 12345.678 needs 8 characters and becomes "*****".
  const int n = std::snprintf(nullptr, 0, fmt, w, static_cast<int>(f.decimals), x);
  if (n < 0 || n > w) return std::string(static_cast<std::size_t>(w), '*');
  // snprintf also writes a terminating null, so the buffer has one extra byte, which the resize
  // below drops.
  std::string s(static_cast<std::size_t>(n) + 1, '\0');
  std::snprintf(s.data(), s.size(), fmt, w, static_cast<int>(f.decimals), x);
  s.resize(static_cast<std::size_t>(n));
  return s;
}

std::string format_field_text(const common::ScreenField& f, std::string_view s) {
  const auto w = static_cast<std::size_t>(f.width());
  // The cut keeps the start of the text even in a right-aligned field. An empty text comes out as
  // w blanks.
  std::string out(s.substr(0, w));
  if (out.size() < w) {
    if (f.has(format::kFieldRightAlign)) {
      out.insert(0, w - out.size(), ' ');
    } else {
      out.resize(w, ' ');
    }
  }
  return out;
}

int toggle_index(const FieldValue& v, const std::vector<std::string_view>& options) {
  const int n = static_cast<int>(options.size());
  if (!v.is_text) {
    const int i = runtime::ValueStack::to_word(v.number);
    return i < n ? i : 0;
  }
  int found = 0;
  // The loop runs on after a match, so that the last of several equal options wins.
  for (int i = 0; i < n; ++i) {
    if (iequal(options[static_cast<std::size_t>(i)], v.text)) found = i;
  }
  return found;
}

bool check_state(const FieldValue& v) {
  if (!v.is_text) return v.number != 0.0;
  // An empty text counts as unchecked, and this test must precede the read of the first character.
  if (v.text.empty()) return false;
  const std::uint8_t c = common::upper_letter(static_cast<std::uint8_t>(v.text[0]));
  return c == 'T' || c == 'Y';
}

int radio_row(const common::ScreenField& f, double x) {
  const int row = runtime::ValueStack::to_word(x);
  // Rows count from 0, so the last one is the height minus 1.
  return row > f.height() - 1 ? f.height() - 1 : row;
}

void scr_display_fields(ScreenSystem& sys, int current, bool skip_noredraw) {
  common::FieldTable& table = sys.fields();
  // Each field is evaluated only when its turn comes, so a value stored back by an earlier field
  // is already in place when a later one reads it.
  for (int i = 0; i < table.count; ++i) {
    const common::ScreenField& f = table[i];
    const std::uint8_t attr = i == current ? f.selected_attr : f.normal_attr;
    // A skipped field is not evaluated either, so nothing is stored back for it.
    if (skip_noredraw && f.has(format::kFieldNoRedraw)) continue;
    switch (static_cast<format::FieldKind>(f.kind)) {
      case format::FieldKind::Output:
      case format::FieldKind::Input: draw_value(sys, f, attr); break;
      case format::FieldKind::Toggle: draw_toggle(sys, f, attr); break;
      case format::FieldKind::Check: draw_check(sys, f, attr); break;
      case format::FieldKind::Radio: draw_radio(sys, f, attr); break;
      case format::FieldKind::MArea:
        // Only the colours change here. The text in the area stays, and the field's expression is
        // not evaluated.
        for (int r = 0; r < f.height(); ++r) set_attrs_clipped(sys.rt.m.video, f.x, f.y + r, attr, f.width());
        break;
      case format::FieldKind::Menu:
      default: break;
    }
  }
}

}  // namespace zolt::screens
