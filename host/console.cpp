/*
 * Runs the key buffer and frame dumps that the backends share. wait_key presents the page and
 * calls read_key when the buffer is empty, then takes the front key and lets the backend advance
 * through after_key.
 */
#include "host/console.hpp"

#include <cstdio>

#include "host/screen_dump.hpp"

namespace zolt::host {

KeyPress Console::take_key() {
  KeyPress k = buffer_.front();
  buffer_.pop_front();
  ++generation_;
  std::uint8_t& flags = mem_.kbd_flags();
  // Replaces just the two Shift bits; the other keyboard flags stay.
  flags = static_cast<std::uint8_t>((flags & ~(kFlagLeftShift | kFlagRightShift)) | (k.shift & 3));
  return k;
}

std::optional<KeyPress> Console::wait_key() {
  if (buffer_.empty()) {
    present();
    if (snap_pending_) {
      snap_pending_ = false;
      dump_frame();
    }
    std::optional<KeyPress> k = read_key();
    if (!k) return std::nullopt;
    // Goes to the front because read_key may already have queued later keys through typed().
    buffer_.push_front(*k);
    ++generation_;
  } else if (snap_pending_) {
    snap_pending_ = false;
    dump_frame();
  }
  KeyPress k = take_key();
  after_key();
  return k;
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
