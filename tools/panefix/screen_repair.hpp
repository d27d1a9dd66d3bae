// PaneFix's repair of a screen file, in memory: pass 1 finds the blocks by
// their magic without trusting the chain of sizes and copies them, pass 2
// rechains their entries. The block layout is the one of
// common/screen_file.hpp.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string_view>
#include <vector>

namespace zolt::panefix {

// Receives the progress lines and reports as they are made; block names
// come as the UTF-8 glyphs of their code page 437 characters.
using RepairSink = std::function<void(std::string_view)>;

struct RepairResult {
  std::vector<std::uint8_t> output;  // the repaired file
  int located = 0;                   // blocks found (unused ones included)
};

// Repairs the screen file `input`, printing to `out` what the repair does.
// Pass 1 copies every block found (a whole 87-byte entry with the magic and
// fsz >= 87) with its used part, as far as the input holds it, and the
// bytes between blocks unless the file did not start with such an entry.
// Where a block is known to have stood but none is found (the start of
// the file; an offset the old chain of sizes points to, when the recorded
// offset of the block found next shows the bytes between were blocks and
// not inserted junk), an unused block is written in its place and
// reported, so that no later block changes its number. Bytes that would
// put two blocks 64 KB or more apart are dropped: no bsz can span them. Pass 2 gives each entry its block's new offset, bsz the
// distance to the next block (the rest of the output for the last), fsz at
// most bsz, byte 84 (the present flag) 1 and byte 83 0 (a name has at most
// 68 characters); a block whose sizes change is reported once.
// Allocations may throw std::bad_alloc; nothing else fails.
RepairResult repair_screen_file(std::span<const std::uint8_t> input, const RepairSink& out);

}  // namespace zolt::panefix
