// The runtime context: everything one run of ZoltRT (or a compiled program)
// holds besides the machine: the listing, the ValueStack and evaluator, the
// variable storage, the rule engine's options, the built-in handlers, and
// the services that the screens and the database plug in. Built-in handlers
// and every part of the runtime receive it explicitly.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "format/builtin_table.hpp"
#include "common/listing.hpp"
#include "common/machine.hpp"
#include "runtime/evaluator.hpp"
#include "runtime/value_stack.hpp"
#include "runtime/variables.hpp"

namespace zolt::host {
class DosDrives;
}

namespace zolt::runtime {

// The base of state that the built-ins keep in the Runtime for a run; the
// runtime owns it without knowing what it holds.
struct BuiltinState {
  virtual ~BuiltinState() = default;
};

class Runtime;
class Trace;

// A built-in function: pops its arguments, pushes exactly one result.
using Handler = void (*)(Runtime&);

class HandlerTable {
 public:
  HandlerTable();  // every entry "not implemented"
  Handler& operator[](int index) { return handlers_[static_cast<std::size_t>(index)]; }
  // Installs the handler of the function named `name`; the name is looked up
  // while the code compiles, so installing costs one store.
  void set(format::BuiltinName name, Handler h) { handlers_[static_cast<std::size_t>(name.index)] = h; }
  // False while entry `index` still holds the "not implemented" handler.
  [[nodiscard]] bool implemented(int index) const;

 private:
  std::array<Handler, format::kBuiltinCount> handlers_{};
};

// What the screens subsystem provides to the runtime.
class ScreenService {
 public:
  virtual ~ScreenService() = default;
  // A screen line of a rule: shows `entry` in `mode` (no position override).
  virtual void show_line(const format::ScreenEntry& entry, format::ScreenMode mode) = 0;
  // F1 outside the help screen: shows the help screen.
  virtual void show_help() = 0;
  // Whether the help screen is showing (Esc and F1 then give 0).
  [[nodiscard]] virtual bool showing_help() const = 0;
};

// What the database subsystem provides: field reads and writes of the
// selected data file (tokens 36 and 37, assignments, fields) and the
// selection of a data file by handle.
class DatabaseService {
 public:
  virtual ~DatabaseService() = default;
  // Selects the data file of `handle` (a DatabaseHandle value); false when
  // no such file is open (the caller raises 513).
  [[nodiscard]] virtual bool select(double handle) = 0;
  virtual int selected() const = 0;  // the current selection, for restoring
  virtual void restore_selection(int saved) = 0;
  // Reads field `name` of the selected file as a number or a text.
  virtual double read_number(std::string_view name) = 0;
  virtual std::string read_text(std::string_view name) = 0;
  // Replaces field `name` (DBreplace) with a number or a text.
  virtual void replace(std::string_view name, double x) = 0;
  virtual void replace(std::string_view name, std::string_view s) = 0;
  // Whether the selected file stands on one of its records, so that a
  // replace writes that record instead of appending a new one.
  virtual bool has_current_record() = 0;
  virtual void close_all() = 0;
};

// Country settings: date order (0 MDY, 1 DMY, 2 YMD) and separators.
struct Country {
  int date_order = 0;
  char date_separator = '/';
  char time_separator = ':';
};
Country country_from(const std::string& zolt_date);

struct RunOptions {
  bool return_to_editor = false;  // -e: recorded only
  bool esc_watch = true;          // EscWatch: -k clears it
  bool debug = false;             // -d: recorded only
  bool alt_colours = false;       // -l: colours of the True/False question
  std::uint16_t rule_stack_size = 100;  // -s<n>
};

class Runtime {
 public:
  explicit Runtime(common::Machine& machine, HandlerTable handlers = HandlerTable());
  ~Runtime();

  common::Machine& m;
  common::Messages& messages;
  common::Listing listing;
  ValueStack stack;
  VariableStore vars;
  Evaluator eval;
  RunOptions options;
  HandlerTable handlers;
  Country country;

  ScreenService* screens = nullptr;
  DatabaseService* database = nullptr;

  // The key reader's state (scr_get_key): the key being acted on and the
  // last key returned.
  std::uint16_t screen_key = 0;
  std::uint16_t last_key = 0;

  // RAND's generator state: 1 at start, changed only by RAND and SEED.
  std::uint32_t random_state = 1;

  // --- Direct drawing and the OS functions ---------------------------------
  // Where the hardware cursor stood when the run began: where the drawing
  // built-ins' TextCursor starts.
  std::uint16_t start_cursor = m.video.cursor_pos();
  // State the built-ins keep for the run, owned here but known only to
  // them: the drawing built-ins' TextCursor and ScreenStack, made on their
  // first use. LOAD keeps it.
  std::unique_ptr<BuiltinState> drawing;
  // The current drive and each drive's current directory, as the OS
  // functions see them; made on first use.
  std::shared_ptr<host::DosDrives> dos_drives;

  // The trace of rule execution, when ZOLT_TRACE names a file (runtime/trace.hpp).
  std::unique_ptr<Trace> trace;
};

// scr_get_key: the next key for the application. Esc brings up the Esc
// prompt (or is discarded with watching off), Scroll Lock's 256 is waited
// through, Alt-D is swallowed while watching, F1 shows the help screen;
// inside the help screen Esc and F1 return 0.
std::uint16_t scr_get_key(Runtime& rt);
// The Esc prompt: "Press <ESC> to terminate, any other key to continue";
// a second Esc ends the program with status 0. With watching off: nothing.
void esc_prompt(Runtime& rt);

}  // namespace zolt::runtime
