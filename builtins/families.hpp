// The function families: each installs its handlers into the table by name.
#pragma once

namespace zolt::runtime {
class HandlerTable;
class Runtime;
}

namespace zolt::builtins {

enum class TypedBuiltin : unsigned char;

void install_numeric(runtime::HandlerTable& t);    // arithmetic, logic, bits, random numbers
void install_strings(runtime::HandlerTable& t);    // texts, EXACT
void install_arrays(runtime::HandlerTable& t);     // AR functions, INIT
void install_dates(runtime::HandlerTable& t);      // DT functions
void install_financial(runtime::HandlerTable& t);  // CTERM FV PMT PV RATE SLN SYD TERM
void install_machine(runtime::HandlerTable& t);    // keyboard, input, error watch, LOAD, QUIT, PEEK/POKE
void install_drawing(runtime::HandlerTable& t);    // CLS GOTOXY DISPLAY BOX FILL PAINT ...
void install_system(runtime::HandlerTable& t);     // OS functions
void install_database(runtime::HandlerTable& t);   // DB functions

// The typed entry point of a string function's handler (typed_builtin's share).
TypedBuiltin typed_string_builtin(void (*h)(runtime::Runtime&));

}  // namespace zolt::builtins
