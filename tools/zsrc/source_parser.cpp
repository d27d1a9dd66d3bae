/*
 * Turns the text of a source into a `ParseResult`: a listing, the screen blocks, errors sorted by
 * line and, when there are no errors, warnings. The work runs in two passes over state held in
 * `SourceParser`. The first cuts the text into items, reads declarations and headers at once and
 * keeps the bodies of rules and blocks as plain lines. The second reads those bodies after
 * variables have slots and rules and blocks have numbers, so a rule can use names that appear
 * further down. A fault ends only the line or step it occurs in, because `guarded` records it and
 * parsing goes on.
 */
#include "tools/zsrc/source_parser.hpp"

#include <algorithm>
#include <array>
#include <map>
#include <optional>
#include <set>

#include "tools/zsrc/source_items.hpp"
#include "tools/zsrc/source_text.hpp"
#include "tools/zsrc/source_warnings.hpp"

namespace zolt::zsrc {
namespace {

// `rule_line` does not read this table: it looks words up in the format library's form and mode
// tables and tests "screen" and "raw" itself. A word added there must be added here too, or
// `is_line_keyword` will not know it.
constexpr std::array<std::string_view, 13> kLineKeywords = {
    "call", "not", "repeat", "restart", "forget", "remember", "do-not-remember",
    "dialog", "menu", "print", "help", "show", "screen"};

// The call form or screen mode a word names, whatever its case.
template <class Form, std::size_t N>
std::optional<Form> form_named(const std::array<format::FormWord<Form>, N>& words, std::string_view w) {
  // The first matching entry wins. No match is not an error, since the caller goes on to try
  // another reading of the word.
  for (const format::FormWord<Form>& f : words) {
    if (same_name(w, f.word)) return f.form;
  }
  return std::nullopt;
}

// The word must stand alone on its line: "end x" is not an end line and stays in the body.
bool is_end_line(std::string_view text, int no) {
  Cursor c(text, no);
  return c.accept_word("end") && c.at_end();
}

bool is_blank_text(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char ch) { return ch == ' ' || ch == '\t' || ch == '\r'; });
}

// If the cursor finds nothing to read but the line is not blank, it holds just a comment. The
// difference matters in rule bodies, where a comment line is dropped but a blank line becomes a
// listing line of its own.
bool is_comment_only(std::string_view text) {
  Cursor c(text, 0);
  return c.at_end() && !is_blank_text(text);
}

// A variable name in a declaration: an identifier or a backquoted name.
std::string declared_name(Cursor& c) {
  c.skip_space();
  std::string_view s = c.text();
  std::size_t p = c.pos();
  if (p < s.size() && s[p] == '`') {
    std::string utf8;
    std::size_t i = p + 1;
    // A doubled backquote inside the name stands for one backquote, so `a``b` declares a`b; a
    // single one closes the name.
    for (;;) {
      if (i >= s.size()) c.fail_at(p, "name not closed: a backquote is missing");
      if (s[i] == '`') {
        if (i + 1 < s.size() && s[i + 1] == '`') {
          utf8 += '`';
          i += 2;
          continue;
        }
        break;
      }
      utf8 += s[i++];
    }
    c.set_pos(i + 1);
    // `bad` is the offset of the first character that has no code page byte, or npos when the
    // whole name converts.
    std::size_t bad;
    std::string bytes = bytes_from_glyphs(utf8, bad);
    if (bad != std::string_view::npos) c.fail_at(p + 1 + bad, "character not in code page 437");
    return bytes;  // `` is the empty name, which no expression can name

  }
  // Digits and '$' are accepted only after the first character: x1$ is a name, 1x is not.
  std::size_t e = p;
  while (e < s.size() && ((s[e] >= 'A' && s[e] <= 'Z') || (s[e] >= 'a' && s[e] <= 'z') || s[e] == '_' ||
                          (e > p && ((s[e] >= '0' && s[e] <= '9') || s[e] == '$'))))
    ++e;
  if (e == p) c.fail("expected a variable name");
  c.set_pos(e);
  return std::string(s.substr(p, e - p));
}

// One declared variable and the place to report faults at. `slot_given` is needed because slot 0
// can be asked for explicitly, so a zero in `rec.slot` does not show that the slot is still open.
struct VarDecl {
  format::ListingVariable rec;
  bool slot_given = false;
  bool again = false;  // repeats an earlier name on purpose
  int line = 0;
  int column = 0;
};

