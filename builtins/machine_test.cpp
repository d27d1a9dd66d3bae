// The keyboard, input, error-watch, LOAD and QUIT functions, in process and
// from listings run by ZoltRT; and the calling convention of every function
// of the keyboard, drawing and OS families on all their paths.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <variant>

#include "common/expr_builder.hpp"
#include "testing/test_process.hpp"
#include "testing/test_app.hpp"
#include "screens/screen_system.hpp"

namespace zolt::builtins {
namespace {

using testing::read_file;
using testing::TempDir;
using testing::write_file;

// One call argument. The implicit constructors let a braced list mix numbers, text and variable
// pointers. The int constructor is needed for a literal 0, which could otherwise convert equally
// well to a double or to a null pointer, and the const char* one because a literal cannot go
// through std::string and then Arg in one implicit step.
struct Arg {
  Arg(double x) : v(x) {}
  Arg(int x) : v(static_cast<double>(x)) {}
  Arg(std::string s) : v(std::move(s)) {}
  Arg(const char* s) : v(std::string(s)) {}
  Arg(common::Variable* r) : v(r) {}
  std::variant<double, std::string, common::Variable*> v;
};

// The alternative held by the variant picks the stack call. The last branch can use std::get
// without a test because a reference is the only alternative left.
void push(runtime::Runtime& rt, const Arg& a) {
  if (const double* x = std::get_if<double>(&a.v)) {
    rt.stack.push_number(*x);
  } else if (const std::string* s = std::get_if<std::string>(&a.v)) {
    rt.stack.push_string(*s);
  } else {
    rt.stack.push_reference(std::get<common::Variable*>(a.v));
  }
}

// Calls `name` over a sentinel; the function must take exactly its
// arguments and leave one value of its result kind on top of the sentinel.
::testing::AssertionResult calls_cleanly(runtime::Runtime& rt, std::string_view name, const std::vector<Arg>& args) {
  // Clearing first keeps whatever a failed call left behind out of the count for this one.
  rt.stack.clear();
  rt.stack.push_string("sentinel");
  for (const Arg& a : args) push(rt, a);
  // The lookup result is dereferenced without a test, so `name` must be spelled exactly as a known
  // built-in.
  const int i = *format::find_builtin(name);
  rt.handlers[i](rt);
  // The expected kind comes from the built-in's own description: Text means a string, and every
  // other result kind is checked as a number.
  const runtime::Kind want = format::builtin_info(i).result == format::ResultKind::Text ? runtime::Kind::String : runtime::Kind::Number;
  // Two values are right: the sentinel and the result. The message subtracts the sentinel, so a
  // function that forgets to pop one argument makes the size 3 and is reported as having left 2
  // values.
  if (rt.stack.size() != 2) return ::testing::AssertionFailure() << name << " left " << rt.stack.size() - 1 << " values";
  if (rt.stack.peek_kind() != want) return ::testing::AssertionFailure() << name << " left a value of the wrong kind";
  // The pop has to match the kind just checked; it uncovers the sentinel for the last test.
  if (want == runtime::Kind::String) {
    rt.stack.pop_string();
  } else {
    rt.stack.pop_number();
  }
  // The count alone would miss a function that took the sentinel and pushed two values, since the
  // size would still be 2.
  if (rt.stack.pop_string() != "sentinel") return ::testing::AssertionFailure() << name << " took too much";
  return ::testing::AssertionSuccess();
}

// Checks only the shape of the stack after each call, not the results, so one table can mix
// successful and failing arguments. The calls share one runtime, one directory and one key script,
// so their order is part of the test.
TEST(CallingConvention, EveryPathTakesItsArgumentsAndLeavesOneValue) {
  TempDir dir;
  write_file(dir / "file.txt", "x");
  host::Environment env;
  // The table's D: paths are meant to reach the temporary directory, where file.txt already
  // exists.
  env.set("ZOLT_DRIVE_D", dir.path);
  env.set("COMSPEC", "/bin/sh");
  // Keys for the functions that wait: KBread, two INPUTs and two INPUT$s.
  testing::TestApp app("a<Enter><Enter><Enter><Enter>", env);
  screens::ScreenSystem screens(app.rt);
  screens.install();
  format::ListingDescription d;
  // The last number of each entry is its slot, by which the variables are looked up below.
  d.variables = {{"N$", 0x81, {2, 0, 0}, 0, 0}, {"V", 0x82, {2, 0, 0}, 0, 1}, {"ST", 0x82, {8, 0, 0}, 0, 2}};
  app.load(d);
  // Storage is allocated from the loaded listing, so load has to come first. The three pointers
  // below also refer to variables of that listing.
  app.rt.vars.allocate(app.rt.listing);
  // Many calls fail on purpose. With display off their errors stay off the screen and do not
  // disturb the scripted keys.
  app.rt.messages.display = false;
  common::Variable* names = app.rt.listing.variable_by_slot(0);
  common::Variable* nums = app.rt.listing.variable_by_slot(1);
  common::Variable* stat = app.rt.listing.variable_by_slot(2);
  struct Call {
    const char* name;
    std::vector<Arg> args;
  };
  // Some rows depend on the ones before them: the second OSmd finds the directory the first one
  // made, OSrd then removes it, and the second POPSCR runs after the first has used up the page
  // from PUSHSCR. A new function that waits for a key also needs a key added to the script above.
  const std::vector<Call> calls = {
      // keyboard, input, sound, error watch, switches, memory
      {"KBread", {}}, {"KBready", {}}, {"KBclear", {}}, {"KBlast", {}}, {"KBwait", {50}}, {"KBwait", {0}},
      {"PAUSE", {0}}, {"BEEP", {440, 0}}, {"BEEP", {0, -1}}, {"BEEP", {10, 1}},
      {"INPUT", {0, 0, 5, 2, 1.5}}, {"INPUT", {0, 0, 0, 0, 1.5}}, {"INPUT", {77, 0, 5, 0, 2}},
      {"INPUT", {1e9, -5, 1e9, 1e9, 2}},
      {"INPUT$", {0, 1, 5, "ab"}}, {"INPUT$", {0, 1, 0, "ab"}}, {"INPUT$", {79, 1, 5, "ab"}},
      {"INPUT$", {10, 1, 65530, "long"}},
      {"LOADSCR", {"none", -1, -1}}, {"HELP", {0}}, {"HELP", {1}}, {"OUTPUT", {""}}, {"OUTPUT", {"out.prn"}},
      {"LOAD", {"nosuch"}}, {"LOAD", {"D:\\FILE.TXT"}},
      {"ERclear", {}}, {"ERmsg$", {}}, {"ERnum", {}}, {"ERok", {}}, {"ERwatch", {0}}, {"ESCWATCH", {1}},
      {"PEEK", {0x40, 0x17}}, {"PEEKW", {-1, -1}}, {"POKE", {0x9000, 0, 1}}, {"POKEW", {-1, -1, 7}},
      // drawing
      {"CLS", {}}, {"GOTOXY", {1, 1}}, {"GOTOXY", {80, 0}}, {"DISPLAY", {"a\\tb\\n\\a\\"}}, {"ATTRXY", {0, 0}},
      {"ATTRXY", {99, 99}}, {"CHARXY$", {0, 0}}, {"CHARXY$", {99, 0}}, {"BOX", {-1, -1, -1, -1, 7, 1}},
      {"FILL", {0, 0, -1, -1, ""}}, {"FILL", {0, 0, 3, 3, "#"}}, {"INVERSE", {-1, -1, -1, -1}},
      {"PAINT", {0, 0, 5, 5, 0x1E, 0x80}}, {"PUSHSCR", {}}, {"POPSCR", {}}, {"POPSCR", {}},
      // OS functions, also failing
      {"OScd", {"nowhere"}}, {"OScd", {""}}, {"OSmd", {"D:\\NEW"}}, {"OSmd", {"D:\\NEW"}}, {"OSrd", {"D:\\NEW"}},
      {"OSrd", {"*"}}, {"OSdel", {"D:\\NONE"}}, {"OSren", {"D:\\NONE", "D:\\OTHER"}}, {"OSren", {"", ""}},
      {"OSexists", {"D:\\FILE.TXT"}}, {"OSdrive", {""}}, {"OSdrive", {"?"}}, {"OSdriveok", {""}},
      {"OSdriveok", {"A"}}, {"OSwd$", {}}, {"OScmd", {"true"}}, {"OScmd", {""}}, {"OScmd", {std::string(124, 'x')}},
      {"OScopy", {"D:\\FILE.TXT", "D:\\COPY.TXT"}}, {"OScopy", {"D:\\FILE.TXT", "D:\\FILE.TXT"}},
      {"OScopy", {"none", "x"}}, {"OSdir", {"D:\\*.*", 64, names, nums, nums, nums}},
      {"OSdir", {"D:\\*.*", 64, nums, names, nums, nums}}, {"OSdir", {"Q:\\*.*", 64, names, nums, nums, nums}},
      {"OSstat", {stat}}, {"OSstat", {nums}}, {"OSnumber", {}},
  };
  // EXPECT rather than ASSERT lets the remaining calls run after one fails, and the message names
  // the function.
  for (const Call& c : calls) EXPECT_TRUE(calls_cleanly(app.rt, c.name, c.args));
  // Every function of the three families was called.
  for (std::string_view name :
       {"KBread", "KBready", "KBclear", "KBlast", "KBwait", "PAUSE", "BEEP", "INPUT", "INPUT$", "LOADSCR", "HELP",
        "OUTPUT", "LOAD", "ERclear", "ERmsg$", "ERnum", "ERok", "ERwatch", "ESCWATCH", "PEEK", "PEEKW", "POKE",
        "POKEW", "CLS", "GOTOXY", "DISPLAY", "ATTRXY", "CHARXY$", "BOX", "FILL", "INVERSE", "PAINT", "PUSHSCR",
        "POPSCR", "OScd", "OScmd", "OScopy", "OSdel", "OSdir", "OSdrive", "OSdriveok", "OSexists", "OSmd",
        "OSnumber", "OSrd", "OSren", "OSstat", "OSwd$"}) {
    // This asks whether a handler is set for the name. The list is separate from the table of
    // calls, so a new function needs an entry in both.
    EXPECT_TRUE(app.rt.handlers.implemented(*format::find_builtin(name))) << name;
  }
}

// A runtime with its screen system and a manual clock, for direct calls.
struct MachineCalls : ::testing::Test {
  // The test framework builds the fixture with no keys; a test that needs some calls start again,
  // as often as it likes.
  explicit MachineCalls(std::string_view keys = "") { start(keys); }
  // Builds a fresh machine, runtime and screen system. The old screen system goes first and the
  // old runtime second, because each holds a reference to the next; only then may the machine be
  // replaced.
  void start(std::string_view keys, host::Environment env = {}) {
    sys.reset();
    rt.reset();
    auto c = std::make_unique<host::ManualClock>();
    // The raw pointer is taken before ownership moves into the machine. It is good until the next
    // start, which replaces the machine and its clock.
    clock = c.get();
    machine = common::Machine::headless(keys, std::move(env), std::move(c));
    rt = std::make_unique<runtime::Runtime>(*machine, builtin_handlers());
    sys = std::make_unique<screens::ScreenSystem>(*rt);
    sys->install();
    rt->messages.display = false;
  }
  // Runs a built-in and pops its numeric result. A wrong count is reported by EXPECT but does not
  // stop the test, so the pop still happens.
  double num(std::string_view name, std::vector<Arg> args) {
    EXPECT_TRUE(calls_cleanly_keep(name, args));
    return rt->stack.pop_number();
  }
  std::string text(std::string_view name, std::vector<Arg> args) {
    EXPECT_TRUE(calls_cleanly_keep(name, args));
    return std::string(rt->stack.pop_string());
  }
  ::testing::AssertionResult calls_cleanly_keep(std::string_view name, const std::vector<Arg>& args) {
    // No sentinel is used here, unlike in calls_cleanly: exactly one value must be left, and it
    // stays on the stack for num or text to pop.
    rt->stack.clear();
    for (const Arg& a : args) push(*rt, a);
    rt->handlers[*format::find_builtin(name)](*rt);
    if (rt->stack.size() != 1) return ::testing::AssertionFailure() << name << " left " << rt->stack.size();
    return ::testing::AssertionSuccess();
  }
  // Reads n characters straight from video memory. A cell is two bytes, the character and then its
  // attribute, and a row has 80 cells, so row 5, column 70 starts at byte (5 * 80 + 70) * 2 = 940.
  std::string row(int y, int x, int n) {
    std::string s;
    for (int i = 0; i < n; ++i) s += static_cast<char>(machine->video.video_buffer()[(y * 80 + x + i) * 2]);
    return s;
  }
  // Runs `f` and returns the program's exit status, or -1 when it did not end.
  template <typename F>
  int exit_status(F f) {
    // The end of a program arrives as an exception. Returning -1 for a normal return keeps it
    // apart from an exit with status 0.
    try {
      f();
    } catch (const runtime::ProgramExit& e) {
      return e.status;
    }
    return -1;
  }

