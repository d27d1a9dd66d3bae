/*
 * Turns one line of source text into the byte tokens of an expression. Lexer first splits the
 * whole line into Lex items ending in End; Parser then walks them by recursive descent and appends
 * bytes in source order, without reordering for precedence. Beside each byte it notes a source
 * offset, so that faults found by check_kinds in the bytes can be reported at a column. Names are
 * resolved through Symbols, which must be filled before parsing starts. A fault leaves by
 * exception through the cursor, so no parser state is restored after one.
 */
#include "tools/zsrc/expr_parser.hpp"

#include <bit>
#include <charconv>
#include <cmath>

#include "format/builtin_table.hpp"
#include "common/expr_builder.hpp"
#include "format/infix_walker.hpp"
#include "tools/zsrc/kind_check.hpp"
#include "tools/zsrc/source_text.hpp"

namespace zolt::zsrc {
namespace {

// Folds ASCII letters only; other bytes, such as accented code page 437 letters, stay as they are
// and so remain case-sensitive in variable names.
std::string upper(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
  return out;
}

constexpr std::uint8_t b(format::Tok t) { return static_cast<std::uint8_t>(t); }

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool ident_start(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; }
bool ident_char(char c) { return ident_start(c) || is_digit(c) || c == '$'; }

// Codes the evaluator skips as single bytes: what %N may insert.
bool is_inert(int c) {
  if (c == code(format::Tok::Layout) || c == code(format::Tok::Layout2)) return true;
  // Codes in these ranges carry a meaning or data of their own. Letting %0 through, for instance,
  // would put an end token in the middle of the stream.
  if (c <= code(format::Tok::Power) || (c >= code(format::Tok::Assign) && c <= code(format::Tok::Number32))) return false;
  const format::TokenInfo* info = format::token_info(static_cast<std::uint8_t>(c));
  // Codes missing from the token table are accepted too, which lets a listing that holds unused
  // codes be written in source form.
  return info == nullptr || info->tok == format::Tok::NumElementOp || info->tok == format::Tok::TextElementOp;
}

// The length of the longest number literal at the start of s (0 if none).
std::size_t number_length(std::string_view s) {
  std::size_t i = 0;
  bool digits = false;
  while (i < s.size() && is_digit(s[i])) ++i, digits = true;
  if (i < s.size() && s[i] == '.') {
    std::size_t j = i + 1;
    bool frac = false;
    while (j < s.size() && is_digit(s[j])) ++j, frac = true;
    // A point needs a digit on at least one side: "1." and ".5" are numbers, a lone "." is not.
    if (digits || frac) {
      i = j;
      digits = true;
    }
  }
  if (!digits) return 0;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    std::size_t j = i + 1;
    if (j < s.size() && (s[j] == '+' || s[j] == '-')) ++j;
    // The exponent is taken only when a digit follows. For "1e+" the length stays 1, and the lexer
    // then refuses the number because an 'e' comes right after it.
    if (j < s.size() && is_digit(s[j])) {
      while (j < s.size() && is_digit(s[j])) ++j;
      i = j;
    }
  }
  return i;
}

// Op covers the binary operators and the prefix `!`. Inert is a %N code and Literal a %lit form;
// both carry ready bytes instead of something to be parsed.
enum class T { End, Number, String, Name, QuotedName, Field, Op, LParen, RParen, LBracket, RBracket, Comma, Assign, Inert, Literal };

// One lexical item. Which members besides t and pos are filled depends on t.
struct Lex {
  T t = T::End;
  std::size_t pos = 0;
  std::string text;        // number text, string bytes, name, field name
  bool text_field = false;  // ->NAME$
  std::uint8_t code = 0;   // Op and Inert
  std::vector<std::uint8_t> bytes;  // Literal: the whole token
};

// Splits the text from the cursor's position onwards and moves the cursor along, so that the
// cursor's own readers (quoted, integer, accept) can be mixed with direct indexing into s_. After
// direct indexing, set_pos must bring the cursor up to date.
class Lexer {
 public:
  explicit Lexer(Cursor& c) : c_(c), s_(c.text()) {}

