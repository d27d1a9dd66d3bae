/*
 * Converts between source text and the binary listing and screen files, and writes assembled files
 * to disk. Assembling parses the text and encodes the result. Disassembling decodes the bytes,
 * prints source, then parses and re-encodes that source, and returns it only when the bytes match
 * the input. Pieces that fail this check are collected in a set of marks that asks the printer for
 * their raw form on the next round.
 */
#include "tools/zsrc/assembler.hpp"

#include <filesystem>
#include <fstream>
#include <random>
#include <set>
#include <system_error>

#include "tools/zsrc/file_decoder.hpp"
#include "tools/zsrc/source_printer.hpp"
#include "tools/zsrc/source_text.hpp"

namespace zolt::zsrc {
namespace {

// Listings the source form cannot hold: slots the assembler would refuse
// (the loader refuses them too).
std::string unrepresentable(const format::ListingDescription& l) {
  std::set<unsigned> slots;
  for (const format::ListingVariable& v : l.variables) {
    // Bit 15 is dropped before the check, so 0x8002 counts as slot 2. With every slot below the
    // variable count and none repeated, the slots are exactly 0 to n-1 in some order.
    unsigned slot = v.slot & 0x7FFFu;
    if (slot >= l.variables.size() || !slots.insert(slot).second)
      return "variable '" + v.name + "' has slot " + std::to_string(slot) + ", which is out of range or taken";
  }
  return "";
}

// Marks the piece a faulty output line shows for its raw form; false when
// it is marked already or is not such a piece.
bool mark(RawMarks& marks, const LineTag& tag) {
  switch (tag.of) {
    case LineTag::Of::RuleLine: return marks.rule_lines.insert({tag.item, tag.part}).second;
    case LineTag::Of::Field:
      // A field that is already marked escalates to its whole block. Two errors on one field in
      // the same round therefore mark the field first and then the block.
      if (marks.fields.insert({tag.item, tag.part}).second) return true;
      return marks.blocks.insert(tag.item).second;
    case LineTag::Of::Block: return marks.blocks.insert(tag.item).second;
    case LineTag::Of::Other: return false;
  }
  return false;
}

bool same_line(const format::ListingLine& a, const format::ListingLine& b) {
  return a.type == b.type && a.ref == b.ref && a.operand == b.operand;
}

}  // namespace

std::string format_error(const std::string& file, const SourceError& e) {
  return file + ":" + std::to_string(e.line) + ":" + std::to_string(e.column) + ": " + e.message;
}

// On a parse error only the errors are filled in; files and warnings are set only on success.
AssembleOutcome assemble(std::string_view source) {
  AssembleOutcome out;
  ParseResult r = parse_source(source);
  if (!r.ok()) {
    out.errors = std::move(r.errors);
    return out;
  }
  AssembledFiles files;
  files.listing = write_listing(r.app.listing);
  files.screens = write_screen_file(r.app.screens);
  out.files = std::move(files);
  out.warnings = std::move(r.warnings);
  return out;
}

DisassembleOutcome disassemble(std::span<const std::uint8_t> listing,
                               std::optional<std::span<const std::uint8_t>> screens, const std::string& title) {
  DisassembleOutcome out;
  ListingDecode ld = decode_listing(listing);
  if (!ld.error.empty()) {
    out.error = ld.error;
    return out;
  }
  Application app;
  app.listing = std::move(ld.listing);
  if (std::string why = unrepresentable(app.listing); !why.empty()) {
    out.error = "the listing has no source form: " + why;
    return out;
  }
  std::vector<std::uint32_t> offsets;
  // Stays empty when no screen file is given, so the round trip must then produce an empty screen
  // file too.
  std::vector<std::uint8_t> screen_bytes;
  if (screens) {
    ScreenFileDecode sd = decode_screen_file(*screens);
    if (!sd.error.empty()) {
      out.error = sd.error;
      out.screen_file_at_fault = true;
      return out;
    }
    app.screens = std::move(sd.screens);
    offsets = std::move(sd.offsets);
    screen_bytes.assign(screens->begin(), screens->end());
  }

  RawMarks marks;
  // Marks are only ever added, so each further round prints at least one more piece raw; the limit
  // bounds the work.
  for (int round = 0; round < 16; ++round) {
    PrintedSource printed = print_source(app, marks, title);
    ParseResult back = parse_source(printed.text);
    bool marked = false;
    if (!back.ok()) {
      for (const SourceError& e : back.errors)
        if (e.line >= 1 && static_cast<std::size_t>(e.line) <= printed.tags.size())
          marked |= mark(marks, printed.tags[static_cast<std::size_t>(e.line) - 1]);
      if (!marked) {
        out.error = "internal fault: the printed source does not assemble: " + format_error("line", back.errors[0]);
        return out;
      }
      continue;
    }
    if (write_listing(back.app.listing) == std::vector<std::uint8_t>(listing.begin(), listing.end()) &&
        write_screen_file(back.app.screens) == screen_bytes) {
      out.text = std::move(printed.text);
      return out;
    }
    const auto& rules = app.listing.rules;
    const auto& again = back.app.listing.rules;
    // Only positions present on both sides are compared; a differing count alone adds no mark.
    for (std::size_t i = 0; i < rules.size() && i < again.size(); ++i)
      for (std::size_t k = 0; k < rules[i].lines.size() && k < again[i].lines.size(); ++k)
        if (!same_line(rules[i].lines[k], again[i].lines[k])) marked |= marks.rule_lines.insert({i, k}).second;
    const auto& blocks = app.screens.blocks;
    const auto& blocks_again = back.app.screens.blocks;
    for (std::size_t k = 0; k < blocks.size() && k < blocks_again.size(); ++k) {
      // Both versions are encoded at the original offset, so a shift caused by an earlier block
      // does not count as a difference here.
      if (block_bytes(blocks[k], offsets[k]) == block_bytes(blocks_again[k], offsets[k])) continue;
      bool field_marked = false;
      if (blocks[k].fields.size() == blocks_again[k].fields.size())
        for (std::size_t f = 0; f < blocks[k].fields.size(); ++f)
          if (blocks[k].fields[f].expression != blocks_again[k].fields[f].expression)
            field_marked |= marks.fields.insert({k, f}).second;
      // Falls back to the whole block when the field counts differ, when no expression differs, or
      // when the differing fields were marked before.
      if (!field_marked) field_marked = marks.blocks.insert(k).second;
      marked |= field_marked;
    }
    // Without a new mark the next round would print the same text again.
    if (!marked) break;
  }
  out.error = "internal fault: the printed source does not give the same bytes back";
  return out;
}

bool write_outputs(const std::string& base, const AssembledFiles& files, std::string& message) {
  namespace fs = std::filesystem;
  // Errors from creating the directory are not examined here; if it is missing, opening the
  // temporary file fails below and is reported.
  std::error_code ec;
  fs::path target(base);
  if (target.has_parent_path()) fs::create_directories(target.parent_path(), ec);
  std::random_device rd;
  // Both outputs are written in full under temporary names before either is renamed, so a failed
  // write leaves existing targets untouched.
  std::string tag = std::to_string(rd()) + std::to_string(rd());
  struct Output {
    std::string path, temp;
    const std::vector<std::uint8_t>* bytes;
  } outs[] = {{base + ".zlt", base + ".zlt.tmp" + tag, &files.listing},
              {base + ".scr", base + ".scr.tmp" + tag, &files.screens}};
  auto discard = [&] {
    for (const Output& o : outs) fs::remove(o.temp, ec);
  };
  for (const Output& o : outs) {
    std::ofstream f(o.temp, std::ios::binary | std::ios::trunc);
    f.write(reinterpret_cast<const char*>(o.bytes->data()), static_cast<std::streamsize>(o.bytes->size()));
    // Closing flushes the buffer, so the stream is tested only afterwards to catch late write
    // errors as well.
    f.close();
    if (!f) {
      message = "cannot write " + o.temp;
      discard();
      return false;
    }
  }
  for (const Output& o : outs) {
    fs::rename(o.temp, o.path, ec);
    if (ec) {
      // The message must be built before discard(), which reuses ec and would overwrite the rename
      // error.
      message = "cannot create " + o.path + ": " + ec.message();
      discard();
      return false;
    }
  }
  return true;
}

}  // namespace zolt::zsrc
