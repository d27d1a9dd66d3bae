/*
 * Turns an application description into source text line by line, leaving out values that equal
 * the defaults and spelling out those that differ. One printer object holds the variable symbols,
 * the caller's raw marks and the growing output; listing properties, variables, screen blocks and
 * rules go out in that order. An expression is printed, parsed again with the same symbols and
 * kept as text only if the tokens match, else its bytes are written in hexadecimal. Screens and
 * rules are referred to by name only where a search for that name finds the same item.
 */
#include "tools/zsrc/source_printer.hpp"

#include <algorithm>
#include <map>
#include <optional>

#include "tools/zsrc/expr_printer.hpp"
#include "tools/zsrc/file_decoder.hpp"
#include "tools/zsrc/source_items.hpp"
#include "tools/zsrc/source_text.hpp"

namespace zolt::zsrc {
namespace {

// A name where the rest of the line is the name, quoted when reading it
// back as it stands would change it.
std::string name_text(const std::string& name, bool rule_header) {
  // An empty name is quoted so that something follows the keyword. A leading @ would read as a
  // reference by number such as @3, and # opens a remark as in the title line. The bracket matters
  // only in a rule header, where it opens the options.
  bool plain = !name.empty();
  if (plain) {
    char first = name.front(), last = name.back();
    if (first == ' ' || first == '\t' || last == ' ' || last == '\t' || first == '\'' || first == '@') plain = false;
    if (name.find('#') != std::string::npos) plain = false;
    if (rule_header && name.find('[') != std::string::npos) plain = false;
  }
  return plain ? glyphs_from_bytes(name) : quote(name);
}

// Only trailing zeros are dropped, so a zero between two sizes survives: {10, 0, 0} gives [10],
// {10, 0, 5} gives [10, 0, 5], and all zeros give no brackets.
std::string dims_text(const std::array<std::uint16_t, 3>& dims) {
  int last = -1;
  for (int i = 0; i < 3; ++i)
    if (dims[static_cast<std::size_t>(i)]) last = i;
  if (last < 0) return "";
  std::string out = "[";
  for (int i = 0; i <= last; ++i) out += (i ? ", " : "") + std::to_string(dims[static_cast<std::size_t>(i)]);
  return out + "]";
}

// The key for the i-th distinct attribute of an image. The 85 characters in the table leave out |,
// which frames the rows, and =, which separates key and phrase in the legend.
std::string legend_key(std::size_t i) {
  static const std::string_view keys =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789!$%&*+-/<>?@^_~:;,(){}.";
  if (i < keys.size()) return std::string(1, keys[i]);
  // From index 85 on, keys are code points from U+0100, written as two UTF-8 bytes: index 85 gives
  // C4 80. An attribute is one byte, so at most 256 keys are needed and the last is U+01AA, well
  // within the two-byte range.
  char32_t cp = static_cast<char32_t>(0x100 + (i - keys.size()));
  std::string out;
  out += static_cast<char>(0xC0 | (cp >> 6));
  out += static_cast<char>(0x80 | (cp & 0x3F));
  return out;
}

// Null for kind 0 and for kinds above 7; field() then writes the number instead of a word.
const char* field_kind_word(std::uint8_t kind) {
  static const char* words[] = {nullptr, "output", "input", "toggle", "check", "radio", "marea", "menu"};
  return kind >= 1 && kind <= 7 ? words[kind] : nullptr;
}

// Serves a single run, which moves the output away. It keeps references to the application and the
// marks, so both must outlive it.
class SourcePrinter {
 public:
  // The symbols must be complete before any expression is printed, because print_expression and
  // reparse both look variables up in them. The slot goes in without its top bit, and a nonzero
  // first dimension sets 0x80 in the kind even where the description lacks it.
  SourcePrinter(const Application& app, const RawMarks& marks) : app_(app), marks_(marks) {
    const format::ListingDescription& l = app.listing;
    for (const format::ListingVariable& v : l.variables) {
      VariableSymbol s;
      s.name = v.name;
      s.slot = static_cast<std::uint16_t>(v.slot & 0x7FFF);
      s.kind = static_cast<std::uint8_t>(v.kind | (v.dims[0] ? 0x80 : 0));
      s.dimensions = static_cast<int>(std::count_if(v.dims.begin(), v.dims.end(), [](std::uint16_t d) { return d != 0; }));
      symbols_.add(s);
    }
  }

