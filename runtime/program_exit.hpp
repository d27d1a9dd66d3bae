// Ending the program from deep inside: the one exception of the system. It is
// thrown only by end_program and caught at the program's entry, which then
// runs the exit routine (database files closed, terminal restored, banner).
#pragma once

namespace zolt {

struct ProgramExit {
  int status;
};

// Ends the program with `status` through the normal exit path.
[[noreturn]] inline void end_program(int status) { throw ProgramExit{status}; }

// Exit status when a blocking key wait finds the key script exhausted.
inline constexpr int kStatusScriptExhausted = 66;

}  // namespace zolt