  std::vector<Lex> run() {
    std::vector<Lex> out;
    for (;;) {
      Lex l = next();
      out.push_back(l);
      // End is kept as the last item: the parser's look-ahead loops have no bounds check and rely
      // on it to stop.
      if (l.t == T::End) return out;
    }
  }

 private:
  [[noreturn]] void fail(std::size_t pos, std::string m) { c_.fail_at(pos, std::move(m)); }

  Lex next() {
    Lex l;
    if (c_.at_end()) {
      l.pos = c_.pos();
      return l;
    }
    std::size_t p = c_.pos();
    l.pos = p;
    char ch = s_[p];
    auto two = s_.substr(p, 2);
    auto op = [&](std::uint8_t code, std::size_t n) {
      l.t = T::Op;
      l.code = code;
      c_.set_pos(p + n);
      return l;
    };
    if (two == ":=") { l.t = T::Assign; c_.set_pos(p + 2); return l; }
    // Must come before the operator search, which would otherwise read the '-' of "->" as a minus.
    if (two == "->") return field(p + 2, l);
    // The operators by their text in the token table, longest first.
    for (std::size_t n = 2; n >= 1; --n) {
      for (int c = code(format::Tok::Less); c <= code(format::Tok::Power); ++c) {
        if ((format::is_binary_operator(c) || c == code(format::Tok::Not)) && format::token_info(static_cast<std::uint8_t>(c))->shown == s_.substr(p, n))
          return op(static_cast<std::uint8_t>(c), n);
      }
    }
    switch (ch) {
      case '(': l.t = T::LParen; c_.set_pos(p + 1); return l;
      case ')': l.t = T::RParen; c_.set_pos(p + 1); return l;
      case '[': l.t = T::LBracket; c_.set_pos(p + 1); return l;
      case ']': l.t = T::RBracket; c_.set_pos(p + 1); return l;
      case ',': l.t = T::Comma; c_.set_pos(p + 1); return l;
      case '\'': l.t = T::String; l.text = c_.quoted(); return l;
      case '`': l.t = T::QuotedName; l.text = backquoted(p); return l;
      case '%': return percent(p, l);
      default: break;
    }
    if (is_digit(ch) || (ch == '.' && p + 1 < s_.size() && is_digit(s_[p + 1]))) {
      std::size_t n = number_length(s_.substr(p));
      // Without this test "12ab" would split into a number and a name, and "1.2.3" into 1.2 and
      // .3, giving a less clear message further on.
      if (p + n < s_.size() && (ident_char(s_[p + n]) || s_[p + n] == '.')) fail(p, "malformed number");
      l.t = T::Number;
      l.text = std::string(s_.substr(p, n));
      c_.set_pos(p + n);
      return l;
    }
    if (ident_start(ch)) {
      std::size_t e = p;
      while (e < s_.size() && ident_char(s_[e])) ++e;
      l.t = T::Name;
      l.text = std::string(s_.substr(p, e - p));
      c_.set_pos(e);
      return l;
    }
    if (ch == ':') fail(p, "expected ':=' for an assignment");
    fail(p, "unexpected character in an expression");
  }

  // Reads a name in backquotes, p being the opening one. A doubled backquote stands for one:
  // `a``b` names a`b. The text is converted to code page 437 bytes, the form in which it is looked
  // up.
  std::string backquoted(std::size_t p) {
    std::string utf8;
    std::size_t i = p + 1;
    for (;;) {
      if (i >= s_.size()) fail(p, "name not closed: a backquote is missing");
      if (s_[i] == '`') {
        if (i + 1 < s_.size() && s_[i + 1] == '`') {
          utf8 += '`';
          i += 2;
          continue;
        }
        break;
      }
      utf8 += s_[i++];
    }
    c_.set_pos(i + 1);
    std::size_t bad;
    std::string bytes = bytes_from_glyphs(utf8, bad);
    if (bad != std::string_view::npos) fail(p + 1, "character not in code page 437");
    if (bytes.empty()) fail(p, "empty name");
    return bytes;
  }

