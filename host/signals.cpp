#include "host/signals.hpp"

#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <ctime>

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
  if (sig == SIGQUIT) {
    default_action(sig);
  } else if (g_term_signal == 0) {
    // Later requests are let be: ending here would skip the exit path the
    // first one is running (files closed, locks released). Every wait ends
    // at the first, so that path is never far.
    g_term_signal = sig;
  }
  errno = saved;
}

// The signals that ask for the end, blocked around the look at the flag so
// that none can slip in between the look and the wait.
sigset_t termination_set() {
  sigset_t set;
  sigemptyset(&set);
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&set, sig);
  return set;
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

int poll_unless_terminated(pollfd* fds, nfds_t count, int timeout_ms) {
  const sigset_t block = termination_set();
  sigset_t before;
  pthread_sigmask(SIG_BLOCK, &block, &before);
  int r = -1;
  int error = EINTR;
  if (g_term_signal == 0) {
    // ppoll lets the signals in only while it waits, and any handler that
    // runs ends the wait.
    timespec ts{timeout_ms / 1000, (timeout_ms % 1000) * 1000000L};
    r = ::ppoll(fds, count, timeout_ms < 0 ? nullptr : &ts, &before);
    error = errno;
  }
  pthread_sigmask(SIG_SETMASK, &before, nullptr);
  errno = error;
  return r;
}

void sleep_unless_terminated(std::int64_t ms) {
  using Clock = std::chrono::steady_clock;
  const Clock::time_point end = Clock::now() + std::chrono::milliseconds(ms);
  for (;;) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(end - Clock::now()).count();
    if (left <= 0 || g_term_signal != 0) return;
    // Other signals (a resize, a continue) only cut a piece off the sleep.
    poll_unless_terminated(nullptr, 0, static_cast<int>(std::min<std::int64_t>(left, 1000000)));
  }
}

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
