/*
 * Implements what both console backends share: the queue of keys, the keyboard flags set from a
 * key taken, and the frame dumps. Keys leave the queue before key_taken is told, since that hook
 * may queue the next one, and generation_ rises with each removal so callers notice the change.
 */
#include "host/console.hpp"

#include <cstdio>

#include "host/screen_dump.hpp"

namespace zolt::host {

void Console::set_shift_flags(const KeyPress& k) {
  std::uint8_t& flags = mem_.kbd_flags();
  flags = static_cast<std::uint8_t>((flags & ~(kFlagLeftShift | kFlagRightShift)) | (k.shift & 3));
}

// The buffer must not be empty. The key is reported as typed ahead whatever its own mark says.
KeyPress Console::take_key() {
  KeyPress k = buffer_.front().key;
  buffer_.pop_front();
  ++generation_;
  set_shift_flags(k);
  key_taken(k, true);
  return k;
}

std::optional<KeyPress> Console::wait_key() {
  if (buffer_.empty()) {
    present();
    // Dumping after present and before the blocking read captures the page the user is about to
    // answer; clearing the flag makes one request give one frame.
    if (snap_pending_) {
      snap_pending_ = false;
      dump_frame();
    }
    std::optional<KeyPress> k = read_key();
    if (!k) return std::nullopt;
    ++generation_;
    set_shift_flags(*k);
    key_taken(*k, false);
    return k;
  }
  if (snap_pending_) {
    snap_pending_ = false;
    dump_frame();
  }
  // The copy keeps the key's own ahead mark for key_taken, unlike in take_key.
  Queued q = buffer_.front();
  buffer_.pop_front();
  ++generation_;
  set_shift_flags(q.key);
  key_taken(q.key, q.ahead);
  return q.key;
}

void Console::discard_typed_ahead() {
  // Taking a key may queue the next one (a key script's next <Ahead> key):
  // look again after every discard.
  for (std::size_t i = 0; i < buffer_.size();) {
    if (!buffer_[i].ahead) {
      ++i;
      continue;
    }
    KeyPress k = buffer_[i].key;
    // i stays put, since erasing moves the next key into this position; the live Shift bits are
    // left unchanged.
    buffer_.erase(buffer_.begin() + static_cast<std::ptrdiff_t>(i));
    ++generation_;
    key_taken(k, true);
  }
}

bool Console::waited_key_queued() const {
  for (const Queued& q : buffer_) {
    if (!q.ahead) return true;
  }
  return false;
}

void Console::report(std::optional<int> number, std::string_view text) const {
  if (!unattended()) return;
  std::string line = unattended_name_ + ": ";
  if (number) line += std::to_string(*number) + " ";
  line.append(text);
  line += '\n';
  std::fwrite(line.data(), 1, line.size(), stderr);
}

std::string Console::end_of_keys_line() const {
  if (unattended()) return unattended_name_ + ": no terminal and no key script: ended at the first wait for a key\n";
  return "key script exhausted\n";
}

void Console::set_dump_paths(std::string text_path, std::string raw_path) {
  dump_text_path_ = std::move(text_path);
  dump_raw_path_ = std::move(raw_path);
}

void Console::dump_frame() {
  if (!dump_text_path_.empty()) append_text_frame(dump_text_path_, mem_.page());
  if (!dump_raw_path_.empty()) append_raw_frame(dump_raw_path_, mem_.page());
}

}  // namespace zolt::host
