// The cost of a typical call of each family of built-ins without screens
// (strings, arrays, dates and times, financial), measured as the evaluator
// makes it: arguments pushed, the handler called, the result popped. Every
// benchmark also counts heap allocations inside the timed loop and fails
// when there is any: these paths allocate nothing.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <new>

#include "builtins/builtins.hpp"
#include "format/listing_writer.hpp"
#include "common/number_format.hpp"
#include "format/dates.hpp"

namespace {
// Counts calls of the replaced operator new in the whole process. The total means little by
// itself; timed compares two readings, so what a benchmark allocates while setting up is not held
// against it.
std::atomic<long> g_allocations{0};
}  // namespace

// The replacement pair below is malloc and free underneath; the compiler
// cannot see that they match.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

void* operator new(std::size_t n) {
  // Relaxed order is enough because the counter is only a tally and guards no other data.
  g_allocations.fetch_add(1, std::memory_order_relaxed);
  // malloc(0) may return null, which would look like a failure, while operator new must return a
  // non-null pointer even for size 0.
  if (void* p = std::malloc(n == 0 ? 1 : n)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
// The compiler may call the sized form instead of the plain one, so both have to release with free
// what malloc gave.
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace zolt::builtins {
namespace {

// Builds a runtime around a small listing with one number array of 100 elements. Each benchmark
// makes its own before timing starts, so this work is neither timed nor counted.
struct Bench {
  Bench() : machine(common::Machine::headless("")), rt(*machine, builtin_handlers()) {
    format::ListingDescription d;
    d.variables = {{"A", 0x82, {100, 0, 0}, 0, 0}};
    d.rules = {{"Main Program", 0, 0, {}}};
    std::vector<std::uint8_t> bytes = write_listing(d);
    load_listing_bytes(rt.listing, bytes.data(), bytes.size(), rt.messages);
    // Storage is laid out from the loaded listing, so this has to follow the load and come before
    // the array is filled below.
    rt.vars.allocate(rt.listing);
    rt.messages.display = false;
    array = rt.listing.find_variable("A");
    for (int i = 0; i < 100; ++i) array->numbers[i] = i * 1.5;
  }
  // The name must exist, as the lookup result is dereferenced unchecked. Benchmarks call this
  // once, ahead of the loop, so the search by name is not part of the measured cost.
  runtime::Handler handler(std::string_view name) { return rt.handlers[*format::find_builtin(name)]; }

  // Declared before rt, which is built on *machine: members are constructed in this order and
  // destroyed in reverse, so the machine outlives the runtime.
  std::unique_ptr<common::Machine> machine;
  runtime::Runtime rt;
  common::Variable* array = nullptr;
};

// Runs `body` in the timed loop and fails the benchmark if it allocated.
template <class Body>
void timed(benchmark::State& state, Body body) {
  long before = g_allocations.load();
  for (auto _ : state) body();
  // One allocation in any iteration is enough to fail the benchmark; the total is also reported as
  // the allocs counter.
  long allocations = g_allocations.load() - before;
  state.counters["allocs"] = static_cast<double>(allocations);
  if (allocations != 0) state.SkipWithError("the call allocated");
}

void BM_MidText(benchmark::State& state) {
  Bench b;
  runtime::Handler mid = b.handler("MID$");
  timed(state, [&] {
    b.rt.stack.push_string("The quick brown fox jumps over the lazy dog");
    b.rt.stack.push_number(4);
    b.rt.stack.push_number(11);
    mid(b.rt);
    // Popping takes the result off again, so the stack does not grow from one iteration to the
    // next, and DoNotOptimize keeps the compiler from dropping the unused value.
    benchmark::DoNotOptimize(b.rt.stack.pop_string().data());
  });
}
BENCHMARK(BM_MidText);

void BM_FindText(benchmark::State& state) {
  Bench b;
  runtime::Handler find = b.handler("FIND");
  timed(state, [&] {
    // The text to look for goes first, then the text to search. The word sits near the end, so a
    // search from the left passes over most of the sentence.
    b.rt.stack.push_string("lazy");
    b.rt.stack.push_string("The quick brown fox jumps over the lazy dog");
    find(b.rt);
    benchmark::DoNotOptimize(b.rt.stack.pop_number());
  });
}
BENCHMARK(BM_FindText);

void BM_StringNumber(benchmark::State& state) {
  Bench b;
  runtime::Handler string = b.handler("STRING$");
  timed(state, [&] {
    b.rt.stack.push_number(1234.5678);
    b.rt.stack.push_number(12);
    b.rt.stack.push_number(2);
    string(b.rt);
    benchmark::DoNotOptimize(b.rt.stack.pop_string().data());
  });
}
BENCHMARK(BM_StringNumber);

void BM_ArraySum(benchmark::State& state) {
  Bench b;
  runtime::Handler sum = b.handler("ARsum");
  timed(state, [&] {
    b.rt.stack.push_reference(b.array);
    b.rt.stack.push_number(0);
    // Bounds 0 and 99 span the elements the fixture filled with i * 1.5.
    b.rt.stack.push_number(99);
    sum(b.rt);
    benchmark::DoNotOptimize(b.rt.stack.pop_number());
  });
}
BENCHMARK(BM_ArraySum);

void BM_DateText(benchmark::State& state) {
  Bench b;
  runtime::Handler date = b.handler("DTdate$");
  timed(state, [&] {
    b.rt.stack.push_number(2451545.25);
    date(b.rt);
    benchmark::DoNotOptimize(b.rt.stack.pop_string().data());
  });
}
BENCHMARK(BM_DateText);

void BM_DateValue(benchmark::State& state) {
  Bench b;
  runtime::Handler value = b.handler("DTdatevalue");
  timed(state, [&] {
    b.rt.stack.push_string("12/25/1992");
    value(b.rt);
    benchmark::DoNotOptimize(b.rt.stack.pop_number());
  });
}
BENCHMARK(BM_DateValue);

void BM_Now(benchmark::State& state) {
  Bench b;
  runtime::Handler now = b.handler("DTnow");
  timed(state, [&] {
    now(b.rt);
    benchmark::DoNotOptimize(b.rt.stack.pop_number());
  });
}
BENCHMARK(BM_Now);

void BM_Payment(benchmark::State& state) {
  Bench b;
  runtime::Handler pmt = b.handler("PMT");
  timed(state, [&] {
    b.rt.stack.push_number(1000);
    b.rt.stack.push_number(0.01);
    b.rt.stack.push_number(12);
    pmt(b.rt);
    benchmark::DoNotOptimize(b.rt.stack.pop_number());
  });
}
BENCHMARK(BM_Payment);

void BM_FormatNumber(benchmark::State& state) {
  double v = 1234.5678;
  // Calls the formatter directly with the same number, 12 and 2 that BM_StringNumber pushes, so
  // the difference between the two results shows what the stack and the handler add.
  timed(state, [&] { benchmark::DoNotOptimize(common::format_number(v, 12, 2).length); });
}
BENCHMARK(BM_FormatNumber);

void BM_JulianToDmy(benchmark::State& state) {
  std::uint32_t j = 2451545;
  timed(state, [&] {
    benchmark::DoNotOptimize(format::julian_to_dmy(j).day);
    // Moves on one day per iteration, so the time is an average over many dates rather than the
    // cost of a single input.
    ++j;
  });
}
BENCHMARK(BM_JulianToDmy);

}  // namespace
}  // namespace zolt::builtins

BENCHMARK_MAIN();