  PrintedSource run(const std::string& title) {
    if (!title.empty()) {
      emit("# " + title);
      emit("");
    }
    listing_section();
    variables();
    for (std::size_t i = 0; i < app_.screens.blocks.size(); ++i) block(i);
    for (std::size_t i = 0; i < app_.listing.rules.size(); ++i) rule(i);
    return std::move(out_);
  }

 private:
  // The one place that adds output: one newline and one tag per call. The text must hold no
  // newline of its own, or all later tags would belong to the wrong lines.
  void emit(const std::string& text, LineTag tag = {}) {
    out_.text += text;
    out_.text += '\n';
    out_.tags.push_back(tag);
  }
  // Adds a blank line unless the output is empty or already ends in one, so sections can ask for a
  // gap without doubling it. The first line emitted must not be blank, since the test needs two
  // characters to look at.
  void gap() {
    if (!out_.text.empty() && out_.text.substr(out_.text.size() - 2) != "\n\n") emit("");
  }

  void listing_section() {
    const format::ListingDescription& l = app_.listing;
    bool any = false;
    if (l.version != format::kListingVersion) emit("listing version " + hex16(l.version)), any = true;
    if (l.reserved) emit("listing reserved " + hex16(l.reserved)), any = true;
    if (!l.trailer.empty()) emit("listing trailer " + hex_bytes(l.trailer)), any = true;
    if (!l.variable_names_extra.empty()) emit("listing variable-names " + hex_bytes(l.variable_names_extra)), any = true;
    // The count is written only when no variables are listed.
    if (l.variable_count && l.variables.empty()) emit("listing variable-count " + std::to_string(*l.variable_count)), any = true;
    if (!l.rule_names_extra.empty()) emit("listing rule-names " + hex_bytes(l.rule_names_extra)), any = true;
    if (l.length) emit("listing length " + std::to_string(*l.length)), any = true;
    std::vector<std::string> items;
    std::size_t start = 0;
    for (std::size_t i = 0; i < l.strings.size(); ++i) {
      // Each zero byte closes one text. For the bytes 41 00 42 the first text is 'A', start moves
      // to 2, and the unclosed 42 is left for the bytes item below.
      if (l.strings[i] != 0) continue;
      items.push_back(quote(std::string(l.strings.begin() + static_cast<std::ptrdiff_t>(start), l.strings.begin() + static_cast<std::ptrdiff_t>(i))));
      start = i + 1;
    }
    std::size_t quoted = items.size();
    // The stored count is written only where it differs from the number of closed texts, so an
    // unusual count is kept beside the texts themselves.
    if (l.string_count != quoted) items.push_back("count " + std::to_string(l.string_count));
    if (start < l.strings.size())
      items.push_back("bytes " + hex_bytes(std::vector<std::uint8_t>(l.strings.begin() + static_cast<std::ptrdiff_t>(start), l.strings.end())));
    // Six items go on a line; the count and bytes items come last because they were appended after
    // the texts.
    for (std::size_t i = 0; i < items.size(); i += 6) {
      std::string line = "strings";
      for (std::size_t k = i; k < items.size() && k < i + 6; ++k) line += " " + items[k];
      emit(line);
      any = true;
    }
    if (any) gap();
  }