  // Reads what follows "->", p being the offset just after the arrow. Blanks may stand before the
  // name but not between the name and its '$'.
  Lex field(std::size_t p, Lex& l) {
    c_.set_pos(p);
    c_.skip_space();
    std::size_t q = c_.pos();
    l.t = T::Field;
    if (q < s_.size() && s_[q] == '`') {
      l.text = backquoted(q);
      q = c_.pos();
    } else {
      // '$' is left out here, unlike in variable names, because after a field name it is the mark
      // of a text field and not part of the name.
      std::size_t e = q;
      while (e < s_.size() && (ident_start(s_[e]) || is_digit(s_[e]))) ++e;
      if (e == q) fail(q, "expected a field name after '->'");
      l.text = std::string(s_.substr(q, e - q));
      q = e;
    }
    if (q < s_.size() && s_[q] == '$') {
      l.text_field = true;
      ++q;
    }
    c_.set_pos(q);
    return l;
  }

  // Reads the two % forms: a digit after the sign means a single inserted code, a word means a
  // literal token spelled out with its value and its text.
  Lex percent(std::size_t p, Lex& l) {
    std::size_t q = p + 1;
    if (q < s_.size() && is_digit(s_[q])) {
      c_.set_pos(q);
      long code = c_.integer(0, 255, "a token code");
      if (!is_inert(static_cast<int>(code)))
        fail(p, "%" + std::to_string(code) + " is not a skipped token: only layout and unused codes may be inserted");
      l.t = T::Inert;
      l.code = static_cast<std::uint8_t>(code);
      return l;
    }
    // Value and text are given separately because the token stores both, and they need not agree:
    // %lit8(7, '5') is accepted and keeps the 7 and the 5.
    std::size_t e = q;
    while (e < s_.size() && (ident_char(s_[e]))) ++e;
    std::string kind(s_.substr(q, e - q));
    if (kind != "lit8" && kind != "lit16" && kind != "lit32" && kind != "litd") fail(p, "unknown %-form '" + kind + "'");
    c_.set_pos(e);
    if (!c_.accept("(")) c_.fail("expected '(' after %" + kind);
    common::ExprBuilder b;
    c_.skip_space();
    std::size_t vpos = c_.pos();
    if (kind == "litd") {
      double v = literal_double();
      if (!c_.accept(",")) c_.fail("expected ','");
      b.number_double(v, c_.quoted());
    } else {
      long max = kind == "lit8" ? 0xFF : kind == "lit16" ? 0xFFFF : 0xFFFFFFFFL;
      c_.set_pos(vpos);
      long v = c_.integer(0, max, "the literal's value");
      if (!c_.accept(",")) c_.fail("expected ','");
      std::string text = c_.quoted();
      if (kind == "lit8") b.number8(static_cast<std::uint8_t>(v), text);
      if (kind == "lit16") b.number16(static_cast<std::uint16_t>(v), text);
      if (kind == "lit32") b.number32(static_cast<std::uint32_t>(v), text);
    }
    if (!c_.accept(")")) c_.fail("expected ')'");
    l.t = T::Literal;
    // The finished token is kept whole, so the parser copies it without choosing a width again.
    l.bytes = b.bytes();
    return l;
  }