// A rule between the passes: the header fills the name, number and attributes of `rule`, and
// `parse_rule_body` later fills its lines from `body`. The body lines are views into the source
// text, so that text must outlive the parser.
struct RuleItem {
  format::ListingRule rule;
  bool again = false;
  SourceLine header;
  std::vector<SourceLine> body;
};

// Good for one run only: `run` moves the result out and does not reset the fields.
class SourceParser {
 public:
  ParseResult run(std::string_view text) {
    split(text);
    // The order of these steps matters. `rule_ref` numbers undefined rules from the count of
    // defined ones, so the items must be complete first; expressions need the symbols that
    // `assign_slots` adds, and screen calls need the numbers from `name_blocks`.
    collect_items();
    assign_slots();
    name_blocks();
    for (RuleItem& r : rules_) parse_rule_body(r);
    for (std::size_t i = 0; i < blocks_.size(); ++i) {
      // A block goes in even when it has faults, so its index here stays the same as in `blocks_`.
      result_.app.screens.blocks.push_back(parse_block_item(blocks_[i], symbols_, result_.errors));
      const format::ScreenBlock& b = result_.app.screens.blocks.back();
      if (b.form == format::ScreenBlock::Form::Raw) {
        std::string fault = raw_block_fault(b.raw, i + 1 == blocks_.size());
        if (!fault.empty()) result_.errors.push_back({blocks_[i].header.number, 1, fault});
      }
    }
    // Defined rules come first and the merely called ones after them, matching the numbers
    // `rule_ref` gave out: with three defined rules, the first undefined one is 3 and lands at
    // index 3.
    for (RuleItem& r : rules_) result_.app.listing.rules.push_back(std::move(r.rule));
    for (format::ListingRule& r : extra_rules_) result_.app.listing.rules.push_back(std::move(r));
    // Without a 'count', the number of quoted texts is used; strings given as 'bytes' are not
    // counted.
    if (!string_count_) string_count_ = static_cast<std::uint16_t>(quoted_strings_);
    result_.app.listing.string_count = *string_count_;
    check_listing_form();
    // Errors arrive in the order of the passes, not of the lines. The stable sort keeps errors on
    // one line in the order they were found.
    std::stable_sort(result_.errors.begin(), result_.errors.end(),
                     [](const SourceError& a, const SourceError& b) { return a.line < b.line; });
    if (result_.ok()) result_.warnings = source_warnings(result_.app, warning_subjects());
    return std::move(result_);
  }

 private:
  // The directives for listings the editor did not write must describe a
  // file that reads back as written: a variable count stands only where no
  // variable names are, and a listing may end early only among its rule
  // bodies.
  void check_listing_form() {
    const format::ListingDescription& l = result_.app.listing;
    // A count of 0 is accepted even beside variable names.
    if (l.variable_count && *l.variable_count != 0 && (!l.variables.empty() || !l.variable_names_extra.empty()))
      result_.errors.push_back({variable_count_line_, 1, "a variable count is given only for a listing without variable names"});
    if (l.length) {
      // The lower bound is measured by writing a copy without rule lines or trailer. Six bytes per
      // rule are taken off because they belong to the bodies: with two rules and 100 bytes
      // written, the bodies start at 88. The length is cleared in both copies so that it cannot
      // affect the sizes it is checked against.
      format::ListingDescription heads = l;
      heads.length.reset();
      heads.trailer.clear();
      for (format::ListingRule& r : heads.rules) r.lines.clear();
      const std::size_t bodies = write_listing(heads).size() - 6 * heads.rules.size();
      format::ListingDescription whole = l;
      whole.length.reset();
      const std::size_t full = write_listing(whole).size();
      // Both bounds are allowed values, so a length equal to the whole listing passes.
      if (*l.length < bodies || *l.length > full)
        result_.errors.push_back({length_line_, 1, "the length must lie between the start of the rule bodies (" +
                                                       std::to_string(bodies) + ") and the whole listing (" +
                                                       std::to_string(full) + ")"});
    }
  }

