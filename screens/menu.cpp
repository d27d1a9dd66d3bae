/*
 * Runs the loaded screen as a menu: it takes the starting item from the Menu field's variable,
 * draws the fields on the back buffer, copies the page to the visible one and then handles one key
 * a turn. A letter or digit is looked up as a hot key, other keys go through scr_next_field and
 * settle. Fields are tracked by table index, while the variable holds the item's ordinal, so the
 * two must be converted at the start and after each move.
 */
#include "screens/menu.hpp"

#include <algorithm>

#include "runtime/runtime.hpp"
#include "screens/dialog.hpp"
#include "screens/display.hpp"
#include "screens/screen_system.hpp"

namespace zolt::screens {
namespace {

// The first letter or digit inside an area, read row by row; 0 when none.
std::uint8_t first_alnum(const common::Video& video, const common::ScreenField& f) {
  for (int r = 0; r < f.height() && f.y + r < common::kRows; ++r) {
    for (int c = f.x; c < f.x + f.width() && c < common::kColumns; ++c) {
      const std::uint8_t ch = video.char_at(c, f.y + r);
      if (is_alnum(ch)) return ch;
    }
  }
  return 0;
}

// The area after `current` (wrapping to field 1, never current itself)
// whose first letter or digit is `wanted`; current when none is.
int hot_key_item(const ScreenSystem& sys, int current, std::uint8_t wanted) {
  const common::FieldTable& t = sys.fields();
  for (int n = 0, j = current; n < t.count; ++n) {
    // For four fields, 3 is followed by 1, which passes over the Menu field at 0. The minimum
    // keeps the index in range when the table has a single field.
    j = j + 1 < t.count ? j + 1 : std::min(1, t.count - 1);
    if (j == current) break;
    if (!t[j].is(format::FieldKind::MArea)) continue;
    if (common::upper_letter(first_alnum(sys.rt.m.video, t[j])) == wanted) return j;
  }
  return current;
}

// Only items are current in a menu: a movement that lands on another
// field goes on with the same key, as the dialog passes over fields.
int settle(ScreenSystem& sys, int next, int last_item, std::uint16_t k, int current) {
  const common::FieldTable& t = sys.fields();
  // Movement could circle among fields that are no items. With four fields it is given up after 24
  // further moves, and the old item stays current.
  int guard = 4 * t.count + 8;
  while (next >= 0 && !t[next].is(format::FieldKind::MArea)) {
    if (--guard < 0) return current;
    // After a jump by Ctrl-Home or Ctrl-End the search goes on in single steps, forward or
    // backward, instead of repeating the jump.
    std::uint16_t again = k;
    if (k == common::key::kCtrlHome) again = common::key::kTab;
    if (k == common::key::kCtrlEnd) again = common::key::kShiftTab;
    next = scr_next_field(sys, next, last_item, again);
  }
  return next;
}

int ordinal_of(const common::FieldTable& t, int item) {
  int n = 0;
  for (int i = 0; i < item; ++i) n += t[i].is(format::FieldKind::MArea) ? 1 : 0;
  return n;
}

}  // namespace

void scr_run_menu(ScreenSystem& sys) {
  runtime::Runtime& rt = sys.rt;
  common::Video& video = rt.m.video;
  const common::FieldTable& t = sys.fields();
  int items = 0;
  int last_item = -1;
  for (int i = 0; i < t.count; ++i) {
    if (t[i].is(format::FieldKind::MArea)) {
      ++items;
      last_item = i;
    }
  }
  // Leaves before cursor_push, so that push and pop stay paired.
  if (items == 0) return;
  video.cursor_push();
  video.set_cursor_shape(host::kCursorHidden);

  const bool has_menu_field = t[0].is(format::FieldKind::Menu);
  int selection = 0;
  if (has_menu_field) {
    const FieldValue v = evaluate_field(sys, t[0]);
    selection = v.is_text ? 0 : runtime::ValueStack::to_word(v.number);
    // A value of -1 also ends up here and selects the last item.
    if (selection >= items) selection = items - 1;
    scr_store_value(sys, t[0], static_cast<double>(selection));
  }
  int current = 0;
  for (int i = 0, n = 0; i < t.count; ++i) {
    if (t[i].is(format::FieldKind::MArea) && n++ == selection) {
      current = i;
      break;
    }
  }
  video.set_output(video.back_buffer());
  scr_display_fields(sys, current, false);
  common::Video::copy_page(video.video_buffer(), video.back_buffer());
  video.set_output(video.video_buffer());

  for (;;) {
    const std::uint16_t k = scr_get_key(rt);
    rt.screen_key = k;
    // The limit comes before the cast: Ctrl-Enter, 700, would otherwise be cut to 188.
    if (k < 127 && is_alnum(static_cast<std::uint8_t>(k))) {
      const std::uint8_t wanted = common::upper_letter(static_cast<std::uint8_t>(k));
      rt.screen_key = wanted;
      current = hot_key_item(sys, current, wanted);
    } else {
      const int next = settle(sys, scr_next_field(sys, current, last_item, k), last_item, k, current);
      if (next < 0) break;
      current = next;
    }
    scr_display_fields(sys, current, true);
    if (has_menu_field) scr_store_value(sys, t[0], static_cast<double>(ordinal_of(t, current)));
    // Drawn again because fields may show the variable just stored.
    scr_display_fields(sys, current, true);
    if (rt.screen_key == common::key::kEnter) break;
  }
  video.cursor_pop();
}

}  // namespace zolt::screens
