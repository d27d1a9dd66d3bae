// The two one-line editors that change a value in place on the screen: the
// numeric editor works on the number's fixed-width text with the decimal
// point in a fixed column, the text editor on a blank-padded copy. Both
// insert or overwrite as InsertMode says (Ins switches it while they wait)
// and leave the key that ended the edit in ScreenKey. EditColumn, the text
// editor's cursor column, lives here between edits.
#pragma once

#include <cstdint>
#include <string>

namespace zolt::common {
class Machine;
}

namespace zolt::screens {
}

namespace zolt::screens {

class LineEditor {
 public:
  // `screen_key` receives the key that ends every edit.
  LineEditor(common::Machine& m, std::uint16_t& screen_key) : m_(m), screen_key_(screen_key) {}

  // edit_number: edits `value` in `width` columns (at most 80, and never
  // past the end of the row) with `decimals` places, written in `attr` into
  // the OutputTarget. The first digit, "-" or "." clears the field. Returns
  // the number read from the text (so rounded to `decimals`); an edit that
  // left the overflow text of a value too wide for its field ("****") as it
  // began returns `value` itself.
  // A field without room (off the page) returns at once with Enter.
  double edit_number(int x, int y, std::uint8_t attr, int width, int decimals, double value);

  // edit_string: edits `text` in `width` columns on the visible page; keys
  // typed ahead while the program was busy are discarded when the field
  // opens, keys that arrive while it waits are all taken. Afterwards `text` holds at
  // most `width` characters without trailing blanks. Ctrl-U starts over
  // from the text given.
  void edit_string(int x, int y, int width, std::uint8_t attr, std::string& text);

  std::uint16_t edit_column = 0;  // EditColumn

 private:
  common::Machine& m_;
  std::uint16_t& screen_key_;
};

}  // namespace zolt::screens