  // Borrowed: the machine owns the clock.
  host::ManualClock* clock = nullptr;
  // The order of these members matters. They are destroyed from last to first, so the screen
  // system goes before the runtime it refers to, and the runtime before its machine.
  std::unique_ptr<common::Machine> machine;
  std::unique_ptr<runtime::Runtime> rt;
  std::unique_ptr<screens::ScreenSystem> sys;
};

// The manual clock moves only when something waits on it, so its reading is the time KBwait spent.
// Part periods are dropped: 250 ms counts as 2 periods, and 1099 ms as 10, which takes the clock
// from 200 to 1200.
TEST_F(MachineCalls, KbwaitPollsInPeriodsOf100ms) {
  EXPECT_EQ(num("KBwait", {50}), 0);
  EXPECT_EQ(clock->monotonic_ms(), 0);  // below one period: not even a look
  EXPECT_EQ(num("KBwait", {250}), 0);
  EXPECT_EQ(clock->monotonic_ms(), 200);  // two periods
  EXPECT_EQ(num("KBwait", {1099}), 0);
  EXPECT_EQ(clock->monotonic_ms(), 1200);  // ten more
}

// With q already waiting, KBwait must return before any period passes, so the clock stays at 0.
// The later calls then tell apart the key last read and the key still waiting.
TEST(MachineKeys, KbwaitReturnsAWaitingKeyAtOnce) {
  auto c = std::make_unique<host::ManualClock>();
  host::ManualClock* clock = c.get();
  auto m = common::Machine::headless("<Ahead>q<Ahead><F2>", {}, std::move(c));
  runtime::Runtime rt(*m, builtin_handlers());
  rt.stack.push_number(1000);
  rt.handlers[*format::find_builtin("KBwait")](rt);
  EXPECT_EQ(rt.stack.pop_number(), 'q');
  EXPECT_EQ(clock->monotonic_ms(), 0);
  rt.handlers[*format::find_builtin("KBlast")](rt);
  EXPECT_EQ(rt.stack.pop_number(), 'q');
  rt.handlers[*format::find_builtin("KBready")](rt);
  EXPECT_EQ(rt.stack.pop_number(), 316);  // F2 stays waiting
  // KBclear drops both kinds of state: the waiting F2, so KBready gives 0, and the remembered q,
  // so KBlast gives 0 too.
  rt.handlers[*format::find_builtin("KBclear")](rt);
  EXPECT_EQ(rt.stack.pop_number(), 1);
  rt.handlers[*format::find_builtin("KBlast")](rt);
  EXPECT_EQ(rt.stack.pop_number(), 0);
  rt.handlers[*format::find_builtin("KBready")](rt);
  EXPECT_EQ(rt.stack.pop_number(), 0);
}

// The arguments are column, row, width, decimals and starting value. The width is cut to 77 minus
// the column and to 20, and the decimals to the width minus 2. The result is the number as the
// field shows it, so 3.14159 with 2 decimals comes back as 3.14.
TEST_F(MachineCalls, InputLimitsWidthAndDecimals) {
  struct Case {
    std::vector<Arg> args;
    const char* keys;
    double result;
    // Where the field is expected to appear, which can differ from the arguments: row 30 is moved
    // to row 24.
    int x, y;
    // One character longer than the field, so the column after it is checked to be blank as well.
    const char* shown;
  } cases[] = {
      {{70, 5, 15, 2, 0}, "12.5<Enter>", 12.5, 70, 5, "  12.50 "},  // 7 columns: 77 - 70
      {{70, 5, 15, 2, 3.14159}, "<Enter>", 3.14, 70, 5, "   3.14 "},  // the number shown
      {{0, 0, 3, 5, 0}, "1.5<Enter>", 1.5, 0, 0, "1.5 "},           // 1 decimal: 3 - 2
      {{0, 0, 1, 5, 0}, "7<Enter>", 7, 0, 0, "7 "},                 // no decimals
      {{0, 0, 40, 3, 0}, "3<Enter>", 3, 0, 0, "               3.000 "},  // 20 columns at most
      {{0, 30, 4, 0, 9}, "<Enter>", 9, 0, 24, "   9 "},             // row 24 at most
  };
  for (const Case& c : cases) {
    // A new machine for each case gives it a blank screen and its own keys.
    start(c.keys);
    EXPECT_EQ(num("INPUT", c.args), c.result) << c.keys;
    EXPECT_EQ(row(c.y, c.x, static_cast<int>(std::string_view(c.shown).size())), c.shown) << c.keys;
  }
  // No width: 0 at once, nothing shown; no room at column 77: the value back.
  start("");
  EXPECT_EQ(num("INPUT", {0, 0, 0, 2, 5}), 0);
  EXPECT_EQ(num("INPUT", {77, 0, 5, 0, 4.25}), 4.25);
  EXPECT_EQ(row(0, 0, 80), std::string(80, ' '));
}

// Text may reach two columns further right than a number: the limit is 79 minus the column, not
// 77. At column 70 that leaves 9 columns, so the tenth letter is dropped from both the result and
// the screen, and column 79 stays blank.
TEST_F(MachineCalls, InputTextLimitsItsWidth) {
  start("<Enter>");
  EXPECT_EQ(text("INPUT$", {70, 3, 8, "ABCDEFGHIJ"}), "ABCDEFGHI");  // 79 - 70 columns
  EXPECT_EQ(row(3, 70, 10), "ABCDEFGHI ");
  start("xy<Enter>");
  EXPECT_EQ(text("INPUT$", {10, 0, 5, "ab"}), "abxy");  // the cursor starts after the text
  start("z<Enter>");
  EXPECT_EQ(text("INPUT$", {10, 0, 65530, "ab"}), "abz");  // 65530 columns do not wrap into a small field
  start("");
  EXPECT_EQ(text("INPUT$", {79, 0, 5, "ab"}), "");  // no room
  EXPECT_EQ(text("INPUT$", {0, 0, 0, "ab"}), "");
  // The field keeps the attribute found at its place.
  start("<Enter>");
  // The +1 picks the attribute byte of the cell at row 2, column 4, where the field begins. The
  // check below reads column 6, the last of its 3 columns, so it proves that the attribute was
  // carried across the whole field.
  machine->video.video_buffer()[(2 * 80 + 4) * 2 + 1] = 0x1E;
  text("INPUT$", {4, 2, 3, "q"});
  EXPECT_EQ(machine->video.video_buffer()[(2 * 80 + 6) * 2 + 1], 0x1E);
}

// Text and numbers differ after Esc. INPUT$ goes on behind the text already typed, so ab, Esc, c
// gives abc, while INPUT starts a fresh edit in which the first digit replaces the old number.
TEST_F(MachineCalls, EscInAnInputAsksAndEditsAgain) {
  // Watching on: the prompt; any other key goes back into the edit.
  start("ab<Esc>n<Enter>");
  EXPECT_EQ(text("INPUT$", {0, 0, 10, ""}), "ab");
  start("4<Esc>n2<Enter>");
  EXPECT_EQ(num("INPUT", {0, 0, 5, 0, 0}), 2);  // a fresh edit of the 4: the first digit replaces it
  // A second Esc ends the program with status 0.
  start("<Esc><Esc>");
  // A result of -1 would mean that INPUT$ returned instead of ending the program.
  EXPECT_EQ(exit_status([&] { text("INPUT$", {0, 0, 10, ""}); }), 0);
  // Watching off: Esc restarts the edit at once.
  start("ab<Esc>c<Enter>");
  // The option belongs to the runtime, which start has just rebuilt, so it must be switched off
  // again after each start.
  rt->options.esc_watch = false;
  EXPECT_EQ(text("INPUT$", {0, 0, 10, ""}), "abc");
  start("<Esc>5<Enter>");
  rt->options.esc_watch = false;
  EXPECT_EQ(num("INPUT", {0, 0, 5, 0, 1}), 5);
}

// Every call here returns 1, so the effect has to be read from the fields. HELP takes 2 as on,
// just like 1, and an empty OUTPUT name leaves the device as it was.
TEST_F(MachineCalls, HelpAndOutputSwitches) {
  EXPECT_EQ(num("HELP", {0}), 1);
  EXPECT_FALSE(sys->help_enabled);
  EXPECT_EQ(num("HELP", {2}), 1);
  EXPECT_TRUE(sys->help_enabled);
  EXPECT_EQ(num("OUTPUT", {"LPT2"}), 1);
  EXPECT_EQ(sys->output_device, "LPT2");
  EXPECT_EQ(num("OUTPUT", {""}), 1);
  EXPECT_EQ(sys->output_device, "LPT2");
  EXPECT_EQ(num("OUTPUT", {"|rm -rf x"}), 1);
  EXPECT_EQ(sys->output_device, "|rm -rf x");  // a file name: only ZOLT_PRINTER pipes
  EXPECT_EQ(num("ESCWATCH", {0}), 1);
  EXPECT_FALSE(rt->options.esc_watch);
}

// A refused LOAD returns 0 to the caller instead of ending the run. The second case also shows how
// names are matched: the given extension is replaced by .zlt and upper or lower case does not
// matter.
TEST_F(MachineCalls, LoadRefusesWhatIsNoListing) {
  TempDir dir;
  write_file(dir / "OTHER.zlt", "not a listing at all");
  write_file(dir / "short.zlt", "VX");
  host::Environment env;
  env.set("ZOLT", dir.path);
  // The fixture's first runtime has an empty environment, so the search directory must come in
  // through a new start.
  start("", env);
  EXPECT_EQ(num("LOAD", {"NOSUCH"}), 0);
  EXPECT_EQ(num("LOAD", {"other.txt"}), 0);  // found as OTHER.zlt, but no listing
  EXPECT_EQ(num("LOAD", {"short"}), 0);
  EXPECT_EQ(num("LOAD", {dir.path}), 0);  // a directory
}

// ZoltRT runs the listings.
struct MachineZoltRT : ::testing::Test {
  // Together with the next two, a short form for building nested expressions: a number, a text,
  // and a call of a built-in with its arguments.
  static common::ExprBuilder n(double v) { return common::ExprBuilder().number(v); }
  static common::ExprBuilder t(std::string_view s) { return common::ExprBuilder().text(s); }
  static common::ExprBuilder f(std::string_view name, std::initializer_list<common::ExprBuilder> args) {
    return common::ExprBuilder().call(name, args);
  }
  // Builds the condition `e = v`. The tests place such lines as checks inside a listing, ahead of
  // the output they expect to see.
  static format::ListingLine is(common::ExprBuilder e, double v) { return format::condition_line(e.op(format::Tok::Equal).number(v).finish()); }
  static format::ListingLine is(common::ExprBuilder e, std::string_view s) { return format::condition_line(e.op(format::Tok::Equal).text(s).finish()); }
  // Puts an expression on a condition line as it stands, mainly to call a function for its effect.
  static format::ListingLine ok(common::ExprBuilder e) { return format::condition_line(e.finish()); }
  static format::ListingLine show(common::ExprBuilder e) { return ok(f("DISPLAY", {e})); }
  // Takes the description by value, so setting the block classes changes a copy and the caller can
  // write the same listing again. The classes must be set before the listing is serialized.
  void write(const std::string& path, format::ListingDescription d) {
    for (format::ListingRule& r : d.rules) assign_block_classes(r.lines);
    write_file(path, write_listing(d));
  }
  // Runs ZoltRT on app.zlt in the temporary directory, so a test must write that file first. The
  // screen frames and the error log go to files there, for last_row and read_file to pick up
  // afterwards.
  testing::ProcessResult run(const std::string& keys, std::map<std::string, std::string> env = {}) {
    env["ZOLT_KEYS"] = keys;
    // An empty script removes the variable instead of passing an empty value.
    if (keys.empty()) env.erase("ZOLT_KEYS");
    env["ZOLT_SCREEN"] = dir / "screen.txt";
    env["ZOLT_LOG"] = dir / "log.txt";
    return testing::run_process({std::string(ZOLT_BIN_DIR) + "/ZoltRT", "app"}, env, dir.path);
  }
  // Rows of the last frame.
  std::string last_row(int y) {
    std::string all = read_file(dir / "screen.txt");
    std::vector<std::string> lines;
    // Only lines closed by a newline are collected; an unfinished tail is left out.
    for (std::size_t at = 0, nl; (nl = all.find('\n', at)) != std::string::npos; at = nl + 1) {
      lines.push_back(all.substr(at, nl - at));
    }
    return lines.size() >= 26 ? lines[lines.size() - 26 + static_cast<std::size_t>(y)] : "<no frame>";
  }
  TempDir dir;
};

// Checks the field limits again from a listing, where the results go through variables and back to
// the screen. The closing KBread holds the finished page until the script's last key.
TEST_F(MachineZoltRT, InputAndInputTextInTheirLimits) {
  format::ListingDescription d;
  d.variables = {{"V", 2, {}, 0, 0}, {"S$", 1, {}, 0, 1}};
  d.rules = {{"Main Program",
              0,
              0,
              {ok(f("PAINT", {n(60), n(5), n(19), n(0), n(0x1E), n(0)})),
               format::assignment_line(common::ExprBuilder().num_var(0).assign().call("INPUT", {n(70), n(5), n(15), n(2), n(0)}).finish()),
               format::assignment_line(common::ExprBuilder().text_var(1).assign().call("INPUT$", {n(70), n(3), n(8), t("ABCDEFGHIJ")}).finish()),
               ok(f("GOTOXY", {n(0), n(0)})), show(f("STRING$", {common::ExprBuilder().num_var(0), n(6), n(3)})),
               show(t(" ")), show(common::ExprBuilder().text_var(1)), ok(f("KBread", {}))}}};
  write(dir / "app.zlt", d);
  // The first Enter ends the number. The text field is already full with ABCDEFGHI, so the X typed
  // at its end takes the place of the I.
  testing::ProcessResult r = run("12.5<Enter><End>X<Enter><Snap>q");
  EXPECT_EQ(r.status, 0) << r.err;
  // 7 columns with 2 decimals from column 70.
  EXPECT_EQ(last_row(5).substr(60, 20), std::string(10, ' ') + "  12.50" + "   ");
  EXPECT_EQ(last_row(3).substr(70, 10), "ABCDEFGHX ");  // 9 columns from the first 9 characters
  EXPECT_EQ(last_row(0).substr(0, 20), "12.500 ABCDEFGHX    ");
}

// Reading ERmsg$ must not reset the error, hence the second check for 506. Only ERclear does that,
// after which the number is 0, ERok is 1 and the text is empty. The log keeps its line all the
// same.
TEST_F(MachineZoltRT, ErrorWatchOffRecordsWithoutShowing) {
  format::ListingDescription d;
  d.variables = {{"X", 2, {}, 0, 0}};
  d.rules = {{"Main Program",
              0,
              0,
              {is(f("ERwatch", {n(0)}), 1),
               format::assignment_line(common::ExprBuilder().num_var(0).assign().number(1).op(format::Tok::Divide).number(0).finish()),
               is(f("ERnum", {}), 506), is(f("ERok", {}), 0), show(f("ERmsg$", {})), is(f("ERnum", {}), 506),
               is(f("ERclear", {}), 1), is(f("ERnum", {}), 0), is(f("ERok", {}), 1), is(f("ERmsg$", {}), ""),
               show(t(" cleared")), ok(f("KBread", {}))}}};
  write(dir / "app.zlt", d);
  testing::ProcessResult r = run("<Snap>q");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(last_row(0).substr(0, 24), "Divide by zero cleared  ");
  EXPECT_EQ(last_row(24), std::string(80, ' '));  // nothing was shown on the message line
  EXPECT_EQ(read_file(dir / "log.txt"), "506 Divide by zero\n");
}

TEST_F(MachineZoltRT, LoadChainsToAListingFoundThroughZolt) {
  std::filesystem::create_directory(dir / "lib");
  std::filesystem::create_directory(dir / "open");
  format::ListingDescription first;
  first.variables = {{"X", 2, {}, 0, 0}};
  // The order of lines prepares the later checks. The page is saved after "first " but before
  // "still ", so restoring it must remove "still ". The variable is set to 7 and an error is
  // raised so that the next listing can show both are gone, and the two failed LOADs must return 0
  // and let the rule go on.
  first.rules = {{"Main Program",
                  0,
                  0,
                  {is(f("ERwatch", {n(0)}), 1), is(f("EXACT", {n(1)}), 1), is(f("HELP", {n(0)}), 1),
                   show(t("first ")), is(f("PUSHSCR", {}), 1),
                   format::assignment_line(common::ExprBuilder().num_var(0).assign().number(7).finish()),
                   format::assignment_line(common::ExprBuilder().num_var(0).assign().number(1).op(format::Tok::Divide).number(0).finish()),
                   is(f("LOAD", {t("NOSUCH")}), 0), is(f("LOAD", {t("planted")}), 0), show(t("still ")),
                   ok(f("LOAD", {t("Second.TXT")})), show(t("never "))}}};
  write(dir / "app.zlt", first);
  format::ListingDescription second;
  second.variables = {{"Y", 2, {}, 0, 0}};
  // Each condition stands before QUIT, whose exit status 1 is what the test looks for. Slot 0 held
  // 7 in the first listing and must read 0 here.
  second.rules = {{"Main Program",
                   0,
                   0,
                   {is(common::ExprBuilder().num_var(0), 0),       // its own variables, fresh
                    is(f("ERnum", {}), 0),                  // the error state is cleared
                    is(f("POPSCR", {}), 1),                 // the ScreenStack survives
                    format::condition_line(t("a").op(format::Tok::NotEqual).text("A").finish()),  // so does EXACT
                    format::assignment_line(common::ExprBuilder().num_var(0).assign().number(1).op(format::Tok::Divide).number(0).finish()),
                    is(f("ERnum", {}), 506),                // ERwatch(0) too: nothing waited for a key
                    show(t("second")), ok(f("QUIT", {}))}}};
  write(dir / "lib/SECOND.zlt", second);
  // A listing that another user could have planted is not taken.
  write(dir / "open/PLANTED.zlt", second);
  ::chmod((dir / "open/PLANTED.zlt").c_str(), 0666);
  // The open directory comes first on the search path, so its listing would be met before anything
  // in lib. No keys are passed because neither listing reads one.
  testing::ProcessResult r = run("", {{"ZOLT", dir / "open" + ";" + dir / "lib"}, {"PATH", "/usr/bin:/bin"}});
  EXPECT_EQ(r.status, 1) << r.err;  // QUIT
  EXPECT_EQ(r.err, "Zolt Runtime Version 2.11\n");  // the exit routine's banner
  // POPSCR brought back the page as the first listing saved it; DISPLAY
  // went on at the TextCursor, which LOAD keeps.
  EXPECT_EQ(last_row(0).substr(0, 20), "first       second  ");
  // One line from each listing: LOAD clears the error state but not the log.
  EXPECT_EQ(read_file(dir / "log.txt"), "506 Divide by zero\n506 Divide by zero\n");
}

}  // namespace
}  // namespace zolt::builtins

