// The headless console: draws nothing, takes its keys from a key script.
// A key is delivered only when the program blocks for one; a key marked
// <Ahead> is in the keyboard buffer already, so peeks and flushes see it.
// The script is read in order: the reading moves past a key only when the
// program takes it, so a directive after a key acts once that key is taken.
#pragma once

#include <vector>

#include "host/console.hpp"
#include "host/key_script.hpp"

namespace zolt::host {

class HeadlessConsole : public Console {
 public:
  HeadlessConsole(RealMemory& mem, std::vector<ScriptItem> script);

  void poll() override {}
  void present() override {}
  void bell() override {}
  bool is_terminal() const override { return false; }

 protected:
  std::optional<KeyPress> read_key() override;
  void key_taken(const KeyPress& k, bool was_ahead) override;

 private:
  // Runs the directives up to the next key; queues it when it is <Ahead>.
  void advance();

  std::vector<ScriptItem> script_;
  std::size_t next_ = 0;
};

}  // namespace zolt::host
