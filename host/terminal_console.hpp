// The terminal console: raw mode and the alternate screen, the page drawn
// with its colours and code page 437 glyphs (only changed cells), the cursor
// placed and shaped, the terminal's key sequences decoded into BIOS key
// words, and the terminal restored on every way out. Below 80 x 25 it says
// so instead of showing a clipped page and holds the keys back until the
// terminal is made larger (Esc there ends the program).
#pragma once

#include <memory>
#include <string>

#include "host/console.hpp"

namespace zolt::host {

class Environment;

// None (with `error` set) when the terminal cannot be set up.
std::unique_ptr<Console> make_terminal_console(RealMemory& mem, const Environment& env, std::string& error);

}  // namespace zolt::host
