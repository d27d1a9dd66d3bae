/*
 * Turns a ListingDescription into the bytes of a listing file. write_listing() appends the
 * sections in file order to one Out buffer, using write_names() for both names blocks and
 * write_line() for each rule line, and finally moves the buffer out. The functions that build
 * single lines leave the block class at 0, so a caller who wants the loader's classes runs
 * assign_block_classes() over each rule's lines before writing.
 */
#include "format/listing_writer.hpp"

#include <cassert>

#include "format/byte_writer.hpp"
#include "format/file_signature.hpp"

namespace zolt::format {
namespace {

class Out {
 public:
  void u8(std::uint8_t v) { bytes_.push_back(v); }
  void u16(std::uint16_t v) { put16(bytes_, v); }
  void u32(std::uint32_t v) { put32(bytes_, v); }
  void bytes(const std::vector<std::uint8_t>& b) { bytes_.insert(bytes_.end(), b.begin(), b.end()); }
  // Moves the buffer out instead of copying it, so this comes last: the bytes are gone from the
  // object afterwards.
  std::vector<std::uint8_t> take() { return std::move(bytes_); }

 private:
  std::vector<std::uint8_t> bytes_;
};

template <typename T>
std::vector<std::uint8_t> names_block(const std::vector<T>& items) {
  std::vector<std::uint8_t> block;
  for (const T& item : items) {
    // A NUL inside a name would read back as two names and shift every later name against its
    // record.
    assert(item.name.find('\0') == std::string::npos);
    block.insert(block.end(), item.name.begin(), item.name.end());
    block.push_back(0);
  }
  return block;
}

// A names block with its size: the items' names, then the extra bytes.
template <typename T>
void write_names(Out& out, const std::vector<T>& items, const std::vector<std::uint8_t>& extra) {
  assert(items.size() <= 0xFFFF);
  std::vector<std::uint8_t> block = names_block(items);
  block.insert(block.end(), extra.begin(), extra.end());
  // The size is taken after the extra bytes are added, so a reader that skips the block lands on
  // the count word.
  out.u32(static_cast<std::uint32_t>(block.size()));
  out.bytes(block);
}

void write_line(Out& out, const ListingLine& line) {
  out.u16(line.type);
  // The same rule decides the shape in read_line_record(), which keeps writer and reader in step.
  // A blank line takes 2 bytes, a call 4, and an expression with 3 token bytes 2 + 2 + 3 = 7.
  const LineOperand form = line_operand(line_kind(line.type));
  if (form == LineOperand::None) return;
  if (form == LineOperand::Reference) {
    out.u16(line.ref);
    return;
  }
  assert(line.operand.size() <= 0xFFFF);
  out.u16(static_cast<std::uint16_t>(line.operand.size()));
  out.bytes(line.operand);
}

}  // namespace

ListingLine blank_line() { return {}; }

ListingLine condition_line(std::vector<std::uint8_t> tokens) {
  // The type word is 6 | (6 << 5) = 0x00C6; an assignment's is 6 | (8 << 5) = 0x0106.
  return {make_type_word(6, 6), 0, std::move(tokens)};
}

ListingLine assignment_line(std::vector<std::uint8_t> tokens) {
  return {make_type_word(6, 8), 0, std::move(tokens)};
}

ListingLine call_line(CallForm form, std::uint16_t rule_number) {
  return {make_type_word(7, static_cast<unsigned>(form)), rule_number, {}};
}

ListingLine screen_line(ScreenMode mode, std::uint16_t screen_number) {
  return {make_type_word(1, static_cast<unsigned>(mode)), screen_number, {}};
}

void add_strings(ListingDescription& d, const std::vector<std::string>& texts) {
  for (const std::string& t : texts) {
    d.strings.insert(d.strings.end(), t.begin(), t.end());
    d.strings.push_back(0);
    ++d.string_count;
  }
}

std::vector<std::uint8_t> write_listing(const ListingDescription& d) {
  Out out;
  for (std::uint8_t b : kSignature) out.u8(b);
  out.u16(d.version);
  out.u16(d.reserved);
  out.u32(static_cast<std::uint32_t>(d.strings.size()));
  out.bytes(d.strings);
  out.u16(d.string_count);

  write_names(out, d.variables, d.variable_names_extra);
  // variable_count counts only when there are no variables. It lets a file announce records that
  // it does not hold.
  out.u16(d.variables.empty() ? d.variable_count.value_or(0) : static_cast<std::uint16_t>(d.variables.size()));
  for (const ListingVariable& v : d.variables) {  // names are non-empty whenever records exist
    out.u8(v.kind);
    for (std::uint16_t dim : v.dims) out.u16(dim);
    out.u16(v.carried);
    out.u16(v.slot);
  }

  write_names(out, d.rules, d.rule_names_extra);
  out.u16(static_cast<std::uint16_t>(d.rules.size()));
  for (const ListingRule& r : d.rules) {
    out.u16(r.number);
    out.u16(r.attributes);
    assert(r.lines.size() <= 0xFFFF);
    out.u16(static_cast<std::uint16_t>(r.lines.size()));
    for (const ListingLine& line : r.lines) write_line(out, line);
  }
  out.bytes(d.trailer);
  std::vector<std::uint8_t> bytes = out.take();
  // The length can only shorten the file; a value at or above the full size changes nothing and
  // adds no padding.
  if (d.length && *d.length < bytes.size()) bytes.resize(*d.length);
  return bytes;
}

void assign_block_classes(std::vector<ListingLine>& lines) {
  // The class for the next line with an operand. The sequence blank, call, call, blank, call gives
  // the three calls 1, 2 and 3.
  unsigned counter = 1;
  for (ListingLine& line : lines) {
    if (line_kind(line.type) != LineKind::Blank) {
      // The mask clears an old class and keeps bits 0-12, so a second pass gives the same result.
      line.type = static_cast<std::uint16_t>((line.type & 0x1FFF) | (counter << 13));
      counter = 2;
    } else if (counter != 1) {
      // Blank lines ahead of the first line with an operand do not get here, so that line still
      // receives 1.
      counter = 3;
    }
  }
}

}  // namespace zolt::format
