// The rule loop and the string loop, side by side: ZoltRT's evaluator and
// the compiled program's own engine running the same listing in one
// process, against the same loops in CPython and (when lua5.4 is on the
// PATH) Lua 5.4, each written as a function called once per iteration.
// Printed per loop: nanoseconds per iteration, instructions per iteration
// under callgrind (when valgrind is on the PATH; the difference of two runs
// of different lengths, so start-up drops out), the allocations made while
// the loop's lines run, and the ratios the speed work is judged by. Then the
// start-up of ZoltRT on a 2,000-rule listing against a C++ hello world.
//
//   expression_loop_bench                      the whole table
//   expression_loop_bench --one LOOP FORM N    one run (what callgrind runs)
//   expression_loop_bench --startup            the start-up figures alone
//   expression_loop_bench --write-startup DIR  writes the start-up listing DIR/big.zlt
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <new>
#include <optional>
#include <string>

#include "common/expr_builder.hpp"
#include "compiler/image_reader.hpp"
#include "compiler/image_writer.hpp"
#include "compiler/stub/compiled_program.hpp"
#include "testing/test_process.hpp"
#include "testing/test_app.hpp"
#include "tools/zsrc/assembler.hpp"

namespace {
// Every allocation of the process, counted so the loop's share can be shown.
std::size_t g_allocations = 0;
}  // namespace

void* operator new(std::size_t n) {
  ++g_allocations;
  if (void* p = std::malloc(n == 0 ? 1 : n)) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t n) { return operator new(n); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }

namespace zolt::compiler {
namespace {

using testing::run_process;

enum class Form { Interpreted, Compiled };

// The loops; N replaces the limit.
std::string loop_source(const std::string& loop, long n) {
  const std::string main = "rule Main Program\n  repeat Loop\n\n  TRUE\nend\n";
  if (loop == "rule") {
    return "number i, s\n" + main + "rule Loop\n  i := i + 1\n  s := s + i * 2 - 1\n  i < " + std::to_string(n) +
           "\nend\n";
  }
  return "number i, n\ntext s, t\n" + main +
         "rule Loop\n  i := i + 1\n  s := CHAR$(65 + MOD(i, 26))\n  t := MID$(s + 'xyz', 1, 2) + LEFT$(s, 1)\n"
         "  n := n + LENGTH(t) + CODE(t)\n  i < " +
         std::to_string(n) + "\nend\n";
}

struct OneRun {
  double seconds = 0;
  std::size_t allocations = 0;  // while the rule engine ran
  bool ok = false;
};

// Runs one loop of `n` iterations in this process.
OneRun run_one(const std::string& loop, Form form, long n) {
  OneRun r;
  zsrc::AssembleOutcome out = zsrc::assemble(loop_source(loop, n));
  if (!out.files) return r;
  testing::TestApp app;
  app.machine->messages.display = false;
  const std::vector<std::uint8_t>& bytes = out.files->listing;
  if (load_listing_bytes(app.rt.listing, bytes.data(), bytes.size(), app.rt.messages) != common::LoadResult::Ok) return r;
  std::optional<CompiledProgram> program;
  const common::RuleLine* first = app.rt.listing.entry_rule().first_line();
  if (form == Form::Compiled) {
    ImageWriter writer(app.rt.listing, app.rt.messages, 0);
    if (!writer.prepare_image()) return r;
    writer.write_header();
    if (!writer.convert_rules()) return r;
    writer.write_tail();
    std::string error;
    std::optional<PostfixImage> image = read_image_file(writer.bytes(), error);
    if (!image) return r;
    program.emplace(app.rt, std::move(*image));
    first = program->entry_rule().first_line();
  }
  app.rt.vars.allocate(app.rt.listing);
  runtime::RuleEngine engine(app.rt);
  runtime::RulesRunner& rules = program ? program->rules() : engine;
  const std::size_t before = g_allocations;
  const auto start = std::chrono::steady_clock::now();
  rules.run(first);
  r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  r.allocations = g_allocations - before;
  r.ok = app.number("i") == static_cast<double>(n);
  return r;
}

std::optional<std::string> on_path(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::string dirs = path != nullptr ? path : "/usr/bin:/bin";
  std::size_t at = 0;
  while (at <= dirs.size()) {
    std::size_t end = dirs.find(':', at);
    if (end == std::string::npos) end = dirs.size();
    std::string candidate = dirs.substr(at, end - at) + "/" + name;
    if (access(candidate.c_str(), X_OK) == 0) return candidate;
    at = end + 1;
  }
  return std::nullopt;
}

const std::string kSelf = std::filesystem::read_symlink("/proc/self/exe").string();

// Instructions of `argv` under callgrind; none when it cannot be measured.
std::optional<double> instructions(const std::string& valgrind, std::vector<std::string> argv,
                                   const std::map<std::string, std::string>& env = {}) {
  argv.insert(argv.begin(), {valgrind, "--tool=callgrind", "--callgrind-out-file=/dev/null"});
  testing::ProcessResult r = run_process(argv, env);
  std::size_t at = r.err.find("Collected : ");
  if (r.status != 0 || at == std::string::npos) return std::nullopt;
  return std::strtod(r.err.c_str() + at + 12, nullptr);
}

// Per iteration: the difference of a long and a short run.
std::optional<double> per_iteration(const std::string& valgrind, const std::function<std::vector<std::string>(long)>& argv,
                                    long shorter, long longer) {
  std::optional<double> a = instructions(valgrind, argv(shorter));
  std::optional<double> b = instructions(valgrind, argv(longer));
  if (!a || !b) return std::nullopt;
  return (*b - *a) / static_cast<double>(longer - shorter);
}

// The reference loops, a function call per iteration.
const char* kPython = R"(import sys, time
loop, n = sys.argv[1], int(sys.argv[2])
def rule_step(st):
    st[0] += 1
    st[1] = st[1] + st[0] * 2 - 1
    return st[0] < n
def string_step(st):
    st[0] += 1
    s = chr(65 + st[0] % 26)
    t = (s + 'xyz')[1:3] + s[:1]
    st[1] = st[1] + len(t) + ord(t[0])
    return st[0] < n
step = rule_step if loop == 'rule' else string_step
st = [0, 0]
t0 = time.perf_counter()
while step(st): pass
print(time.perf_counter() - t0)
)";
const char* kLua = R"(local loop, n = arg[1], tonumber(arg[2])
local function rule_step(st)
  st[1] = st[1] + 1
  st[2] = st[2] + st[1] * 2 - 1
  return st[1] < n
end
local function string_step(st)
  st[1] = st[1] + 1
  local s = string.char(65 + st[1] % 26)
  local t = string.sub(s .. 'xyz', 2, 3) .. string.sub(s, 1, 1)
  st[2] = st[2] + #t + string.byte(t, 1)
  return st[1] < n
end
local step = loop == 'rule' and rule_step or string_step
local st = {0, 0}
local t0 = os.clock()
while step(st) do end
print(os.clock() - t0)
)";

