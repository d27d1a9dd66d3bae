/*
 * Checks that listing bytes load into the right rules, lines and variables, that damaged bytes are
 * refused, and that names are found and ordered without regard to case. The loader tests build a
 * description, turn it into file bytes with write_listing and pass them to load_listing_bytes, so
 * no screen file takes part. Damage is done either in the description before writing or in the
 * finished bytes. The rule index and name order tests skip the loader and work on a fresh Listing
 * or on compare_names alone.
 */
#include <gtest/gtest.h>

#include "common/expr_builder.hpp"
#include "common/listing.hpp"
#include "format/listing_writer.hpp"
#include "common/machine.hpp"

namespace zolt::common {
namespace {

struct LoaderFixture : ::testing::Test {
  LoaderFixture() { m->messages.display = false; }
  // Empties the listing first, so a test can load many files in a row; Rule and Variable pointers
  // taken from an earlier load do not survive the next one.
  LoadResult load(const std::vector<std::uint8_t>& bytes) {
    listing.reset();
    m->messages.clear();
    return load_listing_bytes(listing, bytes.data(), bytes.size(), m->messages);
  }
  std::unique_ptr<Machine> m = Machine::headless("");
  Listing listing;
};

format::ListingLine cond() { return format::condition_line(ExprBuilder().number(1).finish()); }

// The slots (1, 0, 2) differ from the order of the variables, so a loader that went by position
// would be caught. Call lines name a rule by its position from 0, not by its number field: call 1
// reaches "Sub", whose number is 3.
format::ListingDescription sample() {
  format::ListingDescription d;
  d.variables = {{"Name", 1, {}, 0, 1}, {"Count", 2, {}, 0, 0}, {"Grid", 2, {3, 4, 0}, 0, 2}};
  d.rules = {{"main program", 7, 0x0155, {call_line(format::CallForm::Call, 1), screen_line(format::ScreenMode::Show, 9)}},
             {"Sub", 3, 0, {cond(), format::blank_line(), cond(), cond(), format::blank_line(), cond()}},
             {"Leading", 4, 0, {format::blank_line(), cond()}}};
  return d;
}

TEST_F(LoaderFixture, LoadsRulesVariablesAndClasses) {
  ASSERT_EQ(load(write_listing(sample())), LoadResult::Ok);
  Rule& entry = listing.entry_rule();
  EXPECT_EQ(entry.name, "main program");  // the listing's spelling replaces the stored one
  EXPECT_EQ(listing.find_rule("MAIN PROGRAM"), &entry);
  EXPECT_EQ(entry.number, 7);
  EXPECT_EQ(entry.attributes, 0x0155);
  EXPECT_EQ(entry.lines()[0].callee, listing.find_rule("sub"));
  // A screen number past the last block is the null screen.
  EXPECT_EQ(entry.lines()[1].screen->name, "<<NULL SCREEN>>");

  Rule* sub = listing.find_rule("Sub");
  std::vector<int> classes;
  for (const RuleLine& l : sub->lines()) classes.push_back(l.has_operand() ? l.block_class() : -1);
  // The first line with an operand has class 1, one directly after another has 2, and one that
  // follows a blank line later in the rule has 3.
  EXPECT_EQ(classes, (std::vector<int>{1, -1, 3, 2, -1, 3, -1}));  // plus the appended blank line
  // A blank line at the start does not count as a separator: the first condition still gets class
  // 1, not 3.
  EXPECT_EQ(listing.find_rule("Leading")->lines()[1].block_class(), 1);

  Variable* grid = listing.find_variable("GRID");
  ASSERT_NE(grid, nullptr);
  EXPECT_EQ(grid->kind, 0x82);  // the loader marks arrays
  EXPECT_EQ(grid->slot, 2);
  EXPECT_EQ(listing.variable_by_slot(1)->name, "Name");
}

// Rules of a file are made only when asked for. Adding a name the file already has must make that
// rule with its number and lines, not an empty new one, and the count stays at 3 because the rule
// only moves from unmade to made.
TEST_F(LoaderFixture, ARuleFirstAskedForByAddingItIsTheLoadedOne) {
  ASSERT_EQ(load(write_listing(sample())), LoadResult::Ok);
  EXPECT_EQ(listing.rule_count(), 3u);
  Rule& leading = listing.find_or_add_rule("LEADING");
  EXPECT_EQ(listing.rule_count(), 3u);
  EXPECT_EQ(leading.name, "LEADING");  // the new spelling
  EXPECT_EQ(leading.number, 4);
  ASSERT_EQ(leading.lines().size(), 3u);
  EXPECT_EQ(leading.lines()[1].block_class(), 1);
  EXPECT_EQ(listing.rules_in_order().size(), 3u);
}

// The first dimension decides: with 0 there, the 5 behind it does not set the array bit, so the
// kind stays 2 and not 0x82.
TEST_F(LoaderFixture, DimensionTwoWithoutOneIsNoArray) {
  format::ListingDescription d;
  d.variables = {{"X", 2, {0, 5, 0}, 0, 0}};
  ASSERT_EQ(load(write_listing(d)), LoadResult::Ok);
  EXPECT_EQ(listing.find_variable("X")->kind, 2);
}

TEST_F(LoaderFixture, RefusesDamagedFiles) {
  std::vector<std::uint8_t> good = write_listing(sample());
  format::ListingDescription old = sample();
  old.version = 0x0B01;
  format::ListingDescription bad_slot = sample();
  bad_slot.variables[0].slot = 9;
  format::ListingDescription dup_slot = sample();
  dup_slot.variables[1].slot = 1;
  format::ListingDescription bad_rule = sample();
  bad_rule.rules[0].lines[0] = call_line(format::CallForm::Call, 40);
  format::ListingDescription bad_uncalled = sample();  // a rule nothing calls is checked all the same
  // With three rules the valid call numbers are 0 to 2, so 3 is the first one past the end.
  bad_uncalled.rules[2].lines[1] = call_line(format::CallForm::Call, 3);
  format::ListingDescription huge = sample();
  // 300 x 300 is 90,000 elements, above the limit of 65,536.
  huge.variables[2].dims = {300, 300, 0};
  std::vector<std::uint8_t> big_section = good;
  big_section[10] = 0xFF;  // string section size beyond the file
  big_section[11] = 0xFF;
  std::vector<std::uint8_t> sig = good;
  sig[2] = 0;
  for (const auto& bytes : {write_listing(old), write_listing(bad_slot), write_listing(dup_slot),
                            write_listing(bad_rule), write_listing(bad_uncalled), write_listing(huge), big_section,
                            sig}) {
    EXPECT_EQ(load(bytes), LoadResult::WrongFormat);
    EXPECT_EQ(m->messages.last_number, 201);
    // After a refusal the entry rule still exists but has no lines.
    EXPECT_EQ(listing.entry_rule().first_line(), nullptr);
  }
}

TEST_F(LoaderFixture, NamesEqualButForCaseAreOneRuleWithTheLastBody) {
  format::ListingDescription d;
  d.rules = {{"Main Program", 0, 0, {call_line(format::CallForm::Call, 1), call_line(format::CallForm::Call, 2)}},
             {"Sub", 5, 0x0100, {cond(), cond()}},
             {"SUB", 6, 0x0200, {format::blank_line(), cond()}}};
  ASSERT_EQ(load(write_listing(d)), LoadResult::Ok);
  Rule* sub = listing.find_rule("sub");
  ASSERT_NE(sub, nullptr);
  EXPECT_EQ(sub->name, "SUB");
  EXPECT_EQ(sub->number, 6);
  EXPECT_EQ(sub->attributes, 0x0200);
  ASSERT_EQ(sub->lines().size(), 3u);  // the second body, and the blank line after it
  // Both bodies have three lines once the blank one is appended, so the size cannot tell them
  // apart. The class can: the second condition of the first body would have class 2.
  EXPECT_EQ(sub->lines()[1].block_class(), 1);
  const auto entry = listing.entry_rule().lines();
  EXPECT_EQ(entry[0].callee, sub);
  EXPECT_EQ(entry[1].callee, sub);
  EXPECT_EQ(listing.rule_count(), 2u);
  EXPECT_EQ(listing.rules_in_order().size(), 2u);
}

TEST_F(LoaderFixture, TruncatedFilesKeepWhatWasRead) {
  std::vector<std::uint8_t> good = write_listing(sample());
  for (std::size_t n = 0; n < good.size(); ++n) {
    std::vector<std::uint8_t> cut(good.begin(), good.begin() + static_cast<long>(n));
    load(cut);  // never crashes or reads out of bounds
    // Asking for the lines forces their decoding, which loading alone puts off, so each cut is
    // tested through that step too.
    for (zolt::common::Rule* rule : listing.rules_in_order()) {
      for (const RuleLine& l : rule->lines()) EXPECT_EQ(l.rule, rule) << n;
    }
  }
}

TEST_F(LoaderFixture, EmptyRuleSectionLoadsNoRules) {
  format::ListingDescription d;
  ASSERT_EQ(load(write_listing(d)), LoadResult::Ok);
  // The one rule is the entry rule, which exists even when the file brings none.
  EXPECT_EQ(listing.rule_count(), 1u);
  EXPECT_EQ(listing.entry_rule().first_line(), nullptr);
}

TEST(RuleIndex, FindsByFoldedNameOnlyAsItGrows) {
  Listing listing;
  std::vector<Rule*> added;
  // The names are temporaries, so the listing must keep its own copies. With the entry rule there
  // are 301, which at most half full needs 1,024 slots, and the pointers collected here must stay
  // valid as the index and the store grow.
  for (int i = 0; i < 300; ++i) added.push_back(&listing.find_or_add_rule("Rule number " + std::to_string(i)));
  for (int i = 0; i < 300; ++i) EXPECT_EQ(listing.find_rule("RULE NUMBER " + std::to_string(i)), added[i]) << i;
  EXPECT_EQ(&listing.find_or_add_rule("rule NUMBER 7"), added[7]);
  EXPECT_EQ(added[7]->name, "rule NUMBER 7");  // the latest spelling
  EXPECT_EQ(listing.rule_count(), 301u);       // with the entry rule

  // Only a-z fold: the bytes beside them, and high bytes whose low seven
  // bits spell a letter, stay themselves.
  Rule& plain = listing.find_or_add_rule("a long name of rules a");
  // '`' (0x60) and '{' (0x7B) sit just outside a-z, and \xE1 and \xC1 differ by 0x20 just as 'a'
  // and 'A' do. The last name shows that a trailing space counts.
  for (const char* other : {"A LONG NAME OF RULES `", "A LONG NAME OF RULES {", "A LONG NAME OF RULES \xE1",
                            "A LONG NAME OF RULES \xC1", "A LONG NAME OF RULES A "}) {
    EXPECT_EQ(listing.find_rule(other), nullptr) << other;
  }
  EXPECT_EQ(listing.find_rule("A LONG NAME OF RULES A"), &plain);
  Rule& high = listing.find_or_add_rule("a long name of rules \xE1");
  EXPECT_EQ(listing.find_rule("A LONG NAME OF RULES \xE1"), &high);
  EXPECT_EQ(listing.find_rule("A LONG NAME OF RULES \xC1"), nullptr);

  std::vector<Rule*> order = listing.rules_in_order();
  ASSERT_EQ(order.size(), listing.rule_count());
  // Strictly less, so a rule listed twice would fail as well as one out of order.
  for (std::size_t i = 1; i < order.size(); ++i) EXPECT_LT(compare_names(order[i - 1]->name, order[i]->name), 0);
}

TEST(RuleIndex, NamesOfEveryLengthFoldAndStayApart) {
  Listing listing;
  // Lengths run from the empty name to 11 bytes, with neighbours that differ only in the first
  // byte, the last byte, the order of letters or the length. "Main Progra" is one letter short of
  // the entry rule's name.
  const std::vector<std::string> names = {"",        "a",        "ab",        "ba",        "abc",      "acb",
                                          "abcd",    "abce",     "abcdefg",   "abcdefh",   "bbcdefg",  "abcdefgh",
                                          "bbcdefgh", "abcdefghi", "abcdefghj", "Main Progra"};
  std::vector<Rule*> added;
  for (const std::string& n : names) added.push_back(&listing.find_or_add_rule(n));
  EXPECT_EQ(listing.rule_count(), names.size() + 1);  // each its own rule, beside the entry rule
  for (std::size_t i = 0; i < names.size(); ++i) EXPECT_EQ(listing.find_rule(fold_name(names[i])), added[i]) << names[i];
}

TEST(NameOrder, CaseInsensitiveWithUnsignedBytes) {
  EXPECT_EQ(compare_names("abc", "ABC"), 0);
  EXPECT_LT(compare_names("ABC", "abd"), 0);
  // As a signed char 0x80 would be negative and sort before 'Z' (0x5A).
  EXPECT_LT(compare_names("Z", "\x80"), 0);
  EXPECT_LT(compare_names("LOG", "LOG10"), 0);
  EXPECT_GT(compare_names("_", "a"), 0);  // 'a' compares as 'A' (0x41), below '_' (0x5F)
}

}  // namespace
}  // namespace zolt::common
