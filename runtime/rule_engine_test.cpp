/*
 * Checks the rule engine by running small listings built in memory and then looking at variables,
 * messages and the returned status. Engine::run loads a listing into a new TestApp with scripted
 * keys and leaves the app in the fixture for the checks. Rules are called by number, with rule 0
 * as the start, and a variable set only in one block shows which way the run went. The last test
 * drives ask_true_false directly.
 */
#include <gtest/gtest.h>

#include "common/expr_builder.hpp"
#include "testing/test_app.hpp"

namespace zolt::runtime {
namespace {

// Numeric variables by slot for these tests.
enum Slot : std::uint16_t { I, T, DONE, AFTER, CNT, ARR, TXT };

// The last field of each entry must agree with Slot: the lines address variables by slot, while
// the checks look them up by name.
format::ListingDescription base() {
  format::ListingDescription d;
  d.variables = {{"I", 2, {}, 0, I},       {"T", 2, {}, 0, T},          {"DONE", 2, {}, 0, DONE},
                 {"AFTER", 2, {}, 0, AFTER}, {"CNT", 2, {}, 0, CNT},      {"ARR", 0x82, {5, 0, 0}, 0, ARR},
                 {"TXT", 1, {}, 0, TXT}};
  return d;
}

format::ListingLine set(Slot s, double v) { return format::assignment_line(common::ExprBuilder().num_var(s).assign().number(v).finish()); }
// The loop tests count passes with this and rely on variables starting at 0.
format::ListingLine inc(Slot s) {
  return format::assignment_line(common::ExprBuilder().num_var(s).assign().num_var(s).op(format::Tok::Plus).number(1).finish());
}
format::ListingLine cond(common::ExprBuilder e) { return format::condition_line(e.finish()); }
// A constant outcome: 0 fails and 1 holds.
format::ListingLine cond_num(double v) { return cond(common::ExprBuilder().number(v)); }

struct Engine : ::testing::Test {
  // Each call builds a new app, so no variable, flag or remembered result carries over between two
  // runs in one test. The result is 1 or 0 from the engine, but a run ended through the exit path
  // gives a value based on the exit status.
  int run(const format::ListingDescription& d, std::string_view keys = "") {
    app = std::make_unique<testing::TestApp>(keys);
    app->rt.messages.display = false;
    EXPECT_EQ(app->load(d), common::LoadResult::Ok);
    return app->run_rules();
  }
  double num(std::string_view name) { return app->number(name); }
  std::unique_ptr<testing::TestApp> app;
};

// With c2 = 0 the first block fails at its second line and the second block sets T. With c2 = 1
// the first block holds, the rule ends there and T stays 0.
TEST_F(Engine, BlocksTriedInOrder) {
  for (auto [c2, tried] : {std::pair{0.0, 1.0}, std::pair{1.0, 0.0}}) {
    format::ListingDescription d = base();
    d.rules = {{"Main Program", 0, 0, {call_line(format::CallForm::Call, 1)}},
               {"R", 1, 0, {cond_num(1), cond_num(c2), format::blank_line(), set(T, 1)}}};
    EXPECT_EQ(run(d), 1);
    EXPECT_EQ(num("T"), tried) << c2;
  }
}

// Rule 1 fails, so the not-call to it holds and the first block goes on to set T to 1.
TEST_F(Engine, NotCallsInvert) {
  format::ListingDescription d = base();
  d.rules = {{"Main Program", 0, 0,
              {call_line(format::CallForm::Not, 1), set(T, 1), format::blank_line(), set(T, 2)}},
             {"Fails", 1, 0, {cond_num(0)}},
             {"Twice", 2, 0, {call_line(format::CallForm::Not, 3)}},
             {"Inner", 3, 0, {call_line(format::CallForm::Not, 1)}}};
  EXPECT_EQ(run(d), 1);
  EXPECT_EQ(num("T"), 1);
  // Two nested not-calls give the plain (false) result.
  d.rules[0].lines = {call_line(format::CallForm::Call, 2), set(T, 1), format::blank_line(), set(T, 2)};
  // Rule 1 fails, so Inner holds; Twice turns that round and fails, which sends the main rule to
  // its second block.
  EXPECT_EQ(run(d), 1);
  EXPECT_EQ(num("T"), 2);
}

// The condition holds for I = 1, 2 and 3 and fails at 4. That failure makes the repeat-call itself
// false, so DONE is skipped and the second block runs.
TEST_F(Engine, RepeatCallRunsUntilFailureAndIsFalse) {
  format::ListingDescription d = base();
  d.rules = {{"Main Program", 0, 0,
              {call_line(format::CallForm::Repeat, 1), set(DONE, 1), format::blank_line(), set(AFTER, 1)}},
             {"Inc", 1, 0, {inc(I), cond(common::ExprBuilder().num_var(I).op(format::Tok::Less).number(4))}}};
  EXPECT_EQ(run(d), 1);
  EXPECT_EQ(num("I"), 4);
  EXPECT_EQ(num("DONE"), 0);
  EXPECT_EQ(num("AFTER"), 1);
}

// The first call runs Q, the second uses the stored result, and after Forget the last one runs it
// again: CNT ends at 2, not 3. Q starts in remember mode through its rule flag.
TEST_F(Engine, RememberedResultsSkipTheRule) {
  format::ListingDescription d = base();
  d.rules = {{"Main Program", 0, 0,
              {call_line(format::CallForm::Call, 1), call_line(format::CallForm::Call, 1), call_line(format::CallForm::Forget, 1),
               call_line(format::CallForm::Call, 1)}},
             {"Q", 1, format::kRuleRemember, {inc(CNT)}}};
  EXPECT_EQ(run(d), 1);
  EXPECT_EQ(num("CNT"), 2);
}

TEST_F(Engine, OpenQuestionAskedOnceInRememberMode) {
  format::ListingDescription d = base();
  d.rules = {{"Main Program", 0, 0,
              {call_line(format::CallForm::Remember, 1), call_line(format::CallForm::Call, 1), call_line(format::CallForm::Call, 1),
               set(T, 1)}},
             {"Is it raining", 1, 0, {}}};
  // The script has a single key, so a second question could not be answered.
  EXPECT_EQ(run(d, "y"), 1);
  EXPECT_EQ(num("T"), 1);
  // The window is still on screen after the answer, with the question in row 10.
  EXPECT_NE(app->screen_row(10).find("Is it raining"), std::string::npos);
  // Without remember mode the second question finds the script exhausted.
  d.rules[0].lines.erase(d.rules[0].lines.begin());
  EXPECT_EQ(run(d, "y"), -common::kStatusScriptExhausted);
}

// Three slots hold the main rule, A and B. B still sets T, then its call to C would need a fourth
// slot: error 512 is raised and C never runs.
TEST_F(Engine, RuleStackLimit) {
  format::ListingDescription d = base();
  d.rules = {{"Main Program", 0, 0, {call_line(format::CallForm::Call, 1)}},
             {"A", 1, 0, {call_line(format::CallForm::Call, 2)}},
             {"B", 2, 0, {set(T, 1), call_line(format::CallForm::Call, 3)}},
             {"C", 3, 0, {set(DONE, 1)}}};
  app = std::make_unique<testing::TestApp>();
  app->rt.messages.display = false;
  // Set by hand before the run because the engine sizes its stack when it is built; the fixture's
  // run offers no place for it.
  app->rt.options.rule_stack_size = 3;
  app->load(d);
  EXPECT_EQ(app->run_rules(), 0);
  EXPECT_EQ(app->rt.messages.last_number, 512);
  EXPECT_EQ(app->number("T"), 1);
  EXPECT_EQ(app->number("DONE"), 0);
}

// Other was never called and so has no frame. The restart finds nothing, and neither Other nor the
// line after the restart runs, yet the run counts as a normal end.
TEST_F(Engine, RestartOfAnInactiveRuleEndsTheApplication) {
  format::ListingDescription d = base();
  d.rules = {{"Main Program", 0, 0, {call_line(format::CallForm::Restart, 1), set(T, 1)}}, {"Other", 1, 0, {set(T, 2)}}};
  EXPECT_EQ(run(d), 1);
  EXPECT_EQ(num("T"), 0);
}

TEST_F(Engine, RestartLoopsAnActiveRule) {
  format::ListingDescription d = base();
  d.rules = {{"Main Program", 0, 0,
              {inc(I), cond(common::ExprBuilder().num_var(I).op(format::Tok::Less).number(5)), call_line(format::CallForm::Restart, 0),
               format::blank_line(), set(DONE, 1)}}};
  EXPECT_EQ(run(d), 1);
  EXPECT_EQ(num("I"), 5);
  EXPECT_EQ(num("DONE"), 1);
}

TEST_F(Engine, ArrayAssignments) {
  format::ListingDescription d = base();
  common::ExprBuilder idx0 = common::ExprBuilder().number(0), idx1 = common::ExprBuilder().number(1);
  d.rules = {{"Main Program", 0, 0,
              {format::assignment_line(common::ExprBuilder().num_element(ARR, {idx1}).assign().number(41).finish()),
               // ARR[0] := ARR[1] + 1 stores into ARR[0], not the element read last.
               format::assignment_line(common::ExprBuilder()
                                   .num_element(ARR, {idx0})
                                   .assign()
                                   .num_element(ARR, {idx1})
                                   .op(format::Tok::Plus)
                                   .number(1)
                                   .finish()),
               // A text into a numeric element is a collision and changes nothing.
               format::assignment_line(common::ExprBuilder().num_element(ARR, {idx1}).assign().text("x").finish())}}};
  // The rejected text assignment raises error 507 but still counts as a line that held, so the
  // result is 1.
  EXPECT_EQ(run(d), 1);
  common::Variable* arr = app->rt.listing.find_variable("ARR");
  EXPECT_EQ(arr->numbers[0], 42);
  EXPECT_EQ(arr->numbers[1], 41);
  EXPECT_EQ(app->rt.messages.last_number, 507);
}

TEST_F(Engine, TextAssignmentCutsToEighty) {
  format::ListingDescription d = base();
  d.rules = {{"Main Program", 0, 0,
              {format::assignment_line(common::ExprBuilder().text_var(TXT).assign().text(std::string(85, 'x')).finish())}}};
  EXPECT_EQ(run(d), 1);
  EXPECT_EQ(app->text("TXT"), std::string(80, 'x'));
}

// The listing loads without error, so it is the engine that stops, at the line itself: T stays 0.
// The message has no error number, hence -1.
TEST_F(Engine, UnsupportedLineKindStops) {
  format::ListingDescription d = base();
  format::ListingLine odd;
  odd.type = format::make_type_word(3, 0);
  odd.operand = {1, 2};
  d.rules = {{"Main Program", 0, 0, {odd, set(T, 1)}}};
  EXPECT_EQ(run(d), 0);
  EXPECT_EQ(app->rt.messages.last_text, "Unsupported line type 3");
  EXPECT_EQ(app->rt.messages.last_number, -1);
  EXPECT_EQ(num("T"), 0);
}

TEST_F(Engine, EscWatchTakesTypedAheadEsc) {
  format::ListingDescription d = base();
  d.rules = {{"Main Program", 0, 0,
              {call_line(format::CallForm::Repeat, 1)}},
             {"Loop", 1, 0, {inc(I), cond(common::ExprBuilder().num_var(I).op(format::Tok::Less).number(1e6))}}};
  // An Esc typed ahead, then Esc at the prompt: the program ends with 0.
  EXPECT_EQ(run(d, "<Ahead><Esc><Esc>"), 0);
  // An engine error also returns 0, so the exit status is checked as well.
  EXPECT_EQ(app->exit_status, 0);
  EXPECT_LT(num("I"), 1e6);
}

// The window opens on True: one Tab moves to False, Down and Up cancel out, and x is ignored, so
// Enter then takes True.
TEST(TrueFalse, KeysChooseAndToggle) {
  struct Case {
    const char* keys;
    bool answer;
  } cases[] = {{"t", true}, {"N", false}, {"<Tab><Enter>", false}, {"<Down><Up><Enter>", true}, {"x<Enter>", true}};
  for (const Case& c : cases) {
    testing::TestApp app(c.keys);
    EXPECT_EQ(ask_true_false(app.rt, "Main Program"), c.answer) << c.keys;
    // Both choices are drawn whatever the answer; only their colours differ.
    EXPECT_EQ(app.screen_row(13).substr(36, 7), " True  ");
    // Row 0 lies above the question window, so this checks the background box behind it.
    EXPECT_EQ(app.screen_row(0)[0], '\xB0');
  }
}

}  // namespace
}  // namespace zolt::runtime
