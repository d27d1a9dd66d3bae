// The text pages and the drawing primitives: the VideoBuffer (the visible
// page inside the simulated memory), the BackBuffer, the OutputTarget that
// every primitive writes to, boxes with the eleven frame sets, attributes,
// the cursor with its shape stack, the blink mode and the insert mode.
// Pages are 4000 bytes: 25 rows of 80 cells, each a character and an
// attribute. Positions run on into the next row; nothing is written outside
// the page.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "host/console.hpp"

namespace zolt::common {

inline constexpr int kColumns = 80;
inline constexpr int kRows = 25;
inline constexpr int kPageSize = 4000;

using FrameSet = std::array<std::uint8_t, 15>;
// The frame sets 0-10: single, double-horizontal, double-vertical, double,
// solid blocks, ASCII, asterisks, blanks, light, medium and dark shade.
const FrameSet& frame_set(int index);

class Video {
 public:
  explicit Video(host::Console& console);

  std::uint8_t* video_buffer() { return console_.page(); }
  std::uint8_t* back_buffer() { return back_.data(); }
  std::uint8_t* output() const { return output_; }  // scr_get_output
  void set_output(std::uint8_t* page) { output_ = page; }  // scr_set_output

  // vid_box: columns x..x+w, rows y..y+h of the OutputTarget in frame set
  // `set`; an interior character 0 leaves the interior untouched. w >= 1.
  void box(int x, int y, int w, int h, std::uint8_t attr, const FrameSet& set);
  void put_text(int x, int y, std::uint8_t attr, std::string_view text);  // vid_put_text
  void put_cell(int x, int y, std::uint8_t attr, std::uint8_t ch);        // vid_put_cell
  void put_chars(int x, int y, std::string_view text);                    // vid_put_chars
  void set_attrs(int x, int y, std::uint8_t attr, int n);                 // vid_set_attrs
  std::uint8_t char_at(int x, int y) const;
  std::uint8_t attr_at(int x, int y) const;

  bool is_mono() const;  // vid_is_mono: video mode 7
  std::uint16_t cursor_shape() const { return console_.cursor().shape; }
  void set_cursor_shape(std::uint16_t shape) { console_.cursor().shape = shape; }
  // Row in the high byte, column in the low byte.
  std::uint16_t cursor_pos() const;
  void set_cursor_pos(int col, int row);
  void set_cursor_pos(std::uint16_t packed) { set_cursor_pos(packed & 0xFF, packed >> 8); }
  // vid_set_blink: 1 when the blink mode now matches `on`; 0 in mode 7.
  int set_blink(bool on);
  bool blink_state() const;  // vid_blink_state

  void cursor_push();       // saves the current shape (256 deep)
  void cursor_pop();        // restores the last saved shape
  void cursor_show_mode();  // half block in insert mode, underline otherwise
  bool insert_mode = false;  // InsertMode, shared by both line editors

  static void copy_page(std::uint8_t* dst, const std::uint8_t* src);
  // mem_swap: exchanges n bytes of two areas.
  static void mem_swap(std::uint8_t* a, std::uint8_t* b, std::size_t n);

  host::Console& console() { return console_; }

 private:
  void write_cell(int offset, std::uint8_t ch, std::uint8_t attr);

  host::Console& console_;
  std::array<std::uint8_t, kPageSize> back_{};
  std::uint8_t* output_;
  std::array<std::uint16_t, 256> cursor_stack_{};
  std::uint8_t cursor_depth_ = 0;
};

// upper_letter: ASCII letters in upper case, every other byte unchanged.
constexpr std::uint8_t upper_letter(std::uint8_t ch) {
  return (ch >= 'a' && ch <= 'z') ? static_cast<std::uint8_t>(ch - 32) : ch;
}

}  // namespace zolt::common
