// Ending the program from inside the runtime and above: the one exception of
// the system. It is thrown only by end_program and caught at the program's
// entry, which then runs the exit routine (database files closed, terminal
// restored, banner). Code below the runtime asks for the end through an
// EndRequest instead, which end_if_requested turns into the end.
#pragma once

#include <cstdint>
#include <optional>

#include "common/end_request.hpp"

namespace zolt::runtime {

struct ProgramExit {
  int status;
};

// Ends the program with `status` through the normal exit path.
[[noreturn]] inline void end_program(int status) { throw ProgramExit{status}; }

// The runtime's side of an end asked for below it: ends the program when
// `end` holds a request, else returns.
inline void end_if_requested(const common::EndRequest& end) {
  if (const auto status = end.status()) end_program(*status);
}

// The key a keyboard wait gave; the end of the program when the input has
// ended (the wait has asked for it).
inline std::uint16_t key_or_end(std::optional<std::uint16_t> key, const common::EndRequest& end) {
  if (!key) end_program(end.status().value_or(1));
  return *key;
}

}  // namespace zolt::runtime
