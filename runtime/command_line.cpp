#include "runtime/command_line.hpp"

#include <cmath>
#include <cstdint>

namespace zolt::runtime {
namespace {

// The decimal number at s[pos] (leading blanks, sign, fraction, exponent);
// advances pos past it.
double read_number(std::string_view s, std::size_t& pos) {
  while (pos < s.size() && s[pos] == ' ') ++pos;
  std::size_t start = pos;
  if (pos < s.size() && (s[pos] == '+' || s[pos] == '-')) ++pos;
  std::size_t digits = pos;
  while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') ++pos;
  if (pos < s.size() && s[pos] == '.') {
    ++pos;
    while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') ++pos;
  }
  if (pos == digits || (pos == digits + 1 && s[digits] == '.')) {
    pos = start;
    return 0.0;
  }
  std::size_t mant_end = pos;
  if (pos < s.size() && (s[pos] == 'e' || s[pos] == 'E')) {
    std::size_t e = pos + 1;
    if (e < s.size() && (s[e] == '+' || s[e] == '-')) ++e;
    if (e < s.size() && s[e] >= '0' && s[e] <= '9') {
      while (e < s.size() && s[e] >= '0' && s[e] <= '9') ++e;
      pos = e;
    }
  }
  std::string text(s.substr(start, pos - start));
  (void)mant_end;
  return std::strtod(text.c_str(), nullptr);
}

std::uint16_t low16(double x) {
  if (!std::isfinite(x) || std::fabs(x) >= 9.2e18) return 0;
  return static_cast<std::uint16_t>(static_cast<std::uint64_t>(static_cast<std::int64_t>(x)));
}

}  // namespace

CommandLine parse_command_line(const std::vector<std::string>& args) {
  CommandLine cl;
  RunOptions& o = cl.options;
  for (std::size_t a = 1; a < args.size(); ++a) {
    std::string_view arg = args[a];
    if (!arg.empty() && arg[0] == '?') {
      cl.action = CommandLine::Action::Usage;
      return cl;
    }
    // On this system '/' also begins absolute paths: an argument is a
    // '/'-option group only when it has no further '/'.
    bool option = !arg.empty() && (arg[0] == '-' || (arg[0] == '/' && arg.find('/', 1) == std::string_view::npos));
    if (!option) {
      if (!cl.listing.empty()) {
        cl.action = CommandLine::Action::UnknownArg;
        cl.unknown = std::string(arg);
        return cl;
      }
      cl.listing = std::string(arg);
      continue;
    }
    std::size_t i = 1;
    while (i < arg.size()) {
      char c = arg[i];
      if (c == '-' || c == '/') {  // a new group
        ++i;
        continue;
      }
      char letter = (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c;
      ++i;
      char mod = i < arg.size() && (arg[i] == '+' || arg[i] == '-') ? arg[i] : 0;
      auto flag = [&](bool& f) {
        f = mod != '-';
        if (mod) ++i;
      };
      switch (letter) {
        case '#': cl.action = CommandLine::Action::Version; return cl;
        case 'H':
        case '?': cl.action = CommandLine::Action::Usage; return cl;
        case 'D': flag(o.debug); break;
        case 'E': flag(o.return_to_editor); break;
        case 'L': flag(o.alt_colours); break;
        case 'K':
          o.esc_watch = mod == '-';
          if (mod) ++i;
          break;
        case 'S': {
          o.rule_stack_size = low16(read_number(arg, i));
          // The character after the number counts as an unrecognised letter.
          if (i < arg.size()) {
            ++i;
            if (i >= arg.size() || (arg[i] != '-' && arg[i] != '/')) i = arg.size();
          }
          break;
        }
        default:
          // An unknown letter drops the rest of the argument, unless a new
          // group starts right after it.
          if (i >= arg.size() || (arg[i] != '-' && arg[i] != '/')) i = arg.size();
          break;
      }
    }
  }
  return cl;
}

}  // namespace zolt::runtime
