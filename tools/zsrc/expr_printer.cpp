/*
 * Turns a stored expression back into the text that expr_parser.cpp reads. Printer goes through
 * the bytes once from left to right, appending to out_ and keeping the brackets still open in
 * closers_. Whatever has no source form, such as a cut token, an unknown slot or an unmatched
 * bracket, throws Cut, which run turns into an empty optional. Where the plain spelling would give
 * other bytes, an exact % form is used instead.
 */
#include "tools/zsrc/expr_printer.hpp"

#include <bit>
#include <charconv>
#include <cmath>
#include <vector>

#include "format/builtin_table.hpp"
#include "common/expr_builder.hpp"
#include "common/expr_text.hpp"
#include "tools/zsrc/source_text.hpp"

namespace zolt::zsrc {
namespace {

// Carries no data: it only unwinds from any depth of printing to run.
struct Cut {};

class Printer {
 public:
  Printer(std::span<const std::uint8_t> t, const Symbols& s) : t_(t), sym_(s) {}

  std::optional<std::string> run() {
    try {
      while (o_ < t_.size()) {
        std::uint8_t code = t_[o_++];
        if (code == 0) {
          // The end token must be the last byte and find no bracket open. A stream that runs out
          // without one leaves the loop and gives nothing too.
          if (o_ != t_.size() || !closers_.empty()) return std::nullopt;
          return out_;
        }
        token(code);
      }
    } catch (Cut&) {
    }
    return std::nullopt;
  }

 private:
  std::uint16_t u16() {
    if (o_ + 2 > t_.size()) throw Cut{};
    auto v = static_cast<std::uint16_t>(t_[o_] | (t_[o_ + 1] << 8));
    o_ += 2;
    return v;
  }
  // Reads up to a zero byte and steps over it; the result does not include it. Text that runs into
  // the end of the stream is refused.
  std::string cstr() {
    std::size_t start = o_;
    while (o_ < t_.size() && t_[o_] != 0) ++o_;
    if (o_ >= t_.size()) throw Cut{};
    return std::string(reinterpret_cast<const char*>(t_.data() + start), o_++ - start);
  }
  // Past the end this gives 0xFF, which lets callers compare with a token code without a bounds
  // test of their own.
  std::uint8_t peek_at(std::size_t k) const { return o_ + k < t_.size() ? t_[o_ + k] : 0xFF; }

  void space() {
    if (!out_.empty() && out_.back() != ' ' && out_.back() != '(' && out_.back() != '[') out_ += ' ';
  }
  void binary(const char* op) {
    space();
    out_ += op;
    out_ += ' ';
  }

  const VariableSymbol& var(std::uint16_t slot) {
    const VariableSymbol* v = sym_.by_slot(slot);
    if (!v) throw Cut{};
    return *v;
  }

  std::string field_name(const std::string& name) {
    // The parser accepts no empty name after "->", neither bare nor in backquotes.
    if (name.empty()) throw Cut{};
    return common::field_reference(name);
  }

  void literal(std::uint8_t code) {
    // The code byte was consumed by run, so the token starts one byte back; the comparison below
    // needs it whole.
    std::size_t start = o_ - 1;
    std::size_t width = format::token_info(code)->fixed;
    if (o_ + width > t_.size()) throw Cut{};
    std::uint64_t raw = 0;
    // The low byte comes first: 0x2C 0x01 gives 300.
    for (std::size_t i = 0; i < width; ++i) raw |= std::uint64_t{t_[o_ + i]} << (8 * i);
    o_ += width;
    std::string text = cstr();
    std::vector<std::uint8_t> stored(t_.begin() + static_cast<std::ptrdiff_t>(start), t_.begin() + static_cast<std::ptrdiff_t>(o_));
    double v = 0;
    // The plain number is printed only if parsing it would build these same bytes. A token of
    // another width, or one with the value 7 and the text '5', fails this and gets a %lit form.
    if (read_number_text(text, v) && common::ExprBuilder().number(v, text).bytes() == stored) {
      out_ += text;
      return;
    }
    if (code == zolt::format::code(format::Tok::NumberDouble)) {
      double d = std::bit_cast<double>(raw);
      std::string value;
      char buf[64];
      auto res = std::to_chars(buf, buf + sizeof buf, d);
      double back = 0;
      std::string_view digits(buf, static_cast<std::size_t>(res.ptr - buf));
      bool negative = !digits.empty() && digits[0] == '-';
      // The decimal form must read back to the same bits. Comparing bits keeps 0 and -0 apart,
      // which == would not; the sign is cut off because read_number_text takes none. Infinities
      // and NaNs go to the hexadecimal form.
      if (std::isfinite(d) && read_number_text(negative ? digits.substr(1) : digits, back) &&
          std::bit_cast<std::uint64_t>(negative ? -back : back) == raw) {
        value = std::string(digits);
      } else {
        char hex[24];
        std::snprintf(hex, sizeof hex, "0x%016llX", static_cast<unsigned long long>(raw));
        value = hex;
      }
      out_ += "%litd(" + value + ", " + quote(text) + ")";
      return;
    }
    const char* form = code == zolt::format::code(format::Tok::Number8) ? "%lit8(" : code == zolt::format::code(format::Tok::Number16) ? "%lit16(" : "%lit32(";
    out_ += form + std::to_string(raw) + ", " + quote(text) + ")";
  }

