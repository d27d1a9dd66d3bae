// The terminal painter: turns the text page and the cursor into the ANSI
// escape sequences that make a terminal show them, sending only what
// changed since the picture it drew last. It knows the terminal only through
// that picture, so it is pure and its output can be compared as a string.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "host/console.hpp"
#include "host/real_memory.hpp"

namespace zolt::host {

// Taking the terminal: the alternate screen, no automatic wrap at the right
// margin (the bottom right cell must not scroll), the cursor hidden until
// the first picture places it, and keys such as Ctrl-Enter and Shift-Enter
// reported with their modifiers where the terminal can (modifyOtherKeys;
// terminals without it ignore the request).
inline constexpr std::string_view kTerminalEnter = "\x1b[?1049h\x1b[?7l\x1b[?25l\x1b[>4;1m";
// Giving it back: plain key reports, plain colours, the terminal's own
// cursor shape, the cursor visible, wrapping on, the normal screen.
inline constexpr std::string_view kTerminalLeave = "\x1b[>4m\x1b[0m\x1b[0 q\x1b[?25h\x1b[?7h\x1b[?1049l";

// The SGR sequence for a page attribute: foreground in bits 0-3, background
// in bits 4-6, and bit 7 blinking text (blink mode on) or a bright
// background (blink mode off).
std::string sgr_for_attribute(std::uint8_t attr, bool blink);

// The DECSCUSR style for a BIOS cursor shape: 3 (blinking underline) for a
// shape of at most three scan lines, 1 (blinking block) for a taller one, 0
// for a hidden cursor (bit 5 of the start line set, or start below end).
int cursor_style(std::uint16_t shape);

class TerminalPainter {
 public:
  // The terminal's size in cells; a change redraws everything. A terminal
  // smaller than the page shows its top left part, and a cursor outside it
  // is hidden.
  void set_size(int rows, int cols);
  // The next paint redraws everything (after the terminal was lent out).
  void invalidate();
  // The bytes that bring the terminal from the last picture to this one;
  // empty when nothing changed.
  std::string paint(const std::uint8_t* page, const Cursor& cursor, bool blink);

 private:
  void move_to(std::string& out, int row, int col, const std::uint8_t* page);

  std::array<std::uint8_t, kPageBytes> shadow_{};
  bool valid_ = false;
  bool blink_ = false;
  int rows_ = 25;
  int cols_ = 80;
  int sgr_ = -1;           // attribute the terminal draws with; -1 unknown
  int at_row_ = -1;        // where the terminal's cursor is; -1 unknown
  int at_col_ = -1;
  int shown_style_ = -1;   // cursor style last set (0 hidden); -1 unknown
};

}  // namespace zolt::host
