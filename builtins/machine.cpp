// The keyboard, sound, error-watch and memory functions, and QUIT.
#include <algorithm>

#include "builtins/families.hpp"
#include "common/program_exit.hpp"
#include "host/real_memory.hpp"
#include "runtime/run_cycle.hpp"
#include "runtime/runtime.hpp"

namespace zolt {
namespace {

void er_clear(Runtime& rt) {
  rt.messages.clear();
  rt.stack.push_number(1);
}
void er_msg(Runtime& rt) { rt.stack.push_string(rt.messages.last_text); }
void er_num(Runtime& rt) { rt.stack.push_word(static_cast<std::uint16_t>(rt.messages.last_number)); }
void er_ok(Runtime& rt) { rt.stack.push_truth(rt.messages.last_number == 0); }
void er_watch(Runtime& rt) {
  rt.messages.display = rt.stack.pop_truth();
  rt.stack.push_number(1);
}
void esc_watch(Runtime& rt) {
  rt.options.esc_watch = rt.stack.pop_truth();
  rt.stack.push_number(1);
}

void quit(Runtime& rt) {
  reset_application(rt);
  if (rt.database != nullptr) rt.database->close_all();
  end_program(1);
}

void kb_read(Runtime& rt) { rt.stack.push_word(scr_get_key(rt)); }
void kb_ready(Runtime& rt) {
  rt.m.console->poll();
  rt.stack.push_word(rt.m.keyboard.ready());
}
void kb_clear(Runtime& rt) {
  rt.m.console->poll();
  while (rt.m.console->key_waiting()) scr_get_key(rt);
  rt.last_key = 0;
  rt.stack.push_number(1);
}
void kb_last(Runtime& rt) { rt.stack.push_word(rt.last_key); }
void kb_wait(Runtime& rt) {
  std::uint32_t periods = rt.stack.pop_long() / 100;
  for (std::uint32_t i = 0; i < periods; ++i) {
    rt.m.console->poll();
    if (rt.m.console->key_waiting()) {
      rt.stack.push_word(scr_get_key(rt));
      return;
    }
    rt.m.console->present();
    rt.m.clock->sleep_ms(100);
    rt.m.keyboard.end_if_terminated();
  }
  rt.stack.push_number(0);
}

void pause(Runtime& rt) {
  std::uint16_t ms = rt.stack.pop_word();
  rt.m.console->present();
  rt.m.clock->sleep_ms(ms);
  rt.stack.push_number(1);
}

// The tone itself is the terminal's bell; the durations are kept.
void beep(Runtime& rt) {
  std::uint16_t d = rt.stack.pop_word();
  std::uint16_t f = rt.stack.pop_word();
  if (d != 0xFFFF && f > 18) rt.m.console->bell();
  if (d != 0 && d != 0xFFFF) {
    rt.m.console->present();
    rt.m.clock->sleep_ms(d);
  }
  rt.stack.push_number(1);
}

std::uint32_t address(Runtime& rt) {
  std::uint16_t off = rt.stack.pop_word();
  std::uint16_t seg = rt.stack.pop_word();
  return host::real_address(seg, off);
}

void peek(Runtime& rt) { rt.stack.push_word(rt.m.mem->peek(address(rt))); }
void peekw(Runtime& rt) {
  std::uint32_t a = address(rt);
  rt.stack.push_word(static_cast<std::uint16_t>(rt.m.mem->peek(a) | (rt.m.mem->peek(a + 1) << 8)));
}
void poke(Runtime& rt) {
  std::uint16_t v = rt.stack.pop_word();
  rt.m.mem->poke(address(rt), static_cast<std::uint8_t>(v));
  rt.stack.push_number(1);
}
void pokew(Runtime& rt) {
  std::uint16_t v = rt.stack.pop_word();
  std::uint32_t a = address(rt);
  rt.m.mem->poke(a, static_cast<std::uint8_t>(v));
  rt.m.mem->poke(a + 1, static_cast<std::uint8_t>(v >> 8));
  rt.stack.push_number(1);
}

}  // namespace

void install_machine(HandlerTable& t) {
  t.set("ERclear", er_clear);
  t.set("ERmsg$", er_msg);
  t.set("ERnum", er_num);
  t.set("ERok", er_ok);
  t.set("ERwatch", er_watch);
  t.set("ESCWATCH", esc_watch);
  t.set("QUIT", quit);
  t.set("KBread", kb_read);
  t.set("KBready", kb_ready);
  t.set("KBclear", kb_clear);
  t.set("KBlast", kb_last);
  t.set("KBwait", kb_wait);
  t.set("PAUSE", pause);
  t.set("BEEP", beep);
  t.set("PEEK", peek);
  t.set("PEEKW", peekw);
  t.set("POKE", poke);
  t.set("POKEW", pokew);
}

}  // namespace zolt
