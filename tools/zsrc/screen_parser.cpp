// Screen, unused and raw blocks of the source form.
#include <algorithm>
#include <map>
#include <optional>

#include "host/cp437.hpp"
#include "tools/zsrc/source_items.hpp"
#include "tools/zsrc/source_text.hpp"

namespace zolt::zsrc {
namespace {

// The limit is tested in run() with == against 129, so the error is reported once and not again
// for further fields.
constexpr std::size_t kMaxFields = 128;

// cells and offsets run in parallel. A cell may take several bytes of UTF-8, so its number alone
// does not give the position an error must point at.
struct Row {
  SourceLine line;
  std::size_t start = 0;            // byte offset of the first cell in the line
  std::vector<char32_t> cells;
  std::vector<std::size_t> offsets;  // byte offset of each cell
};

// Gives the length of the text when it is blank throughout, so callers compare with size() before
// they index.
std::size_t first_non_blank(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
  return i;
}

// The cells between the first and the last '|' of the line.
Row split_row(const SourceLine& line) {
  // The line must contain a '|'; run() calls this for lines that begin with one. Bars between the
  // outer two are ordinary cells. For two blanks followed by |AéB| the start is 3 and the offsets
  // are 3, 4 and 6, because é takes two bytes.
  Row r;
  r.line = line;
  std::size_t open = line.text.find('|');
  std::size_t close = line.text.rfind('|');
  if (close == open) {
    Cursor c(line.text, line.number);
    c.fail_at(open, "an image row ends with '|'");
  }
  std::string_view inner = line.text.substr(open + 1, close - open - 1);
  r.start = open + 1;
  std::size_t pos = 0;
  while (pos < inner.size()) {
    r.offsets.push_back(r.start + pos);
    r.cells.push_back(host::utf8_next(inner, pos));
  }
  return r;
}

// A legend line is one character, optional spaces and '='. "a = white on blue" passes, while "at 3
// 4" fails at the t and is read as a property. Leading blanks are skipped, so a blank cannot be a
// key, and neither can '|' or '#'.
bool is_legend_line(std::string_view text) {
  std::size_t i = first_non_blank(text);
  if (i >= text.size() || text[i] == '|' || text[i] == '#') return false;
  std::size_t pos = i;
  host::utf8_next(text, pos);
  while (pos < text.size() && text[pos] == ' ') ++pos;
  return pos < text.size() && text[pos] == '=';
}

// Takes the kind word off the cursor. Without a match the result is empty and run() tries the line
// as a screen property. "field" with a number reaches kinds that have no word of their own.
std::optional<std::uint8_t> field_kind(Cursor& c) {
  static const std::pair<std::string_view, std::uint8_t> kinds[] = {
      {"output", format::ScreenFieldRecord::kOutput}, {"input", format::ScreenFieldRecord::kInput},
      {"toggle", format::ScreenFieldRecord::kToggle}, {"check", format::ScreenFieldRecord::kCheck},
      {"radio", format::ScreenFieldRecord::kRadio},   {"marea", format::ScreenFieldRecord::kMArea},
      {"menu", format::ScreenFieldRecord::kMenu}};
  for (const auto& [word, kind] : kinds)
    if (c.accept_word(word)) return kind;
  if (c.accept_word("field")) return static_cast<std::uint8_t>(c.integer(0, 255, "a field kind"));
  return std::nullopt;
}

format::ScreenFieldRecord parse_field(Cursor& c, std::uint8_t kind, const Symbols& symbols) {
  format::ScreenFieldRecord f;
  f.kind = kind;
  // Points just behind the kind word; errors about the field as a whole are reported here.
  std::size_t start = c.pos();
  bool at_given = false;
  int width = 1, height = 1;
  // Properties may come in any order up to the ':'. A repeated value replaces the earlier one,
  // while flag words are ORed together.
  while (!c.at_end() && c.peek() != ':') {
    if (c.accept_word("at")) {
      f.x = static_cast<std::uint8_t>(c.integer(0, 255, "a column"));
      f.y = static_cast<std::uint8_t>(c.integer(0, 255, "a row"));
      at_given = true;
    } else if (c.accept_word("size")) {
      // Sizes are stored less one, so 256 is the largest that a byte could hold; the screen limits
      // below are tighter.
      width = static_cast<int>(c.integer(1, 256, "a width"));
      height = static_cast<int>(c.integer(1, 256, "a height"));
    } else if (c.accept_word("decimals")) {
      f.decimals = static_cast<std::uint8_t>(c.integer(0, 255, "the decimals"));
    } else if (c.accept_word("normal")) {
      f.normal_attr = c.attribute();
    } else if (c.accept_word("selected")) {
      f.selected_attr = c.attribute();
    } else if (c.accept_word("required")) {
      f.flags |= format::ScreenFieldRecord::kRequired;
    } else if (c.accept_word("right")) {
      f.flags |= format::ScreenFieldRecord::kRightAlign;
    } else if (c.accept_word("noredraw")) {
      f.flags |= format::ScreenFieldRecord::kNoRedraw;
    } else if (c.accept_word("date")) {
      // date and time are short forms for validation 1 and 2 and set the same bits as "validation
      // 1" and "validation 2".
      f.flags |= 1u << format::ScreenFieldRecord::kValidationShift;
    } else if (c.accept_word("time")) {
      f.flags |= 2u << format::ScreenFieldRecord::kValidationShift;
    } else if (c.accept_word("validation")) {
      f.flags |= static_cast<std::uint16_t>(c.integer(0, 15, "a validation") << format::ScreenFieldRecord::kValidationShift);
    } else if (c.accept_word("flags")) {
      f.flags |= static_cast<std::uint16_t>(c.integer(0, 65535, "the flags"));
    } else if (c.accept_word("options")) {
      if (kind != format::ScreenFieldRecord::kToggle) c.fail("only a toggle has options");
      while (c.peek() == '\'') {
        std::size_t p = c.pos();
        std::string o = c.quoted();
        if (o.empty()) c.fail_at(p, "an option cannot be empty");
        f.options.push_back(o);
      }
    } else if (c.accept_word("reserved")) {
      // The number of reserved bytes depends on the field kind, and hex_exact insists on that
      // count.
      std::vector<std::uint8_t> r = c.hex_exact(format::field_reserved_count(kind));
      std::copy(r.begin(), r.end(), f.reserved.begin());
    } else {
      c.fail("expected a field property (at, size, decimals, normal, selected, required, right, noredraw, date, "
             "time, options, ...) or ': expression'");
    }
  }
  if (!at_given) c.fail_at(start, "the field needs its position: at column row");
  // Columns and rows count from 0: a field at column 79 with width 1 reaches 80 and fits, with
  // width 2 it reaches 81 and is refused.
  if (f.x + width > 80 || f.y + height > 25)
    c.fail_at(start, "field outside the screen: it must fit in 80 columns and 25 rows");
  f.width_m1 = static_cast<std::uint8_t>(width - 1);
  f.height_m1 = static_cast<std::uint8_t>(height - 1);
  // Blanks are skipped first so that `colon` is the position of the ':' itself when the error
  // below needs it.
  c.skip_space();
  std::size_t colon = c.pos();
  if (c.accept(":")) {
    if (!format::field_has_expression(kind)) c.fail_at(colon, "this field has no expression");
    // Raw tokens are taken as written, without the parser or its checks, which lets a source carry
    // streams that have no infix form.
    if (c.accept_word("raw")) {
      f.expression = c.byte_list();
    } else {
      // Radio and menu fields must yield a number; for the other kinds with an expression a
      // general value will do.
      bool number = kind == format::ScreenFieldRecord::kRadio || kind == format::ScreenFieldRecord::kMenu;
      f.expression = parse_expression(c, symbols, number ? ExprUse::NumberValue : ExprUse::Value).tokens;
    }
  } else if (format::field_has_expression(kind)) {
    c.fail("the field needs its expression: ': expression'");
  }
  return f;
}

// Parses one screen item in two passes. run() goes through the lines and collects properties,
// fields, rows and legend keys; build_image() then turns the rows into planes, when size, position
// and legend are known.
class ScreenItemParser {
 public:
  ScreenItemParser(const BlockItem& item, const Symbols& symbols, std::vector<SourceError>& errors)
      : item_(item), symbols_(symbols), errors_(errors) {}

