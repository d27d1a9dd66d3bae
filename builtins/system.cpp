#include "builtins/families.hpp"
#include "runtime/runtime.hpp"

namespace zolt {

void install_system(HandlerTable&) {}

}  // namespace zolt
