// For tests: a headless machine and a runtime with every built-in, a listing
// written by the listing writer, and a run of its rules that keeps the
// variables for inspection afterwards.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "builtins/builtins.hpp"
#include "format/listing_writer.hpp"
#include "runtime/program_exit.hpp"
#include "runtime/rule_engine.hpp"
#include "runtime/run_cycle.hpp"
#include "runtime/runtime.hpp"
#ifdef ZOLT_TEST_BINARY
#include "testing/fixture_round_trip.hpp"
#endif

namespace zolt::testing {

struct TestApp {
  explicit TestApp(std::string_view keys = "", host::Environment env = {})
      : machine(common::Machine::headless(keys, std::move(env))), rt(*machine, builtins::builtin_handlers()) {}

  common::LoadResult load(const format::ListingDescription& d) {
    std::vector<std::uint8_t> bytes = write_listing(d);
#ifdef ZOLT_TEST_BINARY
    expect_source_round_trip(bytes);
#endif
    return load_listing_bytes(rt.listing, bytes.data(), bytes.size(), rt.messages);
  }

  // Runs the rules from "Main Program" as the run cycle does, without the
  // reset; returns the engine's result, or -status when the program ended.
  int run_rules() {
    rt.vars.allocate(rt.listing);
    try {
      if (const common::RuleLine* first = rt.listing.entry_rule().first_line()) {
        runtime::RuleEngine engine(rt);
        return engine.run(first);
      }
      return ask_true_false(rt, common::kEntryRuleName) ? 1 : 0;
    } catch (const runtime::ProgramExit& e) {
      exit_status = e.status;
      return -e.status;
    }
  }

  // Evaluates a token stream (the variables must be allocated).
  void eval(const std::vector<std::uint8_t>& tokens) { rt.eval.evaluate(tokens.data(), tokens.size()); }

  double number(std::string_view name) {
    common::Variable* v = rt.listing.find_variable(name);
    return v != nullptr && v->numbers != nullptr ? *v->numbers : -999.0;
  }
  std::string text(std::string_view name) {
    common::Variable* v = rt.listing.find_variable(name);
    return v != nullptr ? std::string(runtime::VariableStore::text_of(*v)) : "<none>";
  }
  std::string screen_row(int row) {
    std::string s;
    for (int x = 0; x < 80; ++x) s += static_cast<char>(machine->video.video_buffer()[(row * 80 + x) * 2]);
    return s;
  }

  std::unique_ptr<common::Machine> machine;
  runtime::Runtime rt;
  int exit_status = -1;
};

}  // namespace zolt::testing