  format::ScreenBlock run() {
    block_.name = item_.name;
    // Tells which list a row starting with '|' belongs to. Blank lines and comments leave it
    // alone, but another property or field closes the section.
    enum class Section { None, Image, Colours } section = Section::None;
    for (const SourceLine& line : item_.body) {
      Cursor c(line.text, line.number);
      std::size_t i = first_non_blank(line.text);
      if (i < line.text.size() && line.text[i] == '|') {
        // Each line is guarded separately, so a bad line adds its error and the remaining lines
        // are still read.
        guarded(errors_, [&] {
          if (section == Section::None) c.fail_at(i, "an image row belongs after 'image' or 'colours'");
          (section == Section::Image ? image_ : colours_).push_back(split_row(line));
        });
        continue;
      }
      if (c.at_end()) continue;
      // Tested inside the colours section alone, so a line of this shape elsewhere falls through
      // to the property parser and its message.
      if (section == Section::Colours && is_legend_line(line.text)) {
        guarded(errors_, [&] { legend(c); });
        continue;
      }
      // Reset before the line is parsed, so a line that fails closes the section as well.
      section = Section::None;
      guarded(errors_, [&] {
        if (c.accept_word("image")) {
          if (!image_.empty()) c.fail("the screen has an image already");
          image_line_ = line;
          section = Section::Image;
        } else if (c.accept_word("colours") || c.accept_word("colors")) {
          colours_line_ = line;
          // "colours" alone opens a section of key rows; with an attribute behind it, that
          // attribute goes to the whole image.
          if (c.at_end())
            section = Section::Colours;
          else
            uniform_ = c.attribute();
        } else if (auto kind = field_kind(c)) {
          block_.fields.push_back(parse_field(c, *kind, symbols_));
          if (block_.fields.size() == kMaxFields + 1) c.fail_at(0, "more than 128 fields on one screen");
        } else {
          property(c);
        }
        c.expect_end();
      });
    }
    // Waits for the last line because legend keys may follow the rows that use them, and "at" may
    // follow the image. Without complete planes there is no body to encode, so the size checks are
    // skipped.
    if (!guarded(errors_, [&] { build_image(); })) return block_;
    guarded(errors_, [&] {
      std::size_t used = format::kScreenEntryBytes + encode_screen_body(block_).size();
      if (used + block_.slack.size() > 0xFFFF) Cursor(item_.header.text, item_.header.number).fail_at(0, "the screen does not fit in a block of 65535 bytes");
      // The used size may reach into the slack but not past it: a body ending at 200 with 56 slack
      // bytes allows up to 256.
      if (block_.fsz && *block_.fsz > used + block_.slack.size())
        Cursor(item_.header.text, item_.header.number).fail_at(0, "the used size is larger than the block");
    });
    return block_;
  }

