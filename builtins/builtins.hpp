// The runtime's handler table with every family installed. Functions of a
// family not written yet end the program with a "not implemented" line.
#pragma once

#include "runtime/runtime.hpp"

namespace zolt::builtins {

runtime::HandlerTable builtin_handlers();

}  // namespace zolt::builtins