  // A double as a signed decimal number or as 0x and its 16 hexadecimal bits.
  double literal_double() {
    c_.skip_space();
    std::size_t p = c_.pos();
    if (s_.substr(p, 2) == "0x" || s_.substr(p, 2) == "0X") {
      std::uint64_t bits = 0;
      std::size_t i = p + 2;
      int n = 0;
      // Stops after 16 digits, so a 17th is left over and fails at the comma expected next.
      // 0x3FF0000000000000 gives 1.0.
      for (; i < s_.size() && n < 16; ++i, ++n) {
        char ch = s_[i];
        int d = is_digit(ch) ? ch - '0' : (ch >= 'a' && ch <= 'f') ? ch - 'a' + 10 : (ch >= 'A' && ch <= 'F') ? ch - 'A' + 10 : -1;
        if (d < 0) break;
        bits = bits << 4 | static_cast<unsigned>(d);
      }
      if (n != 16) fail(p, "expected 16 hexadecimal digits of a double");
      c_.set_pos(i);
      return std::bit_cast<double>(bits);
    }
    std::size_t q = p;
    if (q < s_.size() && (s_[q] == '-' || s_[q] == '+')) ++q;
    // The sign is stepped over first because number literals have none; it is applied afterwards,
    // so "-0" gives negative zero.
    std::size_t n = number_length(s_.substr(q));
    double v = 0;
    if (n == 0 || !read_number_text(s_.substr(q, n), v)) fail(p, "expected a number");
    if (s_[p] == '-') v = -v;
    c_.set_pos(q + n);
    return v;
  }

  Cursor& c_;
  std::string_view s_;
};

// Builds the token bytes for one expression or assignment. An object serves for a single run: run
// moves the bytes out at the end.
class Parser {
 public:
  Parser(Cursor& c, const Symbols& sym, std::vector<Lex> toks) : c_(c), sym_(sym), toks_(std::move(toks)) {}

  ParsedExpr run(ExprUse use) {
    bool assignment = false;
    // The whole line is searched first because the target of an assignment is parsed by other
    // rules than a condition, and the ':=' comes only after it.
    for (const Lex& l : toks_)
      if (l.t == T::Assign) {
        if (use != ExprUse::Line) c_.fail_at(l.pos, "':=' belongs in rule lines, not in a field");
        assignment = true;
      }
    ParsedExpr out;
    out.assignment = assignment;
    if (assignment)
      parse_assignment();
    else
      parse_expr();
    const Lex& end = next();
    // parse_expr stops at the first item that is not a binary operator. In "A := B := 1" that is
    // the second ':=', in "A B" the name B.
    if (end.t != T::End) fail(end, end.t == T::Assign ? "only one ':=' is allowed" : "expected an operator");
    bytes_.push_back(0);
    // Keeps pos_of_ as long as bytes_, so a fault reported at the end token has a source position
    // as well.
    pos_of_.push_back(end.pos);
    check(use);
    out.tokens = std::move(bytes_);
    return out;
  }

 private:
  [[noreturn]] void fail(const Lex& l, std::string m) { c_.fail_at(l.pos, std::move(m)); }

  // Looks past inserted codes without emitting them; the following next() does that. The reference
  // stays valid because toks_ does not change during parsing.
  const Lex& peek() {
    std::size_t i = i_;
    while (toks_[i].t == T::Inert) ++i;
    return toks_[i];
  }
  // Takes the next real item, first emitting the inserted codes before it, so they land in the
  // stream where they stood in the source. Calling it before or after an emit therefore decides
  // the order of the bytes. End is never stepped over, so repeated calls at the end are harmless.
  const Lex& next() {
    while (toks_[i_].t == T::Inert) {
      emit({toks_[i_].code}, toks_[i_].pos);
      ++i_;
    }
    const Lex& l = toks_[i_];
    if (l.t != T::End) ++i_;
    return l;
  }
  // Adds one position for each byte, all the same for a token of several bytes, so any offset into
  // bytes_ can index pos_of_.
  void emit(const std::vector<std::uint8_t>& b, std::size_t pos) {
    bytes_.insert(bytes_.end(), b.begin(), b.end());
    pos_of_.insert(pos_of_.end(), b.size(), pos);
  }
  // The low byte goes first: slot 300 is stored as the code, then 0x2C, then 0x01.
  void emit_u16(std::uint8_t code, std::uint16_t v, std::size_t pos) {
    emit({code, static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8)}, pos);
  }

