// The postfix machine against the runtime's own evaluator: every
// expression, translated and run as postfix code, must leave the same
// values, and every assignment store the same, as the infix tokens
// evaluated directly. The operator matrix pairs every binary operator with
// every other, bare and with explicit parentheses on either side.
#include "compiler/stub/postfix_machine.hpp"

#include <gtest/gtest.h>

#include <cstring>

#include "compiler/translator.hpp"
#include "testing/test_app.hpp"
#include "tools/zsrc/expr_parser.hpp"

namespace zolt::compiler {
namespace {

// SetUp gives these values to the variables as their slots, and the tests look the variables up
// again by them, so a new variable needs an entry both here and in the listing.
enum Slot : std::uint16_t { X, Y, Z, S, T, A, B, N };

// Numbers are compared by their bits, not by value: 0 and -0 count as different, and two NaNs with
// the same bits count as equal.
struct Value {
  std::vector<std::string> items;  // top first: "n:<bits>", "s:<text>", "r"
  bool operator==(const Value&) const = default;
};

// Both ways of running share one runtime, its variables and its value stack. A test that stores
// must therefore call reset_values between runs, and each evaluation must be drained before the
// next one starts.
struct PostfixRun : ::testing::Test {
  void SetUp() override {
    format::ListingDescription d;
    // Kinds 2 and 1 are used here for numbers and texts, 0x82 and 0x81 for arrays of them. B has 2
    // by 3 elements, the six that reset_values fills.
    d.variables = {{"x", 2, {}, 0, X},           {"y", 2, {}, 0, Y},           {"z", 2, {}, 0, Z},
                   {"s", 1, {}, 0, S},           {"t", 1, {}, 0, T},           {"A", 0x82, {3, 0, 0}, 0, A},
                   {"B", 0x82, {2, 3, 0}, 0, B}, {"N", 0x81, {3, 0, 0}, 0, N}};
    d.rules = {{"Main Program", 0, 0, {}}};
    ASSERT_EQ(app.load(d), common::LoadResult::Ok);
    // The variables need their storage before reset_values writes through their number pointers.
    app.rt.vars.allocate(app.rt.listing);
    // Several sources raise errors on purpose, such as x / 0, and the tests read them from
    // last_number instead.
    app.machine->messages.display = false;
    // The parser gets the same slots and dimension counts as the runtime, so the tokens it writes
    // name the variables loaded above.
    for (const common::Variable& v : app.rt.listing.variables()) symbols.add({v.name, v.slot, v.kind, v.dimension_count()});
    reset_values();
  }
  // Restores every variable, since a stored result would change what the next run reads: after x
  // := y * z + 1, x holds 13 instead of 2.
  void reset_values() {
    common::Listing& l = app.rt.listing;
    *l.variable_by_slot(X)->numbers = 2;
    *l.variable_by_slot(Y)->numbers = 3;
    *l.variable_by_slot(Z)->numbers = 4;
    app.rt.vars.store_text(*l.variable_by_slot(S), "abc");
    app.rt.vars.store_text(*l.variable_by_slot(T), "ABD");
    for (int i = 0; i < 3; ++i) l.variable_by_slot(A)->numbers[i] = 10 + i;
    for (int i = 0; i < 6; ++i) l.variable_by_slot(B)->numbers[i] = 20 + i;
    // The elements of N become "p", "q" and "r".
    for (std::uint32_t i = 0; i < 3; ++i) runtime::VariableStore::store_through({nullptr, app.rt.vars.text_element(*l.variable_by_slot(N), i)}, std::string(1, static_cast<char>('p' + i)));
  }
  std::vector<std::uint8_t> tokens(std::string_view source, zsrc::ExprUse use = zsrc::ExprUse::Value) {
    zsrc::Cursor c(source, 1);
    try {
      return zsrc::parse_expression(c, symbols, use).tokens;
    } catch (const zsrc::SourceFailure& f) {
      // A source that does not parse fails the test here, and the single zero byte lets the caller
      // carry on with a non-empty sequence.
      ADD_FAILURE() << source << ": " << f.error.message;
      return {0};
    }
  }
  // Pops everything left on the stack, top first.
  Value drain() {
    Value v;
    runtime::ValueStack& vs = app.rt.stack;
    // The loop runs until the stack is empty, so surplus values show up as extra items and nothing
    // is left for the next evaluation.
    while (vs.size() > 0) {
      switch (vs.peek_kind()) {
        case runtime::Kind::Number: {
          double x = vs.pop_number();
          std::uint64_t bits;
          std::memcpy(&bits, &x, sizeof bits);
          v.items.push_back("n:" + std::to_string(bits));
          break;
        }
        case runtime::Kind::String: v.items.push_back("s:" + std::string(vs.pop_string())); break;
        default:
          // Only the presence of a reference is recorded, not what it refers to.
          vs.pop_reference();
          v.items.push_back("r");
          break;
      }
    }
    return v;
  }
  // Reads the bytes as infix tokens, which holds only while eval.form is null; whoever sets it
  // must clear it again.
  Value interpreted(const std::vector<std::uint8_t>& tk) {
    app.rt.eval.evaluate(tk.data(), tk.size());
    return drain();
  }
  // Translates the same tokens and evaluates the result with pf as the form. The form is cleared
  // before draining, so a later interpreted run reads infix tokens again.
  Value compiled(const std::vector<std::uint8_t>& tk) {
    std::vector<std::uint8_t> code = translator.expression(tk);
    app.rt.eval.form = &pf;
    app.rt.eval.evaluate(code.data(), code.size());
    app.rt.eval.form = nullptr;
    return drain();
  }
  void expect_same(std::string_view source) {
    const std::vector<std::uint8_t> tk = tokens(source);
    Value a = interpreted(tk);
    Value b = compiled(tk);
    EXPECT_EQ(a, b) << source;
    // Without this check two runs that both left nothing, or both left too much, would pass as
    // equal.
    EXPECT_EQ(a.items.size(), 1u) << source;
  }

