// Infix expressions of the source form to stored token streams. Tokens are
// emitted in source order (the stored form is infix too); the parser checks
// the shape (operands and operators alternate, brackets match, argument and
// subscript counts), names, and the kinds by the evaluator's own precedence
// loop (kind_check).
//
//   operators  < <= > >= = <> & | ! * / + - ^ , ( ) and := for assignments
//   values     12  3.5  1e3  'text'  name  A[i, j]  A[]  ABS(x)  PI
//              ->FIELD (number) ->FIELD$ (text) of the selected data file,
//              h->FIELD, h->FIELD$ of the data file held in variable h,
//              `odd name` for variables whose names are not identifiers
//   exact      %24 (a layout or other skipped token, inserted as it is),
//              %lit8(5, '5') %lit16 %lit32 %litd(v, 'text') literal tokens
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "tools/zsrc/line_cursor.hpp"

namespace zolt::zsrc {

struct VariableSymbol {
  std::string name;
  std::uint16_t slot = 0;
  std::uint8_t kind = 2;  // as the loader sees it: bit 7 set when dimension 1 is non-zero
  int dimensions = 0;     // number of non-zero dimensions
};

class Symbols {
 public:
  // False when a variable of that name (letter case ignored) exists already.
  bool add(const VariableSymbol& v);
  const VariableSymbol* find(std::string_view name) const;
  const VariableSymbol* by_slot(std::uint16_t slot) const;

 private:
  std::vector<VariableSymbol> vars_;
  std::map<std::string, std::size_t> by_name_;  // upper-cased names
  std::map<std::uint16_t, std::size_t> by_slot_;
};

enum class ExprUse {
  Line,         // a rule line: an assignment when it holds ':=', else a condition (a number)
  Value,        // a field expression of either kind
  NumberValue,  // a field expression that must be a number (Radio, Menu)
};

struct ParsedExpr {
  std::vector<std::uint8_t> tokens;  // end token included
  bool assignment = false;
};

// Parses the rest of the cursor's line (up to a comment) as one expression.
// Throws SourceFailure with the position of the fault.
ParsedExpr parse_expression(Cursor& c, const Symbols& symbols, ExprUse use);

// True when `text` would be read as a number literal of the source form in
// full, with its value in `value`.
bool read_number_text(std::string_view text, double& value);

}  // namespace zolt::zsrc