  // The code test is needed because `!` is lexed as an Op too, yet must not continue an expression
  // after a value.
  static bool binary(const Lex& l) { return l.t == T::Op && l.code != 9; }

  void parse_expr() {
    parse_operand();
    while (binary(peek())) {
      const Lex& op = next();
      emit({op.code}, op.pos);
      parse_operand();
    }
  }

  void parse_operand() {
    // A minus where an operand is due gets the Negate code, so "A - -B" emits Minus and then
    // Negate. The loop takes any run of prefixes without recursion. "-5" becomes Negate and the
    // literal 5, not a negative literal.
    while (peek().t == T::Op && (peek().code == code(format::Tok::Minus) || peek().code == code(format::Tok::Not))) {
      const Lex& op = next();
      emit({static_cast<std::uint8_t>(op.code == code(format::Tok::Minus) ? code(format::Tok::Negate) : code(format::Tok::Not))}, op.pos);
    }
    parse_primary();
  }

  // Each open bracket (a group, an argument list, a subscript list) holds an
  // entry of the evaluator's operator stack until it closes, so the 51st
  // bracket open is refused here as the kind check would refuse it; this
  // also keeps the parser's recursion short whatever the line holds.
  void open_bracket(const Lex& l) {
    if (++open_ > format::kOperatorCapacity) fail(l, std::string(kTooDeeplyNested));
  }

  // A list after a function or array name: its ( or [ `open` already
  // consumed; returns the count.
  int parse_list(const Lex& open, T close) {
    int n = 0;
    if (peek().t == close) {
      // next() runs before emit, so codes inserted between the brackets precede the ListClose. The
      // empty list returns before open_bracket and leaves open_ alone.
      emit({b(format::Tok::ListClose)}, next().pos);
      return 0;
    }
    open_bracket(open);
    // For "(a, b)" the loop runs twice and returns 2. A comma just before the closing bracket
    // fails in parse_primary, since an expression must follow it.
    for (;;) {
      parse_expr();
      ++n;
      const Lex& l = next();
      if (l.t == T::Comma) {
        emit({b(format::Tok::Comma)}, l.pos);
        continue;
      }
      if (l.t != close) fail(l, close == T::RParen ? "expected ',' or ')'" : "expected ',' or ']'");
      emit({b(format::Tok::ListClose)}, l.pos);
      --open_;
      return n;
    }
  }

  void parse_primary() {
    const Lex& l = next();
    switch (l.t) {
      case T::Number: {
        double v = 0;
        // The lexer has already checked the form, so what fails here is the size, as in 1e999.
        if (!read_number_text(l.text, v)) fail(l, "number out of range");
        // The text goes along with the value because the token keeps the number as it was written.
        emit(common::ExprBuilder().number(v, l.text).bytes(), l.pos);
        return;
      }
      case T::String:
        emit(common::ExprBuilder().text(l.text).bytes(), l.pos);
        return;
      case T::Literal:
        emit(l.bytes, l.pos);
        return;
      case T::LParen: {
        emit({b(format::Tok::Open)}, l.pos);
        open_bracket(l);
        parse_expr();
        --open_;
        const Lex& r = next();
        if (r.t != T::RParen) fail(r, "expected ')'");
        emit({b(format::Tok::Close)}, r.pos);
        return;
      }
      case T::Field:
        emit(common::ExprBuilder().field(format::kSelectedFile, l.text, l.text_field).bytes(), l.pos);
        return;
      case T::Name:
      case T::QuotedName:
        name(l);
        return;
      case T::End: fail(l, "expected a value at the end of the expression");
      default: fail(l, "expected a value");
    }
  }

