/*
 * Builds the runtime context and reads keys for the application. A handler table starts out with
 * one stub per built-in index, and a stub ends the program when it is called. The constructor
 * takes the country settings from ZOLT_DATE and opens a trace when ZOLT_TRACE is set. scr_get_key
 * loops over the keyboard, deals with Esc, F1 and the idle event itself, and hands other keys to
 * its caller.
 */
#include "runtime/runtime.hpp"

#include <cassert>
#include <cstdio>
#include <utility>

#include "runtime/program_exit.hpp"
#include "runtime/trace.hpp"

namespace zolt::runtime {
namespace {

// A function whose family is not written yet does not pretend: it ends the
// program with a clear line.
template <int I>
void not_implemented(Runtime&) {
  // A Handler receives no index, so the index is a template parameter and each stub can still name
  // its function.
  const format::BuiltinInfo& info = format::builtin_info(I);
  std::fprintf(stderr, "ZoltRT: the built-in function %.*s is not implemented\n", static_cast<int>(info.name.size()),
               info.name.data());
  end_program(70);
}

template <std::size_t... I>
constexpr std::array<Handler, format::kBuiltinCount> not_implemented_table(std::index_sequence<I...>) {
  return {&not_implemented<static_cast<int>(I)>...};
}

constexpr std::array<Handler, format::kBuiltinCount> kNotImplemented =
    not_implemented_table(std::make_index_sequence<format::kBuiltinCount>{});

}  // namespace

HandlerTable::HandlerTable() : handlers_(kNotImplemented) {}

bool HandlerTable::implemented(int index) const {
  // Stubs differ from index to index, so an entry is compared with the stub of its own index.
  return handlers_[static_cast<std::size_t>(index)] != kNotImplemented[static_cast<std::size_t>(index)];
}

// "dmy-." gives date order 1, '-' between date parts and '.' between time parts. "xyz5" keeps the
// defaults: the order is unknown and a digit is refused as a separator.
Country country_from(const std::string& zolt_date) {
  Country c;
  if (zolt_date.size() >= 3) {
    std::string order = zolt_date.substr(0, 3);
    for (char& ch : order) {
      if (ch >= 'a' && ch <= 'z') ch = static_cast<char>(ch - 32);
    }
    if (order == "MDY") c.date_order = 0;
    if (order == "DMY") c.date_order = 1;
    if (order == "YMD") c.date_order = 2;
  }
  auto valid_separator = [](char ch) {
    auto u = static_cast<unsigned char>(ch);
    return u >= 0x20 && u < 0x7F && !(ch >= '0' && ch <= '9');
  };
  if (zolt_date.size() >= 4 && valid_separator(zolt_date[3])) c.date_separator = zolt_date[3];
  if (zolt_date.size() >= 5 && valid_separator(zolt_date[4])) c.time_separator = zolt_date[4];
  return c;
}

Runtime::Runtime(common::Machine& machine, HandlerTable h)
    : m(machine),
      messages(machine.messages),
      stack(machine.messages),
      eval(*this),
      handlers(h),
      country(country_from(machine.env.value("ZOLT_DATE"))) {
  // Opened in the body, once the members exist, because the Trace constructor sets an observer on
  // messages.
  if (const std::string path = machine.env.value("ZOLT_TRACE"); !path.empty()) {
    trace = std::make_unique<Trace>(*this, path);
    // A trace that could not open its file is dropped, so callers need only test the pointer.
    if (!trace->ok()) trace.reset();
  }
}

// Defined here because the header only declares Trace, and unique_ptr needs the complete type to
// delete it.
Runtime::~Runtime() = default;

void esc_prompt(Runtime& rt) {
  if (!rt.options.esc_watch) return;
  rt.messages.push_status("Press <ESC> to terminate, any other key to continue", true);
  std::uint16_t k = key_or_end(rt.m.keyboard.wait(), rt.m.end);
  rt.messages.pop_status();
  // Any other key is used up by the prompt and does not reach the application.
  if (k == common::key::kEsc) end_program(0);
}

std::uint16_t scr_get_key(Runtime& rt) {
  bool idle = false;
  for (;;) {
    // After Scroll Lock's 256 the next event can only be a key press, so
    // block for it instead of spinning.
    std::uint16_t k = key_or_end(idle ? rt.m.keyboard.wait_blocking() : rt.m.keyboard.wait(), rt.m.end);
    idle = k == common::key::kScrollLockIdle;
    // Set for keys handled inside the loop too, whereas last_key changes only when a key is
    // returned at the bottom; the 0 returned from the help screen leaves it alone.
    rt.screen_key = k;
    switch (k) {
      case common::key::kEsc:
        if (rt.screens != nullptr && rt.screens->showing_help()) return 0;
        esc_prompt(rt);
        continue;
      case common::key::kScrollLockIdle: continue;
      case common::key::kAltD:
        if (rt.options.esc_watch) continue;
        break;
      case common::key::kF1:
        if (rt.screens == nullptr) continue;
        if (rt.screens->showing_help()) return 0;
        rt.screens->show_help();
        continue;
      default: break;
    }
    rt.last_key = k;
    return k;
  }
}

}  // namespace zolt::runtime
