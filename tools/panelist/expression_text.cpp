#include "tools/panelist/expression_text.hpp"

#include <array>
#include <string_view>

#include "format/builtin_table.hpp"

namespace zolt::panelist {
namespace {

// Tokens 1 to 17.
constexpr std::array<std::string_view, 17> kOperators = {"<", "<=", ">", ">=", "=", "<>", "&", "|", "!",
                                                         "(", ")", "*", "/", "+", "-", ",", "^"};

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
    if (code >= 1 && code <= 17) {
      t = kOperators[code - 1];
    } else {
      switch (code) {
        case 18: t = "#"; break;
        case 19: t = "#$"; break;
        case 20: t = ":="; break;
        case 21: t = "["; break;
        case 22: t = "]"; break;
        case 23: t = "-"; break;
        case 24: t = " "; break;
        case 26:
          if (!walk.word(w)) {
            more = false;
          } else if (w < kBuiltinCount) {
            t = builtin_info(w).name;
          } else {
            t = "?";  // no such built-in: the runtime would refuse the listing
          }
          break;
        case 27:
          t = "\"";
          more = walk.text(t);
          if (more) t += "\"";
          break;
        case 28:
        case 29:
        case 156:
        case 157:
          if (walk.word(w)) {
            t = "#" + std::to_string(w);
          } else {
            more = false;
          }
          break;
        case 30: t = "#"; break;
        case 31:
        case 32:
        case 33:
        case 35: {
          const std::size_t width = code == 31 ? 1 : code == 32 ? 2 : code == 33 ? 4 : 8;
          more = walk.skip(width) && walk.text(t);
          break;
        }
        case 36:
        case 37:
          if (!walk.word(w)) {
            more = false;
            break;
          }
          t = code == 37 ? "@$" : "@";
          if (w != 0xFFFF) t += "#" + std::to_string(w) + ".";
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
