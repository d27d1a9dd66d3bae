/*
 * Checks the signal flags within the test process and the fatal paths in child processes, where
 * the exit signal and the stderr text show what ran and in which order.
 */
#include "host/signals.hpp"

#include <gtest/gtest.h>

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

TEST(SignalsDeathTest, SecondRequestAndCrashesRestoreThenDie) {
  // This style runs the test binary afresh for the child, so a request left pending by another
  // test cannot turn the first SIGHUP into the fatal second one.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        install_signal_handlers();
        set_restore_hook(announce_restore);
        std::raise(SIGHUP);
        (void)!::write(2, "still running\n", 14);
        std::raise(SIGHUP);
        (void)!::write(2, "not reached\n", 12);
        _exit(0);
      },
      ::testing::KilledBySignal(SIGHUP), "still running\nterminal restored\n$");
  EXPECT_EXIT(
      {
        install_signal_handlers();
        set_restore_hook(announce_restore);
        std::raise(SIGSEGV);
        _exit(0);
      },
      ::testing::KilledBySignal(SIGSEGV), "terminal restored\n$");
}

}  // namespace
}  // namespace zolt::host
