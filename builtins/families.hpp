// The function families: each installs its handlers into the table by name.
#pragma once

namespace zolt {

class HandlerTable;
class Runtime;
enum class TypedBuiltin : unsigned char;

void install_numeric(HandlerTable& t);    // arithmetic, logic, bits, random numbers
void install_strings(HandlerTable& t);    // texts, EXACT
void install_arrays(HandlerTable& t);     // AR functions, INIT
void install_dates(HandlerTable& t);      // DT functions
void install_financial(HandlerTable& t);  // CTERM FV PMT PV RATE SLN SYD TERM
void install_machine(HandlerTable& t);    // keyboard, input, error watch, LOAD, QUIT, PEEK/POKE
void install_drawing(HandlerTable& t);    // CLS GOTOXY DISPLAY BOX FILL PAINT ...
void install_system(HandlerTable& t);     // OS functions
void install_database(HandlerTable& t);   // DB functions

// The typed entry point of a string function's handler (typed_builtin's share).
TypedBuiltin typed_string_builtin(void (*h)(Runtime&));

}  // namespace zolt
