#include "host/terminal_console.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "host/environment.hpp"
#include "host/key_decoder.hpp"
#include "host/key_script.hpp"
#include "host/signals.hpp"
#include "host/terminal_painter.hpp"

namespace zolt::host {
namespace {

using Clock = std::chrono::steady_clock;

constexpr int kRows = 25, kCols = 80;
constexpr std::uint16_t kEscWord = 0x011B;

// Pieces of one paste or burst arrive this close together.
constexpr auto kBurstGap = std::chrono::milliseconds(kEscTimeoutMs);

// The terminal as it was found, for the crash, stop and exit paths, which
// reach nothing but statics. `active` is set while the terminal is in raw
// mode on the alternate screen; whoever clears it puts the terminal back.
struct SavedTerminal {
  std::atomic<bool> active{false};
  std::atomic<bool> owned{false};  // a terminal console exists
  int in_fd = 0;
  int out_fd = 1;
  termios original{};
};
SavedTerminal g_saved;

void write_fully(int fd, const char* p, std::size_t n) {
  while (n > 0) {
    ssize_t w = ::write(fd, p, n);
    if (w < 0) {
      if (errno == EINTR) continue;
      return;  // a terminal that hung up takes nothing more
    }
    p += w;
    n -= static_cast<std::size_t>(w);
  }
}

// Async-signal-safe: write and tcsetattr only.
void restore_saved_terminal() {
  if (!g_saved.active.exchange(false)) return;
  int saved_errno = errno;
  write_fully(g_saved.out_fd, kTerminalLeave.data(), kTerminalLeave.size());
  ::tcsetattr(g_saved.in_fd, TCSANOW, &g_saved.original);
  errno = saved_errno;
}

termios raw_mode(const termios& t) {
  termios r = t;
  // No echo, no line editing, no signals from the keyboard (Ctrl-C, Ctrl-Z
  // and Ctrl-\ are keys), no flow control (Ctrl-S, Ctrl-Q are keys), no CR
  // translation (Enter is CR, Ctrl-Enter may be LF), eight clean bits.
  r.c_iflag &= ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON | IXOFF);
  r.c_oflag &= ~static_cast<tcflag_t>(OPOST);
  r.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
  r.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB);
  r.c_cflag |= CS8;
  r.c_cc[VMIN] = 1;
  r.c_cc[VTIME] = 0;
  return r;
}

class TerminalConsole final : public Console {
 public:
  TerminalConsole(RealMemory& mem, int in_fd, int out_fd, const termios& original, int record_fd)
      : Console(mem), in_fd_(in_fd), out_fd_(out_fd), record_fd_(record_fd), raw_(raw_mode(original)) {
    enter();
    present();
  }
  ~TerminalConsole() override {
    restore();
    if (record_fd_ >= 0) ::close(record_fd_);
  }

  void poll() override {
    check_signals();
    if (state_ != State::Active) return;
    if (!input_closed_) {
      pollfd p{in_fd_, POLLIN, 0};
      if (::poll(&p, 1, 0) > 0) read_input(p.revents);
    }
    std::vector<KeyPress> keys;
    decode(escape_timed_out(), keys);
    if (too_small_) {
      take_keys_while_small(keys);
      return;
    }
    // Input that continues what arrived during the last wait (the program
    // has not taken all of it yet, or it follows within a moment, as the
    // pieces of one paste do) was typed while the program waited.
    const bool continues_wait = waited_key_queued() || Clock::now() - waited_input_ < kBurstGap;
    for (const KeyPress& k : keys) typed(k, !continues_wait);
    if (continues_wait && !keys.empty()) waited_input_ = last_input_;
  }

  void present() override {
    check_signals();
    if (state_ != State::Active || too_small_) return;
    std::string out = painter_.paint(page(), cursor(), memory().blink());
    if (!out.empty()) write_fully(out_fd_, out.data(), out.size());
  }

  void bell() override {
    if (state_ == State::Active) write_fully(out_fd_, "\a", 1);
  }

  void suspend() override {
    if (state_ != State::Active) return;
    leave();
    state_ = State::Suspended;
    set_child_owns_keyboard(true);
  }

