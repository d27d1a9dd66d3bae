// Signals: an external SIGINT, SIGTERM or SIGHUP asks the program to end
// through its normal exit path (a flag the runtime checks, and every wait
// ends at once when it is raised). Further such signals change nothing: the
// exit path the first one started is let finish, so data files are closed
// and locks released. SIGQUIT ends the program at once. Crash signals,
// SIGQUIT and a stop (SIGTSTP) first run the restore hook that the terminal
// console registered, so the terminal is never left raw.
#pragma once

#include <poll.h>

#include <cstdint>

namespace zolt::host {

// Installs the handlers; calling it again does nothing. The terminal
// console calls it; a headless run may call it too.
void install_signal_handlers();

// An external SIGINT, SIGTERM or SIGHUP has arrived: the program should end
// through its normal exit path (data files closed, terminal restored).
bool termination_requested();
// The signal that asked for the end, 0 when none did.
int termination_signal();

// Waits as poll() does for at most `timeout_ms` (-1: no limit), but a
// termination request ends the wait at once, also one that arrived just
// before it began: -1 with errno EINTR then (as for any other signal that
// interrupts it).
int poll_unless_terminated(pollfd* fds, nfds_t count, int timeout_ms);
// Sleeps `ms` milliseconds, or less when a termination request arrives
// before or during the sleep.
void sleep_unless_terminated(std::int64_t ms);

// A function the handlers run before the program dies or stops: it must be
// async-signal-safe (write, tcsetattr) and safe to run more than once.
// Null clears it.
using RestoreHook = void (*)();
void set_restore_hook(RestoreHook hook);

// While a child command owns the terminal, SIGINT and SIGQUIT typed at the
// keyboard are the child's business and leave this program running.
void set_child_owns_keyboard(bool on);

// True once after the terminal size changed (SIGWINCH).
bool take_resize();
// True once after the program was continued from a stop (SIGCONT); the
// terminal console then sets the terminal up again and redraws.
bool take_continued();

}  // namespace zolt::host