  // Requires a variable that was found (v is not null). The low seven bits of kind are 1 for text
  // and 2 for a number; bit 7 marks an array.
  const VariableSymbol& usable(const Lex& l, const VariableSymbol* v) {
    if ((v->kind & 0x7F) != 1 && (v->kind & 0x7F) != 2)
      fail(l, "variable " + l.text + " has kind " + std::to_string(v->kind) + " and cannot be used");
    return *v;
  }

  // Resolves a name by what follows it. Before '(' an unquoted built-in name is a call even if a
  // variable has that name; elsewhere the variable wins, so a variable PI hides the built-in PI. A
  // name in backquotes can only mean a variable.
  void name(const Lex& l) {
    const VariableSymbol* v = sym_.find(l.text);
    const Lex& after = peek();
    if (after.t == T::LParen && !v) {
      call(l);
      return;
    }
    if (after.t == T::LParen && l.t == T::Name && format::find_builtin(l.text)) {
      call(l);
      return;
    }
    if (!v) {
      if (l.t == T::Name) {
        if (auto index = format::find_builtin(l.text)) {
          const format::BuiltinInfo& info = format::builtin_info(*index);
          if (!info.signature.empty())
            fail(l, std::string(info.name) + " takes " + std::to_string(info.signature.size()) + " argument" +
                        (info.signature.size() == 1 ? "" : "s"));
          // Written without brackets, the call gets no list tokens. "PI" and "PI()" thus give
          // different bytes, and both forms can be reproduced.
          emit_u16(b(format::Tok::Call), static_cast<std::uint16_t>(*index), l.pos);
          return;
        }
      }
      fail(l, "unknown variable " + l.text);
    }
    const VariableSymbol& var = usable(l, v);
    bool text = (var.kind & 0x7F) == 1;
    bool array = (var.kind & 0x80) != 0;
    if (after.t == T::LParen) fail(after, var.name + " is a variable: subscripts are written in [ ]");
    if (after.t == T::Field) {
      const Lex& f = next();
      if (array || text) fail(l, "the handle " + var.name + " must be a numeric variable");
      // The handle's slot and the field name form one token: code, slot, name bytes, zero.
      // "h->QTY" therefore emits no separate token for h.
      emit_u16(f.text_field ? b(format::Tok::TextField) : b(format::Tok::NumField), var.slot, l.pos);
      std::vector<std::uint8_t> name_bytes(f.text.begin(), f.text.end());
      name_bytes.push_back(0);
      emit(name_bytes, f.pos);
      return;
    }
    if (after.t == T::LBracket) {
      if (!array) fail(l, var.name + " is not an array");
      emit_u16(text ? b(format::Tok::TextElement) : b(format::Tok::NumElement), var.slot, l.pos);
      const Lex& open = next();
      emit({b(format::Tok::ListOpen)}, open.pos);
      if (peek().t == T::RBracket) {
        const Lex& r = next();
        // "A[]" becomes ListOpen, WholeArray, ListClose. It is accepted here wherever a value may
        // stand; check later refuses a whole array as the final result.
        emit({b(format::Tok::WholeArray), b(format::Tok::ListClose)}, r.pos);
        return;
      }
      std::size_t list_pos = after.pos;
      int n = parse_list(open, T::RBracket);
      // Subscripts are counted against the declaration: A[i] for an array of two dimensions fails
      // here.
      if (n != var.dimensions)
        c_.fail_at(list_pos, var.name + " has " + std::to_string(var.dimensions) + " dimension" +
                                 (var.dimensions == 1 ? "" : "s") + ", not " + std::to_string(n) + " subscript" +
                                 (n == 1 ? "" : "s"));
      return;
    }
    if (array) fail(l, var.name + " is an array: write " + var.name + "[...] for an element or " + var.name + "[] for all of it");
    emit_u16(text ? b(format::Tok::TextVar) : b(format::Tok::NumVar), var.slot, l.pos);
  }

