// The keyboard, input, sound, error-watch and memory functions, the screen
// at a chosen place, the help and printing switches, and LOAD and QUIT.
#include <algorithm>
#include <memory>
#include <string>

#include "builtins/families.hpp"
#include "common/file_search.hpp"
#include "runtime/program_exit.hpp"
#include "host/file_system.hpp"
#include "host/real_memory.hpp"
#include "runtime/run_cycle.hpp"
#include "runtime/runtime.hpp"
#include "screens/line_editor.hpp"
#include "screens/screen_system.hpp"

namespace zolt::builtins {
namespace {

void er_clear(runtime::Runtime& rt) {
  rt.messages.clear();
  rt.stack.push_number(1);
}
void er_msg(runtime::Runtime& rt) { rt.stack.push_string(rt.messages.last_text); }
void er_num(runtime::Runtime& rt) { rt.stack.push_word(static_cast<std::uint16_t>(rt.messages.last_number)); }
void er_ok(runtime::Runtime& rt) { rt.stack.push_truth(rt.messages.last_number == 0); }
void er_watch(runtime::Runtime& rt) {
  rt.messages.display = rt.stack.pop_truth();
  rt.stack.push_number(1);
}
void esc_watch(runtime::Runtime& rt) {
  rt.options.esc_watch = rt.stack.pop_truth();
  rt.stack.push_number(1);
}

void quit(runtime::Runtime& rt) {
  reset_application(rt);
  if (rt.database != nullptr) rt.database->close_all();
  runtime::end_program(1);
}

void kb_read(runtime::Runtime& rt) { rt.stack.push_word(scr_get_key(rt)); }
void kb_ready(runtime::Runtime& rt) {
  rt.m.console->poll();
  rt.stack.push_word(rt.m.keyboard.ready());
}
void kb_clear(runtime::Runtime& rt) {
  rt.m.console->poll();
  while (rt.m.console->key_waiting()) scr_get_key(rt);
  rt.last_key = 0;
  rt.stack.push_number(1);
}
void kb_last(runtime::Runtime& rt) { rt.stack.push_word(rt.last_key); }

// Shows the page and sleeps; a termination signal cuts the sleep short and
// ends the program through its exit path.
void sleep_showing(runtime::Runtime& rt, std::int64_t ms) {
  rt.m.console->present();
  rt.m.clock->sleep_ms(ms);
  if (rt.m.keyboard.terminated()) runtime::end_if_requested(rt.m.end);
}

void kb_wait(runtime::Runtime& rt) {
  std::uint32_t periods = rt.stack.pop_long() / 100;
  for (std::uint32_t i = 0; i < periods; ++i) {
    rt.m.console->poll();
    if (rt.m.console->key_waiting()) {
      rt.stack.push_word(scr_get_key(rt));
      return;
    }
    sleep_showing(rt, 100);
  }
  rt.stack.push_number(0);
}

void pause(runtime::Runtime& rt) {
  sleep_showing(rt, rt.stack.pop_word());
  rt.stack.push_number(1);
}

// The tone itself is the terminal's bell; the durations are kept.
void beep(runtime::Runtime& rt) {
  std::uint16_t d = rt.stack.pop_word();
  std::uint16_t f = rt.stack.pop_word();
  if (d != 0xFFFF && f > 18) rt.m.console->bell();
  if (d != 0 && d != 0xFFFF) sleep_showing(rt, d);
  rt.stack.push_number(1);
}

std::uint32_t address(runtime::Runtime& rt) {
  std::uint16_t off = rt.stack.pop_word();
  std::uint16_t seg = rt.stack.pop_word();
  return host::real_address(seg, off);
}

void peek(runtime::Runtime& rt) { rt.stack.push_word(rt.m.mem->peek(address(rt))); }
void peekw(runtime::Runtime& rt) {
  std::uint32_t a = address(rt);
  rt.stack.push_word(static_cast<std::uint16_t>(rt.m.mem->peek(a) | (rt.m.mem->peek(a + 1) << 8)));
}
void poke(runtime::Runtime& rt) {
  std::uint16_t v = rt.stack.pop_word();
  rt.m.mem->poke(address(rt), static_cast<std::uint8_t>(v));
  rt.stack.push_number(1);
}
void pokew(runtime::Runtime& rt) {
  std::uint16_t v = rt.stack.pop_word();
  std::uint32_t a = address(rt);
  rt.m.mem->poke(a, static_cast<std::uint8_t>(v));
  rt.m.mem->poke(a + 1, static_cast<std::uint8_t>(v >> 8));
  rt.stack.push_number(1);
}

// The line editors of the screen system, or editors of their own where no
// screen system is installed (tests of the bare runtime).
template <typename F>
void with_editor(runtime::Runtime& rt, F edit) {
  if (screens::ScreenSystem* sys = screens::ScreenSystem::of(rt)) return edit(sys->editor);
  screens::LineEditor own(rt.m, rt.screen_key);
  edit(own);
}

std::uint8_t attribute_at(runtime::Runtime& rt, std::uint32_t x, std::uint32_t y) {
  return rt.m.video.output()[(y * common::kColumns + x) * 2 + 1];
}

// INPUT(x, y, w, d, v): a numeric field of at most 20 columns that ends at
// column 77, with at most 18 decimals and room for "0."; Esc asks whether to
// end the program and edits again when the user goes on.
void input(runtime::Runtime& rt) {
  double v = rt.stack.pop_number();
  std::uint32_t d = rt.stack.pop_word();
  std::uint32_t w = rt.stack.pop_word();
  std::uint32_t y = rt.stack.pop_word();
  std::uint32_t x = rt.stack.pop_word();
  if (w == 0) {
    rt.stack.push_number(0);
    return;
  }
  w = std::min<std::uint32_t>(w, 20);
  d = std::min<std::uint32_t>(d, 18);
  x = std::min<std::uint32_t>(x, 77);
  y = std::min<std::uint32_t>(y, 24);
  if (x + w > 77) w = 77 - x;
  if (w == 0) {
    // A field at column 77 has no room: the value stays as it was.
    rt.stack.push_number(v);
    return;
  }
  if (d != 0 && d + 2 > w) d = w > 1 ? w - 2 : 0;
  const std::uint8_t attr = attribute_at(rt, x, y);
  double result = v;
  with_editor(rt, [&](screens::LineEditor& ed) {
    const int cx = static_cast<int>(x), cy = static_cast<int>(y), cw = static_cast<int>(w), cd = static_cast<int>(d);
    result = ed.edit_number(cx, cy, attr, cw, cd, v);
    while (rt.screen_key == common::key::kEsc) {
      esc_prompt(rt);
      result = ed.edit_number(cx, cy, attr, cw, cd, result);
    }
  });
  rt.stack.push_number(result);
}

// INPUT$(x, y, w, t): a text field that ends by column 79 at the latest,
// starting with the cursor after the text given.
void input_text(runtime::Runtime& rt) {
  std::string t(rt.stack.pop_string());
  std::uint32_t w = rt.stack.pop_word();
  std::uint32_t y = std::min<std::uint32_t>(rt.stack.pop_word(), 24);
  std::uint32_t x = std::min<std::uint32_t>(rt.stack.pop_word(), 79);
  if (w != 0 && x + w > 77) w = 79 - x;
  if (w == 0) {
    rt.stack.push_string("");
    return;
  }
  if (t.size() > w) t.resize(w);
  const std::uint8_t attr = attribute_at(rt, x, y);
  with_editor(rt, [&](screens::LineEditor& ed) {
    const int cx = static_cast<int>(x), cy = static_cast<int>(y), cw = static_cast<int>(w);
    ed.edit_column = static_cast<std::uint16_t>(t.size());
    ed.edit_string(cx, cy, cw, attr, t);
    while (rt.screen_key == common::key::kEsc) {
      esc_prompt(rt);
      ed.edit_string(cx, cy, cw, attr, t);
    }
  });
  rt.stack.push_string(t);
}

void loadscr(runtime::Runtime& rt) {
  std::uint16_t y = rt.stack.pop_word();
  std::uint16_t x = rt.stack.pop_word();
  const std::string name(rt.stack.pop_string());
  screens::ScreenSystem* sys = screens::ScreenSystem::of(rt);
  // The screen's fields are evaluated on the same stack: the values of the
  // expression that called LOADSCR are put back afterwards.
  const runtime::ValueStack outer = rt.stack;
  bool shown = sys != nullptr && sys->run_screen_at(name, x == 0xFFFF ? -1 : x, y == 0xFFFF ? -1 : y);
  rt.stack = outer;
  rt.stack.push_truth(shown);
}

void help(runtime::Runtime& rt) {
  bool on = rt.stack.pop_truth();
  if (screens::ScreenSystem* sys = screens::ScreenSystem::of(rt)) sys->help_enabled = on;
  rt.stack.push_number(1);
}

// The device is always a file or device name: only ZOLT_PRINTER can name a
// command to pipe into.
void output(runtime::Runtime& rt) {
  std::string_view t = rt.stack.pop_string();
  screens::ScreenSystem* sys = screens::ScreenSystem::of(rt);
  if (!t.empty() && sys != nullptr) sys->output_device = std::string(t.substr(0, common::kTextCapacity));
  rt.stack.push_number(1);
}

// Whether the host file starts with the listing signature "VX" FF FF FF FF.
bool is_listing(const std::string& host_path) {
  host::File f;
  std::uint8_t sig[6] = {};
  if (!f.open(host_path, host::File::Mode::Read) || f.read_at(0, sig, sizeof sig) != 6) return false;
  return sig[0] == 'V' && sig[1] == 'X' && sig[2] == 0xFF && sig[3] == 0xFF && sig[4] == 0xFF && sig[5] == 0xFF;
}

// LOAD(t): chains to the application of listing t. The name as given is
// tried first, then the name alone along ZOLT and PATH, where only files
// that no other user could have planted count. On success the application
// is reset, the next listing loaded and the run cycle restarted; the
// display, the comparison mode, the country settings, the random numbers,
// the ScreenStack and the watches stay as they are.
void load(runtime::Runtime& rt) {
  const std::string path = common::force_extension(rt.stack.pop_string(), ".zlt");
  std::string dos = path;
  if (!rt.m.fs.exists(path)) {
    const std::string name = path.substr(path.find_last_of("\\/:") + 1);
    dos = locate_name(rt.m, name, "ZOLT", true);
    if (dos.empty()) dos = locate_name(rt.m, name, "PATH", true);
  }
  const std::string host = dos.empty() ? std::string() : rt.m.fs.host_path(dos);
  if (host.empty() || !is_listing(host)) {
    rt.stack.push_number(0);
    return;
  }
  if (rt.database != nullptr) rt.database->close_all();
  reset_application(rt);
  rt.listing.path = host;
  rt.messages.clear();
  load_listing(rt.listing, host, rt.messages, rt.m.fs.host_path(common::force_extension(dos, ".scr")));
  if (screens::ScreenSystem* sys = screens::ScreenSystem::of(rt)) sys->reset_for_new_listing();
  throw runtime::RunRestart{};
}

}  // namespace

void install_machine(runtime::HandlerTable& t) {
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
  t.set("INPUT", input);
  t.set("INPUT$", input_text);
  t.set("LOADSCR", loadscr);
  t.set("HELP", help);
  t.set("OUTPUT", output);
  t.set("LOAD", load);
}

}  // namespace zolt::builtins