 private:
  void property(Cursor& c) {
    if (c.accept_word("at")) {
      block_.x = static_cast<std::uint8_t>(c.integer(0, 255, "a column"));
      block_.y = static_cast<std::uint8_t>(c.integer(0, 255, "a row"));
    } else if (c.accept_word("blink")) {
      // "blink" without a number means 1.
      block_.blink = c.at_end() ? 1 : static_cast<std::uint8_t>(c.integer(0, 255, "the blink flag"));
    } else if (c.accept_word("version")) {
      block_.version = static_cast<std::uint8_t>(c.integer(0, 255, "the version"));
    } else if (c.accept_word("runs")) {
      block_.min_run = static_cast<int>(c.integer(0, 127, "the shortest run"));
    } else if (!common_property(c, block_)) {
      c.fail("expected a screen property (at, blink, image, colours, ...) or a field (output, input, toggle, "
             "check, radio, marea, menu)");
    }
  }

  void legend(Cursor& c) {
    c.skip_space();
    std::size_t p = c.pos();
    // The key is read as one whole code point, so characters of several bytes work; p keeps its
    // start for the duplicate error.
    std::size_t q = p;
    char32_t key = host::utf8_next(c.text(), q);
    c.set_pos(q);
    if (!c.accept("=")) c.fail("expected '='");
    if (legend_.count(key)) c.fail_at(p, "this key has an attribute already");
    // The right side is evaluated first, so an attribute that fails to parse leaves no entry for
    // the key.
    legend_[key] = c.attribute();
    c.expect_end();
  }

