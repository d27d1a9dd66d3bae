/*
 * Chooses the console from the environment: a key script comes first, then a headless console with
 * no keys when standard input or output is no terminal, and the real terminal last.
 */
#include "host/console.hpp"
#include "host/environment.hpp"
#include "host/file_system.hpp"
#include "host/headless_console.hpp"
#include "host/terminal_console.hpp"

namespace zolt::host {

std::unique_ptr<Console> make_console(RealMemory& mem, const Environment& env, std::string& error) {
  std::unique_ptr<Console> console;
  // A variable set to nothing still takes this branch, even on a terminal.
  if (auto keys = env.get("ZOLT_KEYS")) {
    std::string text = *keys;
    if (!text.empty() && text[0] == '@') {
      std::optional<std::vector<std::uint8_t>> bytes = read_whole_file(text.substr(1));
      if (!bytes) {
        error = "cannot read key script " + text.substr(1);
        return nullptr;
      }
      // The file's bytes replace the '@' name, so a leading '@' inside the file is not followed
      // here.
      text.assign(bytes->begin(), bytes->end());
    }
    auto script = parse_key_script(text, error);
    if (!script) return nullptr;
    console = std::make_unique<HeadlessConsole>(mem, std::move(*script));
  } else if (!env.stdio_is_terminal) {
    console = std::make_unique<HeadlessConsole>(mem, std::vector<ScriptItem>{});
    console->set_unattended(env.program_name.empty() ? "zolt" : env.program_name);
  } else {
    console = make_terminal_console(mem, env, error);
    if (!console) return nullptr;
  }
  console->set_dump_paths(env.value("ZOLT_SCREEN"), env.value("ZOLT_SCREEN_RAW"));
  return console;
}

}  // namespace zolt::host
