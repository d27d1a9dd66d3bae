/*
 * Reads keys from the console, translates them to key codes and notices when input or the program
 * should end. Both public waits share one loop, which handles Ins itself and records the end in
 * EndRequest when no key can come. Busy code uses a countdown that leads to a clock-limited poll,
 * then checks for a waiting Esc. The insert mode is held by Video and mirrored in the keyboard
 * flags.
 */
#include "common/keyboard.hpp"

#include <cstdio>

#include "common/video.hpp"
#include "host/signals.hpp"

namespace zolt::common {

std::uint16_t kbd_translate(std::uint16_t word, bool shift) {
  struct Fixed {
    std::uint16_t word, plain, shifted;
  };
  static constexpr Fixed kFixed[] = {
      {0x011B, 27, 27},   {0x0E08, 8, 8},     {0x0F09, 9, 9},     {0x1C0D, 13, 510},
      {0x1C0A, 700, 700}, {0x4700, 327, 507}, {0x4900, 329, 509}, {0x4F00, 335, 501},
      {0x5100, 337, 503}, {0x5200, 338, 500}, {0x5300, 339, 511}, {0x532E, 339, 511},
  };
  // The table goes before the general rules, which would otherwise turn Enter (0x1C0D) into 600 +
  // 13 = 613 instead of 13.
  for (const Fixed& f : kFixed) {
    if (f.word == word) return shift ? f.shifted : f.plain;
  }
  std::uint8_t ascii = word & 0xFF;
  std::uint8_t scan = word >> 8;
  if (ascii >= 1 && ascii <= 31) return static_cast<std::uint16_t>(600 + ascii);
  if (ascii == 0) return static_cast<std::uint16_t>(256 + scan);
  // Shift with the character '1' gives 501, the same code as Shift+End.
  if (shift && ascii >= '0' && ascii <= '9') return static_cast<std::uint16_t>(500 + ascii - '0');
  return ascii;
}

Keyboard::Keyboard(host::Console& console, Video& video, host::Clock& clock, EndRequest& end)
    : console_(console), video_(video), clock_(clock), end_(end) {}

std::uint16_t Keyboard::peek() {
  if (!console_.key_waiting()) return 0;
  std::uint16_t w = console_.peek_key().word;
  return w == 0 ? key::kCtrlBreak : w;
}

std::uint16_t Keyboard::ready() {
  std::uint16_t w = peek();
  return w == 0 ? 0 : translate(w);
}

std::optional<std::uint16_t> Keyboard::wait() { return wait_for(true); }
std::optional<std::uint16_t> Keyboard::wait_blocking() { return wait_for(false); }

std::optional<std::uint16_t> Keyboard::wait_for(bool scroll_lock_returns) {
  for (;;) {
    if (scroll_lock_returns && (console_.memory().kbd_flags() & host::kFlagScrollLock) != 0) {
      // Input is polled once more before giving up, so a key that has just arrived is returned
      // rather than 256.
      console_.poll();
      if (!console_.key_waiting()) {
        console_.present();
        return key::kScrollLockIdle;
      }
    }
    std::optional<host::KeyPress> k = console_.wait_key();
    if (!k) {
      // terminated() has already recorded its own status, so the script-exhausted request below
      // must not follow it.
      if (terminated()) return std::nullopt;
      console_.restore();
      std::fputs(console_.end_of_keys_line().c_str(), stderr);
      end_.request(kStatusScriptExhausted);
      return std::nullopt;
    }
    // Uses the shift state stored with the key, not the current flags that translate() reads,
    // which may have changed since.
    std::uint16_t code = kbd_translate(k->word, (k->shift & 3) != 0);
    // Only plain Ins is swallowed; Shift+Ins translates to 500 and is returned.
    if (code == key::kIns) {
      toggle_insert();
      continue;
    }
    return code;
  }
}

void Keyboard::flush() {
  console_.poll();
  while (console_.key_waiting()) console_.take_key();
}

void Keyboard::flush_typed_ahead() {
  console_.poll();
  console_.discard_typed_ahead();
}

bool Keyboard::shift_held() const { return (console_.memory().kbd_flags() & 3) != 0; }

void Keyboard::toggle_insert() {
  video_.insert_mode = !video_.insert_mode;
  std::uint8_t& flags = console_.memory().kbd_flags();
  flags = static_cast<std::uint8_t>(video_.insert_mode ? (flags | host::kFlagInsert) : (flags & ~host::kFlagInsert));
  // A hidden cursor stays hidden; only a visible one takes the new mode's shape.
  if (video_.cursor_shape() != host::kCursorHidden) video_.cursor_show_mode();
}

bool Keyboard::terminated() {
  if (host::termination_requested()) {
    end_.request(128 + host::termination_signal());
    return true;
  }
  if (console_.user_ended()) {
    end_.request(0);
    return true;
  }
  return false;
}

bool Keyboard::poll_now() {
  // Reset before any return, so each path gives the hot loop a full countdown again.
  countdown_ = 512;
  if (terminated()) return true;
  std::int64_t now = clock_.monotonic_ms();
  if (now - last_poll_ms_ < 5) return false;
  last_poll_ms_ = now;
  console_.poll();
  console_.present();
  return false;
}

bool Keyboard::take_esc_if_new() {
  // A waiting key that is not Esc stays: look at it only once.
  if (console_.buffer_generation() == not_esc_generation_) return false;
  if (translate(console_.peek_key().word) != key::kEsc) {
    not_esc_generation_ = console_.buffer_generation();
    return false;
  }
  console_.take_key();
  return true;
}

}  // namespace zolt::common
