/*
 * Collects every use from the assembled rules and fields, then checks the places where items were
 * declared against it. The token scan fills one set of variable slots and one list of texts;
 * screen lines fill a set of block indexes. Findings are gathered by sort of item and finally put
 * in source order.
 */
#include "tools/zsrc/source_warnings.hpp"

#include <algorithm>
#include <set>
#include <span>

#include "common/expr_builder.hpp"
#include "tools/zsrc/expr_printer.hpp"
#include "tools/zsrc/source_text.hpp"

namespace zolt::zsrc {
namespace {

// The variable slots and the texts a token stream names. A stream cut
// short is read as far as it goes.
void scan_tokens(std::span<const std::uint8_t> t, std::set<std::uint16_t>& slots, std::vector<std::string>& texts) {
  // Operands must be stepped over exactly, or their bytes would be read as codes. In 1C 05 00 00,
  // code 28 takes the next two bytes as slot 5 and the last 0 ends the scan.
  std::size_t o = 0;
  auto u16 = [&](std::size_t at) { return static_cast<std::uint16_t>(t[at] | (t[at + 1] << 8)); };
  auto skip_text = [&](std::size_t at) {
    while (at < t.size() && t[at] != 0) ++at;
    // Without a closing zero this returns size + 1, which ends the loop or fails the check for
    // code 27.
    return at + 1;
  };
  while (o < t.size()) {
    const std::uint8_t code = t[o++];
    switch (code) {
      case 0: return;
      case 26:
        o += 2;
        break;
      case 27: {
        const std::size_t end = skip_text(o);
        if (end > t.size()) return;
        texts.emplace_back(reinterpret_cast<const char*>(t.data() + o), end - 1 - o);
        o = end;
        break;
      }
      case 28: case 29: case 156: case 157:
        if (o + 2 > t.size()) return;
        slots.insert(u16(o));
        o += 2;
        break;
      case 36: case 37:
        if (o + 2 > t.size()) return;
        // kSelectedFile stands in the slot's position but names no variable.
        if (u16(o) != format::kSelectedFile) slots.insert(u16(o));
        o = skip_text(o + 2);
        break;
      case 31: o = skip_text(o + 1); break;
      case 32: o = skip_text(o + 2); break;
      case 33: o = skip_text(o + 4); break;
      case 35: o = skip_text(o + 8); break;
      default: break;
    }
  }
}

}  // namespace

std::vector<SourceError> source_warnings(const Application& app, const WarningSubjects& subjects) {
  std::set<std::uint16_t> slots;
  std::vector<std::string> texts;
  std::set<std::size_t> shown;
  for (const format::ListingRule& r : app.listing.rules) {
    for (const format::ListingLine& l : r.lines) {
      const format::LineKind kind = format::line_kind(l.type);
      // Screen lines count from 1 and blocks from 0; a reference of 0 marks the first block as
      // shown.
      if (kind == format::LineKind::Screen) shown.insert(l.ref == 0 ? 0 : l.ref - 1u);
      if (kind == format::LineKind::Expression) scan_tokens(l.operand, slots, texts);
    }
  }
  for (const format::ScreenBlock& b : app.screens.blocks) {
    for (const format::ScreenFieldRecord& f : b.fields) scan_tokens(f.expression, slots, texts);
  }

  std::vector<SourceError> out;
  for (const SourcePlace& q : subjects.open_questions) {
    out.push_back({q.line, q.column,
                   "warning: rule '" + glyphs_from_bytes(q.name) + "' is called but never defined: ZoltRT asks it as a True/False question"});
  }
  for (const SourcePlace& v : subjects.variables) {
    if (!slots.count(static_cast<std::uint16_t>(v.index))) out.push_back({v.line, v.column, "warning: variable " + variable_reference(v.name) + " is never used"});
  }
  for (const SourcePlace& s : subjects.screens) {
    // Any text equal to the name counts, whatever it is used for, so a screen may go unreported
    // but is not wrongly accused when named by text.
    const bool named = std::any_of(texts.begin(), texts.end(), [&](const std::string& t) { return same_name(t, s.name); });
    if (!shown.count(s.index) && !named) out.push_back({s.line, s.column, "warning: screen '" + glyphs_from_bytes(s.name) + "' is never shown"});
  }
  // Warnings at the same place keep the order in which they were added: rules, variables, screens.
  std::stable_sort(out.begin(), out.end(), [](const SourceError& a, const SourceError& b) {
    return a.line != b.line ? a.line < b.line : a.column < b.column;
  });
  return out;
}

}  // namespace zolt::zsrc
