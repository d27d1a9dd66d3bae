/*
 * Builds one string of escape sequences for a rectangle of the text page, then sends it to
 * descriptor 1. The string depends only on its arguments, so it can be checked without a terminal.
 * The drawing function supplies the real screen size, keeping 25 x 80 when the size query fails or
 * reports zero.
 */
#include "host/normal_screen.hpp"

#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "host/cp437.hpp"
#include "host/terminal_painter.hpp"

namespace zolt::host {

std::string normal_screen_bytes(const std::uint8_t* page, int x, int y, int w, int h, bool blink, int rows,
                                int cols) {
  const int left = std::max(x, 0), top = std::max(y, 0);
  // Columns 78 to 81 give right = min(82, 80, cols) = 80. A negative x trims the left side only: x
  // = -2, w = 5 draws columns 0 to 2.
  const int right = std::min({x + w, 80, cols}), bottom = std::min({y + h, 25, rows});
  if (left >= right || top >= bottom) return {};
  std::string out = "\x1b" "7";  // save the cursor and the colours
  for (int r = top; r < bottom; ++r) {
    out += "\x1b[" + std::to_string(r + 1) + ";" + std::to_string(left + 1) + "H";
    // No attribute byte is -1, so each row's first cell sends its colours.
    int drawn_attr = -1;
    for (int c = left; c < right; ++c) {
      const std::uint8_t ch = page[(r * 80 + c) * 2];
      const std::uint8_t attr = page[(r * 80 + c) * 2 + 1];
      if (attr != drawn_attr) {
        out += sgr_for_attribute(attr, blink);
        drawn_attr = attr;
      }
      out += cp437_glyph(ch);
    }
  }
  out += "\x1b[0m\x1b" "8";
  return out;
}

bool draw_on_normal_screen(const std::uint8_t* page, int x, int y, int w, int h, bool blink) {
  if (::isatty(1) == 0) return false;
  winsize ws{};
  int rows = 25, cols = 80;
  if (::ioctl(1, TIOCGWINSZ, &ws) == 0 && ws.ws_row > 0 && ws.ws_col > 0) {
    rows = ws.ws_row;
    cols = ws.ws_col;
  }
  const std::string bytes = normal_screen_bytes(page, x, y, w, h, blink, rows, cols);
  const char* p = bytes.data();
  std::size_t n = bytes.size();
  // A write may take only part of the string, so the rest is offered again.
  while (n > 0) {
    const ssize_t put = ::write(1, p, n);
    if (put < 0) {
      if (errno == EINTR) continue;
      return true;  // a terminal that hung up takes nothing more
    }
    p += put;
    n -= static_cast<std::size_t>(put);
  }
  return true;
}

}  // namespace zolt::host
