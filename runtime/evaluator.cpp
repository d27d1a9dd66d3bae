#include "runtime/evaluator.hpp"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "runtime/program_exit.hpp"
#include "common/operator_precedence.hpp"
#include "runtime/math.hpp"
#include "runtime/runtime.hpp"

namespace zolt {
namespace {

constexpr int kOpCapacity = 50;

bool is_open(int op) { return op == tok::kOpen || op == tok::kArgOpen; }
bool is_close(int op) { return op == tok::kClose || op == tok::kArgClose; }
bool is_paren(int op) { return is_open(op) || is_close(op); }

unsigned char fold(unsigned char c) { return (c >= 'a' && c <= 'z') ? static_cast<unsigned char>(c - 32) : c; }

std::uint16_t rd16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }

[[noreturn]] void corrupted_listing() {
  std::fputs("Corrupted listing!\n", stderr);
  end_program(1);
}

}  // namespace

int Evaluator::compare(std::string_view a, std::string_view b) const {
  std::size_t n = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < n; ++i) {
    auto x = static_cast<unsigned char>(a[i]);
    auto y = static_cast<unsigned char>(b[i]);
    if (!exact) {
      x = fold(x);
      y = fold(y);
    }
    if (x != y) return x < y ? -1 : 1;
  }
  return a.size() < b.size() ? -1 : (a.size() > b.size() ? 1 : 0);
}

std::size_t Evaluator::evaluate(const std::uint8_t* t, std::size_t length) {
  if (form != nullptr) return form->evaluate(t, length);
  ValueStack& vs = rt_.stack;
  vs.clear();
  nops_ = 0;
  abort_ = false;
  std::size_t pos = 0;
  // The text of a literal or name: up to its NUL, bounded by the stream.
  auto text_at = [&](std::size_t at) -> std::string_view {
    const char* s = reinterpret_cast<const char*>(t + at);
    std::size_t n = strnlen(s, length - at);
    pos = at + n + (at + n < length ? 1 : 0);
    return {s, n};
  };
  // Steps over the text behind a literal (it is only for the editor).
  auto skip_text = [&](std::size_t at) {
    while (at < length && t[at] != 0) ++at;
    pos = at < length ? at + 1 : length;
  };
  auto need = [&](std::size_t n) {
    if (length - pos < n) {
      abort_ = true;
      return false;
    }
    return true;
  };
  auto push_op = [&](int op) {
    if (nops_ >= kOpCapacity) {
      abort_ = true;
      return;
    }
    ops_[static_cast<std::size_t>(nops_++)] = static_cast<std::uint16_t>(op);
  };
  while (pos < length && !abort_) {
    std::uint8_t code = t[pos++];
    switch (code) {
      case tok::kEnd:
      case tok::kAssign: goto done;
      case tok::kLayout1:
      case tok::kLayout2: break;
      case tok::kString: vs.push_string(text_at(pos)); break;
      case tok::kNumVar:
      case tok::kStrVar: {
        if (!need(2)) break;
        Variable* v = rt_.listing.variable_by_slot(rd16(t + pos));
        pos += 2;
        if (code == tok::kNumVar) {
          vs.push_number(v != nullptr && v->numbers != nullptr && !v->is_array() ? *v->numbers : 0.0);
        } else {
          vs.push_string(v != nullptr && !v->is_array() ? VariableStore::text_of(*v) : std::string_view());
        }
        break;
      }
      case tok::kByte:
        if (!need(1)) break;
        vs.push_number(t[pos]);
        skip_text(pos + 1);
        break;
      case tok::kWord:
        if (!need(2)) break;
        vs.push_number(rd16(t + pos));
        skip_text(pos + 2);
        break;
      case tok::kLong: {
        if (!need(4)) break;
        std::uint32_t v = std::uint32_t{rd16(t + pos)} | (std::uint32_t{rd16(t + pos + 2)} << 16);
        vs.push_number(v);
        skip_text(pos + 4);
        break;
      }
      case tok::kDouble: {
        if (!need(8)) break;
        std::uint64_t bits = 0;
        for (int i = 7; i >= 0; --i) bits = (bits << 8) | t[pos + static_cast<std::size_t>(i)];
        double d;
        std::memcpy(&d, &bits, sizeof d);
        vs.push_number(d);
        skip_text(pos + 8);
        break;
      }
      case tok::kNumField:
      case tok::kStrField: {
        if (!need(2)) break;
        std::uint16_t handle = rd16(t + pos);
        std::string_view name = text_at(pos + 2);
        field(code, handle, name);
        break;
      }
      case tok::kWholeArray: {
        if (nops_ < 3) {
          abort_ = true;
          break;
        }
        std::uint16_t slot = ops_[static_cast<std::size_t>(nops_ - 3)];
        nops_ -= 3;
        vs.push_reference(rt_.listing.variable_by_slot(slot));
        while (pos < length && t[pos] != tok::kArgClose) ++pos;
        if (pos < length) ++pos;
        break;
      }
      case tok::kNumArray:
      case tok::kStrArray:
        if (!need(2)) break;
        push_op(rd16(t + pos));
        pos += 2;
        push_op(code == tok::kNumArray ? tok::kNumElement : tok::kStrElement);
        break;
      case tok::kNeg:
        vs.push_number(-1.0);
        push_op(tok::kMul);
        break;
      case tok::kCall:
        if (!need(2)) break;
        push_op(rd16(t + pos) + kFirstBuiltinToken);
        pos += 2;
        break;
      default:
        if ((code >= tok::kLt && code <= tok::kPow) || code == tok::kArgOpen || code == tok::kArgClose) {
          if (is_open(code) || nops_ == 0) {
            push_op(code);
          } else {
            reduce(code);
          }
        }
        break;  // any other code is skipped as one byte
    }
  }
done:
  while (nops_ > 0) {
    int op = ops_[static_cast<std::size_t>(--nops_)];
    if (!is_paren(op)) execute_operator(op);
  }
  return pos;
}