  void call(const Lex& l) {
    auto index = format::find_builtin(l.text);
    // A backquoted name is refused even when a built-in function has the same spelling.
    if (!index || l.t != T::Name) fail(l, "unknown function " + l.text);
    const format::BuiltinInfo& info = format::builtin_info(*index);
    emit_u16(b(format::Tok::Call), static_cast<std::uint16_t>(*index), l.pos);
    const Lex& open = next();
    emit({b(format::Tok::ListOpen)}, open.pos);
    int n = parse_list(open, T::RParen);
    if (static_cast<std::size_t>(n) != info.signature.size())
      fail(l, std::string(info.name) + " takes " + std::to_string(info.signature.size()) + " argument" +
                  (info.signature.size() == 1 ? "" : "s") + ", not " + std::to_string(n));
  }

  // Parses target, ':=' and value. The target goes through name() and not parse_expr, so "A + 1 :=
  // 2" fails at the '+'.
  void parse_assignment() {
    while (toks_[i_].t == T::Inert) {
      // These codes are handled here because next() would emit any of them, while first_token
      // skips nothing but Layout when it looks for the target's token.
      if (toks_[i_].code != code(format::Tok::Layout)) fail(toks_[i_], "only the layout token %24 may come before the target of an assignment");
      emit({b(format::Tok::Layout)}, toks_[i_].pos);
      ++i_;
    }
    const Lex& l = next();
    if (l.t == T::Field) {
      emit(common::ExprBuilder().field(format::kSelectedFile, l.text, l.text_field).bytes(), l.pos);
      target_ = Target::Field;
    } else if (l.t == T::Name || l.t == T::QuotedName) {
      const VariableSymbol* v = sym_.find(l.text);
      if (!v) fail(l, "unknown variable " + l.text);
      const VariableSymbol& var = usable(l, v);
      bool text = (var.kind & 0x7F) == 1;
      // Must precede name(), which would read a variable named like a built-in function as a call
      // when '(' follows.
      if (peek().t == T::LParen) fail(peek(), "expected ':=' after the target");
      if (peek().t == T::LBracket && (var.kind & 0x80)) {
        // peek() skips inserted codes but does not tell where it stopped, so the bracket's index
        // is found again in order to look at the item behind it.
        std::size_t k = i_;
        while (toks_[k].t != T::LBracket) ++k;
        std::size_t after = k + 1;
        while (toks_[after].t == T::Inert) ++after;
        if (toks_[after].t == T::RBracket) fail(l, "a whole array cannot be assigned; assign its elements");
      }
      name(l);
      std::uint8_t first = first_token();
      // The emitted token decides, not the variable's kind: in "h->NAME$ := 'x'" h is numeric, yet
      // the target is a field and must accept a text.
      target_ = (first == code(format::Tok::NumField) || first == code(format::Tok::TextField)) ? Target::Field : text ? Target::Text : Target::Number;
    } else {
      fail(l, "expected a variable, an array element or a field to assign to");
    }
    const Lex& a = next();
    if (a.t != T::Assign) fail(a, "expected ':=' after the target");
    emit({b(format::Tok::Assign)}, a.pos);
    // Marks where the value begins. It cannot be 0 here, since the target and the Assign byte
    // precede it; check uses 0 to mean that there is no assignment.
    value_start_ = bytes_.size();
    parse_expr();
  }

  std::uint8_t first_token() const {
    for (std::uint8_t b : bytes_)
      if (b != code(format::Tok::Layout)) return b;
    return 0;
  }

  // Gives 0 both for a slot without a variable and for a variable that is not an array.
  int dims(std::uint16_t slot) const {
    const VariableSymbol* v = sym_.by_slot(slot);
    return v ? v->dimensions : 0;
  }

  // Turns a kind-check result into the one value an expression must leave, reporting an issue at
  // the source position of its byte and a wrong number of values at the position of byte `at`.
  ValueKind single(const KindResult& r, std::size_t at) {
    if (r.issue) c_.fail_at(pos_of_[r.issue->offset], r.issue->message);
    if (r.values.size() != 1) c_.fail_at(pos_of_[at], "the expression must give exactly one value");
    return r.values[0];
  }

