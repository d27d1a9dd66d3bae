// The translation into postfix code: instructions in evaluation order, the
// assignment layouts, and the kind checks with their messages.
#include "compiler/translator.hpp"

#include <gtest/gtest.h>

#include "format/builtin_table.hpp"
#include "common/expr_builder.hpp"
#include "common/listing.hpp"
#include "format/listing_writer.hpp"
#include "common/operator_pairs.hpp"
#include "common/machine.hpp"
#include "runtime/program_exit.hpp"
#include "compiler/postfix.hpp"
#include "testing/test_process.hpp"
#include "tools/zsrc/expr_parser.hpp"

namespace zolt::compiler {
namespace {

using Code = std::vector<std::uint8_t>;

// The values run from 0 to 7 and double as the slot numbers SetUp writes into the listing, so an
// expected operand such as op(PF_VNUMBER, Y) carries 1, stored low byte first as 01 00. A new
// variable needs the same position here and in the listing.
enum Slot : std::uint16_t { X, Y, S, T, A, B, N, H };

// Little helpers to write expected code.
Code op(std::uint8_t o, std::uint16_t v) { return {o, static_cast<std::uint8_t>(v & 0xFF), static_cast<std::uint8_t>(v >> 8)}; }
// The parts are joined in the order given, with nothing between them. A bare brace list such as
// {PF_N_PLUS, PF_NIL} counts as a part of two bytes.
Code cat(std::initializer_list<Code> parts) {
  Code out;
  for (const Code& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}
// The buffer starts out all zero and is two bytes longer than the text, so the last byte stays 0
// as the terminator: "a" becomes the opcode, 'a', 0. Taking a string_view lets a std::string
// argument carry an embedded zero byte, which the field names prefixed with the slot of h (07 00)
// depend on.
Code text(std::uint8_t o, std::string_view s) {
  Code out(s.size() + 2, 0);
  out[0] = o;
  std::copy(s.begin(), s.end(), out.begin() + 1);
  return out;
}
Code number1(std::uint8_t v) { return {PF_NUMBER1, v}; }
// The double -1.0 is BFF0000000000000 in hexadecimal, written here low byte first.
Code minus_one() { return {PF_NUMBERD, 0, 0, 0, 0, 0, 0, 0xF0, 0xBF}; }
// The name must be in the builtin table, since the lookup result is dereferenced at once. Its
// value goes out as a two-byte operand.
Code function(std::string_view name) { return op(PF_FUNCTION, static_cast<std::uint16_t>(*format::find_builtin(name))); }

// Source text goes through tokens() to the translator, and kind errors come back through the log
// file in dir. One translator and one log serve a whole test, so messages add up until the test
// removes the file.
struct Translation : ::testing::Test {
  static std::unique_ptr<common::Machine> make_machine(const testing::TempDir& dir) {
    host::Environment env;
    env.set("ZOLT_LOG", dir / "log");
    std::unique_ptr<common::Machine> m = common::Machine::headless("", env);
    m->messages.display = false;
    return m;
  }
  // The description is written to bytes and loaded back, so the translator works on a listing that
  // has been through the real format. A failed load ends the test before its body runs.
  void SetUp() override {
    format::ListingDescription d;
    // The second field is the kind: 1 for a string, 2 for a number, with 0x80 added for an array.
    // So N, at 0x81, is an array of strings despite its letter. Unused dimensions are 0, and the
    // last field is the slot.
    d.variables = {{"x", 2, {}, 0, X},        {"y", 2, {}, 0, Y},          {"s", 1, {}, 0, S},
                   {"t", 1, {}, 0, T},        {"A", 0x82, {3, 0, 0}, 0, A}, {"B", 0x82, {2, 3, 0}, 0, B},
                   {"N", 0x81, {2, 0, 0}, 0, N}, {"h", 2, {}, 0, H}};
    d.rules = {{"Main Program", 0, 0, {}}};
    std::vector<std::uint8_t> bytes = write_listing(d);
    ASSERT_EQ(load_listing_bytes(listing, bytes.data(), bytes.size(), machine->messages), common::LoadResult::Ok);
    // The parser's symbols are taken from the loaded listing, so parser and translator agree on
    // slots and kinds.
    for (const common::Variable& v : listing.variables()) {
      symbols.add({v.name, v.slot, v.kind, v.dimension_count()});
    }
  }
  // The tokens of an expression written in the source form.
  Code tokens(std::string_view source, zsrc::ExprUse use = zsrc::ExprUse::Value) {
    zsrc::Cursor c(source, 1);
    return zsrc::parse_expression(c, symbols, use).tokens;
  }
  Code expression(std::string_view source) { return translator.expression(tokens(source)); }
  std::string log() { return testing::read_file(dir / "log"); }

  // The order of the members matters: dir must exist before make_machine uses it, and machine and
  // listing before the translator is built from them.
  testing::TempDir dir;
  std::unique_ptr<common::Machine> machine = make_machine(dir);
  common::Listing listing;
  zsrc::Symbols symbols;
  Translator translator{listing, machine->messages};
};

// The expected bytes also fix grouping: -2 ^ 2 is -1 times 2 ^ 2, which is -4, and 2 ^ 3 ^ 2
// groups from the left, giving 64. Subscripts come before their array's opcode, and parentheses
// leave no trace.
TEST_F(Translation, OperandsComeBeforeTheirOperators) {
  struct Case {
    const char* source;
    // Numbers take the shortest form that fits: 300 is 2C 01 in two bytes, 70000 is 70 11 01 00 in
    // four, and 0.5 needs a double. Fields start with a two-byte slot, FF FF when no variable
    // precedes the arrow, and lose their $.
    Code code;
  } cases[] = {
      {"x + y", cat({op(PF_VNUMBER, X), op(PF_VNUMBER, Y), {PF_N_PLUS, PF_NIL}})},
      {"s + t", cat({op(PF_VSTRING, S), op(PF_VSTRING, T), {PF_S_PLUS, PF_NIL}})},
      {"-2 ^ 2", cat({minus_one(), number1(2), number1(2), {PF_HAT, PF_MULT, PF_NIL}})},
      {"2 + 3 * 4", cat({number1(2), number1(3), number1(4), {PF_MULT, PF_N_PLUS, PF_NIL}})},
      {"(2 + 3) * 4", cat({number1(2), number1(3), {PF_N_PLUS}, number1(4), {PF_MULT, PF_NIL}})},
      {"2 ^ 3 ^ 2", cat({number1(2), number1(3), {PF_HAT}, number1(2), {PF_HAT, PF_NIL}})},
      {"!x = y", cat({op(PF_VNUMBER, X), {PF_NOT}, op(PF_VNUMBER, Y), {PF_N_EQ, PF_NIL}})},
      {"s < t | x >= 1 & y <> 2",
       cat({op(PF_VSTRING, S), op(PF_VSTRING, T), {PF_S_LT}, op(PF_VNUMBER, X), number1(1), {PF_N_GTEQ},
            op(PF_VNUMBER, Y), number1(2), {PF_N_NEQ, PF_AND, PF_OR, PF_NIL}})},
      {"MID$(s, 1, x - 1) + 'a'", cat({op(PF_VSTRING, S), number1(1), op(PF_VNUMBER, X), number1(1), {PF_MINUS},
                                       function("MID$"), text(PF_CSTRING, "a"), {PF_S_PLUS, PF_NIL}})},
      {"MAX(1 + 2, 3 * 4)", cat({number1(1), number1(2), {PF_N_PLUS}, number1(3), number1(4), {PF_MULT},
                                 function("MAX"), {PF_NIL}})},
      {"PI", cat({function("PI"), {PF_NIL}})},
      // SUFFIX$ gives a text: the comparison is one of texts.
      {"SUFFIX$(1) = 'st'", cat({number1(1), function("SUFFIX$"), text(PF_CSTRING, "st"), {PF_S_EQ, PF_NIL}})},
      {"B[1, x] + A[B[0, 0]]", cat({number1(1), op(PF_VNUMBER, X), op(PF_ANUMBER, B), number1(0), number1(0),
                                    op(PF_ANUMBER, B), op(PF_ANUMBER, A), {PF_N_PLUS, PF_NIL}})},
      {"N[1]", cat({number1(1), op(PF_ASTRING, N), {PF_NIL}})},
      {"ARsum(A[], 0, 2)", cat({op(PF_ADDRESS, A), number1(0), number1(2), function("ARsum"), {PF_NIL}})},
      {"300 + 70000 + 0.5", cat({{PF_NUMBER2, 0x2C, 0x01}, {PF_NUMBER4, 0x70, 0x11, 0x01, 0x00}, {PF_N_PLUS},
                                 {PF_NUMBERD, 0, 0, 0, 0, 0, 0, 0xE0, 0x3F}, {PF_N_PLUS, PF_NIL}})},
      {"->PRICE + h->QTY", cat({text(PF_DBNFIELD, std::string("\xFF\xFF") + "PRICE"), {PF_SAVEDB},
                                text(PF_DBNFIELD, std::string{static_cast<char>(H), 0} + "QTY"),
                                {PF_RESTDB, PF_N_PLUS, PF_NIL}})},
      {"h->NAME$", cat({{PF_SAVEDB}, text(PF_DBSFIELD, std::string{static_cast<char>(H), 0} + "NAME"),
                        {PF_RESTDB, PF_NIL}})},
  };
  for (const Case& c : cases) EXPECT_EQ(expression(c.source), c.code) << c.source;
  // Checked once after the loop, which is enough because a message from any case would still be in
  // the log.
  EXPECT_EQ(log(), "");
}

TEST_F(Translation, PrecedenceMatchesExplicitParentheses) {
  // Parentheses emit nothing, so every pair of binary operators must give
  // the code of the form with the grouping written out.
  for (const common::OperatorPair& p : common::operator_pairs()) {
    // Comparing two translations needs no expected bytes: 2 + 3 * 4 and 2 + (3 * 4) must come out
    // identical.
    EXPECT_EQ(translator.expression(p.plain.finish()), translator.expression(p.grouped.finish())) << int(p.a) << " " << int(p.b);
  }
}

TEST_F(Translation, AssignmentsAreLaidOutByTheirTarget) {
  // ExprUse::Line makes the parser read a whole assignment instead of a value.
  auto assignment = [&](std::string_view source) { return translator.assignment(tokens(source, zsrc::ExprUse::Line)); };
  // For a plain variable the target comes first, then the value, with a single PF_NIL closing
  // both.
  EXPECT_EQ(assignment("x := y + 1"), cat({op(PF_VNUMBER, X), op(PF_VNUMBER, Y), number1(1), {PF_N_PLUS, PF_NIL}}));
  EXPECT_EQ(assignment("s := 'a'"), cat({op(PF_VSTRING, S), text(PF_CSTRING, "a"), {PF_NIL}}));
  // An array element names its array twice, before and after the subscripts, and has a PF_NIL of
  // its own before the value starts.
  EXPECT_EQ(assignment("A[x] := 2"),
            cat({op(PF_ANUMBER, A), op(PF_VNUMBER, X), op(PF_ANUMBER, A), {PF_NIL}, number1(2), {PF_NIL}}));
  EXPECT_EQ(assignment("N[0] := s"), cat({op(PF_ASTRING, N), number1(0), op(PF_ASTRING, N), {PF_NIL},
                                          op(PF_VSTRING, S), {PF_NIL}}));
  EXPECT_EQ(assignment("->QTY := 3"), cat({text(PF_DBNFIELD, "\xFF\xFFQTY"), number1(3), {PF_NIL}}));
  // PF_RESTDB follows the PF_NIL here, whereas reading h->NAME$ puts it before. This code
  // therefore does not end in PF_NIL.
  EXPECT_EQ(assignment("h->NAME$ := 'b'"),
            cat({{PF_SAVEDB}, text(PF_DBSFIELD, std::string{static_cast<char>(H), 0} + "NAME"), text(PF_CSTRING, "b"),
                 {PF_NIL, PF_RESTDB}}));
  // This must stay ahead of the bad target below, whose check expects exactly one message in the
  // same log.
  EXPECT_EQ(log(), "");
  // Layout tokens before the target are skipped; anything else as a target
  // is the code of both sides and 507.
  EXPECT_EQ(translator.assignment(common::ExprBuilder().op(format::Tok::Layout).num_var(X).assign().number(1).finish()),
            cat({op(PF_VNUMBER, X), number1(1), {PF_NIL}}));
  EXPECT_EQ(translator.assignment(common::ExprBuilder().number(1).assign().number(2).finish()),
            cat({number1(1), {PF_NIL}, number1(2), {PF_NIL}}));
  EXPECT_EQ(log(), "507 String-numeric collision\n");
}

TEST_F(Translation, KindErrorsAreReportedAndTheCodeStillWritten) {
  struct Case {
    // The cases are built from tokens directly and do not pass through parse_expression.
    common::ExprBuilder tokens;
    const char* log;
  } cases[] = {
      // A string variable compared with a number.
      {common::ExprBuilder().text_var(S).op(format::Tok::Equal).number(1), "507 String-numeric collision\n"},
      // LEFT$(t, n) with its arguments swapped: both are wrong.
      {common::ExprBuilder().call("LEFT$", {common::ExprBuilder().number(1), common::ExprBuilder().text("a")}),
       "507 String-numeric collision\n507 String-numeric collision\n"},
      // ABS without its argument.
      {common::ExprBuilder().call("ABS", {}), "509 Stack underflow\n"},
      // 'v' takes either kind; an array letter takes anything.
      {common::ExprBuilder().call("DBseek", {common::ExprBuilder().text("k")}), ""},
      {common::ExprBuilder().call("ARinit", {common::ExprBuilder().number(1)}), ""},
  };
  for (const Case& c : cases) {
    // Each case is compared with the whole log, so the messages of the previous one have to go
    // first.
    std::remove((dir / "log").c_str());
    Code code = translator.expression(c.tokens.finish());
    EXPECT_EQ(code.back(), PF_NIL);
    EXPECT_EQ(log(), c.log) << ::testing::PrintToString(c.tokens.bytes());
  }
  // A condition must leave a number; a numeric target a number.
  std::remove((dir / "log").c_str());
  // The variable s leaves a string where a number is required, which gives the first 507; the text
  // assigned to x gives the second.
  translator.condition(tokens("s"));
  translator.assignment(common::ExprBuilder().num_var(X).assign().text("a").finish());
  EXPECT_EQ(log(), "507 String-numeric collision\n507 String-numeric collision\n");
}

TEST_F(Translation, FiftyValuesAtATime) {
  // A sum of 60 variables never holds more than two.
  std::string sum = "x";
  // Grouping from the left adds each y as soon as it is pushed, so the depth goes 1, 2, 1, 2
  // however long the sum gets.
  for (int i = 1; i < 60; ++i) sum += " + y";
  translator.expression(tokens(sum));
  EXPECT_EQ(log(), "");
  // BOX takes six numbers: eleven nested calls hold 55 of them at once.
  common::ExprBuilder nested = common::ExprBuilder().number(1);
  // Each call has five numbers waiting while its sixth argument, the next call, is worked out: 11
  // times 5 is 55, and the innermost 1 makes 56, past the limit of fifty.
  for (int i = 0; i < 11; ++i) {
    nested = common::ExprBuilder().call("BOX", {common::ExprBuilder().number(1), common::ExprBuilder().number(2), common::ExprBuilder().number(3),
                                        common::ExprBuilder().number(4), common::ExprBuilder().number(5), nested});
  }
  translator.expression(nested.finish());
  // Only the presence of 510 is required, so repeats or other messages do not fail the test.
  EXPECT_NE(log().find("510 Stack overflow\n"), std::string::npos);
}

TEST_F(Translation, AnUnknownOperatorIsACorruptedListing) {
  ::testing::internal::CaptureStderr();
  // The start value differs from the expected 1, so the test also fails if no ProgramExit is
  // thrown.
  int status = -1;
  try {
    translator.expression(common::ExprBuilder().bare_call(format::kBuiltinCount).finish());
  } catch (const runtime::ProgramExit& e) {
    status = e.status;
  }
  // This error goes to standard error, unlike the kind errors, which the tests read from the log.
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "Corrupted listing!\n");
  EXPECT_EQ(status, 1);
}

}  // namespace
}  // namespace zolt::compiler
