#include "host/environment.hpp"

#include <unistd.h>

#include <cerrno>
#include <climits>
#include <string_view>

extern char** environ;

namespace zolt::host {

namespace {

// The variables that name files of the host, with the mark a value carries
// before its path ("" for none). Values without the mark are something else
// (a key script itself, a printer command) and stay as they are.
struct PathVariable {
  const char* name;
  const char* mark;
};
constexpr PathVariable kPathVariables[] = {
    {"ZOLT_SCREEN", ""}, {"ZOLT_SCREEN_RAW", ""}, {"ZOLT_LOG", ""},    {"ZOLT_TRACE", ""},
    {"ZOLT_RECORD", ""}, {"ZOLT_KEYS", "@"},      {"ZOLT_PRINTER", ""},
};

// A relative path made absolute from the directory the program started in,
// so it keeps naming the same file whatever directory the program moves to.
void make_absolute(Environment& env, const PathVariable& v, const std::string& start) {
  std::optional<std::string> value = env.get(v.name);
  if (!value) return;
  const std::size_t mark = std::string_view(v.mark).size();
  if (value->compare(0, mark, v.mark) != 0) return;
  const std::string_view path = std::string_view(*value).substr(mark);
  // A printer that begins with '|' is a command.
  if (path.empty() || path[0] == '/' || (std::string_view(v.name) == "ZOLT_PRINTER" && path[0] == '|')) return;
  env.set(v.name, std::string(v.mark) + start + "/" + std::string(path));
}

}  // namespace

Environment Environment::from_process() {
  Environment env;
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
    const std::string_view kv = *e;
    if (kv.find('=') != std::string_view::npos) env.process_.push_back(kv);
  }
  // The start directory is asked for only when a path variable is set.
  bool any_path = false;
  for (const PathVariable& v : kPathVariables) any_path = any_path || env.get(v.name).has_value();
  char cwd[PATH_MAX];
  if (any_path && ::getcwd(cwd, sizeof cwd) != nullptr) {
    const std::string start = cwd;
    for (const PathVariable& v : kPathVariables) make_absolute(env, v, start);
  }
  env.stdio_is_terminal = isatty(0) != 0 && isatty(1) != 0;
  env.stderr_is_terminal = isatty(2) != 0;
  env.stdout_is_terminal = isatty(1) != 0;
  env.program_name = program_invocation_short_name;
  return env;
}

std::optional<std::string> Environment::get(const std::string& name) const {
  if (auto it = own_.find(name); it != own_.end()) return it->second;
  // The last of two texts of one name is the one that counts.
  for (auto it = process_.rbegin(); it != process_.rend(); ++it) {
    if (it->size() > name.size() && (*it)[name.size()] == '=' && it->compare(0, name.size(), name) == 0) {
      return std::string(it->substr(name.size() + 1));
    }
  }
  return std::nullopt;
}

// Unset and empty look alike here; get tells them apart.
std::string Environment::value(const std::string& name) const {
  auto v = get(name);
  return v ? *v : std::string();
}

}  // namespace zolt::host
