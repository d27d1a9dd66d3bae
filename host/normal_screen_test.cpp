// Drawing a part of the page on the normal screen: only those cells, at
// their places, clipped to the page and the terminal, the cursor kept.
#include "host/normal_screen.hpp"

#include <gtest/gtest.h>

#include <array>

#include "host/real_memory.hpp"

namespace zolt::host {
namespace {

TEST(NormalScreen, DrawsOnlyTheCellsAskedForAndKeepsTheCursor) {
  std::array<std::uint8_t, kPageBytes> page{};
  for (std::size_t i = 0; i < page.size(); i += 2) {
    page[i] = '.';
    page[i + 1] = 0x07;
  }
  auto put = [&](int x, int y, std::uint8_t ch, std::uint8_t attr) {
    page[static_cast<std::size_t>((y * 80 + x) * 2)] = ch;
    page[static_cast<std::size_t>((y * 80 + x) * 2 + 1)] = attr;
  };
  put(78, 3, 'A', 0x1F);
  put(79, 3, 0xB3, 0x1F);
  put(78, 4, 'B', 0x9E);
  put(79, 4, 'C', 0x9E);

  // Columns 78 to 81 of rows 3 and 4: the page ends at column 79.
  EXPECT_EQ(normal_screen_bytes(page.data(), 78, 3, 4, 2, true, 25, 80),
            "\x1b" "7\x1b[4;79H\x1b[0;97;44mA│\x1b[5;79H\x1b[0;93;44;5mBC\x1b[0m\x1b" "8");
  // Bright backgrounds; a terminal of 4 rows and 79 columns takes one cell.
  EXPECT_EQ(normal_screen_bytes(page.data(), 78, 3, 2, 2, false, 4, 79),
            "\x1b" "7\x1b[4;79H\x1b[0;97;44mA\x1b[0m\x1b" "8");
  EXPECT_EQ(normal_screen_bytes(page.data(), 10, 30, 5, 5, true, 25, 80), "");
}

}  // namespace
}  // namespace zolt::host