  WarningSubjects warning_subjects() const {
    WarningSubjects w;
    for (const VarDecl& d : decls_) w.variables.push_back({d.rec.name, d.rec.slot & 0x7FFFu, d.line, d.column});
    for (std::size_t i = 0; i < blocks_.size(); ++i) {
      // Only named screens are listed, but `i` also counts unused and raw blocks, so it remains
      // the index into the app's blocks.
      if (blocks_[i].kind != BlockItemKind::Screen) continue;
      const std::string_view header = blocks_[i].header.text;
      // Gives the 1-based column of the header's first word: two leading spaces make it 3.
      const std::size_t first = header.find_first_not_of(" \t");
      w.screens.push_back({blocks_[i].name, i, blocks_[i].header.number,
                           static_cast<int>(first == std::string_view::npos ? 0 : first) + 1});
    }
    w.open_questions = open_questions_;
    return w;
  }

  void split(std::string_view text) {
    if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);  // a byte order mark
    int no = 1;
    std::size_t start = 0;
    // The loop also runs with `start` at the very end of the text, which yields an empty last
    // piece after a final newline. That piece is dropped below, so "a\n" is one line, while empty
    // lines in the middle are kept and numbered.
    while (start <= text.size()) {
      std::size_t nl = text.find('\n', start);
      std::size_t end = nl == std::string_view::npos ? text.size() : nl;
      std::string_view line = text.substr(start, end - start);
      if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
      if (!(nl == std::string_view::npos && line.empty())) lines_.push_back({line, no});
      if (nl == std::string_view::npos) break;
      start = nl + 1;
      ++no;
    }
  }

  // The lines after an item's header up to its 'end'.
  std::vector<SourceLine> body_until_end(std::size_t& i, const SourceLine& header, std::string_view what) {
    // On return `i` stands on the 'end' line, and the caller's loop steps past it. If 'end' is
    // missing, the rest of the source becomes the body, including later item headers, and one
    // error is put at this item's header.
    std::vector<SourceLine> body;
    for (++i; i < lines_.size(); ++i) {
      if (is_end_line(lines_[i].text, lines_[i].number)) return body;
      body.push_back(lines_[i]);
    }
    result_.errors.push_back({header.number, 1, std::string(what) + " has no 'end'"});
    return body;
  }

  void collect_items() {
    for (std::size_t i = 0; i < lines_.size(); ++i) {
      const SourceLine& line = lines_[i];
      Cursor c(line.text, line.number);
      if (c.at_end()) continue;
      // Kept so that errors can point at the item's first word after the cursor has moved on.
      std::size_t save = c.pos();
      std::string w = c.word();
      if (same_name(w, "rule")) {
        RuleItem r;
        r.header = line;
        // A faulty header must not stop the body from being taken, or its lines would be read as
        // declarations and each give a false error. The rule is also kept, so the rules after it
        // keep their numbers.
        guarded(result_.errors, [&] { rule_header(c, r); });
        r.body = body_until_end(i, line, "rule '" + r.rule.name + "'");
        rules_.push_back(std::move(r));
      } else if (same_name(w, "screen") || same_name(w, "unused") || same_name(w, "raw-block")) {
        BlockItem b;
        b.header = line;
        b.kind = same_name(w, "screen") ? BlockItemKind::Screen
                 : same_name(w, "unused") ? BlockItemKind::Unused
                                          : BlockItemKind::Raw;
        guarded(result_.errors, [&] {
          if (b.kind == BlockItemKind::Screen) {
            b.name = c.name_rest();
            if (b.name.empty()) c.fail("expected the screen's name");
            if (b.name.size() > 68) c.fail_at(save, "a screen name has at most 68 characters");
          }
          c.expect_end();
        });
        b.body = body_until_end(i, line, b.kind == BlockItemKind::Screen ? "screen '" + b.name + "'" : "block");
        // Stored even after a faulty header, because a block's number is its position in this
        // list.
        blocks_.push_back(std::move(b));
      } else {
        guarded(result_.errors, [&] {
          if (same_name(w, "number") || same_name(w, "text"))
            declaration(c, same_name(w, "text"));
          else if (same_name(w, "strings"))
            strings(c);
          else if (same_name(w, "listing"))
            listing_directive(c);
          else
            c.fail_at(save, "expected a declaration (number, text), strings, listing, rule, screen, unused or raw-block");
        });
      }
    }
  }

  // Reads a comma-separated list in which each variable has its own dimensions and options, as in
  // "number a, b[3] slot 4". Variables before a fault on the line stay declared, so later uses of
  // them do not fail as well.
  void declaration(Cursor& c, bool text) {
    do {
      VarDecl d;
      d.line = c.line();
      c.skip_space();
      d.column = c.column();
      d.rec.name = declared_name(c);
      bool kind_given = false;
      if (c.accept("[")) {
        for (int k = 0;; ++k) {
          // Reached only when a comma follows the third dimension.
          if (k == 3) c.fail("an array has at most three dimensions");
          d.rec.dims[static_cast<std::size_t>(k)] = static_cast<std::uint16_t>(c.integer(0, 65535, "a dimension"));
          if (c.accept("]")) break;
          if (!c.accept(",")) c.fail("expected ',' or ']'");
        }
      }
      // Options may come in any order; one given twice takes its last value.
      for (;;) {
        if (c.accept_word("slot")) {
          d.rec.slot = static_cast<std::uint16_t>(c.integer(0, 65535, "a slot"));
          d.slot_given = true;
        } else if (c.accept_word("carried")) {
          d.rec.carried = static_cast<std::uint16_t>(c.integer(0, 65535, "the carried word"));
        } else if (c.accept_word("kind")) {
          d.rec.kind = static_cast<std::uint8_t>(c.integer(0, 255, "a kind byte"));
          kind_given = true;
        } else if (c.accept_word("again")) {
          d.again = true;
        } else {
          break;
        }
      }
      // The default kind waits until the dimensions are known: a plain number gets 2, a text array
      // 0x81. An explicit kind is stored exactly as written.
      if (!kind_given) d.rec.kind = static_cast<std::uint8_t>((text ? 1 : 2) | (d.rec.dims[0] ? 0x80 : 0));
      decls_.push_back(d);
    } while (c.accept(","));
    c.expect_end();
  }

  // Several 'strings' lines add to one run of bytes. A quoted text gets a closing zero byte and is
  // counted, so 'ab' adds 61 62 00, whereas 'bytes' adds just what is listed.
  void strings(Cursor& c) {
    std::vector<std::uint8_t>& s = result_.app.listing.strings;
    while (!c.at_end()) {
      if (c.peek() == '\'') {
        std::string t = c.quoted();
        s.insert(s.end(), t.begin(), t.end());
        s.push_back(0);
        ++quoted_strings_;
      } else if (c.accept_word("count")) {
        string_count_ = static_cast<std::uint16_t>(c.integer(0, 65535, "a string count"));
      } else if (c.accept_word("bytes")) {
        std::vector<std::uint8_t> b = c.byte_list();
        s.insert(s.end(), b.begin(), b.end());
      } else {
        c.fail("expected a quoted text, 'count' or 'bytes'");
      }
    }
  }

  // Each line holds one directive, and repeating a directive replaces its earlier value.
  void listing_directive(Cursor& c) {
    format::ListingDescription& l = result_.app.listing;
    const int line = c.line();
    if (c.accept_word("reserved")) {
      l.reserved = static_cast<std::uint16_t>(c.integer(0, 65535, "the reserved word"));
    } else if (c.accept_word("version")) {
      l.version = static_cast<std::uint16_t>(c.integer(0, 65535, "the version"));
    } else if (c.accept_word("trailer")) {
      l.trailer = c.byte_list();
    } else if (c.accept_word("variable-names")) {
      l.variable_names_extra = c.byte_list();
    } else if (c.accept_word("variable-count")) {
      l.variable_count = static_cast<std::uint16_t>(c.integer(0, 65535, "a variable count"));
      // The line is remembered because the count can be judged only in `check_listing_form`, once
      // the declarations are in and this cursor is gone.
      variable_count_line_ = line;
    } else if (c.accept_word("rule-names")) {
      l.rule_names_extra = c.byte_list();
    } else if (c.accept_word("length")) {
      l.length = static_cast<std::size_t>(c.integer(0, 0x7FFFFFFF, "a length"));
      length_line_ = line;
    } else {
      c.fail("expected 'reserved', 'version', 'trailer', 'variable-names', 'variable-count', 'rule-names' or 'length'");
    }
    c.expect_end();
  }

  void rule_header(Cursor& c, RuleItem& item) {
    format::ListingRule& r = item.rule;
    c.skip_space();
    std::size_t start = c.pos();
    const bool quoted = c.peek() == '\'';
    if (quoted) {
      r.name = c.quoted();  // '' is the empty name, which only @n can call
    } else {
      std::string_view rest = c.rest();
      // An unquoted name runs up to the first '[' or '#', so a name containing either must be
      // quoted.
      std::size_t end = rest.find_first_of("[#");
      if (end == std::string_view::npos) end = rest.size();
      std::string_view raw = rest.substr(0, end);
      while (!raw.empty() && (raw.back() == ' ' || raw.back() == '\t' || raw.back() == '\r')) raw.remove_suffix(1);
      std::size_t bad;
      r.name = bytes_from_glyphs(raw, bad);
      if (bad != std::string_view::npos) c.fail_at(start + bad, "character not in code page 437");
      c.set_pos(start + end);
    }
    if (r.name.empty() && !quoted) c.fail_at(start, "expected the rule's name");
    // The rule is not yet in `rules_`, so the size is its own index, 0 for the first. It is set
    // before the options so that 'number' can replace it.
    r.number = static_cast<std::uint16_t>(rules_.size());
    if (c.accept("[")) {
      // Flags are gathered apart and merged after the loop; otherwise an 'attributes' written
      // after 'remember' would wipe out the flag.
      std::uint16_t flags = 0;
      while (!c.accept("]")) {
        if (c.at_end()) c.fail("expected ']'");
        // Commas are simply skipped, so options may be separated by spaces alone.
        if (c.accept(",")) continue;
        if (c.accept_word("remember")) flags |= format::kRuleRemember;
        else if (c.accept_word("true")) flags |= format::kRuleKnownTrue;
        else if (c.accept_word("false")) flags |= format::kRuleKnownFalse;
        else if (c.accept_word("number")) r.number = static_cast<std::uint16_t>(c.integer(0, 65535, "a rule number"));
        else if (c.accept_word("attributes")) r.attributes = static_cast<std::uint16_t>(c.integer(0, 65535, "the attributes word"));
        else if (c.accept_word("again")) item.again = true;
        else c.fail("expected remember, true, false, number, attributes or again");
      }
      r.attributes |= flags;
    }
    c.expect_end();
    // Compares with earlier rules only. A rule marked 'again' may share a name, but a call by that
    // name still reaches the first one.
    if (!item.again &&
        std::any_of(rules_.begin(), rules_.end(), [&](const RuleItem& o) { return same_name(o.rule.name, r.name); }))
      c.fail_at(start, "rule '" + r.name + "' is defined twice");
  }

  void assign_slots() {
    // Given slots are claimed before free ones are handed out, so an automatic slot cannot take
    // one that is asked for further down. For "a, b slot 0, c" the result is b 0, a 1, c 2.
    std::set<unsigned> taken;
    for (const VarDecl& d : decls_) {
      if (!d.slot_given) continue;
      // The top bit is not part of the slot number: 0x8003 and 3 name the same slot. The record
      // keeps the bit as written.
      if (!taken.insert(d.rec.slot & 0x7FFFu).second)
        result_.errors.push_back({d.line, d.column, "slot " + std::to_string(d.rec.slot & 0x7FFF) + " is given twice"});
    }
    unsigned next = 0;
    for (VarDecl& d : decls_) {
      if (d.slot_given) continue;
      while (taken.count(next)) ++next;
      d.rec.slot = static_cast<std::uint16_t>(next);
      taken.insert(next);
    }
    for (const VarDecl& d : decls_) {
      unsigned slot = d.rec.slot & 0x7FFFu;
      // With n variables, n different slots below n leave no gap, so this check and the one for
      // duplicates together make sure that each slot is used exactly once.
      if (slot >= decls_.size())
        result_.errors.push_back({d.line, d.column, "slot " + std::to_string(slot) + " is out of range: with " +
                                                        std::to_string(decls_.size()) + " variables the slots are 0 to " +
                                                        std::to_string(decls_.size() - 1)});
      VariableSymbol sym;
      sym.name = d.rec.name;
      sym.slot = static_cast<std::uint16_t>(slot);
      // The symbol gets the array bit whenever there is a first dimension, even if an explicit
      // kind lacks it; the stored record is not changed.
      sym.kind = static_cast<std::uint8_t>(d.rec.kind | (d.rec.dims[0] ? 0x80 : 0));
      sym.dimensions = static_cast<int>(std::count_if(d.rec.dims.begin(), d.rec.dims.end(), [](std::uint16_t x) { return x != 0; }));
      // A name declared again is reached by name as its first declaration.
      if (!symbols_.add(sym) && !d.again)
        result_.errors.push_back({d.line, d.column, "variable " + d.rec.name + " is declared twice"});
      // Variables are stored in the order of declaration, not of their slots.
      result_.app.listing.variables.push_back(d.rec);
    }
  }

  void name_blocks() {
    for (std::size_t i = 0; i < blocks_.size(); ++i) {
      std::string name;
      if (blocks_[i].kind == BlockItemKind::Screen) name = blocks_[i].name;
      if (blocks_[i].kind == BlockItemKind::Raw) {
        std::vector<std::uint8_t> bytes;
        // Raw bodies are read ahead here just for the name inside their bytes, because rules may
        // show a raw screen by name before blocks are parsed. Lines that are not 'bytes' are
        // passed over.
        for (const SourceLine& l : blocks_[i].body) {
          Cursor c(l.text, l.number);
          if (c.accept_word("bytes")) {
            std::vector<std::uint8_t> b;
            if (guarded(result_.errors, [&] { b = c.byte_list(); })) bytes.insert(bytes.end(), b.begin(), b.end());
          }
        }
        name = raw_block_name(bytes);
      }
      // Block numbers start at 1 and count nameless blocks too: a screen after one unused block is
      // number 2.
      if (!name.empty()) block_names_.push_back({name, static_cast<std::uint16_t>(i + 1)});
    }
  }

  std::uint16_t rule_ref(Cursor& c) {
    c.skip_space();
    // A number after '@' is stored as written, without a lookup.
    if (c.accept("@")) return static_cast<std::uint16_t>(c.integer(0, 65535, "a rule number"));
    std::size_t start = c.pos();
    std::string name = c.name_rest();
    if (name.empty()) c.fail_at(start, "expected a rule's name");
    // A call by name stores the rule's position, not the value its 'number' option may have set.
    // With equal names the first wins.
    for (std::size_t i = 0; i < rules_.size(); ++i)
      if (same_name(rules_[i].rule.name, name)) return static_cast<std::uint16_t>(i);
    // A second call of an undefined rule finds the entry made by the first, so it is listed, and
    // reported as an open question, just once.
    for (std::size_t i = 0; i < extra_rules_.size(); ++i)
      if (same_name(extra_rules_[i].name, name)) return static_cast<std::uint16_t>(rules_.size() + i);
    // A rule that is only called is an open question: it gets no lines.
    std::size_t n = rules_.size() + extra_rules_.size();
    if (n >= 0xFFFF) c.fail_at(start, "too many rules");
    extra_rules_.push_back({name, static_cast<std::uint16_t>(n), 0, {}});
    open_questions_.push_back({name, n, c.line(), c.column_at(start)});
    return static_cast<std::uint16_t>(n);
  }

  std::uint16_t screen_ref(Cursor& c) {
    c.skip_space();
    if (c.accept("@")) return static_cast<std::uint16_t>(c.integer(0, 65535, "a screen number"));
    std::size_t start = c.pos();
    std::string name = c.name_rest();
    if (name.empty()) c.fail_at(start, "expected a screen's name");
    // Unlike a rule, a screen must exist: a name missing from this list is an error, not an open
    // question. With equal names the lowest block number wins.
    for (const auto& [n, number] : block_names_)
      if (same_name(n, name)) return number;
    c.fail_at(start, "unknown screen '" + name + "'");
  }

  // One rule line; `given` receives a type word written in [ ].
  format::ListingLine rule_line(Cursor& c, std::optional<std::uint16_t>& given) {
    c.skip_space();
    if (c.accept("[")) {
      given = static_cast<std::uint16_t>(c.integer(0, 65535, "a type word"));
      if (!c.accept("]")) c.fail("expected ']'");
    }
    if (c.at_end()) return format::blank_line();
    // A leading '?' forces the expression reading, for a line that starts with a variable named
    // like a keyword: "? screen = 3" is a condition, while "screen = 3" would be taken for a
    // screen line.
    if (c.accept("?")) return expression_line(c);
    std::size_t save = c.pos();
    std::string w = c.word();
    // A keyword counts only when a space, a tab or the end of the line follows, so "screen[2] = 1"
    // is still read as an expression.
    bool blank_after = c.pos() >= c.text().size() || c.text()[c.pos()] == ' ' || c.text()[c.pos()] == '\t';
    if (!w.empty() && blank_after) {
      if (auto form = form_named(format::kCallFormWords, w)) {
        format::ListingLine l = call_line(*form, rule_ref(c));
        c.expect_end();
        return l;
      }
      if (auto mode = form_named(format::kScreenModeWords, w)) {
        format::ListingLine l = screen_line(*mode, screen_ref(c));
        c.expect_end();
        return l;
      }
      // Here the mode is given as a number before the screen's name, which covers modes that have
      // no word of their own.
      if (same_name(w, "screen")) {
        auto mode = static_cast<unsigned>(c.integer(0, 31, "a screen mode"));
        format::ListingLine l{format::make_type_word(1, mode), screen_ref(c), {}};
        c.expect_end();
        return l;
      }
      // The bytes go in as the line's tokens without being parsed as an expression; ':=' only
      // changes the type word.
      if (same_name(w, "raw")) {
        bool assign = c.accept(":=");
        return {format::make_type_word(6, assign ? 8 : 6), 0, c.byte_list()};
      }
    }
    // Go back to before the word, since it may be the variable that begins the expression.
    c.set_pos(save);
    return expression_line(c);
  }

  format::ListingLine expression_line(Cursor& c) {
    ParsedExpr e = parse_expression(c, symbols_, ExprUse::Line);
    return e.assignment ? format::assignment_line(std::move(e.tokens)) : format::condition_line(std::move(e.tokens));
  }

  void parse_rule_body(RuleItem& r) {
    // Runs parallel to the rule's lines: both grow only when a line was read without a fault, so
    // index i means the same line in each.
    std::vector<std::optional<std::uint16_t>> given;
    for (const SourceLine& line : r.body) {
      if (is_comment_only(line.text)) continue;
      Cursor c(line.text, line.number);
      std::optional<std::uint16_t> type;
      format::ListingLine l;
      c.skip_space();
      std::size_t start = c.pos();
      bool ok = guarded(result_.errors, [&] {
        l = rule_line(c, type);
        // A written type word may differ from the derived one, but it must call for the same sort
        // of operand, or the stored line would not match its type.
        if (type && line_operand(format::line_kind(*type)) != line_operand(format::line_kind(l.type)))
          c.fail_at(start, "the type word's kind " + std::to_string(format::type_kind(*type)) + " does not fit this line");
      });
      if (!ok) continue;
      r.rule.lines.push_back(std::move(l));
      given.push_back(type);
    }
    // Written type words are put in after the classes are assigned; the other way round, this call
    // could overwrite them.
    assign_block_classes(r.rule.lines);
    for (std::size_t i = 0; i < given.size(); ++i)
      if (given[i]) r.rule.lines[i].type = *given[i];
  }

  std::vector<SourceLine> lines_;
  std::vector<VarDecl> decls_;
  std::vector<RuleItem> rules_;
  // Rules that are called but not defined. Their numbers follow those of `rules_`, so `rules_`
  // must not grow once the first body is parsed.
  std::vector<format::ListingRule> extra_rules_;
  std::vector<SourcePlace> open_questions_;  // where each of extra_rules_ is first called
  std::vector<BlockItem> blocks_;
  // Block names with their 1-based numbers, in block order.
  std::vector<std::pair<std::string, std::uint16_t>> block_names_;
  Symbols symbols_;
  std::size_t quoted_strings_ = 0;
  std::optional<std::uint16_t> string_count_;
  // Where these directives stood, for errors found after the whole source is read.
  int variable_count_line_ = 0, length_line_ = 0;
  ParseResult result_;
};

}  // namespace

// Case does not decide the match, as `same_name` does the comparing here just as it does in
// `rule_line`. "raw" and "end" count as well, though they are not in the table.
bool is_line_keyword(std::string_view word) {
  return std::any_of(kLineKeywords.begin(), kLineKeywords.end(), [&](std::string_view k) { return same_name(k, word); }) ||
         same_name(word, "raw") || same_name(word, "end");
}

ParseResult parse_source(std::string_view text) { return SourceParser().run(text); }

}  // namespace zolt::zsrc
