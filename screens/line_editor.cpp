#include "screens/line_editor.hpp"

#include <algorithm>

#include "common/machine.hpp"
#include "common/number_format.hpp"
#include "runtime/program_exit.hpp"

namespace zolt::screens {
namespace {

constexpr std::uint16_t kCtrlU = 621;

bool is_digit(std::uint16_t c) { return c >= '0' && c <= '9'; }
bool is_alnum(char c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

// Columns an editor may use at (x, y): the width cut to 80 and to the row.
int usable_width(int x, int y, int width) {
  if (x < 0 || y < 0 || x >= common::kColumns || y >= common::kRows) return 0;
  return std::min({width, common::kColumns, common::kColumns - x});
}

bool ends_number_edit(std::uint16_t k) {
  switch (k) {
    case common::key::kEnter:
    case common::key::kTab:
    case common::key::kShiftTab:
    case common::key::kUp:
    case common::key::kDown:
    case common::key::kCtrlHome:
    case common::key::kCtrlEnd:
    case common::key::kEsc:
      return true;
    default:
      return false;
  }
}

// The numeric editor's text and cursor, with the point's column fixed.
class NumberField {
 public:
  NumberField(int width, int decimals, double value) : width_(width), decimals_(decimals) {
    point_ = decimals > 0 ? width - decimals - 1 : -1;
    text_ = std::string(common::format_number(value, width, decimals).view());
    if (cursor_ == point_) cursor_ = 1;  // no integer column: start right of the point
  }

  const std::string& text() const { return text_; }
  int cursor() const { return cursor_; }
  // True until a key is accepted. A cursor move counts as one, so the digits typed after it edit
  // the number instead of replacing it.
  bool first = true;

  void home() {
    cursor_ = 0;
    if (cursor_ == point_) cursor_ = 1;
  }
  void end() { cursor_ = width_ - 1; }
  void left() {
    if (cursor_ == 0) return;
    --cursor_;
    if (cursor_ == point_) cursor_ = point_ > 0 ? cursor_ - 1 : cursor_ + 1;
  }
  void right() {
    if (cursor_ >= width_ - 1) return;
    ++cursor_;
    if (cursor_ == point_) ++cursor_;
  }

  // Backspace in the integer part (or right after the point) deletes the
  // digit before the cursor and moves what stands left of it one column
  // right, so the decimals keep their places and the number stays one
  // piece; in the decimals it works as in the text editor.
  void backspace() {
    if (cursor_ == 0) return;
    if (decimals_ > 0 && cursor_ <= point_ + 1) {
      // In "  123.45" the cursor in column 4 deletes the 2 and leaves "   13.45"; in column 6,
      // right after the point, it deletes the 3. The cursor stays where it is because the text
      // moves up to it.
      const int victim = cursor_ == point_ + 1 ? point_ - 1 : cursor_ - 1;
      if (victim < 0) return;
      text_.erase(static_cast<std::size_t>(victim), 1);
      text_.insert(text_.begin(), ' ');
      return;
    }
    text_.erase(static_cast<std::size_t>(cursor_ - 1), 1);
    text_.push_back(' ');
    --cursor_;
  }

  // Del left of the point lets the digits flow across it.
  void del() {
    text_.erase(static_cast<std::size_t>(cursor_), 1);
    text_.push_back(' ');
    // The erase has pulled the point one column left, so it changes places with the digit after
    // it: "  123.45" with the cursor in column 3 becomes "  134.5 ".
    if (decimals_ > 0 && cursor_ < point_) {
      text_[static_cast<std::size_t>(point_ - 1)] = text_[static_cast<std::size_t>(point_)];
      text_[static_cast<std::size_t>(point_)] = '.';
    }
  }

  // "." makes the digits left of the cursor the integer part. Returns false
  // when the key was ignored or only moved the cursor.
  bool point_key() {
    if (decimals_ == 0) return false;
    if (cursor_ > point_ + 1) {
      cursor_ = point_ + 1;
      return false;
    }
    std::string s = text_;
    s.erase(static_cast<std::size_t>(point_), 1);
    std::string rebuilt = s.substr(0, static_cast<std::size_t>(cursor_)) + "." + s.substr(static_cast<std::size_t>(cursor_));
    set_value(common::read_decimal(common::trim_blanks(rebuilt, true)));
    cursor_ = point_ + 1;
    return true;
  }

  void clear() {
    text_.assign(static_cast<std::size_t>(width_), ' ');
    if (point_ >= 0) text_[static_cast<std::size_t>(point_)] = '.';
  }

  void type(char c, bool insert) {
    const auto at = static_cast<std::size_t>(cursor_);
    if (insert) {
      // Blanked so that the shift carries no point along; a digit pushed into its column moves on
      // to the next. Inserting 9 in column 3 of "  123.45" gives "  192.34", and the 5 falls off
      // the end.
      if (point_ >= 0) text_[static_cast<std::size_t>(point_)] = ' ';
      text_.insert(at, 1, ' ');
      text_.pop_back();
      if (point_ >= 0) {
        const auto p = static_cast<std::size_t>(point_);
        if (is_digit(static_cast<unsigned char>(text_[p]))) text_[p + 1] = text_[p];
        text_[p] = '.';
      }
    }
    text_[at] = c;
    if (cursor_ < width_ - 1) ++cursor_;
    if (cursor_ == point_) ++cursor_;
  }

  double value() const { return common::read_decimal(common::trim_blanks(text_, true)); }
  void set_value(double v) { text_ = std::string(common::format_number(v, width_, decimals_).view()); }

 private:
  int width_;
  int decimals_;
  int point_;
  int cursor_ = 0;
  std::string text_;
};

}  // namespace

double LineEditor::edit_number(int x, int y, std::uint8_t attr, int width, int decimals, double value) {
  width = usable_width(x, y, width);
  if (width <= 0) {
    screen_key_ = common::key::kEnter;
    return value;
  }
  // The point's column is where format_number puts it.
  decimals = std::clamp(decimals, 0, std::min(15, width - 1));
  common::Video& video = m_.video;
  video.cursor_push();
  video.cursor_show_mode();
  NumberField f(width, decimals, value);
  const std::string initial = f.text();
  for (;;) {
    video.put_text(x, y, attr, f.text());
    video.set_cursor_pos(x + f.cursor(), y);
    const std::uint16_t k = runtime::key_or_end(m_.keyboard.wait(), m_.end);
    screen_key_ = k;
    if (ends_number_edit(k)) break;
    bool handled = true;
    if (k == common::key::kHome) {
      f.home();
    } else if (k == common::key::kEnd) {
      f.end();
    } else if (k == common::key::kLeft) {
      f.left();
    } else if (k == common::key::kRight) {
      f.right();
    } else if (k == common::key::kBackspace) {
      f.backspace();
    } else if (k == common::key::kDel) {
      f.del();
    } else if (k == '.') {
      handled = f.point_key();  // an ignored point or a mere move leaves the first key to come
      if (handled && f.first) f.clear();
    } else if (is_digit(k) || k == '-') {
      if (f.first) f.clear();
      f.type(static_cast<char>(k), video.insert_mode);
    } else if (k < 255) {
      handled = false;  // not accepted, silently
    } else {
      break;  // function keys and other combinations end the edit
    }
    if (handled) f.first = false;
  }
  // The number is the text shown, so the value is rounded to the field's
  // decimals; only a value too wide for the field, which shows as
  // asterisks and would read as 0, survives an edit that changed nothing.
  const bool overflow_untouched = f.text() == initial && initial.find_first_not_of('*') == std::string::npos;
  const double result = overflow_untouched ? value : f.value();
  if (!overflow_untouched) f.set_value(result);
  video.put_text(x, y, attr, f.text());
  video.cursor_pop();
  return result;
}

void LineEditor::edit_string(int x, int y, int width, std::uint8_t attr, std::string& text) {
  width = usable_width(x, y, width);
  if (width <= 0) {
    screen_key_ = common::key::kEnter;
    return;
  }
  common::Video& video = m_.video;
  std::uint8_t* saved_target = video.output();
  video.set_output(video.video_buffer());
  const auto w = static_cast<std::size_t>(width);
  auto fresh = [&] {
    std::string s = text.substr(0, w);
    s.resize(w, ' ');
    return s;
  };
  std::string work = fresh();
  int col = std::min<int>(edit_column, width - 1);
  video.set_attrs(x, y, attr, width);
  video.cursor_show_mode();
  auto at = [&](int c) -> char& { return work[static_cast<std::size_t>(c)]; };
  // Keys typed while the program was busy before the field opened are
  // dropped; every key that comes once the field waits is the field's, so a
  // paste or a fast typist loses nothing.
  m_.keyboard.flush_typed_ahead();
  for (;;) {
    video.put_text(x, y, attr, work);
    video.set_cursor_pos(x + col, y);
    const std::uint16_t k = runtime::key_or_end(m_.keyboard.wait(), m_.end);
    screen_key_ = k;
    if (k == common::key::kHome) {
      col = 0;
    } else if (k == common::key::kEnd) {
      col = width - 1;
      while (col > 0 && at(col) == ' ') --col;
      if (col != 0 && col != width - 1) ++col;
    } else if (k == common::key::kLeft) {
      if (col > 0) --col;
    } else if (k == common::key::kRight) {
      if (col < width - 1) ++col;
    } else if (k == common::key::kCtrlRight) {
      if (col < width - 1) ++col;
      while (col < width - 1 && is_alnum(at(col))) ++col;
      while (col < width - 1 && at(col) == ' ') ++col;
    } else if (k == common::key::kCtrlLeft) {
      if (col > 0) --col;
      while (col > 0 && at(col) == ' ') --col;
      while (col > 0 && is_alnum(at(col))) --col;
      if (col > 0 && at(col) == ' ' && col + 1 < width && at(col + 1) != ' ') ++col;
    } else if (k == common::key::kBackspace) {
      if (col > 0) {
        work.erase(static_cast<std::size_t>(col - 1), 1);
        work.push_back(' ');
        --col;
      }
    } else if (k == common::key::kDel) {
      work.erase(static_cast<std::size_t>(col), 1);
      work.push_back(' ');
    } else if (k == kCtrlU) {
      work = fresh();
      col = 0;
    } else if (k == common::key::kScrollLockIdle) {
      m_.mem->kbd_flags() &= static_cast<std::uint8_t>(~host::kFlagScrollLock);
    } else if (k >= 32 && k <= 254) {
      if (video.insert_mode && col < width - 1) {
        work.insert(static_cast<std::size_t>(col), 1, ' ');
        work.pop_back();
      }
      at(col) = static_cast<char>(k);
      if (col < width - 1) ++col;
    } else {
      break;
    }
  }
  edit_column = static_cast<std::uint16_t>(col);
  text = std::string(common::trim_blanks(work, false));
  video.set_output(saved_target);
}

}  // namespace zolt::screens
