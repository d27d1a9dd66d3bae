#include "host/environment.hpp"

#include <unistd.h>

#include <cerrno>

extern char** environ;

namespace zolt::host {

Environment Environment::from_process() {
  Environment env;
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
    std::string kv = *e;
    std::size_t eq = kv.find('=');
    if (eq == std::string::npos) continue;
    env.vars_[kv.substr(0, eq)] = kv.substr(eq + 1);
  }
  env.stdio_is_terminal = isatty(0) != 0 && isatty(1) != 0;
  env.stderr_is_terminal = isatty(2) != 0;
  env.stdout_is_terminal = isatty(1) != 0;
  env.program_name = program_invocation_short_name;
  return env;
}

std::optional<std::string> Environment::get(const std::string& name) const {
  auto it = vars_.find(name);
  if (it == vars_.end()) return std::nullopt;
  return it->second;
}

std::string Environment::value(const std::string& name) const {
  auto v = get(name);
  return v ? *v : std::string();
}

}  // namespace zolt::host
