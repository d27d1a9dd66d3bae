// The trace of rule execution (ZOLT_TRACE): one text line per event of the
// rule engine, appended to the file the variable names. Layout, one event a
// line, fields separated by one blank:
//   CALL d name       a rule is entered at RuleStack depth d (0: the entry
//                     rule); a rule without lines (a True/False question) is
//                     entered one deeper than its caller
//   EXIT d name       the rule succeeded (true)
//   FAIL d name       the rule failed (false)
//   REDO d name       a repeat-call runs the rule again (or asks again)
//   LINE n text -> r  line n of the running rule (1-based, counting the
//                     lines that run: the blank lines between blocks are not
//                     counted) with its text and result r, true or false:
//                     conditions and assignments as infix expressions with
//                     only the parentheses the precedence needs, an
//                     assignment with " stored v" after r (a number in its
//                     shortest form, a text in single quotes); other lines
//                     as the source form writes them: "dialog Form",
//                     "forget Rule". A call line (call, not, repeat) shows
//                     no result: its rule's CALL ... EXIT or FAIL follow;
//                     "-> true remembered" when a remembered result answers
//                     it instead; a restart line shows none either.
//   MSG n text        a message (its number, -1 for those without one, and
//                     text) raised by the line before it; one raised between
//                     lines comes before the next event
// Example: "CALL 0 Main Program", "LINE 2 i := i + 1 -> true stored 3",
// "MSG 506 Divide by zero". Interpreted and compiled programs write the same
// trace: a compiled program's postfix code is printed through the same tree.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "common/expr_tree.hpp"

namespace zolt::common {
struct Rule;
struct RuleLine;
}

namespace zolt::runtime {

class Runtime;

enum class TracePort : std::uint8_t { Call, Exit, Fail, Redo };

// Builds the tree of a line's code when it is not the editor's tokens (a
// compiled program installs the postfix one).
using LineTreeBuilder = void (*)(std::span<const std::uint8_t> code, bool assignment, const common::ExprNames& names,
                                 common::ExprTree& tree);

class Trace {
 public:
  // Appends to `path`; ok() is false when it cannot be opened.
  Trace(Runtime& rt, const std::string& path);
  ~Trace();
  Trace(const Trace&) = delete;
  Trace& operator=(const Trace&) = delete;

  bool ok() const { return file_ != nullptr; }

  void port(TracePort p, std::size_t depth, const common::Rule& rule);
  // A line that ran with `result` (not the call lines).
  void line(const common::RuleLine& line, bool result);
  // A call line as it starts; `remembered` is the result that answers it
  // without running the rule (-1: none).
  void call_line(const common::RuleLine& line, int remembered);
  // A message raised since the last event.
  void message(int number, std::string_view text);

  // How the lines of a compiled program's code form are read (set by the
  // program while its postfix code is installed); the editor's tokens are
  // read by the precedence loop.
  LineTreeBuilder compiled_lines = nullptr;

 private:
  void flush_messages();
  void write(const std::string& text);
  std::string stored_value(const common::ExprNode& target);

  Runtime& rt_;
  std::FILE* file_ = nullptr;
  std::vector<std::string> pending_;  // MSG lines waiting for their line
  bool pending_507_ = false;          // the value was refused (no "stored")
  common::ExprTree tree_;
};

// The 1-based number of `line` among the lines of its rule that run.
int line_number(const common::RuleLine& line);

}  // namespace zolt::runtime
