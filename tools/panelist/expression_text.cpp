#include "tools/panelist/expression_text.hpp"

#include <array>
#include <string_view>

#include "format/builtin_table.hpp"
#include "format/tokens.hpp"

namespace zolt::panelist {
namespace {

class TokenWalk {
 public:
  explicit TokenWalk(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}

  bool at_end() const { return pos_ >= bytes_.size(); }
  std::uint8_t code() { return bytes_[pos_++]; }
  // The 16-bit operand; none when the bytes end first.
  bool word(std::uint16_t& w) {
    if (bytes_.size() - pos_ < 2) return false;
    w = static_cast<std::uint16_t>(bytes_[pos_] | (bytes_[pos_ + 1] << 8));
    pos_ += 2;
    return true;
  }
  bool skip(std::size_t n) {
    if (bytes_.size() - pos_ < n) return false;
    pos_ += n;
    return true;
  }
  // A NUL-terminated text; false (with what there is) when the bytes end
  // before its NUL.
  bool text(std::string& out) {
    while (pos_ < bytes_.size()) {
      std::uint8_t c = bytes_[pos_++];
      if (c == 0) return true;
      out += static_cast<char>(c);
    }
    return false;
  }

 private:
  std::span<const std::uint8_t> bytes_;
  std::size_t pos_ = 0;
};

}  // namespace

std::string render_expression(std::span<const std::uint8_t> tokens) {
  std::string out;
  TokenWalk walk(tokens);
  // Every token takes at least one byte, so the walk over the L bytes also
  // keeps within L + 1 tokens.
  bool more = true;
  while (more && !walk.at_end() && out.size() <= kRenderLimit) {
    const std::uint8_t code = walk.code();
    if (code == 0) break;
    std::string t;
    std::uint16_t w = 0;
    if (code >= zolt::format::code(format::Tok::Less) && code <= zolt::format::code(format::Tok::Layout)) {
      t = format::token_info(code)->shown;  // the operators, parentheses and layout
    } else {
      switch (static_cast<format::Tok>(code)) {
        case format::Tok::Call:
          if (!walk.word(w)) {
            more = false;
          } else if (w < format::kBuiltinCount) {
            t = format::builtin_info(w).name;
          } else {
            t = "?";  // no such built-in: the runtime would refuse the listing
          }
          break;
        case format::Tok::String:
          t = "\"";
          more = walk.text(t);
          if (more) t += "\"";
          break;
        case format::Tok::NumVar:
        case format::Tok::TextVar:
        case format::Tok::NumElement:
        case format::Tok::TextElement:
          if (walk.word(w)) {
            t = "#" + std::to_string(w);
          } else {
            more = false;
          }
          break;
        case format::Tok::WholeArray: t = "#"; break;
        case format::Tok::Number8:
        case format::Tok::Number16:
        case format::Tok::Number32:
        case format::Tok::NumberDouble: {
          const std::size_t width = format::token_info(code)->fixed;
          more = walk.skip(width) && walk.text(t);
          break;
        }
        case format::Tok::NumField:
        case format::Tok::TextField:
          if (!walk.word(w)) {
            more = false;
            break;
          }
          t = code == zolt::format::code(format::Tok::TextField) ? "@$" : "@";
          if (w != format::kSelectedFile) t += "#" + std::to_string(w) + ".";
          more = walk.text(t);
          break;
        default: break;  // 25, 34 and unknown codes print nothing
      }
    }
    out += t;
  }
  if (out.size() > kRenderedCapacity) out.resize(kRenderedCapacity);
  return out;
}

}  // namespace zolt::panelist