struct Column {
  std::string name;
  double ns = 0;                     // per iteration; 0 when not run
  std::optional<double> ir;          // instructions per iteration
  std::optional<std::size_t> allocs; // while the lines ran
};

void print_loop(const std::string& loop, const std::optional<std::string>& valgrind, const std::string& dir) {
  const long wall_n = loop == "rule" ? 5'000'000 : 1'000'000;
  const long short_n = 20'000, long_n = 120'000;
  std::vector<Column> cols;
  for (Form form : {Form::Interpreted, Form::Compiled}) {
    Column c;
    c.name = form == Form::Interpreted ? "ZoltRT" : "compiled";
    OneRun r = run_one(loop, form, wall_n);
    if (!r.ok) {
      std::printf("%s loop, %s: the run failed\n", loop.c_str(), c.name.c_str());
      continue;
    }
    c.ns = r.seconds * 1e9 / static_cast<double>(wall_n);
    c.allocs = r.allocations;
    if (valgrind) {
      const char* f = form == Form::Interpreted ? "interpreted" : "compiled";
      c.ir = per_iteration(*valgrind, [&](long n) { return std::vector<std::string>{kSelf, "--one", loop, f, std::to_string(n)}; },
                           short_n, long_n);
    }
    cols.push_back(c);
  }
  auto reference = [&](const std::string& name, const std::string& program, const std::string& script) {
    Column c;
    c.name = name;
    testing::ProcessResult r = run_process({program, script, loop, std::to_string(wall_n)});
    if (r.status != 0) return;
    c.ns = std::strtod(r.out.c_str(), nullptr) * 1e9 / static_cast<double>(wall_n);
    if (valgrind) {
      c.ir = per_iteration(*valgrind, [&](long n) { return std::vector<std::string>{program, script, loop, std::to_string(n)}; },
                           short_n, long_n);
    }
    cols.push_back(c);
  };
  if (auto python = on_path("python3")) {
    // The one on the PATH may be a wrapper script: run the interpreter itself.
    testing::ProcessResult where = run_process({*python, "-c", "import sys; print(sys.executable)"});
    std::string exe = where.status == 0 ? where.out.substr(0, where.out.find('\n')) : *python;
    reference("CPython", exe, dir + "/loop.py");
  }
  if (auto lua = on_path("lua5.4")) {
    reference("Lua 5.4", *lua, dir + "/loop.lua");
  } else {
    std::printf("(lua5.4 is not installed: no Lua column)\n");
  }

  std::printf("\n%s loop              ", loop.c_str());
  for (const Column& c : cols) std::printf("%12s", c.name.c_str());
  std::printf("\n  ns per iteration     ");
  for (const Column& c : cols) std::printf("%12.1f", c.ns);
  std::printf("\n  instructions/iter    ");
  for (const Column& c : cols) c.ir ? std::printf("%12.0f", *c.ir) : std::printf("%12s", "-");
  std::printf("\n  allocations in loop  ");
  for (const Column& c : cols) c.allocs ? std::printf("%12zu", *c.allocs) : std::printf("%12s", "-");
  std::printf("\n");
  auto find = [&](const std::string& name) -> const Column* {
    for (const Column& c : cols)
      if (c.name == name) return &c;
    return nullptr;
  };
  const Column* base = find("ZoltRT");
  if (base == nullptr) return;
  for (const Column& c : cols) {
    if (&c == base) continue;
    std::printf("  %-9s / ZoltRT: ns %.2f", c.name.c_str(), c.ns / base->ns);
    if (c.ir && base->ir) std::printf(", instructions %.2f", *c.ir / *base->ir);
    std::printf("\n");
  }
  if (const Column* compiled = find("compiled")) {
    for (const char* other : {"CPython", "Lua 5.4"}) {
      const Column* o = find(other);
      if (o != nullptr && o->ir && compiled->ir && base->ir)
        std::printf("  ZoltRT / %-8s instructions %.2f, compiled / %-8s %.2f\n", other, *base->ir / *o->ir, other,
                    *compiled->ir / *o->ir);
    }
  }
}