  void variables() {
    const auto& vars = app_.listing.variables;
    // Slots are given where the assembler's own numbering (the lowest free
    // slot, in declaration order) would differ.
    std::vector<bool> given(vars.size(), false);
    // A slot with the top bit set can't come from the automatic numbering, so it is given from the
    // start.
    for (std::size_t i = 0; i < vars.size(); ++i) given[i] = (vars[i].slot & 0x8000) != 0;
    // Each pass replays the numbering with the given slots reserved, marks the first variable that
    // would land elsewhere and starts over, since reserving its slot can change what the others
    // get. Slots 0, 2, 1 show it: the second variable would get 1, so its 2 is given; on the next
    // pass the third gets 1 by itself. Every repeated pass marks one more variable, so the loop
    // ends.
    for (bool changed = true; changed;) {
      changed = false;
      std::vector<bool> taken(vars.size() + 1, false);
      for (std::size_t i = 0; i < vars.size(); ++i)
        if (given[i] && (vars[i].slot & 0x7FFF) < taken.size()) taken[vars[i].slot & 0x7FFF] = true;
      std::size_t next = 0;
      for (std::size_t i = 0; i < vars.size(); ++i) {
        if (given[i]) continue;
        while (next < taken.size() && taken[next]) ++next;
        if (next != vars[i].slot) {
          given[i] = true;
          changed = true;
          break;
        }
        taken[next] = true;
      }
    }
    for (std::size_t i = 0; i < vars.size(); ++i) {
      const format::ListingVariable& v = vars[i];
      unsigned base = v.kind & 0x7F;
      bool text = base == 1;
      std::string line = std::string(text ? "text " : "number ") + variable_reference(v.name) + dims_text(v.dims);
      // The keyword and dimensions already imply a kind: 1 for text, 2 for number, plus 0x80 with
      // a first dimension. Any other value is written out, so kind 3 without dimensions prints as
      // a number with kind 0x03.
      auto expected = static_cast<std::uint8_t>((text ? 1 : 2) | (v.dims[0] ? 0x80 : 0));
      if (given[i]) line += " slot " + ((v.slot & 0x8000) ? hex16(v.slot) : std::to_string(v.slot));
      if (v.carried) line += " carried " + hex16(v.carried);
      if (v.kind != expected) line += " kind " + hex8(v.kind);
      // Names are compared without regard to case, and only with earlier variables, so the first
      // holder of a name is never marked.
      if (std::any_of(vars.begin(), vars.begin() + static_cast<std::ptrdiff_t>(i),
                      [&](const format::ListingVariable& o) { return same_name(o.name, v.name); }))
        line += " again";
      emit(line);
    }
    if (!vars.empty()) gap();
  }

  // Screen references count from 1 while blocks are indexed from 0. The name is used only if the
  // first block bearing it is this one; with two blocks of the same name, the second is written as
  // @ and its number. Zero, numbers past the end and nameless blocks are also written that way.
  std::string screen_ref(std::uint16_t n) {
    const auto& blocks = app_.screens.blocks;
    if (n >= 1 && n <= blocks.size()) {
      std::string name = block_name(n - 1);
      if (!name.empty()) {
        for (std::size_t i = 0; i < blocks.size(); ++i) {
          if (same_name(block_name(i), name)) {
            if (i == n - 1u) return name_text(name, false);
            break;
          }
        }
      }
    }
    return "@" + std::to_string(n);
  }

  // Raw blocks take part in the name search with the name found in their bytes, so a screen that
  // follows a raw block of the same name is referred to by number. Unused blocks have no name.
  std::string block_name(std::size_t i) {
    const format::ScreenBlock& b = app_.screens.blocks[i];
    if (b.form == format::ScreenBlock::Form::Screen) return b.name;
    if (b.form == format::ScreenBlock::Form::Raw) return raw_block_name(b.raw);
    return "";
  }

  // A rule by name where the name finds it (it is the first of that name),
  // else by number.
  std::string rule_ref(std::uint16_t n) {
    const auto& rules = app_.listing.rules;
    if (n < rules.size() && !rules[n].name.empty() && first_rule_named(rules[n].name) == n)
      return name_text(rules[n].name, false);
    return "@" + std::to_string(n);
  }
  // Returns the number of rules when none matches, so a result must be checked before it is used
  // as an index.
  std::size_t first_rule_named(const std::string& name) const {
    const auto& rules = app_.listing.rules;
    std::size_t i = 0;
    while (i < rules.size() && !same_name(rules[i].name, name)) ++i;
    return i;
  }

