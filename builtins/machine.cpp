#include "builtins/families.hpp"
#include "runtime/runtime.hpp"

namespace zolt {

void install_machine(HandlerTable&) {}

}  // namespace zolt
