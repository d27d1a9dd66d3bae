// Writes listing files (.zlt) byte for byte from a plain description of
// variables, rules and lines. Tests build their listings with it and the
// source assembler sits on it. Only section sizes and counts are derived;
// every type word, number and carried field is written exactly as given, so
// odd files can be built on purpose. assign_block_classes() sets bits 13-15
// of the type words the way the loader computes them, for files as the
// editor writes them.
// The file layout is in format/listing_format.hpp.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "format/listing_format.hpp"

namespace zolt::format {

struct ListingLine {
  std::uint16_t type = 0;
  std::uint16_t ref = 0;              // kind 1: screen number (1-based); kind 7: rule number
  std::vector<std::uint8_t> operand;  // kinds 2-6 and 8-31: the bytes after the length word
};

// Lines as the editor writes them, block class 0 (see assign_block_classes).
ListingLine blank_line();
ListingLine condition_line(std::vector<std::uint8_t> tokens);   // kind 6, subtype 6
ListingLine assignment_line(std::vector<std::uint8_t> tokens);  // kind 6, subtype 8
ListingLine call_line(CallForm form, std::uint16_t rule_number);
ListingLine screen_line(ScreenMode mode, std::uint16_t screen_number);

struct ListingVariable {
  std::string name;
  std::uint8_t kind = 2;  // 1 text, 2 number, 0x81/0x82 arrays: written as given
  std::array<std::uint16_t, 3> dims{};
  std::uint16_t carried = 0;  // offset 7 of the record
  std::uint16_t slot = 0;     // the whole word at offset 9: bits 0-14 slot, bit 15 carried
};

// Rule flags in the high byte of the attributes word.
inline constexpr std::uint16_t kRuleKnownTrue = 0x0200, kRuleKnownFalse = 0x0400, kRuleRemember = 0x0800;

struct ListingRule {
  std::string name;
  std::uint16_t number = 0;      // the body's number field (the editor's numbering)
  std::uint16_t attributes = 0;  // low byte carried, high byte rule flags
  std::vector<ListingLine> lines;
};

struct ListingDescription {
  std::uint16_t version = kListingVersion;
  std::uint16_t reserved = 0;
  std::vector<std::uint8_t> strings;  // the string section, byte for byte
  std::uint16_t string_count = 0;
  std::vector<ListingVariable> variables;  // in record order; names go in this order
  std::vector<ListingRule> rules;          // rule i is rule number i of kind-7 lines
  std::vector<std::uint8_t> trailer;       // bytes after the last rule body
  // Files the editor did not write: bytes after the names of a names block
  // (names without records, a last name without its NUL), the count word
  // of a listing without variable records (written only when `variables`
  // is empty), and a file cut short after this many bytes.
  std::vector<std::uint8_t> variable_names_extra;
  std::optional<std::uint16_t> variable_count;
  std::vector<std::uint8_t> rule_names_extra;
  std::optional<std::size_t> length;
};

// Appends NUL-terminated texts to a string section and counts them.
void add_strings(ListingDescription& d, const std::vector<std::string>& texts);

// The whole file. Names must not contain NUL bytes and operands must fit a
// 16-bit length (asserted: these are the caller's bugs).
std::vector<std::uint8_t> write_listing(const ListingDescription& d);

// Sets bits 13-15 of every line with an operand as the loader computes them:
// 1 for the first such line, 2 for a line directly after one with an
// operand, 3 for one after blank lines. Blank lines keep their type word.
void assign_block_classes(std::vector<ListingLine>& lines);

}  // namespace zolt::format
