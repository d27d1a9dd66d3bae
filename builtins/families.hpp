// The function families: each installs its handlers into the table by name.
#pragma once

namespace zolt {

class HandlerTable;

void install_numeric(HandlerTable& t);    // arithmetic, logic, bits, random numbers
void install_strings(HandlerTable& t);    // texts, EXACT
void install_arrays(HandlerTable& t);     // AR functions, INIT
void install_dates(HandlerTable& t);      // DT functions
void install_financial(HandlerTable& t);  // CTERM FV PMT PV RATE SLN SYD TERM
void install_machine(HandlerTable& t);    // keyboard, input, error watch, LOAD, QUIT, PEEK/POKE
void install_drawing(HandlerTable& t);    // CLS GOTOXY DISPLAY BOX FILL PAINT ...
void install_system(HandlerTable& t);     // OS functions
void install_database(HandlerTable& t);   // DB functions

}  // namespace zolt
