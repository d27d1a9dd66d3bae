// An application description printed in the source form. Every output line
// carries a tag naming what it shows (a rule line, a field, a block), so the
// disassembler can switch exactly that piece to its raw form when the text
// does not read back to the same bytes.
#pragma once

#include <set>
#include <string>
#include <utility>
#include <vector>

#include "tools/zsrc/source_parser.hpp"

namespace zolt::zsrc {

struct LineTag {
  enum class Of { Other, RuleLine, Field, Block } of = Of::Other;
  std::size_t item = 0;  // rule index or block index
  std::size_t part = 0;  // line index or field index
};

struct RawMarks {
  std::set<std::pair<std::size_t, std::size_t>> rule_lines;  // (rule, line)
  std::set<std::pair<std::size_t, std::size_t>> fields;      // (block, field): expression raw
  std::set<std::size_t> blocks;                              // whole block raw
};

struct PrintedSource {
  std::string text;
  std::vector<LineTag> tags;  // tags[n - 1] belongs to line n
};

PrintedSource print_source(const Application& app, const RawMarks& marks, const std::string& title);

}  // namespace zolt::zsrc
