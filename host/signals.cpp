#include "host/signals.hpp"

#include <atomic>
#include <cerrno>
#include <csignal>

namespace zolt::host {
namespace {

// What the handlers share with the program. Signal handlers reach nothing
// but statics, so this is the one place such state lives.
volatile std::sig_atomic_t g_term_signal = 0;
volatile std::sig_atomic_t g_resized = 0;
volatile std::sig_atomic_t g_continued = 0;
volatile std::sig_atomic_t g_child_keyboard = 0;
std::atomic<RestoreHook> g_hook{nullptr};
std::atomic<bool> g_installed{false};

void run_hook() {
  if (RestoreHook h = g_hook.load()) h();
}

void set_handler(int sig, void (*fn)(int)) {
  struct sigaction sa {};
  sa.sa_handler = fn;
  sigemptyset(&sa.sa_mask);
  // Restarting keeps other code's reads and waits free of EINTR; the key
  // reader's poll() is interrupted all the same, which is what it needs.
  sa.sa_flags = SA_RESTART;
  sigaction(sig, &sa, nullptr);
}

// Puts the terminal back and lets the signal do what it does by default.
void default_action(int sig) {
  run_hook();
  set_handler(sig, SIG_DFL);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, sig);
  sigprocmask(SIG_UNBLOCK, &set, nullptr);
  raise(sig);
}

void on_terminate(int sig) {
  int saved = errno;
  if (g_child_keyboard != 0 && (sig == SIGINT || sig == SIGQUIT)) {
    errno = saved;
    return;
  }
  if (sig == SIGQUIT || g_term_signal != 0) {
    // A second request while the first is still pending: the program did
    // not get to its exit path, so it ends here.
    default_action(sig);
  } else {
    g_term_signal = sig;
  }
  errno = saved;
}

void on_crash(int sig) { default_action(sig); }

void on_resize(int) { g_resized = 1; }

void on_continue(int) { g_continued = 1; }

void on_stop(int sig) {
  int saved = errno;
  default_action(sig);  // stops here until continued
  set_handler(sig, on_stop);
  g_continued = 1;
  errno = saved;
}

}  // namespace

void install_signal_handlers() {
  if (g_installed.exchange(true)) return;
  for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) set_handler(sig, on_terminate);
  for (int sig : {SIGSEGV, SIGABRT, SIGBUS, SIGFPE, SIGILL}) set_handler(sig, on_crash);
  set_handler(SIGWINCH, on_resize);
  set_handler(SIGCONT, on_continue);
  set_handler(SIGTSTP, on_stop);
}

bool termination_requested() { return g_term_signal != 0; }

int termination_signal() { return g_term_signal; }

void set_restore_hook(RestoreHook hook) { g_hook.store(hook); }

void set_child_owns_keyboard(bool on) { g_child_keyboard = on ? 1 : 0; }

bool take_resize() {
  if (g_resized == 0) return false;
  g_resized = 0;
  return true;
}

bool take_continued() {
  if (g_continued == 0) return false;
  g_continued = 0;
  return true;
}

}  // namespace zolt::host
