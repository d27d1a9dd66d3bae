// A test helper that runs a program on a real terminal: a detached tmux
// session on a server of its own (its own socket, no configuration file), at
// a fixed size. Tests type with send_keys, read the screen with capture and
// the pane's modes (alternate screen, cursor) with display. Header-only, so
// any test binary can include it.
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <string>
#include <string_view>
#include <thread>

namespace zolt::testing::tmux {

// The text as one shell word.
inline std::string shell_quote(std::string_view s) {
  std::string out = "'";
  for (char c : s) {
    if (c == '\'') {
      out += "'\\''";
    } else {
      out += c;
    }
  }
  return out + "'";
}

class TmuxDriver {
 public:
  // Whether tmux can be run here at all.
  static bool available() { return std::system("command -v tmux >/dev/null 2>&1") == 0; }

  explicit TmuxDriver(int cols = 80, int rows = 25) : cols_(cols), rows_(rows) {
    static std::atomic<int> counter{0};
    socket_ = "zolt-test-" + std::to_string(getpid()) + "-" + std::to_string(counter++);
    std::string dir = (std::filesystem::temp_directory_path() / "zolt-tmux-XXXXXX").string();
    if (mkdtemp(dir.data()) != nullptr) dir_ = dir;
    exit_path_ = dir_ + "/exit";
  }
  ~TmuxDriver() {
    run("kill-server");
    std::error_code ec;
    if (!dir_.empty()) std::filesystem::remove_all(dir_, ec);
  }
  TmuxDriver(const TmuxDriver&) = delete;
  TmuxDriver& operator=(const TmuxDriver&) = delete;

  // Starts the shell command line `command` in the session, with
  // TERM=xterm-256color and without ZOLT_KEYS (so programs pick the terminal
  // console). When it ends, the pane shows "[exited N]" and stays, so the
  // terminal's state after the program can still be read.
  bool start(const std::string& command) {
    std::string script = "TERM=xterm-256color; export TERM; unset ZOLT_KEYS; " + command + "; s=$?; echo \"$s\" >" +
                         shell_quote(exit_path_) + "; printf '\\n[exited %d]\\n' \"$s\"; exec sleep 3600";
    int status = 0;
    run("new-session -d -s main -x " + std::to_string(cols_) + " -y " + std::to_string(rows_) + " " +
            shell_quote(script),
        &status);
    return status == 0;
  }

  // The visible screen, one line per row (trailing blanks trimmed by tmux).
  std::string capture() { return run("capture-pane -p -t main"); }

  // A tmux format about the pane, e.g. "#{alternate_on}" or "#{cursor_x}".
  std::string display(const std::string& format) {
    std::string out = run("display-message -p -t main " + shell_quote(format));
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
    return out;
  }

  // tmux key names: "x", "Escape", "Up", "C-Right", "F1", "C-c", …
  void send_keys(std::initializer_list<std::string> keys) {
    std::string args = "send-keys -t main";
    for (const std::string& k : keys) args += " " + shell_quote(k);
    run(args);
  }
  // Text typed literally.
  void send_text(const std::string& text) { run("send-keys -t main -l " + shell_quote(text)); }

  // Resizes the terminal; the program gets SIGWINCH.
  void resize(int cols, int rows) {
    run("resize-window -t main -x " + std::to_string(cols) + " -y " + std::to_string(rows));
  }

  // Polls `cond` every 20 ms until it holds or `timeout_ms` pass.
  static bool wait_for(const std::function<bool()>& cond, int timeout_ms = 5000) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
      if (cond()) return true;
      if (std::chrono::steady_clock::now() >= deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }
  bool wait_for_text(const std::string& needle, int timeout_ms = 5000) {
    return wait_for([&] { return capture().find(needle) != std::string::npos; }, timeout_ms);
  }
  // Waits for the program to end; its exit status, or -1 on timeout.
  int wait_for_exit(int timeout_ms = 5000) {
    int status = -1;
    wait_for(
        [&] {
          FILE* f = std::fopen(exit_path_.c_str(), "r");
          if (f == nullptr) return false;
          int n = std::fscanf(f, "%d", &status);
          std::fclose(f);
          return n == 1;
        },
        timeout_ms);
    return status;
  }

  const std::string& socket() const { return socket_; }

  // Runs one tmux command on this server; its standard output.
  std::string run(const std::string& args, int* status = nullptr) {
    std::string cmd = "LC_ALL=C.UTF-8 tmux -L " + shell_quote(socket_) + " -f /dev/null " + args + " 2>/dev/null";
    std::string out;
    FILE* p = ::popen(cmd.c_str(), "r");
    if (p == nullptr) {
      if (status != nullptr) *status = -1;
      return out;
    }
    char buf[4096];
    std::size_t n = 0;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    int st = ::pclose(p);
    if (status != nullptr) *status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    return out;
  }

 private:
  int cols_;
  int rows_;
  std::string socket_;
  std::string dir_;        // a fresh directory of the driver's own
  std::string exit_path_;  // the shell writes the program's exit status here
};

}  // namespace zolt::testing::tmux
