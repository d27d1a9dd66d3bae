/*
 * Starts from a fresh table and lets each family's installer enter its handlers by name before
 * returning it.
 */
#include "builtins/builtins.hpp"

#include "builtins/families.hpp"

namespace zolt::builtins {

runtime::HandlerTable builtin_handlers() {
  runtime::HandlerTable t;
  install_numeric(t);
  install_strings(t);
  install_arrays(t);
  install_dates(t);
  install_financial(t);
  install_machine(t);
  install_drawing(t);
  install_system(t);
  install_database(t);
  return t;
}

}  // namespace zolt::builtins
