// The help screen: F1 pops up the screen named by a help line of a rule
// over whatever is shown, with its fields, until any key is pressed; then
// the covered screen, its fields and its blink mode come back exactly.
#pragma once

namespace zolt::screens {

class ScreenSystem;

// scr_show_help: shows the help screen; nothing when there is none (or no
// screen of that name), when it is already showing or when help is off.
void scr_show_help(ScreenSystem& sys);

}  // namespace zolt::screens
