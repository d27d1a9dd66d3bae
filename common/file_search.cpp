/*
 * Adjusts extensions of DOS-style names and searches for a file. The search tries the upper-cased
 * name as given, then behind each directory cut from the environment variable, and stops at the
 * first candidate accepted. One form returns the DOS name, the other maps it to a host path.
 */
#include "common/file_search.hpp"

#include <vector>

#include "common/machine.hpp"

namespace zolt::common {

std::string force_extension(std::string_view path, std::string_view ext) {
  std::size_t sep = path.find_last_of("/\\:");
  std::size_t name_start = sep == std::string_view::npos ? 0 : sep + 1;
  std::size_t dot = path.find_last_of('.');
  std::string out(path);
  // The dot must lie after the first character of the last component: A.B\FILE keeps its
  // directory's dot, and a name such as .CFG gets `ext` appended whole.
  if (dot != std::string_view::npos && dot >= name_start && dot > name_start) out.erase(dot);
  out += ext;
  return out;
}

std::string default_extension(std::string_view path, std::string_view ext) {
  std::size_t sep = path.find_last_of("/\\:");
  std::size_t start = sep == std::string_view::npos ? 0 : sep + 1;
  std::size_t dot = path.find_last_of('.');
  std::string out(path);
  // A trailing dot counts as an extension, so "NAME." comes back unchanged.
  if (dot == std::string_view::npos || dot <= start) out += ext;
  return out;
}

std::vector<std::string> search_entries(std::string_view value, bool colon_only) {
  std::vector<std::string> out;
  std::string cur;
  for (std::size_t i = 0; i < value.size(); ++i) {
    char c = value[i];
    // With colon_only false, C:\A;D:\B gives C:\A and D:\B, since `cur` is a single letter at each
    // colon. With it true, those colons split as well.
    bool drive_colon = c == ':' && cur.size() == 1 &&
                       ((cur[0] >= 'A' && cur[0] <= 'Z') || (cur[0] >= 'a' && cur[0] <= 'z'));
    if ((c == ':' && !(drive_colon && !colon_only)) || (c == ';' && !colon_only)) {
      // Empty entries are dropped, which locate_name relies on when it calls back() on a copy of
      // each one.
      if (!cur.empty()) out.push_back(cur);
      cur.clear();
    } else {
      cur += c;
    }
  }
  if (!cur.empty()) out.push_back(cur);
  return out;
}

std::string locate_name(Machine& m, std::string_view name, const std::string& env_var, bool trusted_only) {
  std::string upper(name);
  for (char& c : upper) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
  }
  auto accept = [&](const std::string& dos) {
    std::string host = m.fs.host_path(dos);
    return !host.empty() && m.fs.is_regular_file(dos) && (!trusted_only || host::is_trusted_in_place(host));
  };
  if (accept(upper)) return upper;
  for (const std::string& dir : search_entries(m.env.value(env_var), env_var == "PATH")) {
    std::string candidate = dir;
    if (candidate.back() != '\\' && candidate.back() != '/') candidate += '\\';
    candidate += upper;
    if (accept(candidate)) return candidate;
  }
  return {};
}

std::string locate_file(Machine& m, std::string_view name, const std::string& env_var, bool trusted_only) {
  const std::string dos = locate_name(m, name, env_var, trusted_only);
  return dos.empty() ? std::string() : m.fs.host_path(dos);
}

}  // namespace zolt::common