  // Fills both planes row by row, so the cell in row r and column c lands at r * width + c. The
  // first error throws and ends the build.
  void build_image() {
    Cursor header(item_.header.text, item_.header.number);
    if (image_.empty()) header.fail_at(0, "the screen has no image: add 'image' and its rows");
    format::ScreenImagePlanes& img = block_.image;
    // The first row sets the width that later rows and the colour rows are measured against.
    img.width = static_cast<int>(image_[0].cells.size());
    img.height = static_cast<int>(image_.size());
    for (const Row& r : image_) {
      Cursor c(r.line.text, r.line.number);
      if (r.cells.size() != image_[0].cells.size())
        c.fail_at(r.start, "image row has " + std::to_string(r.cells.size()) + " cells; the first row has " +
                               std::to_string(img.width));
      for (std::size_t k = 0; k < r.cells.size(); ++k) {
        auto b = byte_from_codepoint(r.cells[k]);
        if (!b) c.fail_at(r.offsets[k], "character not in code page 437");
        img.chars.push_back(*b);
      }
    }
    if (img.width == 0) Cursor(image_[0].line.text, image_[0].line.number).fail_at(image_[0].start, "an image row needs at least one cell");
    // With the position included, an image at column 10 may be at most 70 wide. This runs after
    // the loop over the rows, so unequal rows are reported first.
    if (img.width > 256 || img.height > 256 || block_.x + img.width > 80 || block_.y + img.height > 25)
      Cursor(image_line_.text, image_line_.number)
          .fail_at(0, "the image does not fit the screen: " + std::to_string(img.width) + " x " +
                          std::to_string(img.height) + " at column " + std::to_string(block_.x) + ", row " +
                          std::to_string(block_.y));
    // Colour rows take precedence over a uniform attribute when a source has both. A "colours"
    // section without rows ends in the else branch, which uses the uniform attribute or 0x07.
    if (!colours_.empty()) {
      if (colours_.size() != image_.size())
        Cursor(colours_line_.text, colours_line_.number)
            .fail_at(0, "the colours have " + std::to_string(colours_.size()) + " rows; the image has " +
                            std::to_string(image_.size()));
      for (const Row& r : colours_) {
        Cursor c(r.line.text, r.line.number);
        if (r.cells.size() != image_[0].cells.size())
          c.fail_at(r.start, "colour row has " + std::to_string(r.cells.size()) + " cells; the image is " +
                                 std::to_string(img.width) + " wide");
        for (std::size_t k = 0; k < r.cells.size(); ++k) {
          auto it = legend_.find(r.cells[k]);
          if (it == legend_.end()) c.fail_at(r.offsets[k], "this colour key has no attribute: add 'key = attribute'");
          img.attrs.push_back(it->second);
        }
      }
    } else {
      img.attrs.assign(img.chars.size(), uniform_.value_or(0x07));
    }
  }

  // This and the next two members are references, so the item, symbols and error list must outlive
  // the parser.
  const BlockItem& item_;
  const Symbols& symbols_;
  std::vector<SourceError>& errors_;
  format::ScreenBlock block_;
  std::vector<Row> image_, colours_;
  SourceLine image_line_, colours_line_;
  // Keyed by code point and not by code page 437 byte, so a key may be a character the image
  // itself could not hold.
  std::map<char32_t, std::uint8_t> legend_;
  std::optional<std::uint8_t> uniform_;

