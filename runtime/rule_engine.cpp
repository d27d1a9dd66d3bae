/*
 * Runs an application's rules as one flat loop over line pointers instead of by recursion.
 * run_lines executes the current line and gets the one after it from call, restart or advance; a
 * null pointer ends the loop, and stopped_ then tells a stack overflow from a normal end. frames_
 * keeps one line per active rule and depth_ is the index of the running one, so a rule that ends
 * finds its calling line one slot lower. A rule without lines takes no frame: call puts it to the
 * user through ask_true_false and advances with the answer.
 */
#include "runtime/rule_engine.hpp"

#include <cstring>
#include <string>

#include "runtime/operations.hpp"
#include "runtime/program_exit.hpp"
#include "runtime/runtime.hpp"
#include "runtime/trace.hpp"

namespace zolt::runtime {
namespace {

// advance passes lines of other kinds too, so the kind is checked before the form is read.
bool is_call(const common::RuleLine& l, format::CallForm form) {
  return l.kind() == format::LineKind::Call && l.call_form() == form;
}

}  // namespace

// frames_ gets its full size here and is only indexed later, so rule_stack_size must be set before
// the engine is built.
RuleEngine::RuleEngine(Runtime& rt) : rt_(rt), trace_(rt.trace.get()), frames_(rt.options.rule_stack_size) {
  // Every line's code is prepared before the first one runs.
  if (rt_.eval.form == nullptr) rt_.eval.prepare(rt_.listing);
}

// Slot 0 belongs to the first rule and is filled by run_lines. A size of 3 gives depths 0 to 2: a
// push at depth 2 finds 2 + 1 >= 3, raises the error and leaves depth_ alone. On false the caller
// must return null to end the loop.
bool RuleEngine::push_frame(const common::RuleLine* line) {
  if (depth_ + 1 >= frames_.size()) {
    rt_.messages.raise_runtime_error(common::RuntimeError::RuleStackOverflow);
    stopped_ = true;
    return false;
  }
  frames_[++depth_] = line;
  return true;
}

// Only a condition can fail; an assignment counts as held whatever assign met.
inline bool RuleEngine::execute_expression(const common::RuleLine& line) {
  if (line.expression_form() == format::ExpressionForm::Condition) return rt_.eval.condition(line);
  if (line.expression_form() == format::ExpressionForm::Assignment) rt_.eval.assign(line);
  return true;
}

int RuleEngine::run(const common::RuleLine* first) {
  depth_ = 0;
  stopped_ = false;
  if (trace_ == nullptr) return run_lines<false>(first);
  if (first != nullptr) trace_->port(TracePort::Call, 0, *first->rule);
  return run_lines<true>(first);
}

template <bool kTraced>
int RuleEngine::run_lines(const common::RuleLine* first) {
  const common::RuleLine* cur = first;
  common::Keyboard& kb = rt_.m.keyboard;
  while (cur != nullptr) {
    // Polling between lines lets a rule loop that never waits for a key be interrupted.
    // end_if_requested leaves by throwing, so run returns nothing then.
    if (kb.poll_if_due()) end_if_requested(rt_.m.end);
    if (kb.take_waiting_esc()) esc_prompt(rt_);
    // When a called rule ends, advance reads the calling line from this slot.
    frames_[depth_] = cur;
    const common::RuleLine& line = *cur;
    bool result = true;
    switch (line.kind()) {
      case format::LineKind::Blank: break;
      case format::LineKind::Screen:
        if (rt_.screens != nullptr) rt_.screens->show_line(*line.screen, line.screen_mode());
        break;
      case format::LineKind::Expression:
        result = execute_expression(line);
        break;
      case format::LineKind::Call:
        switch (line.call_form()) {
          case format::CallForm::Restart:
            cur = restart(cur);
            continue;
          case format::CallForm::Forget: line.callee->forget(); break;
          case format::CallForm::Remember:
            line.callee->set_flags(line.callee->flags() | common::kFlagRemember);
            // advance hands over results without looking at the flag, so an old one may be stored;
            // it must not answer the next call.
            line.callee->forget();
            break;
          case format::CallForm::DoNotRemember:
            line.callee->set_flags(line.callee->flags() & static_cast<std::uint8_t>(~common::kFlagRemember));
            line.callee->forget();
            break;
          default:
            cur = call(cur);
            continue;
        }
        break;
      default: show_unsupported_line(rt_, line); return 0;
    }
    if constexpr (kTraced) trace_->line(line, result);
    // The usual step inline: a line that succeeds goes on to the next line
    // of its block. (A not-call never gets here: it runs through call().)
    const common::RuleLine* next = cur + 1;
    // The bound comes first: after the rule's last line, next points past the array.
    if (result && next < line.rule->decoded_lines().data() + line.rule->decoded_lines().size() &&
        next->block_class() == 2) {
      cur = next;
      continue;
    }
    cur = advance<kTraced>(cur, result);
  }
  return stopped_ ? 0 : 1;
}

// Returns the callee's first line or, when no lines have to run, the line that follows the call.
// Only a repeat-call answered True goes round again; in remember mode that True is now stored, so
// the second pass takes it without asking.
const common::RuleLine* RuleEngine::call(const common::RuleLine* line) {
  common::Rule& x = *line->callee;
  if (trace_ != nullptr) [[unlikely]] trace_call(*line);
  for (;;) {
    if ((x.flags() & common::kFlagRemember) != 0 && x.remembered() >= 0) return advance_either(line, x.remembered() == 1);
    if (const common::RuleLine* first = x.first_line()) {
      if (!push_frame(first)) return nullptr;
      if (trace_ != nullptr) trace_->port(TracePort::Call, depth_, x);
      return first;
    }
    bool r = ask_true_false(rt_, x.name);
    if ((x.flags() & common::kFlagRemember) != 0) x.remember(r);
    if (trace_ != nullptr)
      trace_question(*trace_, depth_, x, r, is_call(*line, format::CallForm::Repeat), asked_again_);
    if (!(is_call(*line, format::CallForm::Repeat) && r)) return advance_either(line, r);
  }
}

// Drops frames from the top until one belongs to the rule, the running rule included, so the
// nearest activation is restarted. Dropped rules get no result. If none matches, the null return
// ends the run normally, with 1.
const common::RuleLine* RuleEngine::restart(const common::RuleLine* line) {
  const common::Rule* x = line->callee;
  if (trace_ != nullptr) [[unlikely]] trace_->call_line(*line, -1);
  for (;;) {
    if (frames_[depth_]->rule == x) {
      const common::RuleLine* first = x->first_line();
      frames_[depth_] = first;
      return first;
    }
    if (depth_ == 0) return nullptr;  // no active frame belongs to the rule
    --depth_;
  }
}

// Climbs one frame per pass until a rule still has a line to run. If B ends A's block and
// succeeds, A succeeds too, and A's caller is looked at next.
template <bool kTraced>
const common::RuleLine* RuleEngine::advance(const common::RuleLine* line, bool result) {
  for (;;) {
    if (is_call(*line, format::CallForm::Not)) result = !result;
    if (const common::RuleLine* next = next_line_in_rule(line, result)) return next;
    const common::Rule& rule = *line->rule;
    // The rule ends with `result`.
    if constexpr (kTraced) trace_->port(result ? TracePort::Exit : TracePort::Fail, depth_, rule);
    if (depth_ == 0) return nullptr;
    const common::RuleLine* caller = frames_[--depth_];
    if (is_call(*caller, format::CallForm::Repeat) && result) {
      const common::RuleLine* first = caller->callee->first_line();
      // This push retakes the slot just freed, so it cannot overflow.
      if (!push_frame(first)) return nullptr;
      if constexpr (kTraced) trace_->port(TracePort::Redo, depth_, *caller->callee);
      return first;
    }
    // Stores the rule's own result, before a not-call turns it round on the next pass. A success
    // under a not-call is not stored.
    if (!(is_call(*caller, format::CallForm::Not) && result)) caller->callee->remember(result);
    line = caller;
  }
}

// advance_either in the header uses both forms, but the body is only here.
template const common::RuleLine* RuleEngine::advance<false>(const common::RuleLine*, bool);
template const common::RuleLine* RuleEngine::advance<true>(const common::RuleLine*, bool);

void RuleEngine::trace_call(const common::RuleLine& line) {
  const common::Rule& x = *line.callee;
  const bool answered = (x.flags() & common::kFlagRemember) != 0 && x.remembered() >= 0;
  asked_again_ = false;
  trace_->call_line(line, answered ? x.remembered() : -1);
}

void show_unsupported_line(Runtime& rt, const common::RuleLine& line) {
  std::string text = "Unsupported line type " + std::to_string(static_cast<int>(line.kind()));
  rt.messages.show_message(text, common::kAttrLineError, false, -1);
}

// A repeat-call answered True, then False, gives Call, Exit, Redo, Fail.
void trace_question(Trace& trace, std::size_t depth, const common::Rule& x, bool answer, bool repeat, bool& asked_again) {
  if (!asked_again) trace.port(TracePort::Call, depth + 1, x);
  trace.port(answer ? TracePort::Exit : TracePort::Fail, depth + 1, x);
  asked_again = repeat && answer;
  if (asked_again) trace.port(TracePort::Redo, depth + 1, x);
}

bool ask_true_false(Runtime& rt, std::string_view question) {
  common::Video& v = rt.m.video;
  // At 74 characters the window's left column is 37 - 37 = 0; at 76 it would be -1.
  question = question.substr(0, 74);
  std::uint8_t window = rt.options.alt_colours ? 0x01 : 0x3F;
  std::uint8_t highlight = rt.options.alt_colours ? 0x10 : 0x1F;
  std::uint8_t* saved_target = v.output();
  v.set_output(v.back_buffer());
  v.box(0, 0, 79, 24, 0x07, common::frame_set(8));
  int len = static_cast<int>(question.size());
  // Even and at least 12: a question of 13 characters gives 12, so the window starts at column 31
  // and the text at 39 - 6 = 33.
  int w = std::max(len, 12) & ~1;
  v.box(37 - w / 2, 8, w + 4, 5, window, common::frame_set(4));
  v.put_text(39 - len / 2, 10, window, question);
  v.box(33, 12, 12, 3, window, common::frame_set(4));
  // The window is composed in the back buffer and copied over whole; later highlight changes are
  // written directly.
  common::Video::copy_page(v.video_buffer(), v.back_buffer());
  v.set_output(v.video_buffer());
  v.cursor_push();
  v.set_cursor_shape(host::kCursorHidden);
  bool choice = true;
  for (;;) {
    v.put_text(36, 13, choice ? highlight : window, " True  ");
    v.put_text(36, 14, choice ? window : highlight, " False ");
    std::uint16_t k = scr_get_key(rt);
    if (k == 'T' || k == 't' || k == 'Y' || k == 'y') {
      choice = true;
      break;
    }
    if (k == 'F' || k == 'f' || k == 'N' || k == 'n') {
      choice = false;
      break;
    }
    if (k == common::key::kTab || k == common::key::kShiftTab || k == common::key::kUp || k == common::key::kDown || k == common::key::kLeft ||
        k == common::key::kRight) {
      choice = !choice;
    } else if (k == common::key::kEnter) {
      break;
    }
  }
  // The letter keys leave the loop before a redraw, so without this an N would leave True
  // highlighted.
  v.put_text(36, 13, choice ? highlight : window, " True  ");
  v.put_text(36, 14, choice ? window : highlight, " False ");
  v.cursor_pop();
  v.set_output(saved_target);
  return choice;
}

}  // namespace zolt::runtime
