#include "compiler/stub/postfix_machine.hpp"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "format/builtin_table.hpp"
#include "runtime/program_exit.hpp"
#include "compiler/postfix.hpp"
#include "runtime/math.hpp"
#include "runtime/runtime.hpp"

namespace zolt {
namespace {

constexpr int kStringNumericCollision = 507, kInvalidHandle = 513;

[[noreturn]] void corrupted_code() {
  std::fputs("Corrupted listing!\n", stderr);
  end_program(1);
}

std::string_view text_at(const std::uint8_t* p, std::size_t max) {
  const char* s = reinterpret_cast<const char*>(p);
  return {s, strnlen(s, max)};
}

double handle_value(Runtime& rt, std::uint16_t slot) {
  Variable* v = rt.listing.variable_by_slot(slot);
  return v != nullptr && v->numbers != nullptr && !v->is_array() ? *v->numbers : 0.0;
}

// The NIL-closed sequences of `code` from `from` on, as [start, end) with
// the end just past the PF_NIL; `rest` receives where the last one ended.
std::vector<std::pair<std::size_t, std::size_t>> sequences(std::span<const std::uint8_t> code, std::size_t from,
                                                           std::size_t& rest) {
  std::vector<std::pair<std::size_t, std::size_t>> out;
  std::size_t start = from, pos = from;
  rest = from;
  while (pos < code.size()) {
    std::optional<std::size_t> n = instruction_length(code.subspan(pos));
    if (!n) break;
    const bool nil = code[pos] == PF_NIL;
    pos += *n;
    if (nil) {
      out.emplace_back(start, pos);
      start = rest = pos;
    }
  }
  return out;
}

}  // namespace

std::size_t PostfixMachine::evaluate(const std::uint8_t* code, std::size_t length) {
  ValueStack& vs = rt_.stack;
  DatabaseService* db = rt_.database;
  vs.clear();
  int saved_selection = 0;
  std::size_t pos = 0;
  while (pos < length) {
    std::optional<std::size_t> n = instruction_length(std::span<const std::uint8_t>(code + pos, length - pos));
    if (!n) corrupted_code();
    const std::uint8_t op = code[pos];
    const std::uint8_t* p = code + pos + 1;
    pos += *n;
    switch (op) {
      case PF_NIL: return pos;
      case PF_S_LT:
      case PF_S_LTEQ:
      case PF_S_GT:
      case PF_S_GTEQ:
      case PF_S_EQ:
      case PF_S_NEQ: {
        // The right text stays valid until the next push; the left one lies
        // below it, so both are intact here.
        std::string_view r = vs.pop_string();
        std::string_view l = vs.pop_string();
        const int c = rt_.eval.compare(l, r);
        vs.push_truth(op == PF_S_LT ? c < 0 : op == PF_S_LTEQ ? c <= 0 : op == PF_S_GT ? c > 0
                    : op == PF_S_GTEQ ? c >= 0 : op == PF_S_EQ ? c == 0 : c != 0);
        break;
      }
      case PF_N_LT:
      case PF_N_LTEQ:
      case PF_N_GT:
      case PF_N_GTEQ:
      case PF_N_EQ:
      case PF_N_NEQ: {
        const double r = vs.pop_number();
        const double l = vs.pop_number();
        vs.push_truth(op == PF_N_LT ? l < r : op == PF_N_LTEQ ? l <= r : op == PF_N_GT ? l > r
                    : op == PF_N_GTEQ ? l >= r : op == PF_N_EQ ? std::fabs(l - r) < 1e-13 : std::fabs(l - r) > 1e-13);
        break;
      }
      case PF_AND:
      case PF_OR: {
        const bool r = vs.pop_truth();
        const bool l = vs.pop_truth();
        vs.push_truth(op == PF_AND ? l && r : l || r);
        break;
      }
      case PF_NOT: vs.push_truth(!vs.pop_truth()); break;
      case PF_MULT:
      case PF_N_PLUS:
      case PF_MINUS:
      case PF_HAT: {
        const double r = vs.pop_number();
        const double l = vs.pop_number();
        vs.push_number(op == PF_MULT ? l * r : op == PF_N_PLUS ? l + r : op == PF_MINUS ? l - r
                     : checked_pow(rt_.messages, l, r));
        break;
      }
      case PF_DIVIDE: {
        const double r = vs.pop_number();
        const double l = vs.pop_number();
        if (r == 0.0) {
          rt_.messages.raise_runtime_error(506);
          vs.push_number(0.0);
        } else {
          vs.push_number(l / r);
        }
        break;
      }
      case PF_S_PLUS: vs.concat(); break;
      case PF_FUNCTION: {
        const std::uint16_t index = read_u16(p);
        if (index >= kBuiltinCount) corrupted_code();
        rt_.handlers[index](rt_);
        break;
      }
      case PF_VNUMBER: {
        Variable* v = rt_.listing.variable_by_slot(read_u16(p));
        vs.push_number(v != nullptr && v->numbers != nullptr && !v->is_array() ? *v->numbers : 0.0);
        break;
      }
      case PF_VSTRING: {
        Variable* v = rt_.listing.variable_by_slot(read_u16(p));
        vs.push_string(v != nullptr && !v->is_array() ? VariableStore::text_of(*v) : std::string_view());
        break;
      }
      case PF_ANUMBER:
      case PF_ASTRING: rt_.vars.read_element(rt_.listing.variable_by_slot(read_u16(p)), vs, rt_.messages); break;
      case PF_CSTRING: vs.push_string(text_at(p, *n - 1)); break;
      case PF_NUMBER1: vs.push_number(p[0]); break;
      case PF_NUMBER2: vs.push_number(read_u16(p)); break;
      case PF_NUMBER4: vs.push_number(std::uint32_t{read_u16(p)} | (std::uint32_t{read_u16(p + 2)} << 16)); break;
      case PF_NUMBERD: {
        std::uint64_t bits = 0;
        for (int i = 7; i >= 0; --i) bits = (bits << 8) | p[i];
        double d;
        std::memcpy(&d, &bits, sizeof d);
        vs.push_number(d);
        break;
      }
      case PF_DBNFIELD:
      case PF_DBSFIELD: {
        const std::uint16_t handle = read_u16(p);
        const std::string name(text_at(p + 2, *n - 3));
        if (db == nullptr) {
          if (op == PF_DBNFIELD) {
            vs.push_number(0.0);
          } else {
            vs.push_string("");
          }
          break;
        }
        if (handle != tok::kSelectedFile && !db->select(handle_value(rt_, handle))) rt_.messages.raise_runtime_error(kInvalidHandle);
        if (op == PF_DBNFIELD) {
          vs.push_number(db->read_number(name));
        } else {
          const std::string s = db->read_text(name);
          vs.push_string(s);
        }
        break;
      }
      case PF_ADDRESS: vs.push_reference(rt_.listing.variable_by_slot(read_u16(p))); break;
      case PF_SAVEDB:
        if (db != nullptr) saved_selection = db->selected();
        break;
      case PF_RESTDB:
        if (db != nullptr) db->restore_selection(saved_selection);
        break;
      default: corrupted_code();
    }
  }
  return pos;
}

void PostfixMachine::assign(const std::uint8_t* code, std::size_t length) {
  const std::span<const std::uint8_t> c(code, length);
  ValueStack& vs = rt_.stack;
  std::size_t rest = 0;
  const std::uint8_t first = length > 0 ? code[0] : PF_NIL;
  if ((first == PF_VNUMBER || first == PF_VSTRING) && length >= 3) {
    auto seqs = sequences(c, 3, rest);
    if (seqs.size() == 1 && rest == length) {
      Variable* v = rt_.listing.variable_by_slot(read_u16(code + 1));
      evaluate(code + 3, length - 3);
      if (first == PF_VNUMBER) {
        const double x = vs.pop_number();
        if (v != nullptr) VariableStore::store_number(*v, x);
      } else {
        std::string_view s = vs.pop_string();
        if (v != nullptr) rt_.vars.store_text(*v, s);
      }
      return;
    }
  }
  const bool select = first == PF_SAVEDB;
  const std::size_t field_at = select ? 1 : 0;
  if (field_at < length && (code[field_at] == PF_DBNFIELD || code[field_at] == PF_DBSFIELD)) {
    std::optional<std::size_t> n = instruction_length(c.subspan(field_at));
    const std::size_t value_end = select ? length - 1 : length;
    if (n && (!select || code[length - 1] == PF_RESTDB)) {
      const std::size_t value_at = field_at + *n;
      auto seqs = sequences(c.first(value_end), value_at, rest);
      if (seqs.size() == 1 && rest == value_end) {
        const std::uint16_t handle = read_u16(code + field_at + 1);
        const std::string name(text_at(code + field_at + 3, *n - 3));
        evaluate(code + value_at, value_end - value_at);
        DatabaseService* db = rt_.database;
        if (db == nullptr) return;
        const int saved = db->selected();
        if (select && !db->select(handle_value(rt_, handle))) rt_.messages.raise_runtime_error(kInvalidHandle);
        if (vs.bottom_kind() == Kind::String) {
          const std::string s(vs.pop_string());
          db->replace(name, s);
        } else if (vs.bottom_kind() == Kind::Number) {
          db->replace(name, vs.pop_number());
        }
        db->restore_selection(saved);
        return;
      }
    }
  }
  if ((first == PF_ANUMBER || first == PF_ASTRING) && length >= 3) {
    auto seqs = sequences(c, 3, rest);
    if (seqs.size() == 2 && rest == length) {
      // The element is fixed before the value, which may read the array.
      evaluate(code + seqs[0].first, seqs[0].second - seqs[0].first);
      const ElementRef ref = rt_.vars.last_element();
      evaluate(code + seqs[1].first, seqs[1].second - seqs[1].first);
      if (vs.bottom_kind() == Kind::Number && first == PF_ANUMBER) {
        VariableStore::store_through(ref, vs.pop_number());
      } else if (vs.bottom_kind() == Kind::String && first == PF_ASTRING) {
        VariableStore::store_through(ref, vs.pop_string());
      } else {
        rt_.messages.raise_runtime_error(kStringNumericCollision);
      }
      return;
    }
  }
  evaluate(code, length);
  rt_.messages.raise_runtime_error(kStringNumericCollision);
}

StoreTarget PostfixMachine::target(std::span<const std::uint8_t> code) const {
  // Each value on this stack remembers the leftmost operand it came from.
  std::vector<StoreTarget> values;
  auto take = [&](std::size_t n) {
    StoreTarget left;
    for (std::size_t i = 0; i < n && !values.empty(); ++i) {
      left = values.back();
      values.pop_back();
    }
    return left;
  };
  std::size_t pos = 0;
  while (pos < code.size()) {
    std::optional<std::size_t> n = instruction_length(code.subspan(pos));
    if (!n) break;
    const std::uint8_t op = code[pos];
    const std::uint8_t* p = code.data() + pos + 1;
    pos += *n;
    StoreTarget t;
    switch (op) {
      case PF_NIL: return values.empty() ? StoreTarget{} : values.front();
      case PF_VNUMBER:
      case PF_VSTRING:
        t.kind = op == PF_VNUMBER ? StoreKind::NumberVariable : StoreKind::TextVariable;
        t.slot = read_u16(p);
        values.push_back(t);
        break;
      case PF_ANUMBER:
      case PF_ASTRING: {
        const Variable* v = rt_.listing.variable_by_slot(read_u16(p));
        take(v != nullptr && v->dimension_count() > 0 ? static_cast<std::size_t>(v->dimension_count()) : 1);
        t.kind = op == PF_ANUMBER ? StoreKind::NumberElement : StoreKind::TextElement;
        t.slot = read_u16(p);
        values.push_back(t);
        break;
      }
      case PF_DBNFIELD:
      case PF_DBSFIELD:
        t.kind = op == PF_DBNFIELD ? StoreKind::NumberField : StoreKind::TextField;
        t.slot = read_u16(p);
        t.field_name = text_at(p + 2, *n - 3);
        values.push_back(t);
        break;
      case PF_CSTRING:
      case PF_NUMBER1:
      case PF_NUMBER2:
      case PF_NUMBER4:
      case PF_NUMBERD:
      case PF_ADDRESS: values.push_back(t); break;
      case PF_SAVEDB:
      case PF_RESTDB: break;
      case PF_NOT:
        take(1);
        values.push_back(t);  // NOT comes first in the editor's form
        break;
      case PF_FUNCTION: {
        const std::uint16_t index = read_u16(p);
        take(index < kBuiltinCount ? builtin_info(index).signature.size() : 0);
        values.push_back(t);  // so does the function's name
        break;
      }
      default:  // binary operators: the left operand comes first
        take(1);
        values.push_back(take(1));
        break;
    }
  }
  return values.empty() ? StoreTarget{} : values.front();
}

}  // namespace zolt
