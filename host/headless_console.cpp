/*
 * Plays a parsed key script in place of a keyboard. advance() applies directives and stops at a
 * key without consuming it; read_key() hands that key out, and after_key() calls advance() again
 * for the directives behind it. All of them share next_ as the position in the script.
 */
#include "host/headless_console.hpp"

namespace zolt::host {

HeadlessConsole::HeadlessConsole(RealMemory& mem, std::vector<ScriptItem> script)
    : Console(mem), script_(std::move(script)) {
  // Directives before the first blocking key take effect before the program can look.
  advance();
}

void HeadlessConsole::advance() {
  while (next_ < script_.size()) {
    const ScriptItem& item = script_[next_];
    switch (item.type) {
      case ScriptItem::Type::Key:
        return;
      case ScriptItem::Type::Snap:
        snap_pending_ = true;
        break;
      case ScriptItem::Type::ScrollLock:
        memory().kbd_flags() ^= kFlagScrollLock;
        break;
      case ScriptItem::Type::Ahead:
        // The key after it is typed ahead: it waits in the buffer from now on.
        while (next_ + 1 < script_.size() && script_[next_ + 1].type != ScriptItem::Type::Key) {
          // Directives between <Ahead> and its key take effect now.
          ++next_;
          if (script_[next_].type == ScriptItem::Type::Snap) snap_pending_ = true;
          if (script_[next_].type == ScriptItem::Type::ScrollLock) memory().kbd_flags() ^= kFlagScrollLock;
        }
        if (next_ + 1 < script_.size()) {
          ++next_;
          typed({script_[next_].word, script_[next_].shift});
        }
        break;
    }
    // Steps past the item just handled, which after an <Ahead> is the key already typed, so
    // read_key() does not deliver it twice.
    ++next_;
  }
}

std::optional<KeyPress> HeadlessConsole::read_key() {
  if (next_ >= script_.size()) return std::nullopt;
  const ScriptItem& item = script_[next_++];
  return KeyPress{item.word, item.shift};
}

}  // namespace zolt::host
