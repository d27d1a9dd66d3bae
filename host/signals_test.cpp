#include "host/signals.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <unistd.h>

namespace zolt::host {
namespace {

void announce_restore() { (void)!::write(2, "terminal restored\n", 18); }

TEST(Signals, FirstRequestOnlyRaisesTheFlag) {
  install_signal_handlers();
  // Ctrl-C typed for a child command is the child's.
  set_child_owns_keyboard(true);
  // raise() returns only after the handler has run, so the flag can be checked at once.
  std::raise(SIGINT);
  EXPECT_FALSE(termination_requested());
  set_child_owns_keyboard(false);
  EXPECT_FALSE(take_resize());
  std::raise(SIGWINCH);
  EXPECT_TRUE(take_resize());
  EXPECT_FALSE(take_resize());
  // An external SIGTERM asks for the normal exit path; the program goes on.
  std::raise(SIGTERM);
  EXPECT_TRUE(termination_requested());
  EXPECT_EQ(termination_signal(), SIGTERM);
}

// Requests after the first are let be, so the exit path the first one
// started can finish; a wait begun after the request ends at once. SIGQUIT
// and crashes put the terminal back and die.
TEST(SignalsDeathTest, LaterRequestsAreLetBeQuitAndCrashesRestoreThenDie) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        install_signal_handlers();
        set_restore_hook(announce_restore);
        std::raise(SIGHUP);
        std::raise(SIGTERM);
        std::raise(SIGHUP);
        if (poll_unless_terminated(nullptr, 0, 60000) == -1 && errno == EINTR) {
          (void)!::write(2, "wait cut short\n", 15);
        }
        _exit(termination_signal());
      },
      ::testing::ExitedWithCode(SIGHUP), "^wait cut short\n$");
  for (int sig : {SIGQUIT, SIGSEGV}) {
    EXPECT_EXIT(
        {
          install_signal_handlers();
          set_restore_hook(announce_restore);
          std::raise(sig);
          _exit(0);
        },
        ::testing::KilledBySignal(sig), "terminal restored\n$");
  }
}

}  // namespace
}  // namespace zolt::host
