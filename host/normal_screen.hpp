// Drawing part of the text page on the terminal's normal screen and leaving
// it there, as a DOS program that wrote video memory and ended left its
// picture for the batch file that ran it. Nothing else of the terminal is
// touched: no raw mode, no alternate screen, and the cursor ends where it was.
#pragma once

#include <cstdint>
#include <string>

namespace zolt::host {

// The bytes that draw columns x..x+w-1 of rows y..y+h-1 of `page` (clipped
// to the 80 x 25 page and to a terminal of `rows` x `cols`) at the same
// places of the screen, with the attributes as the blink mode shows them;
// the cursor position and the terminal's colours are saved before and put
// back after. Pure, for tests.
std::string normal_screen_bytes(const std::uint8_t* page, int x, int y, int w, int h, bool blink, int rows,
                                int cols);

// Writes those bytes to standard output when it is a terminal (its size
// read from the terminal); false, writing nothing, when it is not one.
bool draw_on_normal_screen(const std::uint8_t* page, int x, int y, int w, int h, bool blink);

}  // namespace zolt::host