// Median wall times of two programs, run by turns so that the load of a
// shared machine falls on both alike.
std::pair<double, double> median_ms(const std::vector<std::string>& a, const std::map<std::string, std::string>& a_env,
                                    const std::vector<std::string>& b) {
  std::vector<double> ta, tb;
  auto once = [](const std::vector<std::string>& argv, const std::map<std::string, std::string>& env) {
    auto start = std::chrono::steady_clock::now();
    run_process(argv, env);
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  };
  for (int i = 0; i < 41; ++i) {
    ta.push_back(once(a, a_env));
    tb.push_back(once(b, {}));
  }
  std::sort(ta.begin(), ta.end());
  std::sort(tb.begin(), tb.end());
  return {ta[ta.size() / 2], tb[tb.size() / 2]};
}

// The 2,000-rule listing start-up is measured on, written as DIR/big.zlt.
void write_startup_listing(const std::string& dir) {
  format::ListingDescription d;
  d.rules.push_back({"Main Program", 0, 0, {format::condition_line(common::ExprBuilder().number(1).finish())}});
  for (int i = 1; i < 2000; ++i) {
    d.rules.push_back({"Rule " + std::to_string(i), static_cast<std::uint16_t>(i), 0,
                       {format::condition_line(common::ExprBuilder().number(i).op(format::Tok::Less).number(5).finish()),
                        call_line(format::CallForm::Call, static_cast<std::uint16_t>((i + 1) % 2000))}});
  }
  testing::write_file(dir + "/big.zlt", write_listing(d));
}

void print_startup(const std::string& dir, const std::optional<std::string>& valgrind) {
  write_startup_listing(dir);
  const std::string bin = ZOLT_BIN_DIR;
  const auto [rt, hello] = median_ms({bin + "/ZoltRT", dir + "/big"}, {{"ZOLT_KEYS", "x"}}, {bin + "/zolt_hello"});
  std::printf("\nstart-up (median of 41)  ZoltRT, 2,000 rules %.2f ms   C++ hello world %.2f ms   ratio %.2f\n", rt,
              hello, rt / hello);
  if (valgrind) {
    std::optional<double> rt_ir = instructions(*valgrind, {bin + "/ZoltRT", dir + "/big"}, {{"ZOLT_KEYS", "x"}});
    std::optional<double> hello_ir = instructions(*valgrind, {bin + "/zolt_hello"});
    if (rt_ir && hello_ir)
      std::printf("  instructions           ZoltRT %.0f   C++ hello world %.0f   ratio %.2f\n", *rt_ir, *hello_ir,
                  *rt_ir / *hello_ir);
  }
}

}  // namespace
}  // namespace zolt::compiler

int main(int argc, char** argv) {
  using namespace zolt;
  if (argc == 5 && std::string(argv[1]) == "--one") {
    zolt::compiler::OneRun r = run_one(argv[2], std::string(argv[3]) == "compiled" ? compiler::Form::Compiled : compiler::Form::Interpreted,
                       std::atol(argv[4]));
    return r.ok ? 0 : 1;
  }
  if (argc == 3 && std::string(argv[1]) == "--write-startup") {
    zolt::compiler::write_startup_listing(argv[2]);
    return 0;
  }
  testing::TempDir dir;
  testing::write_file(dir / "loop.py", std::string(zolt::compiler::kPython));
  testing::write_file(dir / "loop.lua", std::string(zolt::compiler::kLua));
  std::optional<std::string> valgrind = zolt::compiler::on_path("valgrind");
  if (!valgrind) std::printf("(valgrind is not installed: no instruction counts)\n");
  // --startup: the start-up figures alone.
  if (argc != 2 || std::string(argv[1]) != "--startup") {
    for (const char* loop : {"rule", "string"}) zolt::compiler::print_loop(loop, valgrind, dir.path);
  }
  zolt::compiler::print_startup(dir.path, valgrind);
  return 0;
}
