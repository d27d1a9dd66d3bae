// The keyboard primitives over the console's BIOS key buffer: peeking,
// waiting (with Ins toggling the insert mode and Scroll Lock's 256), flushing,
// and the translation of BIOS key words into the system's 16-bit key codes.
#pragma once

#include <cstdint>
#include <optional>

#include "common/end_request.hpp"
#include "host/clock.hpp"
#include "host/console.hpp"

namespace zolt::common {

class Video;

// Key codes the translation produces (BIOS words in the comments).
namespace key {
inline constexpr std::uint16_t kEsc = 27, kBackspace = 8, kTab = 9, kEnter = 13;
inline constexpr std::uint16_t kShiftTab = 271, kAltD = 288;
inline constexpr std::uint16_t kF1 = 315, kF10 = 324;
inline constexpr std::uint16_t kHome = 327, kUp = 328, kPgUp = 329, kLeft = 331, kRight = 333;
inline constexpr std::uint16_t kEnd = 335, kDown = 336, kPgDn = 337, kIns = 338, kDel = 339;
inline constexpr std::uint16_t kCtrlLeft = 371, kCtrlRight = 372, kCtrlEnd = 373, kCtrlPgDn = 374,
                               kCtrlHome = 375;
inline constexpr std::uint16_t kShiftIns = 500, kShiftEnd = 501, kShiftPgDn = 503, kShiftHome = 507,
                               kShiftPgUp = 509, kShiftEnter = 510, kShiftDel = 511;
inline constexpr std::uint16_t kCtrlEnter = 700, kCtrlBreak = 701;
inline constexpr std::uint16_t kScrollLockIdle = 256;  // no key while Scroll Lock is on
}  // namespace key

// kbd_translate: the key code of a BIOS word, `shift` telling whether a
// Shift key is held.
std::uint16_t kbd_translate(std::uint16_t word, bool shift);

class Keyboard {
 public:
  // `end` receives the request to end the program when the input ends.
  Keyboard(host::Console& console, Video& video, host::Clock& clock, EndRequest& end);

  // kbd_peek: the waiting BIOS word without taking it, 0 when none; a
  // waiting Ctrl-Break (word 0) is reported as 701.
  std::uint16_t peek();
  // kbd_ready: the translated waiting key, 0 when none.
  std::uint16_t ready();
  // kbd_wait: takes the next key and returns its code; Ins toggles the
  // insert mode and the wait goes on; with Scroll Lock on and no key waiting
  // it returns 256 at once. None when the input has ended: a key script run
  // out ("key script exhausted" on standard error, the end asked for with
  // status 66) or a termination signal (128 + the signal); the caller stops
  // and lets the runtime end the program.
  [[nodiscard]] std::optional<std::uint16_t> wait();
  // The same wait without the Scroll Lock shortcut: blocks for the next key.
  // The key reader uses it where it would otherwise spin on 256.
  [[nodiscard]] std::optional<std::uint16_t> wait_blocking();
  void flush();  // kbd_flush: discards every waiting key
  // Discards the keys typed ahead while the program was busy; keys the user
  // typed while the program waited for a key (the rest of a paste) stay.
  void flush_typed_ahead();
  bool shift_held() const;
  void toggle_insert();  // kbd_toggle_insert
  std::uint16_t translate(std::uint16_t word) const { return kbd_translate(word, shift_held()); }

  // For hot loops (the Esc watch before every rule line): looks for newly
  // arrived input only every few milliseconds, so almost every call costs a
  // counter decrement and no system call. True when a termination signal
  // has asked for the end (see terminated()).
  // The countdown is inline: the hot loop pays a decrement and a branch.
  [[nodiscard]] bool poll_if_due() { return --countdown_ > 0 ? false : poll_now(); }
  // True, with the end asked for, when an external SIGINT, SIGTERM or
  // SIGHUP has asked for it (status 128 + signal), or when the user ended
  // the program at the console's too-small-terminal notice (status 0).
  [[nodiscard]] bool terminated();
  // Takes the waiting key when it is Esc (after poll_if_due); else leaves it.
  // With no key waiting this costs one inline comparison.
  bool take_waiting_esc() { return console_.key_waiting() && take_esc_if_new(); }

  host::Console& console() { return console_; }

 private:
  std::optional<std::uint16_t> wait_for(bool scroll_lock_returns);
  bool poll_now();         // poll_if_due once the countdown has run out
  bool take_esc_if_new();  // take_waiting_esc with a key waiting

  host::Console& console_;
  Video& video_;
  host::Clock& clock_;
  EndRequest& end_;
  int countdown_ = 1;
  std::uint64_t not_esc_generation_ = ~std::uint64_t{0};
  std::int64_t last_poll_ms_ = 0;
};

}  // namespace zolt::common