  void token(std::uint8_t code) {
    if (format::is_binary_operator(code) || code == zolt::format::code(format::Tok::Assign)) {
      binary(std::string(format::token_info(code)->shown).c_str());
      return;
    }
    switch (static_cast<format::Tok>(code)) {
      case format::Tok::Not: out_ += "!"; return;
      // A group pushes the Close code and a list its closing character, so that a ListClose cannot
      // end a group nor a Close a list.
      case format::Tok::Open: out_ += "("; closers_.push_back(zolt::format::code(format::Tok::Close)); return;
      case format::Tok::Close: close(zolt::format::code(format::Tok::Close), ")"); return;
      case format::Tok::Comma: out_ += ", "; return;
      // The call and element cases consume the ListOpen that belongs to them, so one met here
      // follows neither.
      case format::Tok::ListOpen: throw Cut{};
      case format::Tok::ListClose: {
        if (closers_.empty() || closers_.back() == zolt::format::code(format::Tok::Close)) throw Cut{};
        out_ += static_cast<char>(closers_.back());
        closers_.pop_back();
        return;
      }
      case format::Tok::Negate: out_ += "-"; return;
      case format::Tok::Call: {
        std::uint16_t index = u16();
        if (index >= format::kBuiltinCount) throw Cut{};
        std::string_view name = format::builtin_info(index).name;
        if (peek_at(0) == zolt::format::code(format::Tok::ListOpen)) {
          ++o_;
          // No look at the variables is needed in this branch: before '(' the parser prefers the
          // built-in function.
          out_ += std::string(name) + "(";
          closers_.push_back(')');
        } else {
          if (sym_.find(name)) throw Cut{};  // a variable of that name would be read instead
          out_ += name;
        }
        return;
      }
      case format::Tok::String: out_ += quote(cstr()); return;
      case format::Tok::NumVar: case format::Tok::TextVar: out_ += variable_reference(var(u16()).name); return;
      // Has a source form only as the sole content of an element's brackets, handled below as
      // "[]".
      case format::Tok::WholeArray: throw Cut{};
      case format::Tok::Number8: case format::Tok::Number16: case format::Tok::Number32: case format::Tok::NumberDouble: literal(code); return;
      case format::Tok::NumField: case format::Tok::TextField: {
        std::uint16_t handle = u16();
        std::string name = cstr();
        if (handle != format::kSelectedFile) out_ += variable_reference(var(handle).name);
        out_ += "->" + field_name(name) + (code == zolt::format::code(format::Tok::TextField) ? "$" : "");
        return;
      }
      case format::Tok::NumElement: case format::Tok::TextElement: {
        out_ += variable_reference(var(u16()).name);
        if (peek_at(0) != zolt::format::code(format::Tok::ListOpen)) throw Cut{};
        ++o_;
        if (peek_at(0) == zolt::format::code(format::Tok::WholeArray) && peek_at(1) == zolt::format::code(format::Tok::ListClose)) {
          o_ += 2;
          out_ += "[]";
          return;
        }
        out_ += "[";
        closers_.push_back(']');
        return;
      }
      default:
        space();
        // The blank after the code keeps it apart from what follows: code 24 before the number 5
        // must not become %245.
        out_ += "%" + std::to_string(code) + " ";
        return;
    }
  }

  void close(int code, const char* text) {
    if (closers_.empty() || closers_.back() != code) throw Cut{};
    closers_.pop_back();
    out_ += text;
  }

  std::span<const std::uint8_t> t_;
  const Symbols& sym_;
  std::size_t o_ = 0;
  std::string out_;
  std::vector<int> closers_;  // 11 for '(' groups, ')' or ']' for lists
};

}  // namespace

std::optional<std::string> print_expression(std::span<const std::uint8_t> tokens, const Symbols& symbols) {
  auto text = Printer(tokens, symbols).run();
  if (text) {
    while (!text->empty() && text->back() == ' ') text->pop_back();
  }
  return text;
}

}  // namespace zolt::zsrc
