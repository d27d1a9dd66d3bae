// The run cycle of ZoltRT and compiled programs: the runtime is set up once,
// then each run allocates the variable storage, hands the entry rule's first
// line to the rule engine (or asks "Main Program" when it has none) and
// resets the application. LOAD ends a run early with RunRestart and the
// cycle starts again with the listing it loaded.
#pragma once

#include <string>

#include "runtime/rule_engine.hpp"
#include "runtime/runtime.hpp"

namespace zolt::runtime {

// Thrown by LOAD once the next listing is loaded: abandons the engine
// activation that executed it and restarts the run cycle.
struct RunRestart {};

// reset_application: releases the listing and the variable storage and
// inserts "Main Program" again.
void reset_application(Runtime& rt);

// One run of the application whose entry rule is `entry`: allocates the
// variable storage, hands the entry rule's first line to the rule engine (or
// asks "Main Program" when it has none) and resets the application. LOAD
// ends it early with RunRestart, after putting the cursor shape back.
// `rules` runs the lines when given (a compiled program's own engine).
void run_once(Runtime& rt, const common::Rule& entry, RulesRunner* rules = nullptr);
// Runs the listing loaded into rt.listing until the application ends,
// starting again with the next listing after every LOAD.
void run_loaded(Runtime& rt);

// Loads `listing_path` (a name from the command line, see
// FileSystem::argument_path; extension forced to .zlt) and
// runs it until the application ends. Returns the exit status: 0 normal end,
// 1 when the listing is missing, or the status the program ended with.
int run_program(Runtime& rt, const std::string& listing_path);

// The exit routine: closes database files, restores cursor and blink state,
// closes the screen file, writes the banner, dumps the final frame and gives
// the terminal back. Safe to call once at every way out.
void exit_routine(Runtime& rt, std::string_view banner);

}  // namespace zolt::runtime
