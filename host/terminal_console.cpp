#include "host/terminal_console.hpp"

#include "host/environment.hpp"

namespace zolt::host {

// Placeholder until the terminal backend lands: refuse, so callers fall back.
std::unique_ptr<Console> make_terminal_console(RealMemory&, const Environment&, std::string& error) {
  error = "the terminal console is not available in this build";
  return nullptr;
}

}  // namespace zolt::host
