/*
 * Assembles a machine from its environment, memory, console and clock. Both factories create the
 * memory first, build a console over it, and hand everything to the constructor. The constructor
 * then wires the video, keyboard and messages to each other by reference.
 */
#include "common/machine.hpp"

#include "host/headless_console.hpp"
#include "host/key_script.hpp"

namespace zolt::common {

// Members are initialised in the order the class declares them, so end and video exist before
// keyboard and messages take references to them. Moving the memory's unique_ptr leaves the memory
// at its address, so the console's view of it holds.
Machine::Machine(host::Environment e, std::unique_ptr<host::RealMemory> m, std::unique_ptr<host::Console> c,
                 std::unique_ptr<host::Clock> clk)
    : env(std::move(e)),
      mem(std::move(m)),
      console(std::move(c)),
      clock(clk ? std::move(clk) : std::make_unique<host::Clock>()),
      fs(env),
      video(*console),
      keyboard(*console, video, *clock, end),
      messages(video, keyboard, env.value("ZOLT_LOG"), end) {
  // The simulated keyboard flags start with Scroll Lock off (a key script
  // may already have toggled it); the insert mode starts as the BIOS Insert
  // state.
  video.insert_mode = (mem->kbd_flags() & host::kFlagInsert) != 0;
}

std::unique_ptr<Machine> Machine::from_environment(host::Environment env, std::string& error) {
  auto mem = std::make_unique<host::RealMemory>();
  auto console = host::make_console(*mem, env, error);
  if (!console) return nullptr;
  return std::make_unique<Machine>(std::move(env), std::move(mem), std::move(console));
}

std::unique_ptr<Machine> Machine::headless(std::string_view key_script, host::Environment env,
                                           std::unique_ptr<host::Clock> clock) {
  std::string error;
  auto script = host::parse_key_script(key_script, error);
  auto mem = std::make_unique<host::RealMemory>();
  auto console = std::make_unique<host::HeadlessConsole>(*mem, script ? std::move(*script) : std::vector<host::ScriptItem>{});
  // Reads env before the next statement moves it away.
  console->set_dump_paths(env.value("ZOLT_SCREEN"), env.value("ZOLT_SCREEN_RAW"));
  return std::make_unique<Machine>(std::move(env), std::move(mem), std::move(console), std::move(clock));
}

}  // namespace zolt::common