StoreTarget Evaluator::target(std::span<const std::uint8_t> t) const {
  if (form != nullptr) return form->target(t);
  StoreTarget target;
  if (t.empty()) return target;
  switch (t[0]) {
    case tok::kNumVar: target.kind = StoreKind::NumberVariable; break;
    case tok::kStrVar: target.kind = StoreKind::TextVariable; break;
    case tok::kNumField: target.kind = StoreKind::NumberField; break;
    case tok::kStrField: target.kind = StoreKind::TextField; break;
    case tok::kNumArray: target.kind = StoreKind::NumberElement; break;
    case tok::kStrArray: target.kind = StoreKind::TextElement; break;
    default: return target;
  }
  target.slot = t.size() >= 3 ? rd16(t.data() + 1) : 0xFFFF;
  if ((target.kind == StoreKind::NumberField || target.kind == StoreKind::TextField) && t.size() >= 3) {
    const char* name = reinterpret_cast<const char*>(t.data() + 3);
    target.field_name = std::string_view(name, strnlen(name, t.size() - 3));
  }
  return target;
}

void Evaluator::reduce(int cur) {
  for (;;) {
    int top = ops_[static_cast<std::size_t>(nops_ - 1)];
    if (precedence(cur) > precedence(top) && !(cur == tok::kComma && !is_open(top))) {
      if (is_close(cur) && is_open(top)) {
        --nops_;
      } else if (cur != tok::kComma) {
        ops_[static_cast<std::size_t>(nops_++)] = static_cast<std::uint16_t>(cur);
      }
      return;
    }
    if (is_paren(top)) {
      abort_ = true;
      return;
    }
    --nops_;
    execute_operator(top);
    if (nops_ == 0) {
      if (cur != tok::kClose && cur != tok::kComma) ops_[static_cast<std::size_t>(nops_++)] = static_cast<std::uint16_t>(cur);
      return;
    }
  }
}