  // Runs after the end token is added and before the bytes are moved out. For an assignment the
  // value is checked from value_start_, otherwise the stream from its start.
  void check(ExprUse use) {
    auto dims_of = [this](std::uint16_t slot) { return dims(slot); };
    std::size_t first = 0;
    if (value_start_) {
      std::uint8_t t = first_token();
      // Only an element target holds expressions of its own, its subscripts. The check of the
      // value starts after them, so they need this separate run.
      if (t == code(format::Tok::NumElement) || t == code(format::Tok::TextElement)) {
        KindResult target = check_kinds(bytes_, 0, dims_of);
        single(target, 0);
      }
      first = value_start_;
    }
    KindResult r = check_kinds(bytes_, first, dims_of);
    ValueKind k = single(r, first);
    if (k == ValueKind::NumArray || k == ValueKind::TextArray)
      c_.fail_at(pos_of_[first], "a whole array can only be an argument of a function");
    if (value_start_) {
      if (target_ == Target::Number && k != ValueKind::Number) c_.fail_at(pos_of_[first], "a text cannot be assigned to a numeric target");
      if (target_ == Target::Text && k != ValueKind::Text) c_.fail_at(pos_of_[first], "a number cannot be assigned to a text target");
      return;
    }
    // ExprUse::Value has no test here, so either kind passes.
    if (use == ExprUse::Line && k != ValueKind::Number) c_.fail_at(pos_of_[0], "a condition must be a number, not a text");
    if (use == ExprUse::NumberValue && k != ValueKind::Number) c_.fail_at(pos_of_[0], "this field needs a number, not a text");
  }

  // For Field, check does not compare the kind of the value with the target.
  enum class Target { Number, Text, Field };

  Cursor& c_;
  const Symbols& sym_;
  std::vector<Lex> toks_;
  std::size_t i_ = 0;
  int open_ = 0;  // brackets open around the expression being parsed
  std::vector<std::uint8_t> bytes_;
  std::vector<std::size_t> pos_of_;  // source offset of each emitted byte
  std::size_t value_start_ = 0;
  Target target_ = Target::Number;
};

}  // namespace

// Stores indices rather than pointers because vars_ may move as it grows; for the same reason a
// pointer from find or by_slot holds only until the next add. If two variables share a slot,
// emplace keeps the first one for by_slot.
bool Symbols::add(const VariableSymbol& v) {
  std::string key = upper(v.name);
  if (by_name_.count(key)) return false;
  by_name_[key] = vars_.size();
  by_slot_.emplace(v.slot, vars_.size());
  vars_.push_back(v);
  return true;
}

const VariableSymbol* Symbols::find(std::string_view name) const {
  auto it = by_name_.find(upper(name));
  return it == by_name_.end() ? nullptr : &vars_[it->second];
}

const VariableSymbol* Symbols::by_slot(std::uint16_t slot) const {
  auto it = by_slot_.find(slot);
  return it == by_slot_.end() ? nullptr : &vars_[it->second];
}

bool read_number_text(std::string_view text, double& value) {
  if (text.empty() || number_length(text) != text.size()) return false;
  std::string t(text);
  // ".5" is converted as "0.5".
  if (t[0] == '.') t.insert(t.begin(), '0');
  auto res = std::from_chars(t.data(), t.data() + t.size(), value);
  // The whole text must be consumed and the value finite. Signs were refused above, as
  // number_length finds no literal in "-5"; callers strip them first.
  return res.ec == std::errc() && res.ptr == t.data() + t.size() && std::isfinite(value);
}

ParsedExpr parse_expression(Cursor& c, const Symbols& symbols, ExprUse use) {
  // The whole line is lexed before parsing, so a bad character near its end is reported ahead of a
  // grammar fault near its start.
  std::vector<Lex> toks = Lexer(c).run();
  return Parser(c, symbols, std::move(toks)).run(use);
}

}  // namespace zolt::zsrc
