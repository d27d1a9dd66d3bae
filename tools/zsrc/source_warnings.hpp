// What the assembler warns about in a sound source: a rule that is called
// but never defined (ZoltRT asks it as a True/False question), a variable
// that no expression uses and a screen that nothing shows. Uses are read
// from the assembled code, so raw lines and fields count like written ones.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tools/zsrc/line_cursor.hpp"
#include "tools/zsrc/source_parser.hpp"

namespace zolt::zsrc {

// An item of the source and where it is written.
struct SourcePlace {
  std::string name;
  std::size_t index = 0;  // variable: its slot; screen: its block (from 0); rule: its number
  int line = 0;
  int column = 0;
};

struct WarningSubjects {
  std::vector<SourcePlace> variables;
  std::vector<SourcePlace> screens;       // screen items only, not unused or raw blocks
  std::vector<SourcePlace> open_questions;  // rules only called, at their first call
};

// The warnings, each as "warning: ..." at its place, in line order. A
// variable counts as used when a token of a rule line's or a field's code
// names its slot (also as a data file's handle); a screen as shown when a
// screen line names its block or a text in the code is its name (LOADSCR
// and the like name screens by text).
std::vector<SourceError> source_warnings(const Application& app, const WarningSubjects& subjects);

}  // namespace zolt::zsrc
