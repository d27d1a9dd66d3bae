// Pieces shared by the source parser's files: the lines of one item (a rule,
// a screen, an unused or raw block) and the parsing of screen-file blocks.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "format/screen_file_writer.hpp"
#include "tools/zsrc/expr_parser.hpp"
#include "tools/zsrc/line_cursor.hpp"

namespace zolt::zsrc {

struct SourceLine {
  std::string_view text;
  int number = 0;  // 1-based line number
};

enum class BlockItemKind { Screen, Unused, Raw };

struct BlockItem {
  BlockItemKind kind = BlockItemKind::Screen;
  std::string name;  // Screen: its name
  SourceLine header;
  std::vector<SourceLine> body;
};

// Builds the block; faults go to `errors` (the block is then incomplete).
format::ScreenBlock parse_block_item(const BlockItem& item, const Symbols& symbols, std::vector<SourceError>& errors);

// The name a raw block's bytes give it (empty for an unused or short block).
std::string raw_block_name(const std::vector<std::uint8_t>& bytes);

// Why a raw block would break the chain of blocks ("" when it is sound):
// it must begin with an entry whose sizes hold (87 <= fsz <= bsz) and be
// exactly bsz bytes long; only the file's last block may be cut short.
std::string raw_block_fault(const std::vector<std::uint8_t>& bytes, bool last);

// Runs `f`, turning a SourceFailure into an entry of `errors`; false then.
template <typename F>
bool guarded(std::vector<SourceError>& errors, F&& f) {
  try {
    f();
    return true;
  } catch (SourceFailure& e) {
    errors.push_back(e.error);
    return false;
  }
}

}  // namespace zolt::zsrc