  // Reads printed text back as the given use would. A SourceFailure becomes an empty result, which
  // the callers treat like a mismatch and answer with raw bytes.
  std::optional<ParsedExpr> reparse(const std::string& text, ExprUse use) {
    try {
      Cursor c(text, 0);
      return parse_expression(c, symbols_, use);
    } catch (SourceFailure&) {
      return std::nullopt;
    }
  }

  // True when the text begins with a word that opens a rule line of its own.
  static bool starts_with_keyword(const std::string& text) {
    auto word_char = [](char c) { return c == '-' || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
    std::size_t w = 0;
    while (w < text.size() && word_char(text[w])) ++w;
    // The word must be the whole text or be followed by a blank: in X(1) the word stops at the
    // bracket, so no keyword is looked up.
    if (w == 0 || (w < text.size() && text[w] != ' ')) return false;
    return is_line_keyword(text.substr(0, w));
  }

  // The body of a line and the type word the assembler gives that body.
  std::pair<std::string, format::ListingLine> line_body(const format::ListingLine& l, bool raw) {
    const format::LineKind kind = format::line_kind(l.type);
    const unsigned sub = format::type_subtype(l.type);
    if (kind == format::LineKind::Blank) return {"", format::blank_line()};
    if (kind == format::LineKind::Screen) {
      const auto mode = static_cast<format::ScreenMode>(sub);
      if (std::string_view word = format::form_word(format::kScreenModeWords, mode); !word.empty()) {
        return {std::string(word) + " " + screen_ref(l.ref), screen_line(mode, l.ref)};
      }
      // A mode without a word is written as its number, and the type is rebuilt from that same
      // number.
      return {"screen " + std::to_string(sub) + " " + screen_ref(l.ref), {format::make_type_word(1, sub), l.ref, {}}};
    }
    if (kind == format::LineKind::Call) {
      // A subtype without a name of its own is written as the plain call it
      // runs as.
      auto form = static_cast<format::CallForm>(sub);
      // Falling back to the plain call changes the default type too, so rule() sees the difference
      // and keeps the original type in the prefix.
      if (format::form_word(format::kCallFormWords, form).empty()) form = format::CallForm::Call;
      return {std::string(format::call_form_word(form)) + " " + rule_ref(l.ref), call_line(form, l.ref)};
    }
    bool assign_like = kind == format::LineKind::Expression &&
                       static_cast<format::ExpressionForm>(sub) == format::ExpressionForm::Assignment;
    if (kind == format::LineKind::Expression && !raw) {
      if (auto text = print_expression(l.operand, symbols_); text && !text->empty()) {
        auto parsed = reparse(*text, ExprUse::Line);
        // Text is accepted only if it parses back to exactly the same tokens; otherwise control
        // falls through to the raw form below.
        if (parsed && parsed->tokens == l.operand) {
          // Without the question mark, a condition that starts with such a word would be taken for
          // a different sort of line.
          if (starts_with_keyword(*text)) *text = "? " + *text;
          return {*text, parsed->assignment ? format::assignment_line(l.operand) : format::condition_line(l.operand)};
        }
      }
    }
    // Reached by marked lines, by expressions that failed the comparison and by any kind not
    // handled above. The := after raw tells assignments apart, as bare bytes would not show which
    // subtype is meant.
    std::string bytes = hex_bytes(l.operand);
    return {std::string(assign_like ? "raw :=" : "raw") + (bytes.empty() ? "" : " " + bytes),
            {format::make_type_word(6, assign_like ? 8 : 6), 0, l.operand}};
  }

  void rule(std::size_t index) {
    const format::ListingRule& r = app_.listing.rules[index];
    gap();
    std::vector<std::string> opts;
    if (r.attributes & format::kRuleRemember) opts.push_back("remember");
    if (r.attributes & format::kRuleKnownTrue) opts.push_back("true");
    if (r.attributes & format::kRuleKnownFalse) opts.push_back("false");
    // Attribute bits without a word of their own are kept together as one hexadecimal number, so
    // none is lost.
    std::uint16_t rest = r.attributes & static_cast<std::uint16_t>(~(format::kRuleRemember | format::kRuleKnownTrue | format::kRuleKnownFalse));
    if (rest) opts.push_back("attributes " + hex16(rest));
    // A rule's number is expected to equal its position from 0 and is written only when it does
    // not.
    if (r.number != index) opts.push_back("number " + std::to_string(r.number));
    if (first_rule_named(r.name) != index) opts.push_back("again");
    std::string header = "rule " + name_text(r.name, true);
    if (!opts.empty()) {
      header += " [";
      for (std::size_t i = 0; i < opts.size(); ++i) header += (i ? " " : "") + opts[i];
      header += "]";
    }
    emit(header);
    // All bodies are gathered before any is emitted, because assign_block_classes works on the
    // rule's whole list of default lines and must run before their types are compared.
    std::vector<std::string> bodies;
    std::vector<format::ListingLine> defaults;
    for (std::size_t k = 0; k < r.lines.size(); ++k) {
      auto [body, line] = line_body(r.lines[k], marks_.rule_lines.count({index, k}) > 0);
      bodies.push_back(body);
      defaults.push_back(line);
    }
    assign_block_classes(defaults);
    for (std::size_t k = 0; k < r.lines.size(); ++k) {
      std::string text = bodies[k];
      // The prefix holds the full type word, for example [0x0B02] before the body. A blank line of
      // unusual type consists of the prefix alone.
      if (defaults[k].type != r.lines[k].type) text = "[" + hex16(r.lines[k].type) + "]" + (text.empty() ? "" : " " + text);
      // An ordinary blank line stays empty, without the indent, but still carries its rule and
      // line tag.
      emit(text.empty() ? "" : "  " + text, {LineTag::Of::RuleLine, index, k});
    }
    emit("end");
  }

  void block(std::size_t index) {
    const format::ScreenBlock& b = app_.screens.blocks[index];
    LineTag tag{LineTag::Of::Block, index, 0};
    gap();
    // A block already held as bytes is dumped directly; a marked one must first be encoded. Either
    // way the whole block, fields included, becomes hexadecimal lines under the block's tag.
    if (b.form == format::ScreenBlock::Form::Raw || marks_.blocks.count(index)) {
      std::vector<std::uint8_t> bytes = b.form == format::ScreenBlock::Form::Raw ? b.raw : block_bytes_of(index);
      emit("raw-block", tag);
      for (std::size_t i = 0; i < bytes.size(); i += 32) {
        std::vector<std::uint8_t> part(bytes.begin() + static_cast<std::ptrdiff_t>(i),
                                       bytes.begin() + static_cast<std::ptrdiff_t>(std::min(bytes.size(), i + 32)));
        emit("  bytes " + hex_bytes(part), tag);
      }
      emit("end", tag);
      return;
    }
    if (b.form == format::ScreenBlock::Form::Unused) {
      emit("unused", tag);
      common_properties(b, tag);
      // all_of is also true for empty slack, hence the second test. Zero slack needs only a total
      // size, the entry's fixed bytes plus the slack; other contents must be listed byte by byte.
      if (std::all_of(b.slack.begin(), b.slack.end(), [](std::uint8_t c) { return c == 0; })) {
        if (!b.slack.empty()) emit("  size " + std::to_string(format::kScreenEntryBytes + b.slack.size()), tag);
      } else {
        slack_bytes(b, tag);
      }
      emit("end", tag);
      return;
    }
    emit("screen " + name_text(b.name, false), tag);
    emit("  at " + std::to_string(b.x) + " " + std::to_string(b.y), tag);
    // Blink 0 is left out, 1 is the bare word, and other values follow the word. Version 1 and a
    // minimum run of 2 are likewise left unsaid.
    if (b.blink) emit(b.blink == 1 ? "  blink" : "  blink " + std::to_string(b.blink), tag);
    if (b.version != 1) emit("  version " + std::to_string(b.version), tag);
    if (b.min_run != 2) emit("  runs " + std::to_string(b.min_run), tag);
    common_properties(b, tag);
    if (std::any_of(b.header_reserved.begin(), b.header_reserved.end(), [](std::uint8_t c) { return c != 0; }))
      emit("  reserved header " + hex_bytes({b.header_reserved.begin(), b.header_reserved.end()}), tag);
    image(b, tag);
    // Each field gets its own tag and its own mark, so one expression can turn raw while the rest
    // of the screen stays readable.
    for (std::size_t k = 0; k < b.fields.size(); ++k) field(b.fields[k], marks_.fields.count({index, k}) > 0, {LineTag::Of::Field, index, k});
    if (std::all_of(b.slack.begin(), b.slack.end(), [](std::uint8_t c) { return c == 0; })) {
      if (!b.slack.empty()) emit("  slack " + std::to_string(b.slack.size()), tag);
    } else {
      slack_bytes(b, tag);
    }
    emit("end", tag);
  }

  // Encodes the file up to this block and again without it, then returns what the longer result
  // adds. This relies on the writer appending blocks in order, with a new block leaving the length
  // before it unchanged. Writing the block after its predecessors rather than alone keeps its
  // position in the file.
  std::vector<std::uint8_t> block_bytes_of(std::size_t index) {
    format::ScreenFileDescription d;
    d.blocks.assign(app_.screens.blocks.begin(), app_.screens.blocks.begin() + static_cast<std::ptrdiff_t>(index) + 1);
    format::ScreenFileDescription earlier;
    earlier.blocks.assign(d.blocks.begin(), d.blocks.end() - 1);
    std::vector<std::uint8_t> before = write_screen_file(earlier);
    std::vector<std::uint8_t> all = write_screen_file(d);
    return {all.begin() + static_cast<std::ptrdiff_t>(before.size()), all.end()};
  }

  void common_properties(const format::ScreenBlock& b, const LineTag& tag) {
    if (std::any_of(b.entry_reserved.begin(), b.entry_reserved.end(), [](std::uint8_t c) { return c != 0; }))
      emit("  reserved entry " + hex_bytes({b.entry_reserved.begin(), b.entry_reserved.end()}), tag);
    // These two are optional values, so a stored 0 is still written; only an absent value is left
    // out.
    if (b.ofs) emit("  offset " + std::to_string(*b.ofs), tag);
    if (b.fsz) emit("  used " + std::to_string(*b.fsz), tag);
  }

  void slack_bytes(const format::ScreenBlock& b, const LineTag& tag) {
    for (std::size_t i = 0; i < b.slack.size(); i += 32) {
      std::vector<std::uint8_t> part(b.slack.begin() + static_cast<std::ptrdiff_t>(i),
                                     b.slack.begin() + static_cast<std::ptrdiff_t>(std::min(b.slack.size(), i + 32)));
      emit("  slack bytes " + hex_bytes(part), tag);
    }
  }

  // Characters and attributes are both stored row by row, width cells to a row, so the cell at row
  // r and column c is at r * w + c.
  void image(const format::ScreenBlock& b, const LineTag& tag) {
    const format::ScreenImagePlanes& img = b.image;
    auto w = static_cast<std::size_t>(img.width);
    emit("  image", tag);
    for (int r = 0; r < img.height; ++r) {
      std::string row(reinterpret_cast<const char*>(img.chars.data()) + r * w, w);
      emit("  |" + glyphs_from_bytes(row) + "|", tag);
    }
    std::map<std::uint8_t, std::string> keys;
    std::vector<std::uint8_t> order;
    for (std::uint8_t a : img.attrs)
      if (!keys.count(a)) {
        // The right side of the assignment is evaluated first, so size() does not yet count the
        // new entry and the first key is A. For attributes 1F 1F 07 the row reads AAB, with A for
        // white on blue and B for lightgray on black.
        keys[a] = legend_key(keys.size());
        order.push_back(a);
      }
    // A single attribute for the whole image needs neither rows nor legend, just the phrase on the
    // colours line.
    if (order.size() == 1) {
      emit("  colours " + attribute_phrase(order[0]), tag);
      return;
    }
    emit("  colours", tag);
    for (int r = 0; r < img.height; ++r) {
      std::string row = "  |";
      for (std::size_t c = 0; c < w; ++c) row += keys[img.attrs[r * w + c]];
      emit(row + "|", tag);
    }
    // The legend follows first appearance, which the separate list remembers; the map alone would
    // give the order of attribute values.
    for (std::uint8_t a : order) emit("  " + keys[a] + " = " + attribute_phrase(a), tag);
  }

  void field(const format::ScreenFieldRecord& f, bool raw, const LineTag& tag) {
    const char* word = field_kind_word(f.kind);
    std::string line = "  " + (word ? std::string(word) : "field " + std::to_string(f.kind));
    line += " at " + std::to_string(f.x) + " " + std::to_string(f.y);
    // Sizes are stored less one, so a stored 0 prints as 1.
    line += " size " + std::to_string(f.width_m1 + 1) + " " + std::to_string(f.height_m1 + 1);
    if (f.decimals) line += " decimals " + std::to_string(f.decimals);
    line += " normal " + hex8(f.normal_attr) + " selected " + hex8(f.selected_attr);
    if (f.flags & format::ScreenFieldRecord::kRequired) line += " required";
    if (f.flags & format::ScreenFieldRecord::kRightAlign) line += " right";
    if (f.flags & format::ScreenFieldRecord::kNoRedraw) line += " noredraw";
    // The validation bits form a small number: 1 and 2 have words, 0 is left out and larger values
    // are printed as numbers.
    unsigned validation = (f.flags & format::ScreenFieldRecord::kValidationMask) >> format::ScreenFieldRecord::kValidationShift;
    if (validation == 1) line += " date";
    if (validation == 2) line += " time";
    if (validation > 2) line += " validation " + std::to_string(validation);
    std::uint16_t extra = f.flags & 0xFF80;
    if (extra) line += " flags " + hex16(extra);
    if (!f.options.empty()) {
      line += " options";
      for (const std::string& o : f.options) line += " " + quote(o);
    }
    // How many reserved bytes count depends on the field's kind; bytes beyond that number are not
    // looked at.
    std::size_t reserved = format::field_reserved_count(f.kind);
    if (std::any_of(f.reserved.begin(), f.reserved.begin() + static_cast<std::ptrdiff_t>(reserved), [](std::uint8_t c) { return c != 0; }))
      line += " reserved " + hex_bytes({f.reserved.begin(), f.reserved.begin() + static_cast<std::ptrdiff_t>(reserved)});
    if (format::field_has_expression(f.kind)) {
      std::optional<std::string> text;
      if (!raw) text = print_expression(f.expression, symbols_);
      // Radio and menu expressions are parsed back as numbers and those of other kinds as plain
      // values. The use must fit the kind, or the comparison of tokens would test a different
      // reading.
      bool number = f.kind == format::ScreenFieldRecord::kRadio || f.kind == format::ScreenFieldRecord::kMenu;
      if (text && !text->empty()) {
        auto parsed = reparse(*text, number ? ExprUse::NumberValue : ExprUse::Value);
        if (!parsed || parsed->tokens != f.expression) text.reset();
      }
      if (text && !text->empty())
        line += " : " + *text;
      else
        line += " : raw" + (f.expression.empty() ? "" : " " + hex_bytes(f.expression));
    }
    emit(line, tag);
  }

  const Application& app_;
  const RawMarks& marks_;
  Symbols symbols_;
  PrintedSource out_;
};

}  // namespace

// Holds no state between calls, so a caller can add marks and print again; each call builds its
// symbols and output afresh.
PrintedSource print_source(const Application& app, const RawMarks& marks, const std::string& title) {
  return SourcePrinter(app, marks).run(title);
}

}  // namespace zolt::zsrc