void Evaluator::field(std::uint8_t token, std::uint16_t handle, std::string_view name) {
  ValueStack& vs = rt_.stack;
  DatabaseService* db = rt_.database;
  if (db == nullptr) {
    if (token == tok::kNumField) {
      vs.push_number(0.0);
    } else {
      vs.push_string("");
    }
    return;
  }
  int saved = db->selected();
  if (handle != tok::kSelectedFile) {
    Variable* v = rt_.listing.variable_by_slot(handle);
    double h = v != nullptr && v->numbers != nullptr && !v->is_array() ? *v->numbers : 0.0;
    if (!db->select(h)) rt_.messages.raise_runtime_error(513);
  }
  if (token == tok::kNumField) {
    vs.push_number(db->read_number(name));
  } else {
    std::string s = db->read_text(name);
    vs.push_string(s);
  }
  db->restore_selection(saved);
}

void Evaluator::execute_operator(int op) {
  ValueStack& vs = rt_.stack;
  if (op >= kFirstBuiltinToken) {
    if (op >= kFirstBuiltinToken + kBuiltinCount) corrupted_listing();
    rt_.handlers[op - kFirstBuiltinToken](rt_);
    return;
  }
  switch (op) {
    case tok::kLt:
    case tok::kLe:
    case tok::kGt:
    case tok::kGe:
    case tok::kEq:
    case tok::kNe: {
      if (vs.peek_kind() == Kind::String) {
        std::string_view r = vs.pop_string();
        // The right text stays valid only until the next string push; the
        // left one is below it, so both are intact here.
        std::string_view l = vs.pop_string();
        int c = compare(l, r);
        bool res = op == tok::kLt ? c < 0 : op == tok::kLe ? c <= 0 : op == tok::kGt ? c > 0
                 : op == tok::kGe ? c >= 0 : op == tok::kEq ? c == 0 : c != 0;
        vs.push_truth(res);
      } else {
        double r = vs.pop_number();
        double l = vs.pop_number();
        bool res = op == tok::kLt ? l < r : op == tok::kLe ? l <= r : op == tok::kGt ? l > r
                 : op == tok::kGe ? l >= r : op == tok::kEq ? std::fabs(l - r) < 1e-13 : std::fabs(l - r) > 1e-13;
        vs.push_truth(res);
      }
      return;
    }
    case tok::kAnd: {
      bool r = vs.pop_truth();
      bool l = vs.pop_truth();
      vs.push_truth(l && r);
      return;
    }
    case tok::kOr: {
      bool r = vs.pop_truth();
      bool l = vs.pop_truth();
      vs.push_truth(l || r);
      return;
    }
    case tok::kNot: vs.push_truth(!vs.pop_truth()); return;
    case tok::kMul: {
      double r = vs.pop_number();
      double l = vs.pop_number();
      vs.push_number(l * r);
      return;
    }
    case tok::kDiv: {
      double r = vs.pop_number();
      double l = vs.pop_number();
      if (r == 0.0) {
        rt_.messages.raise_runtime_error(506);
        vs.push_number(0.0);
      } else {
        vs.push_number(l / r);
      }
      return;
    }
    case tok::kPlus:
      if (vs.peek_kind() == Kind::String) {
        vs.concat();
      } else {
        double r = vs.pop_number();
        double l = vs.pop_number();
        vs.push_number(l + r);
      }
      return;
    case tok::kMinus: {
      double r = vs.pop_number();
      double l = vs.pop_number();
      vs.push_number(l - r);
      return;
    }
    case tok::kComma: return;
    case tok::kPow: {
      double r = vs.pop_number();
      double l = vs.pop_number();
      vs.push_number(checked_pow(rt_.messages, l, r));
      return;
    }
    case tok::kNumElement:
    case tok::kStrElement: {
      if (nops_ == 0) {
        abort_ = true;
        return;
      }
      std::uint16_t slot = ops_[static_cast<std::size_t>(--nops_)];
      rt_.vars.read_element(rt_.listing.variable_by_slot(slot), vs, rt_.messages);
      return;
    }
    default: corrupted_listing();
  }
}

}  // namespace zolt
