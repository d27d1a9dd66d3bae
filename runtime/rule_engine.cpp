#include "runtime/rule_engine.hpp"

#include <cstring>
#include <string>

#include "runtime/operations.hpp"
#include "runtime/runtime.hpp"

namespace zolt {
namespace {

bool is_call(const RuleLine& l, int subtype) { return l.kind() == kLineCall && l.subtype() == subtype; }

// The offset just past the assignment marker that follows the target token
// at `pos` (layout tokens may stand between); `len` when there is none.
std::size_t after_marker(const std::uint8_t* t, std::size_t len, std::size_t pos) {
  while (pos < len && t[pos] != code(Tok::Assign)) ++pos;
  return pos < len ? pos + 1 : len;
}

}  // namespace

RuleEngine::RuleEngine(Runtime& rt) : rt_(rt), frames_(rt.options.rule_stack_size) {}

bool RuleEngine::push_frame(const RuleLine* line) {
  if (depth_ + 1 >= frames_.size()) {
    rt_.messages.raise_runtime_error(512);
    stopped_ = true;
    return false;
  }
  frames_[++depth_] = line;
  return true;
}

int RuleEngine::run(const RuleLine* first) {
  depth_ = 0;
  stopped_ = false;
  const RuleLine* cur = first;
  Keyboard& kb = rt_.m.keyboard;
  while (cur != nullptr) {
    kb.poll_if_due();
    if (kb.take_waiting_esc()) esc_prompt(rt_);
    frames_[depth_] = cur;
    const RuleLine& line = *cur;
    bool result = true;
    switch (line.kind()) {
      case kLineBlank: break;
      case kLineScreen:
        if (rt_.screens != nullptr) rt_.screens->show_line(*line.screen, line.subtype());
        break;
      case kLineExpression:
        result = execute_expression(line);
        break;
      case kLineCall:
        switch (line.subtype()) {
          case kSubRestart:
            cur = restart(cur);
            continue;
          case kSubForget: line.callee->forget(); break;
          case kSubRemember:
            line.callee->set_flags(line.callee->flags() | kFlagRemember);
            line.callee->forget();
            break;
          case kSubNoRemember:
            line.callee->set_flags(line.callee->flags() & static_cast<std::uint8_t>(~kFlagRemember));
            line.callee->forget();
            break;
          default:
            cur = call(cur);
            continue;
        }
        break;
      default: {
        std::string text = "Unsupported line type " + std::to_string(line.kind());
        rt_.messages.show_message(text, kAttrLineError, false, -1);
        return 0;
      }
    }
    cur = advance(cur, result);
  }
  return stopped_ ? 0 : 1;
}

const RuleLine* RuleEngine::call(const RuleLine* line) {
  Rule& x = *line->callee;
  for (;;) {
    if ((x.flags() & kFlagRemember) != 0 && x.remembered() >= 0) return advance(line, x.remembered() == 1);
    if (const RuleLine* first = x.first_line()) {
      return push_frame(first) ? first : nullptr;
    }
    bool r = ask_true_false(rt_, x.name);
    if ((x.flags() & kFlagRemember) != 0) x.remember(r);
    if (!(is_call(*line, kSubRepeat) && r)) return advance(line, r);
  }
}

const RuleLine* RuleEngine::restart(const RuleLine* line) {
  const Rule* x = line->callee;
  for (;;) {
    if (frames_[depth_]->rule == x) {
      const RuleLine* first = x->first_line();
      frames_[depth_] = first;
      return first;
    }
    if (depth_ == 0) return nullptr;  // no active frame belongs to the rule
    --depth_;
  }
}

const RuleLine* RuleEngine::advance(const RuleLine* line, bool result) {
  for (;;) {
    if (is_call(*line, kSubNot)) result = !result;
    const Rule& rule = *line->rule;
    const RuleLine* last = rule.lines.data() + rule.lines.size() - 1;
    if (result) {
      const RuleLine* next = line + 1;
      if (next <= last && next->block_class() == 2) return next;
    } else {
      for (const RuleLine* next = line + 1; next < last; ++next) {
        if (next->block_class() == 3) return next;
      }
    }
    // The rule ends with `result`.
    if (depth_ == 0) return nullptr;
    const RuleLine* caller = frames_[--depth_];
    if (is_call(*caller, kSubRepeat) && result) {
      const RuleLine* first = caller->callee->first_line();
      return push_frame(first) ? first : nullptr;
    }
    if (!(is_call(*caller, kSubNot) && result)) caller->callee->remember(result);
    line = caller;
  }
}

bool RuleEngine::execute_expression(const RuleLine& line) {
  if (line.subtype() == kSubCondition) {
    if (rt_.eval.form != nullptr) return rt_.eval.form->condition(line);
    rt_.eval.evaluate(line.operand, line.operand_length);
    return rt_.stack.pop_truth();
  }
  if (line.subtype() == kSubAssignment) assign(line);
  return true;
}

void RuleEngine::assign(const RuleLine& line) {
  if (rt_.eval.form != nullptr) return rt_.eval.form->assign(line);
  const std::uint8_t* t = line.operand;
  std::size_t len = line.operand_length;
  std::size_t pos = 0;
  while (pos < len && t[pos] == code(Tok::Layout)) ++pos;
  const std::uint8_t target = pos < len ? t[pos] : 0;
  ValueStack& vs = rt_.stack;
  auto value_from = [&](std::size_t start) { rt_.eval.evaluate(t + start, len - start); };
  switch (static_cast<Tok>(target)) {
    case Tok::NumVar:
    case Tok::TextVar: {
      if (len - pos < 3) break;
      Variable* v = rt_.listing.variable_by_slot(token_u16(t + pos + 1));
      value_from(after_marker(t, len, pos + 3));
      if (target == code(Tok::NumVar)) {
        store_number(v, vs.pop_number());
      } else {
        store_text(rt_, v, vs.pop_string());
      }
      return;
    }
    case Tok::NumField:
    case Tok::TextField: {
      if (len - pos < 3) break;
      const std::uint16_t handle = token_u16(t + pos + 1);
      const char* name_start = reinterpret_cast<const char*>(t + pos + 3);
      const std::string_view name(name_start, strnlen(name_start, len - pos - 3));
      value_from(after_marker(t, len, pos + 3 + name.size()));
      store_field_from_stack(rt_, handle, name);
      return;
    }
    case Tok::NumElement:
    case Tok::TextElement: {
      // The target's element is fixed before the value is evaluated, which
      // may read other elements of the same array.
      const std::size_t value_start = pos + rt_.eval.evaluate(t + pos, len - pos);
      const ElementRef ref = rt_.vars.last_element();
      value_from(value_start);
      store_element_from_stack(rt_, ref, target == code(Tok::TextElement));
      return;
    }
    default: break;
  }
  rt_.eval.evaluate(t, len);
  rt_.messages.raise_runtime_error(kStringNumericCollision);
}

bool ask_true_false(Runtime& rt, std::string_view question) {
  Video& v = rt.m.video;
  question = question.substr(0, 74);
  std::uint8_t window = rt.options.alt_colours ? 0x01 : 0x3F;
  std::uint8_t highlight = rt.options.alt_colours ? 0x10 : 0x1F;
  std::uint8_t* saved_target = v.output();
  v.set_output(v.back_buffer());
  v.box(0, 0, 79, 24, 0x07, frame_set(8));
  int len = static_cast<int>(question.size());
  int w = std::max(len, 12) & ~1;
  v.box(37 - w / 2, 8, w + 4, 5, window, frame_set(4));
  v.put_text(39 - len / 2, 10, window, question);
  v.box(33, 12, 12, 3, window, frame_set(4));
  Video::copy_page(v.video_buffer(), v.back_buffer());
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
    if (k == key::kTab || k == key::kShiftTab || k == key::kUp || k == key::kDown || k == key::kLeft ||
        k == key::kRight) {
      choice = !choice;
    } else if (k == key::kEnter) {
      break;
    }
  }
  v.put_text(36, 13, choice ? highlight : window, " True  ");
  v.put_text(36, 14, choice ? window : highlight, " False ");
  v.cursor_pop();
  v.set_output(saved_target);
  return choice;
}

}  // namespace zolt
