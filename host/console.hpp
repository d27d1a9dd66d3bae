// The console: the visible text page (inside RealMemory), the BIOS cursor and
// the BIOS keyboard buffer, shown and fed by one of two backends. The
// terminal backend draws on a real terminal and decodes its key sequences;
// the headless backend draws nothing and takes keys from a key script. Both
// append ZOLT_SCREEN / ZOLT_SCREEN_RAW frames on <Snap> and at the end.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "host/real_memory.hpp"

namespace zolt::host {

// A key as the BIOS keyboard buffer holds it: scan code in the high byte,
// character in the low byte, and the Shift bits (0-1 of the flags byte) that
// were down when it was pressed.
struct KeyPress {
  std::uint16_t word = 0;
  std::uint8_t shift = 0;
};

inline constexpr std::uint16_t kCursorHidden = 0x2233;
inline constexpr std::uint16_t kCursorUnderline = 0x0607;
inline constexpr std::uint16_t kCursorHalfBlock = 0x0407;

struct Cursor {
  int col = 0;
  int row = 0;
  std::uint16_t shape = kCursorUnderline;
};

class Console {
 public:
  explicit Console(RealMemory& mem) : mem_(mem) {}
  virtual ~Console() = default;
  Console(const Console&) = delete;
  Console& operator=(const Console&) = delete;

  RealMemory& memory() { return mem_; }
  std::uint8_t* page() { return mem_.page(); }
  Cursor& cursor() { return cursor_; }

  // --- keyboard buffer (BIOS 16h) -----------------------------------------
  // A key is waiting. Costs no system call: what arrived on the terminal is
  // only seen after poll().
  bool key_waiting() const { return !buffer_.empty(); }
  KeyPress peek_key() const { return buffer_.front().key; }  // requires key_waiting()
  // Changes whenever the buffer does: a caller that has looked at the
  // waiting key need not look again while it is the same.
  std::uint64_t buffer_generation() const { return generation_; }
  // Takes the waiting key without waiting (a flush, the Esc watch) and makes
  // its Shift bits the live keyboard flags.
  KeyPress take_key();
  // Blocks until the user types a key and takes it; the page is presented
  // first and a pending <Snap> is dumped. None when no key can ever come
  // (the key script is exhausted, the input closed).
  std::optional<KeyPress> wait_key();
  // Discards the waiting keys that were typed while the program was busy,
  // and keeps those the user typed while the program waited for a key (the
  // rest of a paste or of a burst of keys), which the program has simply
  // not taken yet.
  void discard_typed_ahead();

  // --- backend ----------------------------------------------------------
  // Moves input that has arrived into the buffer without blocking. May make
  // a system call: callers on hot paths call it only every few milliseconds.
  virtual void poll() = 0;
  // Makes what the user sees match the page and the cursor (only changed
  // cells are redrawn). The headless backend does nothing.
  virtual void present() = 0;
  virtual void bell() = 0;
  // Hands the real terminal to a child process (normal mode, normal screen)
  // and takes it back, redrawing the page. No-ops when headless.
  virtual void suspend() {}
  virtual void resume() {}
  // Puts the terminal back as it was found; safe to call more than once.
  virtual void restore() {}
  virtual bool is_terminal() const = 0;

  // --- without a terminal and without a key script ---------------------
  // Nobody sees the page: every message shown on it also goes to standard
  // error as "PROGRAM: number text" (no number when `number` is none).
  bool unattended() const { return !unattended_name_.empty(); }
  void set_unattended(std::string program_name) { unattended_name_ = std::move(program_name); }
  void report(std::optional<int> number, std::string_view text) const;
  // The line for standard error when a wait finds that no key can ever
  // come: the key script is exhausted, or there never was one; empty when
  // the user ended the program.
  virtual std::string end_of_keys_line() const;
  // The user asked the console itself to end the program (Esc while the
  // terminal was too small to show the page): the program should end
  // through its normal exit path with status 0.
  virtual bool user_ended() const { return false; }

  // --- frames ------------------------------------------------------------
  // Appends the visible page to ZOLT_SCREEN and ZOLT_SCREEN_RAW (when set).
  void dump_frame();
  void set_dump_paths(std::string text_path, std::string raw_path);

 protected:
  // Blocks for the next key press of the user, called only while no key
  // waits; none at the end of input. A backend that reads several keys at
  // once returns the first and queues the rest with typed(k, false).
  virtual std::optional<KeyPress> read_key() = 0;
  // Called whenever the program has taken a key, by a wait or by a flush:
  // `was_ahead` tells whether the key was already waiting when the program
  // looked (taken by a flush or a look that does not wait, or typed while
  // the program was busy). The headless backend moves on in its script here;
  // the terminal backend records the key.
  virtual void key_taken(const KeyPress& k, bool was_ahead) {
    (void)k;
    (void)was_ahead;
  }
  // Queues a key. `ahead`: typed while the program was busy, so a flush of
  // type-ahead discards it; false for keys typed while the program waited.
  void typed(KeyPress k, bool ahead = true) {
    buffer_.push_back({k, ahead});
    ++generation_;
  }
  // Whether a key typed while the program waited is still in the buffer.
  bool waited_key_queued() const;
  bool snap_pending_ = false;

 private:
  struct Queued {
    KeyPress key;
    bool ahead;
  };
  void set_shift_flags(const KeyPress& k);

  RealMemory& mem_;
  Cursor cursor_;
  std::deque<Queued> buffer_;
  std::uint64_t generation_ = 0;
  std::string unattended_name_;
  std::string dump_text_path_;
  std::string dump_raw_path_;
};

class Environment;

// The console the environment asks for: headless when ZOLT_KEYS is set or
// standard input or output is not a terminal, the terminal otherwise.
// `error` receives a message when the key script cannot be read.
std::unique_ptr<Console> make_console(RealMemory& mem, const Environment& env, std::string& error);

}  // namespace zolt::host
