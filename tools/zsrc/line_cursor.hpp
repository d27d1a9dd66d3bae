// Scanning one source line: words, numbers, quoted texts, names, byte lists
// and attributes, with 1-based line:column positions for every error. A
// '#' outside quotes starts a comment that runs to the end of the line.
// Errors are thrown as SourceFailure and caught by the source parser; they
// never leave the zsrc library.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace zolt::zsrc {

struct SourceError {
  int line = 0;
  int column = 0;
  std::string message;
};

struct SourceFailure {
  SourceError error;
};

// Decodes UTF-8 glyphs into code page 437 bytes; `bad` receives the byte
// offset of the first code point without a glyph (npos when none).
std::string bytes_from_glyphs(std::string_view utf8, std::size_t& bad);

class Cursor {
 public:
  Cursor(std::string_view text, int line) : text_(text), line_(line) {}

  int line() const { return line_; }
  std::size_t pos() const { return pos_; }
  void set_pos(std::size_t p) { pos_ = p; }
  int column_at(std::size_t pos) const;
  int column() const { return column_at(pos_); }
  std::string_view text() const { return text_; }
  std::string_view rest() const { return text_.substr(pos_); }

  void skip_space();
  // True at the end of the line or at a comment (after blanks).
  bool at_end();
  char peek();  // the next byte after blanks; 0 at the end
  // Punctuation such as "[" or ":".
  bool accept(std::string_view literal);
  // A keyword, letter case ignored, not followed by a word character.
  bool accept_word(std::string_view word);
  // Letters, digits, '-' and '_'; empty when none.
  std::string word();
  // Decimal or 0x hexadecimal within [min, max]; `what` names it in errors.
  long integer(long min, long max, std::string_view what);
  bool at_integer();
  // A single-quoted text ('' is a quote) as code page 437 bytes.
  std::string quoted();
  // A quoted text, or the rest of the line up to a comment, trimmed.
  std::string name_rest();
  // Hexadecimal byte pairs and quoted texts up to the end of the line.
  std::vector<std::uint8_t> byte_list();
  // Exactly n bytes of two hexadecimal digits each.
  std::vector<std::uint8_t> hex_exact(std::size_t n);
  // An attribute: a number (0x1F) or a phrase ("white on blue blink").
  std::uint8_t attribute();
  void expect_end();

  [[noreturn]] void fail(std::string message) const { fail_at(pos_, std::move(message)); }
  [[noreturn]] void fail_at(std::size_t pos, std::string message) const;

 private:
  std::string_view text_;
  std::size_t pos_ = 0;
  int line_;
};

}  // namespace zolt::zsrc