 public:
  // Properties of every kind of block: offset, used size, reserved entry bytes, slack.
  static bool common_property(Cursor& c, format::ScreenBlock& b) {
    if (c.accept_word("offset")) {
      b.ofs = static_cast<std::uint32_t>(c.integer(0, 0xFFFFFFFFL, "an offset"));
    } else if (c.accept_word("used")) {
      // The lower bound is the 87 bytes of the entry, which count as used.
      b.fsz = static_cast<std::uint16_t>(c.integer(87, 65535, "the used size"));
    } else if (c.accept_word("slack")) {
      // "slack bytes" appends, so long slack can be spread over several lines. "slack" with a
      // number replaces what was collected with that many zeros.
      if (c.accept_word("bytes")) {
        std::vector<std::uint8_t> more = c.byte_list();
        b.slack.insert(b.slack.end(), more.begin(), more.end());
      } else {
        b.slack.assign(static_cast<std::size_t>(c.integer(0, 65535, "the slack")), 0);
      }
    } else if (c.accept_word("reserved")) {
      if (c.accept_word("entry")) {
        // These four bytes lie apart in the entry; the decoder gathers them from positions 6, 84,
        // 85 and 86 in that order.
        std::vector<std::uint8_t> r = c.hex_exact(4);
        std::copy(r.begin(), r.end(), b.entry_reserved.begin());
      } else if (c.accept_word("header")) {
        std::vector<std::uint8_t> r = c.hex_exact(8);
        std::copy(r.begin(), r.end(), b.header_reserved.begin());
      } else {
        c.fail("expected 'entry' or 'header'");
      }
    } else {
      // No error here: the caller reports the unknown word with the list of properties its own
      // kind of block takes.
      return false;
    }
    return true;
  }
};

format::ScreenBlock parse_unused(const BlockItem& item, std::vector<SourceError>& errors) {
  format::ScreenBlock b;
  b.form = format::ScreenBlock::Form::Unused;
  std::optional<long> size;
  SourceLine size_line = item.header;
  for (const SourceLine& line : item.body) {
    Cursor c(line.text, line.number);
    if (c.at_end()) continue;
    guarded(errors, [&] {
      if (c.accept_word("size")) {
        size = c.integer(87, 65535, "the block size");
        size_line = line;
      } else if (!ScreenItemParser::common_property(c, b)) {
        c.fail("expected size, used, offset, reserved entry or slack");
      }
      c.expect_end();
    });
  }
  // Size and slack may come in either order, so they are compared after the last line. A size of
  // 100 means 13 slack bytes behind the 87 of the entry: empty slack is filled with 13 zeros, and
  // 10 given bytes are refused. Without a size the slack alone sets the length.
  guarded(errors, [&] {
    if (size) {
      std::size_t want = static_cast<std::size_t>(*size) - format::kScreenEntryBytes;
      if (b.slack.empty()) b.slack.assign(want, 0);
      if (b.slack.size() != want) Cursor(size_line.text, size_line.number).fail_at(0, "the size does not match the slack bytes");
    }
    if (b.slack.size() + format::kScreenEntryBytes > 0xFFFF) Cursor(item.header.text, item.header.number).fail_at(0, "the block is larger than 65535 bytes");
  });
  return b;
}

// Joins the bytes of successive lines without looking at them; raw_block_fault holds the checks on
// the entry.
format::ScreenBlock parse_raw(const BlockItem& item, std::vector<SourceError>& errors) {
  format::ScreenBlock b;
  b.form = format::ScreenBlock::Form::Raw;
  for (const SourceLine& line : item.body) {
    Cursor c(line.text, line.number);
    if (c.at_end()) continue;
    guarded(errors, [&] {
      if (!c.accept_word("bytes")) c.fail("expected 'bytes' and the block's bytes");
      std::vector<std::uint8_t> more = c.byte_list();
      b.raw.insert(b.raw.end(), more.begin(), more.end());
    });
  }
  return b;
}

}  // namespace

// Reads the name straight from the entry, up to a NUL or the end of the name area at byte 84. A
// block too short for that area, or with an empty name, gives an empty string.
std::string raw_block_name(const std::vector<std::uint8_t>& bytes) {
  if (bytes.size() < 84 || bytes[15] == 0) return "";
  std::string name;
  for (std::size_t i = 15; i < 84 && bytes[i] != 0; ++i) name += static_cast<char>(bytes[i]);
  return name;
}

// Returns an empty string when the entry holds. `last` tells whether the block ends the file,
// where a shorter length is accepted.
std::string raw_block_fault(const std::vector<std::uint8_t>& b, bool last) {
  static const std::uint8_t magic[6] = {'V', 'X', 0xFF, 0xFF, 0xFF, 0xFF};
  if (b.size() < format::kScreenEntryBytes || !std::equal(magic, magic + 6, b.begin()))
    return "a raw block begins with an entry of 87 bytes opened by 56 58 FF FF FF FF";
  // Both sizes are stored low byte first, so 57 00 in hexadecimal reads as 87. They must satisfy
  // 87 <= used <= block.
  std::size_t fsz = b[7] | (b[8] << 8), bsz = b[13] | (b[14] << 8);
  if (fsz < format::kScreenEntryBytes || bsz < fsz) return "the sizes in the raw block's entry do not hold: used " +
                                                   std::to_string(fsz) + ", block " + std::to_string(bsz);
  // A last block may be cut short, as the decoder keeps such a block raw: with an entry that says
  // 300, 250 bytes pass at the end of the file and 310 are refused.
  if (b.size() != bsz && !(last && b.size() < bsz))
    return "the raw block holds " + std::to_string(b.size()) + " bytes but its entry says " + std::to_string(bsz);
  return "";
}

// Problems go to `errors` and a block is returned regardless, so the caller has to consult the
// list before using the result.
format::ScreenBlock parse_block_item(const BlockItem& item, const Symbols& symbols, std::vector<SourceError>& errors) {
  switch (item.kind) {
    case BlockItemKind::Screen: return ScreenItemParser(item, symbols, errors).run();
    case BlockItemKind::Unused: return parse_unused(item, errors);
    case BlockItemKind::Raw: return parse_raw(item, errors);
  }
  return {};
}

}  // namespace zolt::zsrc
