#include "host/headless_console.hpp"

namespace zolt::host {

HeadlessConsole::HeadlessConsole(RealMemory& mem, std::vector<ScriptItem> script)
    : Console(mem), script_(std::move(script)) {
  // Directives before the first blocking key take effect before the program can look.
  advance();
}

// The reading stops at a key and moves past it only once the program has
// taken it; the directives after it act from that moment.
void HeadlessConsole::advance() {
  bool ahead = false;
  while (next_ < script_.size()) {
    const ScriptItem& item = script_[next_];
    switch (item.type) {
      case ScriptItem::Type::Key:
        if (ahead) typed({item.word, item.shift});  // waiting from now on
        return;
      case ScriptItem::Type::Snap:
        snap_pending_ = true;
        break;
      case ScriptItem::Type::ScrollLock:
        memory().kbd_flags() ^= kFlagScrollLock;
        break;
      case ScriptItem::Type::Ahead:
        ahead = true;
        break;
    }
    ++next_;
  }
}

void HeadlessConsole::key_taken(const KeyPress&, bool) {
  ++next_;
  advance();
}

std::optional<KeyPress> HeadlessConsole::read_key() {
  if (next_ >= script_.size()) return std::nullopt;
  const ScriptItem& item = script_[next_];
  return KeyPress{item.word, item.shift};
}

}  // namespace zolt::host
