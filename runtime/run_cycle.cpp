/*
 * Carries an application from its loaded listing to its reset, and begins again when a RunRestart
 * unwinds out of a run. run_program finds and loads the listing, then run_loaded repeats run_once
 * until a run returns normally. The Runtime is shared by them all, but its variable storage,
 * prepared expressions and listing last for one run. run_program does not call exit_routine, so
 * that is left to its caller.
 */
#include "runtime/run_cycle.hpp"
#include "runtime/trace.hpp"

#include <cstdio>

#include "common/file_search.hpp"
#include "host/file_system.hpp"
#include "runtime/program_exit.hpp"
#include "runtime/rule_engine.hpp"

namespace zolt::runtime {

void reset_application(Runtime& rt) {
  // The storage was allocated from this listing, so it is released while the listing still stands.
  rt.vars.release();
  rt.eval.forget_prepared();
  rt.listing.reset();
}

void run_once(Runtime& rt, const common::Rule& entry, RulesRunner* rules) {
  common::Video& v = rt.m.video;
  rt.vars.allocate(rt.listing);
  std::uint16_t shape = v.cursor_shape();
  v.set_cursor_shape(host::kCursorHidden);
  try {
    if (const common::RuleLine* first = entry.first_line()) {
      if (rules != nullptr) {
        rules->run(first);
      } else {
        RuleEngine engine(rt);
        engine.run(first);
      }
    } else {
      if (rt.trace) rt.trace->port(TracePort::Call, 0, entry);
      const bool answer = ask_true_false(rt, common::kEntryRuleName);
      if (rt.trace) rt.trace->port(answer ? TracePort::Exit : TracePort::Fail, 0, entry);
    }
  } catch (const RunRestart&) {
    // LOAD abandoned this run: the next one starts from the same cursor.
    v.set_cursor_shape(shape);
    // Rethrown ahead of reset_application, which would wipe the listing LOAD has just put into
    // rt.listing.
    throw;
  }
  reset_application(rt);
  v.set_cursor_shape(shape);
}

void run_loaded(Runtime& rt) {
  for (;;) {
    try {
      // entry_rule() is fetched anew on each pass, because a restart has replaced the listing.
      run_once(rt, rt.listing.entry_rule());
      return;
    } catch (const RunRestart&) {
      // LOAD has reset the application and loaded the next listing.
    }
  }
}

int run_program(Runtime& rt, const std::string& listing_path) {
  const std::string name = common::force_extension(listing_path, ".zlt");
  const std::string host = rt.m.fs.argument_path(name);
  if (host.empty() || !host::path_exists(host)) {
    rt.messages.raise_system_message(176);
    return 1;
  }
  rt.listing.path = host;
  load_listing(rt.listing, host, rt.messages, rt.m.fs.argument_path(common::force_extension(name, ".scr")));
  std::uint16_t start_pos = rt.m.video.cursor_pos();
  run_loaded(rt);
  rt.m.video.set_cursor_pos(start_pos);
  return 0;
}

void exit_routine(Runtime& rt, std::string_view banner) {
  if (rt.database != nullptr) rt.database->close_all();
  rt.listing.screens().close();
  rt.m.console->dump_frame();
  rt.m.console->present();
  rt.m.console->restore();
  // A string_view need not end in a zero byte, so the length is passed as the precision.
  if (!banner.empty()) std::fprintf(stderr, "%.*s\n", static_cast<int>(banner.size()), banner.data());
}

}  // namespace zolt::runtime
