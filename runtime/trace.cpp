/*
 * Writes rule execution to the trace file, one flushed text line per event. Messages come in
 * through an observer while a line is still running, before its text and result are written, so
 * they wait in pending_. port and call_line write the waiting messages before their own event, and
 * line writes them after it. Expression lines are rebuilt from their stored code into tree_, whose
 * first entry also tells stored_value which target to read back.
 */
#include "runtime/trace.hpp"

#include "common/expr_builder.hpp"
#include "common/expr_text.hpp"
#include "common/listing.hpp"
#include "common/screen_file.hpp"
#include "runtime/operations.hpp"
#include "runtime/runtime.hpp"

namespace zolt::runtime {
namespace {

// Indexed by TracePort, so the order must match its enumerators.
constexpr const char* kPortNames[] = {"CALL", "EXIT", "FAIL", "REDO"};

std::string_view screen_word(format::ScreenMode mode) {
  std::string_view word = format::form_word(format::kScreenModeWords, mode);
  return word.empty() ? "screen" : word;
}

// A compiled program without the names beside its image knows its rules
// by number only.
std::string rule_name(const common::Rule& r) {
  return r.name.empty() ? "#" + std::to_string(r.number) : common::glyphs_from_bytes(r.name);
}

}  // namespace

// Counts the non-blank lines ahead of this one. For a repeat, a blank and a condition, the
// condition gets 2. The walk compares addresses, so `line` must be an element of its rule's
// decoded_lines(), not a copy.
int line_number(const common::RuleLine& line) {
  int n = 1;
  for (const common::RuleLine* l = line.rule->decoded_lines().data(); l < &line; ++l) n += l->kind() != format::LineKind::Blank ? 1 : 0;
  return n;
}

// Mode "a" keeps the lines of earlier runs; "e", where the C library supports it, closes the file
// on exec.
Trace::Trace(Runtime& rt, const std::string& path) : rt_(rt), file_(std::fopen(path.c_str(), "ae")) {
  // The observer captures this object's address, so the destructor must remove it before the Trace
  // is gone.
  if (file_ != nullptr) rt_.messages.observer = [this](int n, std::string_view text) { message(n, text); };
}

Trace::~Trace() {
  if (file_ == nullptr) return;
  rt_.messages.observer = nullptr;
  flush_messages();
  std::fclose(file_);
}

void Trace::write(const std::string& text) {
  if (file_ == nullptr) return;
  std::fwrite(text.data(), 1, text.size(), file_);
  std::fputc('\n', file_);
  // Every event is on disk at once: the program may end by any way out.
  std::fflush(file_);
}

void Trace::flush_messages() {
  for (const std::string& m : pending_) write(m);
  pending_.clear();
  // The flag belongs to the messages just written and must not suppress the stored value of a
  // later line.
  pending_507_ = false;
}

void Trace::message(int number, std::string_view text) {
  if (number == zolt::common::number(common::RuntimeError::StringNumericCollision)) pending_507_ = true;
  pending_.push_back("MSG " + std::to_string(number) + " " + common::glyphs_from_bytes(text));
}

void Trace::port(TracePort p, std::size_t depth, const common::Rule& rule) {
  flush_messages();
  write(std::string(kPortNames[static_cast<int>(p)]) + " " + std::to_string(depth) + " " + rule_name(rule));
}

void Trace::call_line(const common::RuleLine& line, int remembered) {
  flush_messages();
  std::string text = "LINE " + std::to_string(line_number(line)) + " " +
                     std::string(format::call_form_word(line.call_form())) + " " +
                     rule_name(*line.callee);
  // -1 adds nothing, 1 adds the true result and 0 the false one.
  if (remembered >= 0) text += remembered == 1 ? " -> true remembered" : " -> false remembered";
  write(text);
}

void Trace::line(const common::RuleLine& line, bool result) {
  std::string text;
  std::string stored;
  switch (line.kind()) {
    // A blank line leaves no event of its own but still lets waiting messages out.
    case format::LineKind::Blank: flush_messages(); return;
    case format::LineKind::Screen:
      // A screen without a name shows as the null screen, which a compiled
      // program puts in its place.
      text = std::string(screen_word(line.screen_mode())) + " " +
             common::glyphs_from_bytes(line.screen->name.empty() ? common::null_screen().name : line.screen->name);
      break;
    case format::LineKind::Call:
      text = std::string(format::call_form_word(line.call_form())) + " " + rule_name(*line.callee);
      break;
    case format::LineKind::Expression: {
      const bool assignment = line.expression_form() == format::ExpressionForm::Assignment;
      const std::span<const std::uint8_t> code(line.operand, line.operand_length);
      const common::ListingNames names(rt_.listing);
      tree_.clear();
      // Both conditions must hold: the evaluator has a code form set and the program has installed
      // a builder for it. Otherwise the code is read as the editor's tokens.
      if (rt_.eval.form != nullptr && compiled_lines != nullptr) {
        compiled_lines(code, assignment, names, tree_);
      } else {
        // An assignment's code holds the target first and the value after it. The first call
        // returns the position where the value begins, and the second call goes on from there.
        const std::size_t value = build_infix_tree(code, 0, names, tree_);
        if (assignment) build_infix_tree(code, value, names, tree_);
      }
      text = print_line(tree_, assignment, names);
      // Two trees on the stack mean that target and value were both built, with the target in
      // front. A message such as 506 does not hide the stored value, but a string and number
      // collision does.
      if (assignment && tree_.stack().size() >= 2 && !pending_507_) {
        stored = stored_value(tree_.node(tree_.stack().front()));
      }
      break;
    }
    default: text = "?"; break;
  }
  text = "LINE " + std::to_string(line_number(line)) + " " + text + (result ? " -> true" : " -> false");
  if (!stored.empty()) text += " stored " + stored;
  write(text);
  // Written after the line, so a message follows the line that raised it.
  flush_messages();
}

// Reads the value back from where the assignment put it, instead of evaluating the expression
// again. An empty result makes line() leave out " stored".
std::string Trace::stored_value(const common::ExprNode& target) {
  auto shown = [](const common::Variable& v, bool text) -> std::string {
    if (text) return common::quote(VariableStore::text_of(v));
    return v.numbers != nullptr ? common::number_text(*v.numbers) : std::string();
  };
  std::vector<common::Variable>& vars = rt_.listing.variables();
  switch (target.kind) {
    case common::NodeKind::Variable:
      if (target.slot >= vars.size()) return "";
      return shown(vars[target.slot], target.text);
    case common::NodeKind::Element: {
      // The index expressions are not evaluated again; the element comes from the variable store's
      // last access.
      const ElementRef ref = rt_.vars.last_element();
      if (target.text) return ref.text != nullptr ? common::quote(ref.text) : "";
      return ref.number != nullptr ? common::number_text(*ref.number) : "";
    }
    case common::NodeKind::Field: {
      // Read back only when the store raised nothing, so that reading
      // raises nothing either.
      if (!pending_.empty()) return "";
      // Stays empty if the callback is not run.
      std::string value;
      with_handle_selected(rt_, target.slot, [&](DatabaseService& db) {
        value = target.text ? common::quote(db.read_text(target.name)) : common::number_text(db.read_number(target.name));
      });
      return value;
    }
    default: return "";
  }
}

}  // namespace zolt::runtime
