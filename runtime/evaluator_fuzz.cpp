// Fuzzes the evaluator with arbitrary token streams over a small listing.
// Functions that wait for the user, sleep, or reach the file system and
// other programs are replaced by stand-ins that keep the stack discipline.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "builtins/builtins.hpp"
#include "format/listing_writer.hpp"
#include "runtime/program_exit.hpp"
#include "runtime/runtime.hpp"

namespace {

using namespace zolt;

bool touches_the_outside(std::string_view name) {
  static constexpr std::string_view kNames[] = {"INPUT", "INPUT$", "LOADSCR", "BEEP", "PAUSE", "HELP", "OUTPUT",
                                                "LOAD",  "QUIT",   "KBwait",  "KBread", "DISPLAY"};
  for (std::string_view n : kNames) {
    if (n == name) return true;
  }
  return name.substr(0, 2) == "OS" || name.substr(0, 2) == "DB";
}

// Pops what the signature says and pushes a result of the right kind.
template <int I>
void stand_in(Runtime& rt) {
  const BuiltinInfo& info = builtin_info(I);
  for (std::size_t i = info.signature.size(); i-- > 0;) {
    char c = info.signature[i];
    if (c == 'n') {
      rt.stack.pop_number();
    } else if (c == 't') {
      rt.stack.pop_string();
    } else if (c == 'v') {
      if (rt.stack.peek_kind() == Kind::String) {
        rt.stack.pop_string();
      } else {
        rt.stack.pop_number();
      }
    } else {
      rt.stack.pop_reference();
    }
  }
  if (info.result == ResultKind::Text) {
    rt.stack.push_string("");
  } else {
    rt.stack.push_number(0);
  }
}

template <std::size_t... I>
void install_stand_ins(HandlerTable& t, std::index_sequence<I...>) {
  ((touches_the_outside(builtin_info(static_cast<int>(I)).name) ? void(t[static_cast<int>(I)] = &stand_in<static_cast<int>(I)>) : void()), ...);
}

struct World {
  World() : machine(Machine::headless("")), rt(*machine, handlers()) {
    machine->messages.display = false;
    ListingDescription d;
    d.variables = {{"N", 2, {}, 0, 0}, {"S", 1, {}, 0, 1}, {"A", 0x82, {4, 3, 2}, 0, 2}, {"T", 0x81, {5, 0, 0}, 0, 3}};
    auto bytes = write_listing(d);
    load_listing_bytes(rt.listing, bytes.data(), bytes.size(), rt.messages);
    rt.vars.allocate(rt.listing);
  }
  static HandlerTable handlers() {
    HandlerTable t = builtin_handlers();
    install_stand_ins(t, std::make_index_sequence<kBuiltinCount>{});
    return t;
  }
  std::unique_ptr<Machine> machine;
  Runtime rt;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static World* world = new World();
  try {
    world->rt.eval.evaluate(data, size);
  } catch (const ProgramExit&) {
    // "Corrupted listing!" for operator values outside the table.
  }
  return 0;
}
