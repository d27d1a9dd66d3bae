// The rule loop: a repeat-call of a rule whose block is i := i + 1,
// s := s + i * 2 - 1, i < N, run for N iterations in one run of the
// engine. Reports nanoseconds per iteration and per rule line (four lines
// run per iteration: the three of the block and the repeat-call itself).
// Headless always; with the terminal console too when standard input and
// output are a terminal (run it from a terminal, or under `script`). The
// side-by-side figures (both forms, CPython, Lua, instructions, start-up)
// are expression_loop_bench's.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>

#include "common/expr_builder.hpp"
#include "testing/test_process.hpp"
#include "testing/test_app.hpp"

namespace zolt::runtime {
namespace {

constexpr double kIterations = 10'000'000;

format::ListingDescription loop_listing(double n) {
  format::ListingDescription d;
  d.variables = {{"I", 2, {}, 0, 0}, {"S", 2, {}, 0, 1}};
  d.rules = {
      {"Main Program", 0, 0, {call_line(format::CallForm::Repeat, 1), format::blank_line(), format::condition_line(common::ExprBuilder().number(1).finish())}},
      {"Loop", 1, 0,
       {format::assignment_line(common::ExprBuilder().num_var(0).assign().num_var(0).op(format::Tok::Plus).number(1).finish()),
        format::assignment_line(common::ExprBuilder()
                            .num_var(1)
                            .assign()
                            .num_var(1)
                            .op(format::Tok::Plus)
                            .num_var(0)
                            .op(format::Tok::Multiply)
                            .number(2)
                            .op(format::Tok::Minus)
                            .number(1)
                            .finish()),
        format::condition_line(common::ExprBuilder().num_var(0).op(format::Tok::Less).number(n).finish())}}};
  return d;
}

void run_loop(benchmark::State& state, bool terminal) {
  std::unique_ptr<testing::TestApp> app;
  if (terminal) {
    std::string error;
    host::Environment env = host::Environment::from_process();
    env.unset("ZOLT_KEYS");
    auto m = common::Machine::from_environment(env, error);
    if (!m || !m->console->is_terminal()) {
      state.SkipWithError("no terminal");
      return;
    }
    app = std::make_unique<testing::TestApp>();
    app->machine = std::move(m);
  }
  for (auto _ : state) {
    testing::TestApp local;
    testing::TestApp& a = app ? *app : local;
    Runtime rt(*a.machine, builtins::builtin_handlers());
    auto bytes = write_listing(loop_listing(kIterations));
    load_listing_bytes(rt.listing, bytes.data(), bytes.size(), rt.messages);
    rt.vars.allocate(rt.listing);
    RuleEngine engine(rt);
    engine.run(rt.listing.entry_rule().first_line());
    benchmark::DoNotOptimize(rt.listing.find_variable("S")->numbers[0]);
  }
  if (app) app->machine->console->restore();
  state.counters["ns_per_iteration"] =
      benchmark::Counter(kIterations * static_cast<double>(state.iterations()),
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  state.counters["ns_per_line"] =
      benchmark::Counter(4 * kIterations * static_cast<double>(state.iterations()),
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_RuleLoopHeadless(benchmark::State& state) { run_loop(state, false); }
void BM_RuleLoopTerminal(benchmark::State& state) { run_loop(state, true); }
BENCHMARK(BM_RuleLoopHeadless)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_RuleLoopTerminal)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
}  // namespace zolt::runtime

BENCHMARK_MAIN();
