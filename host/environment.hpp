// The process environment, read once at start into a value that tests can
// build by hand. Nothing else reads getenv. The variables that name files
// for automation (ZOLT_SCREEN, ZOLT_SCREEN_RAW, ZOLT_LOG, ZOLT_TRACE,
// ZOLT_RECORD, the file of ZOLT_KEYS=@file, a ZOLT_PRINTER file) are made
// absolute here, from the directory the program was started in: the program
// may move to other directories before it opens them.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zolt::host {

class Environment {
 public:
  // The process's variables, relative automation paths made absolute.
  static Environment from_process();

  std::optional<std::string> get(const std::string& name) const;
  // The value, or "" when unset.
  std::string value(const std::string& name) const;
  void set(const std::string& name, std::string value) { own_[name] = std::move(value); }
  void unset(const std::string& name) { own_[name] = std::nullopt; }

  // Whether standard input and standard output are both terminals.
  bool stdio_is_terminal = false;
  // Whether standard error is a terminal (progress shown only there).
  bool stderr_is_terminal = false;
  // Whether standard output alone is a terminal.
  bool stdout_is_terminal = false;
  // The name the program was started by, without its directory.
  std::string program_name;

 private:
  // The process's "NAME=value" texts as they were at start (the process
  // never changes its own environment), found by a look through them; the
  // values set, unset or made absolute here stand in front of them.
  std::vector<std::string_view> process_;
  std::map<std::string, std::optional<std::string>, std::less<>> own_;
};

}  // namespace zolt::host
