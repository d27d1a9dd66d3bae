/*
 * Reads the parts of one source line from left to right, with pos_ as the byte offset of the next
 * unread character. The readers skip blanks first, then either advance past what they took or
 * throw a SourceFailure carrying the line and column. A # outside quotes ends the line's content.
 * Names and quoted texts are converted from UTF-8 to code page 437 bytes on the way out.
 */
#include "tools/zsrc/line_cursor.hpp"

#include "host/cp437.hpp"
#include "tools/zsrc/source_text.hpp"

namespace zolt::zsrc {
namespace {

// The hyphen counts as part of a word, so a-b is one word and a number directly followed by a
// hyphen is refused.
bool word_char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

// Sets bad to npos on success. Otherwise bad is the byte offset of the first character without a
// code page byte and the result holds just what came before it, so callers must test bad.
std::string bytes_from_glyphs(std::string_view utf8, std::size_t& bad) {
  std::string out;
  bad = std::string_view::npos;
  std::size_t pos = 0;
  while (pos < utf8.size()) {
    std::size_t start = pos;
    char32_t cp = host::utf8_next(utf8, pos);
    auto b = byte_from_codepoint(cp);
    if (!b) {
      bad = start;
      return out;
    }
    out += static_cast<char>(*b);
  }
  return out;
}

int Cursor::column_at(std::size_t pos) const {
  int col = 1;
  // UTF-8 continuation bytes are not counted, so the column is in characters: in éab, b is at byte
  // 3 but in column 3, as é takes two bytes.
  for (std::size_t i = 0; i < pos && i < text_.size(); ++i)
    if ((static_cast<unsigned char>(text_[i]) & 0xC0) != 0x80) ++col;
  return col;
}

void Cursor::fail_at(std::size_t pos, std::string message) const {
  throw SourceFailure{{line_, column_at(pos), std::move(message)}};
}

void Cursor::skip_space() {
  while (pos_ < text_.size() && (text_[pos_] == ' ' || text_[pos_] == '\t' || text_[pos_] == '\r')) ++pos_;
}

bool Cursor::at_end() {
  // Moves pos_ past the blanks, which byte_list relies on when it looks at text_[pos_] right after
  // this call.
  skip_space();
  return pos_ >= text_.size() || text_[pos_] == '#';
}

char Cursor::peek() {
  if (at_end()) return 0;
  return text_[pos_];
}

bool Cursor::accept(std::string_view literal) {
  skip_space();
  // What follows the literal is not looked at, so this also matches the beginning of a longer
  // word. Blanks stay skipped even when the match fails.
  if (text_.substr(pos_, literal.size()) != literal) return false;
  pos_ += literal.size();
  return true;
}

bool Cursor::accept_word(std::string_view w) {
  skip_space();
  if (pos_ + w.size() > text_.size() || !same_name(text_.substr(pos_, w.size()), w)) return false;
  // The word must end here: on is not accepted at the start of only.
  if (pos_ + w.size() < text_.size() && word_char(text_[pos_ + w.size()])) return false;
  pos_ += w.size();
  return true;
}

std::string Cursor::word() {
  skip_space();
  std::size_t start = pos_;
  while (pos_ < text_.size() && word_char(text_[pos_])) ++pos_;
  return std::string(text_.substr(start, pos_ - start));
}

bool Cursor::at_integer() {
  skip_space();
  return pos_ < text_.size() && text_[pos_] >= '0' && text_[pos_] <= '9';
}

// Reads an unsigned decimal or 0x number and checks its range; a minus sign is not taken.
long Cursor::integer(long min, long max, std::string_view what) {
  skip_space();
  std::size_t start = pos_;
  long long v = 0;
  bool any = false;
  if (text_.substr(pos_, 2) == "0x" || text_.substr(pos_, 2) == "0X") {
    pos_ += 2;
    while (pos_ < text_.size() && hex_digit(text_[pos_]) >= 0) {
      v = v * 16 + hex_digit(text_[pos_++]);
      any = true;
      // Stopping above 32 bits keeps v from overflowing however many digits follow. Digits left
      // unread then give the "expected" message: 9999999999 fails on its range, but one more 9
      // fails as malformed.
      if (v > 0xFFFFFFFFLL) break;
    }
  } else {
    while (pos_ < text_.size() && text_[pos_] >= '0' && text_[pos_] <= '9') {
      v = v * 10 + (text_[pos_++] - '0');
      any = true;
      if (v > 0xFFFFFFFFLL) break;
    }
  }
  if (!any || (pos_ < text_.size() && word_char(text_[pos_]))) fail_at(start, "expected " + std::string(what));
  if (v < min || v > max)
    fail_at(start, std::string(what) + " must be between " + std::to_string(min) + " and " + std::to_string(max));
  return static_cast<long>(v);
}

std::string Cursor::quoted() {
  skip_space();
  std::size_t start = pos_;
  if (pos_ >= text_.size() || text_[pos_] != '\'') fail("expected a quoted text");
  ++pos_;
  std::string utf8;
  for (;;) {
    if (pos_ >= text_.size()) fail_at(start, "text not closed: a quote is missing");
    if (text_[pos_] == '\'') {
      // A doubled quote stands for one quote, so 'it''s' reads as it's. A # in here is plain text.
      if (pos_ + 1 < text_.size() && text_[pos_ + 1] == '\'') {
        utf8 += '\'';
        pos_ += 2;
        continue;
      }
      ++pos_;
      break;
    }
    utf8 += text_[pos_++];
  }
  std::size_t bad;
  std::string bytes = bytes_from_glyphs(utf8, bad);
  if (bad != std::string_view::npos) fail_at(start + 1, "character not in code page 437");
  // Offsets inside the text shift by doubled quotes only; the start is precise enough.
  return bytes;
}

std::string Cursor::name_rest() {
  skip_space();
  if (pos_ < text_.size() && text_[pos_] == '\'') {
    std::string q = quoted();
    expect_end();
    return q;
  }
  std::size_t start = pos_;
  // A bare name runs up to a # and loses its trailing blanks but keeps inner ones. A name that
  // contains # or begins with a quote has to be quoted.
  std::size_t end = text_.find('#', pos_);
  if (end == std::string_view::npos) end = text_.size();
  std::string_view raw = text_.substr(start, end - start);
  while (!raw.empty() && (raw.back() == ' ' || raw.back() == '\t' || raw.back() == '\r')) raw.remove_suffix(1);
  pos_ = end;
  std::size_t bad;
  std::string bytes = bytes_from_glyphs(raw, bad);
  // Nothing was unescaped in raw, so bad can be added to start directly.
  if (bad != std::string_view::npos) fail_at(start + bad, "character not in code page 437");
  return bytes;
}

// Takes hexadecimal pairs and quoted texts in any mix up to the end of the line: 41 'BC' 0D gives
// 41 42 43 0D. A pair needs a blank, a # or the line's end behind it, while a quoted text may be
// followed directly by a pair.
std::vector<std::uint8_t> Cursor::byte_list() {
  std::vector<std::uint8_t> out;
  while (!at_end()) {
    if (text_[pos_] == '\'') {
      for (char c : quoted()) out.push_back(static_cast<std::uint8_t>(c));
      continue;
    }
    int hi = hex_digit(text_[pos_]);
    int lo = pos_ + 1 < text_.size() ? hex_digit(text_[pos_ + 1]) : -1;
    if (hi < 0 || lo < 0 || (pos_ + 2 < text_.size() && !(text_[pos_ + 2] == ' ' || text_[pos_ + 2] == '\t' ||
                                                         text_[pos_ + 2] == '#' || text_[pos_ + 2] == '\r')))
      fail("expected a byte as two hexadecimal digits");
    out.push_back(static_cast<std::uint8_t>(hi * 16 + lo));
    pos_ += 2;
  }
  return out;
}

// Reads n pairs and leaves the rest of the line to the caller. The pairs must be apart, so 4142 is
// refused.
std::vector<std::uint8_t> Cursor::hex_exact(std::size_t n) {
  std::vector<std::uint8_t> out;
  for (std::size_t i = 0; i < n; ++i) {
    skip_space();
    int hi = pos_ < text_.size() ? hex_digit(text_[pos_]) : -1;
    int lo = pos_ + 1 < text_.size() ? hex_digit(text_[pos_ + 1]) : -1;
    if (hi < 0 || lo < 0 || (pos_ + 2 < text_.size() && word_char(text_[pos_ + 2])))
      fail("expected " + std::to_string(n) + " bytes as two hexadecimal digits each");
    out.push_back(static_cast<std::uint8_t>(hi * 16 + lo));
    pos_ += 2;
  }
  return out;
}

std::uint8_t Cursor::attribute() {
  if (at_integer()) return static_cast<std::uint8_t>(integer(0, 255, "an attribute"));
  std::size_t start = pos_;
  auto fg = colour_number(word());
  if (!fg) fail_at(start, "expected an attribute: a number or a colour such as 'white on blue'");
  int attr = *fg;
  // accept_word skips blanks even when it fails, so pos_ is set back to just behind the last word
  // that was taken.
  std::size_t save = pos_;
  if (accept_word("on")) {
    std::size_t bg_pos = pos_;
    skip_space();
    bg_pos = pos_;
    auto bg = colour_number(word());
    // A background above 7 would spill into bit 7, which belongs to blink. Foreground 15 on
    // background 1 gives 15 + 16 = 31, and 159 with blink.
    if (!bg || *bg > 7) fail_at(bg_pos, "expected a background colour (black to lightgray)");
    attr |= *bg << 4;
    save = pos_;
  }
  pos_ = save;
  if (accept_word("blink")) attr |= 0x80;
  return static_cast<std::uint8_t>(attr);
}

void Cursor::expect_end() {
  if (!at_end()) fail("unexpected text at the end of the line");
}

}  // namespace zolt::zsrc