namespace zolt::builtins {
namespace {

// Checks in process that run_program itself carries on with the listing named by LOAD: the call
// returns 0 once the second has ended, and the runtime then holds that listing's path.
TEST(MachineLoad, TheRunCycleRestartsWithTheNextListing) {
  TempDir dir;
  format::ListingDescription first;
  first.rules = {{"Main Program", 0, 0, {format::condition_line(common::ExprBuilder().call("LOAD", {common::ExprBuilder().text(dir / "two")}).finish())}}};
  format::ListingDescription second;
  second.variables = {{"DONE", 2, {}, 0, 0}};
  second.rules = {{"Main Program", 0, 0, {format::assignment_line(common::ExprBuilder().num_var(0).assign().number(1).finish())}}};
  write_file(dir / "one.zlt", write_listing(first));
  write_file(dir / "two.zlt", write_listing(second));
  testing::TestApp app;
  // Set before the run, so that the final check can tell whether the shape was put back.
  app.machine->video.set_cursor_shape(host::kCursorHalfBlock);
  EXPECT_EQ(run_program(app.rt, dir / "one"), 0);
  EXPECT_EQ(app.rt.listing.path, dir / "two.zlt");
  // The shape the run found is back, though the first run never finished.
  EXPECT_EQ(app.machine->video.cursor_shape(), host::kCursorHalfBlock);
}

}  // namespace
}  // namespace zolt::builtins
