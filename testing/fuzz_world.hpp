// For fuzzers that run stored code: a headless runtime over a small listing
// (N number, slot 0; S text; A numeric array 4 x 3 x 2; T text array of 5),
// with every built-in that waits for the user, sleeps, or reaches the file
// system and other programs replaced by a stand-in that keeps the stack
// discipline.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string_view>
#include <utility>

#include "builtins/builtins.hpp"
#include "format/listing_writer.hpp"
#include "runtime/runtime.hpp"

namespace zolt::testing::fuzzing {


inline bool touches_the_outside(std::string_view name) {
  static constexpr std::string_view kNames[] = {"INPUT", "INPUT$", "LOADSCR", "BEEP", "PAUSE", "HELP", "OUTPUT",
                                                "LOAD",  "QUIT",   "KBwait",  "KBread", "DISPLAY"};
  for (std::string_view n : kNames) {
    if (n == name) return true;
  }
  return name.substr(0, 2) == "OS" || name.substr(0, 2) == "DB";
}

// Pops what the signature says and pushes a result of the right kind.
template <int I>
void stand_in(runtime::Runtime& rt) {
  const format::BuiltinInfo& info = format::builtin_info(I);
  for (std::size_t i = info.signature.size(); i-- > 0;) {
    char c = info.signature[i];
    if (c == 'n') {
      rt.stack.pop_number();
    } else if (c == 't') {
      rt.stack.pop_string();
    } else if (c == 'v') {
      if (rt.stack.peek_kind() == runtime::Kind::String) {
        rt.stack.pop_string();
      } else {
        rt.stack.pop_number();
      }
    } else {
      rt.stack.pop_reference();
    }
  }
  if (info.result == format::ResultKind::Text) {
    rt.stack.push_string("");
  } else {
    rt.stack.push_number(0);
  }
}

template <std::size_t... I>
void install_stand_ins(runtime::HandlerTable& t, std::index_sequence<I...>) {
  ((touches_the_outside(format::builtin_info(static_cast<int>(I)).name) ? void(t[static_cast<int>(I)] = &stand_in<static_cast<int>(I)>) : void()), ...);
}

struct World {
  World() : machine(common::Machine::headless("")), rt(*machine, handlers()) {
    machine->messages.display = false;
    format::ListingDescription d;
    d.variables = {{"N", 2, {}, 0, 0}, {"S", 1, {}, 0, 1}, {"A", 0x82, {4, 3, 2}, 0, 2}, {"T", 0x81, {5, 0, 0}, 0, 3}};
    auto bytes = write_listing(d);
    load_listing_bytes(rt.listing, bytes.data(), bytes.size(), rt.messages);
    rt.vars.allocate(rt.listing);
  }
  static runtime::HandlerTable handlers() {
    runtime::HandlerTable t = builtins::builtin_handlers();
    install_stand_ins(t, std::make_index_sequence<format::kBuiltinCount>{});
    return t;
  }
  std::unique_ptr<common::Machine> machine;
  runtime::Runtime rt;
};


// The bits of a number, so that the sign of a zero counts; every NaN is
// one (which of two NaNs an operation keeps is the compiler's choice).
inline std::uint64_t bits(double x) {
  if (x != x) return 0x7FF8000000000000u;
  std::uint64_t b;
  std::memcpy(&b, &x, sizeof b);
  return b;
}

// What evaluating `data` directly gives, from N = 7 each time: its truth
// and its number, each with the last error raised on the way.
struct Direct {
  bool truth = false;
  int truth_error = 0;
  std::uint64_t value = 0;
  int value_error = 0;
};
inline Direct evaluate_directly(runtime::Runtime& rt, const std::uint8_t* data, std::size_t size) {
  Direct d;
  common::Messages& m = rt.messages;
  common::Variable& n = *rt.listing.variable_by_slot(0);
  *n.numbers = 7;
  m.last_number = 0;
  rt.eval.evaluate(data, size);
  d.truth = rt.stack.pop_truth();
  d.truth_error = m.last_number;
  *n.numbers = 7;
  m.last_number = 0;
  rt.eval.evaluate(data, size);
  d.value = bits(rt.stack.pop_number());
  d.value_error = m.last_number;
  *n.numbers = 7;
  m.last_number = 0;
  return d;
}

}  // namespace zolt::testing::fuzzing
