// Running a child program for OScmd: the program is started with an
// argument vector (never through a second shell line), inherits no file of
// this program (they are all close-on-exec) and starts with default signal
// dispositions and an empty signal mask. The console hands the terminal over
// for the child's time and takes it back, redrawing the page.
#pragma once

#include <string>
#include <vector>

namespace zolt::host {

class Console;

// Runs `program` with `args` (args[0] is the name the child sees) and waits
// for it. A program name without a '/' is searched along `path_var` (the
// value of PATH). Returns the exit status (128 + the signal when a signal
// ended it), or -1 when the program could not be started.
int run_child(Console& console, const std::string& program, const std::vector<std::string>& args,
              const std::string& path_var);

}  // namespace zolt::host