  // Must be declared before translator and pf, whose initializers already use its runtime and
  // machine.
  testing::TestApp app;
  zsrc::Symbols symbols;
  Translator translator{app.rt.listing, app.machine->messages};
  PostfixMachine pf{app.rt};
};

// Thirteen operators give 169 pairs, each in five shapes. With x, y, z as 2, 3, 4 a wrong grouping
// shows in the result: (x - y) * z is -4, while x - (y * z) is -10.
TEST_F(PostfixRun, EveryOperatorPairAgreesWithTheEvaluator) {
  const char* ops[] = {"<", "<=", ">", ">=", "=", "<>", "&", "|", "*", "/", "+", "-", "^"};
  for (const char* a : ops) {
    for (const char* b : ops) {
      const std::string l = std::string("x ") + a + " y", r = std::string("y ") + b + " z";
      expect_same(l + " " + b + " z");
      expect_same("(" + l + ") " + b + " z");
      expect_same(std::string("x ") + a + " (" + r + ")");
      expect_same("-" + l + " " + b + " -z");
      expect_same("!" + l + " " + b + " z");
    }
  }
}

TEST_F(PostfixRun, NumericLinesComputeAsTheGeneralPath) {
  // Conditions and numeric assignments made only of numbers run as straight
  // numeric code in both forms: every operator, with its operands from the
  // stack, a constant or a variable, must give the bits and the error the
  // general evaluation gives.
  for (const char* source :
       {"x + 1", "1 + x", "x + y", "x * y", "y", "2", "x * 2 - y", "z - x * y", "x / y", "x / 0", "y / (x - 2)", "x ^ 2", "(x - 3) ^ 0.5",
        "2 ^ y ^ 2", "x < 3", "x < 2", "x <= 2", "x > y", "z > 4", "x >= z", "x >= 2", "x = 2", "x <> 2", "x <> y", "0.1 + 0.2 = 0.3",
        "x = y - 1", "x & y", "x | 0", "0 | 0", "x & 0", "!x", "!(x - 2)", "-x ^ 2", "x < y & y < z | 0",
        "-(x + y) * -z", "x * 1e300 * 1e300", "(x + y) * (z - x) / (y - x) - x ^ -1"}) {
    const std::vector<std::uint8_t> tk = tokens(source);
    const std::vector<std::uint8_t> assignment = tokens(std::string("z := ") + source, zsrc::ExprUse::Line);
    // Cleared first so that an error left by an earlier source is not taken for this one's.
    app.machine->messages.last_number = 0;
    const Value general = interpreted(tk);
    const int error = app.machine->messages.last_number;
    ASSERT_EQ(general.items.size(), 1u) << source;
    // The two texts are the bits of 0 and of -0, whose sign bit alone is 9223372036854775808;
    // every other value counts as true.
    const bool truth = general.items[0] != "n:0" && general.items[0] != "n:9223372036854775808";
    common::Rule rule;
    common::RuleLine lines[2] = {common::RuleLine{format::make_type_word(6, 6, 1), &rule, tk.data(), static_cast<std::uint16_t>(tk.size())},
                         common::RuleLine{format::make_type_word(6, 8, 1), &rule, assignment.data(), static_cast<std::uint16_t>(assignment.size())}};
    // Runs one assignment to z and returns z in the notation drain uses. The reset matters because
    // z is also read: z - x * y gives 4 - 6 = -2, and a second run without it would give -8.
    auto z_after = [&](const common::RuleLine& line) {
      reset_values();
      app.machine->messages.last_number = 0;
      app.rt.eval.assign(line);
      EXPECT_EQ(app.machine->messages.last_number, error) << source;
      const double v = *app.rt.listing.variable_by_slot(Z)->numbers;
      std::uint64_t bits;
      std::memcpy(&bits, &v, sizeof bits);
      return "n:" + std::to_string(bits);
    };
    // ZoltRT's form.
    EXPECT_EQ(app.rt.eval.condition(lines[0]), truth) << source;
    EXPECT_EQ(z_after(lines[1]), general.items[0]) << source;
    // The compiled form, prepared as a compiled program prepares its lines.
    const std::vector<std::uint8_t> condition_code = translator.condition(tk);
    const std::vector<std::uint8_t> assignment_code = translator.assignment(assignment);
    // The copies keep the type words and the rule and take the postfix code as operand; the code
    // vectors must outlive the runs below.
    common::RuleLine compiled[2] = {lines[0], lines[1]};
    compiled[0].operand = condition_code.data();
    compiled[0].operand_length = static_cast<std::uint16_t>(condition_code.size());
    compiled[1].operand = assignment_code.data();
    compiled[1].operand_length = static_cast<std::uint16_t>(assignment_code.size());
    // The originals have already run in their infix form, so whatever preparation was copied along
    // is dropped before the new operands are prepared.
    for (common::RuleLine& l : compiled) l.prepared = 0;
    // A new machine for each source, because prepared lines stay in their machine while these
    // lines end with the iteration.
    PostfixMachine machine(app.rt);
    machine.prepare(compiled);
    app.rt.eval.form = &machine;
    reset_values();
    EXPECT_EQ(app.rt.eval.condition(compiled[0]), truth) << source;
    EXPECT_EQ(z_after(compiled[1]), general.items[0]) << source;
    app.rt.eval.form = nullptr;
    reset_values();
  }
}

TEST_F(PostfixRun, ValuesOfEveryKindAgree) {
  for (const char* source :
       {"s + t", "s < t", "s = 'ABC'", "s + ' ' + t <> t", "MID$(s, 1, 2) + UPPER$(t)", "LENGTH(s + t) * 2",
        "A[x] + B[1, 2] * A[0]", "N[1] + N[x]", "ARsum(A[], 0, 2) + ARmax(B[], 0, 1)", "MAX(1 + 2, 3 * 4)",
        "IIF$(x > y, s, t)", "ROUND(PI * 1000, 2)", "300 + 70000 + 0.25 - 1e300", "-2 ^ 2", "2 ^ -1",
        "0.1 + 0.2 = 0.3", "->PRICE + x", "->NAME$ + s", "A[3]", "STRING$(x / 3, 10, 4)", "x / 0"}) {
    expect_same(source);
  }
  // The errors raised on the way are the same too.
  EXPECT_EQ(app.machine->messages.last_number, 506);
}

TEST_F(PostfixRun, AssignmentsStoreAsTheRuleEngineDoes) {
  // Joins the variables into one text so that a store shows as a difference. Each element the
  // assignments hit is in it: with x = 2 and y = 3, A[x] is A[2] and N[y - 2] is N[1].
  const std::vector<std::uint8_t> state =
      tokens("STRING$(x, 0, 0) + s + STRING$(A[0] + A[1] + A[2] + B[1, 2], 0, 0) + N[0] + N[1]");
  const Value untouched = interpreted(state);
  for (const char* source : {"x := y * z + 1", "s := t + s", "A[x] := A[0] + y", "N[y - 2] := N[0] + s",
                             "B[1, 2] := B[0, 0] - 1", "A[5] := 1", "->PRICE := 3"}) {
    const std::vector<std::uint8_t> tk = tokens(source, zsrc::ExprUse::Line);
    reset_values();
    common::RuleLine line;
    line.type = format::make_type_word(6, 8, 1);
    line.operand = tk.data();
    line.operand_length = static_cast<std::uint16_t>(tk.size());
    runtime::RuleEngine engine(app.rt);
    // Interpreted: through a one-line rule.
    common::Rule rule;
    common::RuleLine lines[2] = {line, common::RuleLine{0, &rule}};
    lines[0].rule = &rule;
    rule.set_lines(std::span<common::RuleLine>(lines, 2));
    engine.run(&lines[0]);
    Value a = interpreted(state);
    // Each assignment changes something, except those without a target the
    // run has (a database field without a database, an element out of bounds).
    const bool stores = source[0] != '-' && std::string_view(source) != "A[5] := 1";
    // Guards against both runs agreeing only because neither stored anything.
    EXPECT_EQ(a != untouched, stores) << source;
    reset_values();
    std::vector<std::uint8_t> code = translator.assignment(tk);
    lines[0].operand = code.data();
    lines[0].operand_length = static_cast<std::uint16_t>(code.size());
    // The form is set for the engine run alone; the state is read as infix tokens after both runs,
    // so only the assignment differs.
    app.rt.eval.form = &pf;
    engine.run(&lines[0]);
    app.rt.eval.form = nullptr;
    Value b = interpreted(state);
    EXPECT_EQ(a, b) << source;
  }
}

// The target is not simply the first instruction: in the code for A[B[0, 1]] + 1 the subscripts
// and the read of B come before the read of A, yet A's element is the target.
TEST_F(PostfixRun, FieldTargetsAreTheLeftmostOperand) {
  for (const char* source : {"x", "s", "x + 1", "A[x]", "A[B[0, 1]] + 1", "B[1, 2]", "N[0] + s", "->PRICE",
                             "->NAME$ + s", "1 + x", "-x", "!x", "ABS(x)", "'a' + s"}) {
    const std::vector<std::uint8_t> tk = tokens(source);
    const std::vector<std::uint8_t> code = translator.expression(tk);
    runtime::StoreTarget a = app.rt.eval.target(tk);
    runtime::StoreTarget b = pf.target(code);
    EXPECT_EQ(a.kind, b.kind) << source;
    EXPECT_EQ(a.slot, b.slot) << source;
    EXPECT_EQ(a.field_name, b.field_name) << source;
  }
}

}  // namespace
}  // namespace zolt::compiler
