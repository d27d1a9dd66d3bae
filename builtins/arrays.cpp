// Array functions: statistics over a stretch (i, 0, 0) for i = from..to of
// an array, the size of a dimension, clearing an array, and INIT, which
// clears every variable. A bad stretch or dimension raises 500 and leaves
// the array unread; a text array given to a numeric statistic raises 507
// and is not read either.
#include <cfloat>
#include <cmath>
#include <cstdint>

#include "builtins/families.hpp"
#include "runtime/math.hpp"
#include "runtime/runtime.hpp"

namespace zolt::builtins {
namespace {

constexpr double kStartMax = -1.797693e308;  // where ARmax starts
constexpr double kStartMin = 1.797693e308;

struct Stretch {
  common::Variable* array = nullptr;
  std::uint32_t from = 0, to = 0;
  std::uint32_t count() const { return to - from + 1; }
};

// Pops to, from and the array. False (after raising the error) when the
// stretch cannot be read as numbers.
bool pop_numeric_stretch(runtime::Runtime& rt, Stretch& s) {
  s.to = rt.stack.pop_word();
  s.from = rt.stack.pop_word();
  s.array = rt.stack.pop_reference();
  if (s.array == nullptr) return false;  // the pop has reported 509
  if (s.array->is_array() && s.array->is_text()) {
    rt.messages.raise_runtime_error(common::RuntimeError::StringNumericCollision);
    return false;
  }
  if (!s.array->is_array() || s.array->numbers == nullptr || s.from > s.to || s.to >= s.array->dim[0]) {
    rt.messages.raise_runtime_error(common::RuntimeError::ArrayBounds);
    return false;
  }
  return true;
}

// The average as ARavg forms it: the sum in index order, then / n.
double average(const Stretch& s) {
  double sum = 0.0;
  for (std::uint32_t i = s.from; i <= s.to; ++i) sum += s.array->numbers[i];
  return sum / s.count();
}

double variance(runtime::Runtime& rt, const Stretch& s) {
  double m = average(s);
  double sum = 0.0;
  for (std::uint32_t i = s.from; i <= s.to; ++i) sum += runtime::checked_pow(rt.messages, s.array->numbers[i] - m, 2.0);
  return sum / s.count();
}

enum class Statistic { Avg, Sum, Max, Min, Var, Std };

template <Statistic S>
void statistic(runtime::Runtime& rt) {
  Stretch s;
  if (!pop_numeric_stretch(rt, s)) {
    rt.stack.push_number(0.0);
    return;
  }
  double r = 0.0;
  switch (S) {
    case Statistic::Avg: r = average(s); break;
    case Statistic::Sum: r = average(s) * s.count(); break;
    case Statistic::Max:
      r = kStartMax;
      for (std::uint32_t i = s.from; i <= s.to; ++i) {
        if (s.array->numbers[i] > r) r = s.array->numbers[i];
      }
      break;
    case Statistic::Min:
      r = kStartMin;
      for (std::uint32_t i = s.from; i <= s.to; ++i) {
        if (s.array->numbers[i] < r) r = s.array->numbers[i];
      }
      break;
    case Statistic::Var: r = variance(rt, s); break;
    case Statistic::Std: r = runtime::checked_sqrt(rt.messages, variance(rt, s)); break;
  }
  rt.stack.push_number(r);
}

// ARcount: elements that are not 0.0, or stored texts that are not empty.
void count_(runtime::Runtime& rt) {
  std::uint32_t to = rt.stack.pop_word();
  std::uint32_t from = rt.stack.pop_word();
  common::Variable* a = rt.stack.pop_reference();
  if (a == nullptr) {
    rt.stack.push_number(0.0);
    return;
  }
  bool stored = a->is_text() ? a->elements != nullptr : a->numbers != nullptr;
  if (!a->is_array() || !stored || from > to || to >= a->dim[0]) {
    rt.messages.raise_runtime_error(common::RuntimeError::ArrayBounds);
    rt.stack.push_number(0.0);
    return;
  }
  std::uint32_t n = 0;
  for (std::uint32_t i = from; i <= to; ++i) {
    if (a->is_text()) {
      n += a->elements[i] != nullptr && a->elements[i][0] != '\0';
    } else {
      n += a->numbers[i] != 0.0;
    }
  }
  rt.stack.push_number(n);
}

void size_(runtime::Runtime& rt) {
  std::uint16_t n = rt.stack.pop_word();
  common::Variable* a = rt.stack.pop_reference();
  if (a == nullptr) {
    rt.stack.push_number(0.0);
    return;
  }
  if (!a->is_array() || n < 1 || n > a->dimension_count()) {
    rt.messages.raise_runtime_error(common::RuntimeError::ArrayBounds);
    rt.stack.push_number(0.0);
    return;
  }
  rt.stack.push_word(a->dim[static_cast<std::size_t>(n - 1)]);
}

// Every element to 0.0 or, where a text was stored, to the empty text;
// storage stays allocated and elements never stored stay so.
void clear_array(common::Variable& a) {
  if (!a.is_array()) return;
  std::uint32_t n = a.element_count();
  if (a.numbers != nullptr) std::fill(a.numbers, a.numbers + n, 0.0);
  if (a.elements != nullptr) {
    for (std::uint32_t e = 0; e < n; ++e) {
      if (a.elements[e] != nullptr) a.elements[e][0] = '\0';
    }
  }
}

void init_array(runtime::Runtime& rt) {
  if (common::Variable* a = rt.stack.pop_reference()) clear_array(*a);
  rt.stack.push_number(1.0);
}

// INIT: every variable in table order, texts to "", numbers to 0.0,
// arrays as ARinit clears them.
void init_(runtime::Runtime& rt) {
  for (common::Variable& v : rt.listing.variables()) {
    if (v.is_array()) {
      clear_array(v);
    } else if (v.is_text()) {
      rt.vars.store_text(v, "");
    } else {
      runtime::VariableStore::store_number(v, 0.0);
    }
  }
  rt.stack.push_number(1.0);
}

}  // namespace

void install_arrays(runtime::HandlerTable& t) {
  t.set("ARavg", statistic<Statistic::Avg>);
  t.set("ARsum", statistic<Statistic::Sum>);
  t.set("ARmax", statistic<Statistic::Max>);
  t.set("ARmin", statistic<Statistic::Min>);
  t.set("ARvar", statistic<Statistic::Var>);
  t.set("ARstd", statistic<Statistic::Std>);
  t.set("ARcount", count_);
  t.set("ARsize", size_);
  t.set("ARinit", init_array);
  t.set("INIT", init_);
}

}  // namespace zolt::builtins