  void resume() override {
    if (state_ != State::Suspended) return;
    set_child_owns_keyboard(false);
    take_continued();  // a stop while the child ran changes nothing here
    enter();
    present();
  }

  void restore() override {
    if (state_ == State::Restored) return;
    if (state_ == State::Active) leave();
    set_child_owns_keyboard(false);
    state_ = State::Restored;
    g_saved.owned = false;
  }

  bool is_terminal() const override { return true; }
  bool user_ended() const override { return user_ended_; }
  std::string end_of_keys_line() const override {
    return user_ended_ ? std::string() : Console::end_of_keys_line();
  }

 protected:
  // ZOLT_RECORD: every key taken, in key-script syntax, so that the file
  // replays the session headless. A key that was waiting when the program
  // looked is marked <Ahead>; the rest of a paste, typed while the program
  // waited, is not: the replay hands it over at the program's next wait,
  // as here. A line feed after each Enter keeps the file readable.
  void key_taken(const KeyPress& k, bool was_ahead) override {
    if (record_fd_ < 0) return;
    std::string text = (was_ahead ? "<Ahead>" : "") + key_script_text(k.word, k.shift);
    if (k.word == 0x1C0D) text += '\n';
    write_fully(record_fd_, text.data(), text.size());
  }

  std::optional<KeyPress> read_key() override {
    present();
    std::vector<KeyPress> keys;
    for (;;) {
      check_signals();
      if (too_small_) take_keys_while_small(keys);
      if (!keys.empty()) break;
      if (state_ != State::Active || termination_requested() || user_ended_) return std::nullopt;
      if (input_closed_) {
        if (input_.empty()) return std::nullopt;
        decode(true, keys);
        continue;
      }
      int timeout = -1;
      if (!input_.empty()) {  // a sequence has begun: wait out the Esc timeout
        auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - last_input_).count();
        if (waited >= kEscTimeoutMs) {
          decode(true, keys);
          continue;
        }
        timeout = static_cast<int>(kEscTimeoutMs - waited);
      }
      pollfd p{in_fd_, POLLIN, 0};
      int r = poll_unless_terminated(&p, 1, timeout);
      if (r < 0) {
        if (errno != EINTR) input_closed_ = true;
        continue;  // a signal: look at resize, continue and termination
      }
      if (r > 0) read_input(p.revents);
      decode(false, keys);
    }
    // The rest of one read (a paste, a burst of keys) was typed while the
    // program waited: it is the program's to take, no flush discards it.
    for (std::size_t i = 1; i < keys.size(); ++i) typed(keys[i], false);
    waited_input_ = last_input_;
    return keys.front();
  }

 private:
  enum class State : std::uint8_t { Active, Suspended, Restored };

  void enter() {
    ::tcsetattr(in_fd_, TCSANOW, &raw_);
    write_fully(out_fd_, kTerminalEnter.data(), kTerminalEnter.size());
    g_saved.active = true;
    state_ = State::Active;
    update_size();
    painter_.invalidate();
  }

  void leave() {
    g_saved.active = false;
    write_fully(out_fd_, kTerminalLeave.data(), kTerminalLeave.size());
    ::tcsetattr(in_fd_, TCSANOW, &g_saved.original);
  }

  void update_size() {
    winsize ws{};
    int rows = 25, cols = 80;
    if (::ioctl(out_fd_, TIOCGWINSZ, &ws) == 0 && ws.ws_row > 0 && ws.ws_col > 0) {
      rows = ws.ws_row;
      cols = ws.ws_col;
    }
    painter_.set_size(rows, cols);
    const bool was_small = too_small_;
    too_small_ = rows < kRows || cols < kCols;
    if (too_small_) {
      show_small_notice(rows, cols);
    } else if (was_small) {
      painter_.invalidate();  // the notice covered the page
    }
  }

  // A page of 80 x 25 cannot be seen on a smaller terminal: it says so and
  // the program waits, its keys held back, until the terminal is made
  // large enough (then the page is redrawn) or the user ends it with Esc.
  void show_small_notice(int rows, int cols) {
    std::string out = "\x1b[0m\x1b[2J\x1b[H\x1b[?25l";
    out += "This terminal is " + std::to_string(cols) + " x " + std::to_string(rows) + ";\r\n";
    out += "the program needs 80 x 25.\r\nMake it larger to go on,\r\nor press Esc to end.";
    write_fully(out_fd_, out.data(), out.size());
  }

  // Keys typed while the notice shows do not reach the program: it is not
  // on the screen. Esc ends the program.
  void take_keys_while_small(std::vector<KeyPress>& keys) {
    for (const KeyPress& k : keys) {
      if (k.word == kEscWord) user_ended_ = true;
    }
    keys.clear();
  }

  // A resize redraws at the new size; after a stop the terminal is taken
  // again (the stop handler gave it back) and redrawn.
  void check_signals() {
    bool continued = take_continued();
    bool resized = take_resize();
    if (state_ != State::Active || !(continued || resized)) return;
    if (continued) enter();
    if (resized && !continued) update_size();
    if (too_small_) return;
    std::string out = painter_.paint(page(), cursor(), memory().blink());
    write_fully(out_fd_, out.data(), out.size());
  }

  // One read of what the terminal has. End of input or a hang-up means no
  // key can come any more.
  void read_input(short revents) {
    if ((revents & POLLIN) == 0) {
      if ((revents & (POLLHUP | POLLERR | POLLNVAL)) != 0) input_closed_ = true;
      return;
    }
    char buf[256];
    ssize_t n = ::read(in_fd_, buf, sizeof buf);
    if (n > 0) {
      input_.append(buf, static_cast<std::size_t>(n));
      last_input_ = Clock::now();
    } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
      input_closed_ = true;
    }
  }

  bool escape_timed_out() const {
    return !input_.empty() && Clock::now() - last_input_ >= std::chrono::milliseconds(kEscTimeoutMs);
  }

  // Moves every complete key out of the input; a partial sequence stays
  // unless `final` (the Esc timeout has passed).
  void decode(bool final, std::vector<KeyPress>& keys) {
    std::size_t pos = 0;
    while (pos < input_.size()) {
      KeyMatch m = match_key(std::string_view(input_).substr(pos), final);
      if (m.kind == KeyMatch::Kind::Partial) break;
      if (m.kind == KeyMatch::Kind::Complete) keys.push_back(m.key);
      pos += m.consumed;
    }
    input_.erase(0, pos);
  }

  int in_fd_;
  int out_fd_;
  int record_fd_;  // -1 when not recording
  termios raw_;
  TerminalPainter painter_;
  State state_ = State::Restored;
  std::string input_;  // bytes read and not yet decoded: a partial sequence
  Clock::time_point last_input_{};
  Clock::time_point waited_input_{};  // when input typed during a wait last arrived
  bool input_closed_ = false;
  bool too_small_ = false;  // below 80 x 25: the notice shows instead of the page
  bool user_ended_ = false;  // Esc at that notice
};

}  // namespace

std::unique_ptr<Console> make_terminal_console(RealMemory& mem, const Environment& env, std::string& error) {
  if (g_saved.owned.exchange(true)) {
    error = "the terminal is already in use";
    return nullptr;
  }
  int record_fd = -1;
  if (auto path = env.get("ZOLT_RECORD"); path && !path->empty()) {
    record_fd = ::open(path->c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0666);
    if (record_fd < 0) {
      error = "cannot open " + *path + " for ZOLT_RECORD: " + std::strerror(errno);
      g_saved.owned = false;
      return nullptr;
    }
  }
  termios original{};
  if (::tcgetattr(0, &original) != 0) {
    error = std::string("cannot set up the terminal: ") + std::strerror(errno);
    g_saved.owned = false;
    if (record_fd >= 0) ::close(record_fd);
    return nullptr;
  }
  g_saved.in_fd = 0;
  g_saved.out_fd = 1;
  g_saved.original = original;
  install_signal_handlers();
  set_restore_hook(restore_saved_terminal);
  static const bool at_exit = std::atexit(restore_saved_terminal) == 0;
  (void)at_exit;
  return std::make_unique<TerminalConsole>(mem, 0, 1, original, record_fd);
}

}  // namespace zolt::host
