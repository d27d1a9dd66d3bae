// Menus: a screen whose MArea fields are the items and whose first field,
// a Menu field, names the numeric variable holding the selected item (the
// MArea fields counted from 0 in table order). The highlight moves with
// the dialog's movement keys and with hot keys (an item's first letter or
// digit); Enter or Ctrl-Enter ends the menu.
#pragma once

namespace zolt::screens {

class ScreenSystem;

// scr_run_menu: runs the loaded screen (built on the BackBuffer) as a menu
// on the visible page. A screen without MArea fields is not shown. Without
// a Menu field first the menu starts on its first item and stores nothing.
// LastKey is the key that ended it.
void scr_run_menu(ScreenSystem& sys);

}  // namespace zolt::screens
