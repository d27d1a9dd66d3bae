// The machine a program runs on: environment, simulated memory, console,
// clock, file system, and the console primitives and messages over them.
// One object per process (tests make fresh ones), passed to what needs it.
#pragma once

#include <memory>
#include <string>

#include "common/keyboard.hpp"
#include "common/messages.hpp"
#include "common/video.hpp"
#include "host/clock.hpp"
#include "host/console.hpp"
#include "host/environment.hpp"
#include "host/file_system.hpp"
#include "host/real_memory.hpp"

namespace zolt::common {

class Machine {
 public:
  // Takes a console over `mem`; the clock defaults to the host clock.
  Machine(host::Environment env, std::unique_ptr<host::RealMemory> mem, std::unique_ptr<host::Console> console,
          std::unique_ptr<host::Clock> clock = nullptr);

  // The machine the environment asks for (console chosen by ZOLT_KEYS and
  // the terminal). None with `error` set when the console cannot be made.
  static std::unique_ptr<Machine> from_environment(host::Environment env, std::string& error);
  // A headless machine running `key_script`, for tests.
  static std::unique_ptr<Machine> headless(std::string_view key_script, host::Environment env = {},
                                           std::unique_ptr<host::Clock> clock = nullptr);

  host::Environment env;
  std::unique_ptr<host::RealMemory> mem;
  std::unique_ptr<host::Console> console;
  std::unique_ptr<host::Clock> clock;
  host::FileSystem fs;
  // Asked for below the runtime (keyboard, messages, database); the
  // runtime turns it into the program's end.
  EndRequest end;
  Video video;
  Keyboard keyboard;
  Messages messages;
};

}  // namespace zolt::common
