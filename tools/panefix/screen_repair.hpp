// PaneFix's repair of a screen file, done in memory. Pass 1 does not trust
// the chain of sizes: it scans the input for ScreenEntry magics and copies
// every block found with its used part (fsz bytes), and the bytes between
// blocks unless the file did not start with a valid entry. Pass 2 rechains:
// each entry gets its block's new offset, bsz becomes the distance to the
// next block (the rest of the output for the last) and fsz at most bsz;
// byte 84 of every entry becomes 1 and byte 83 0 (a name has at most 68
// characters); a block whose sizes change is reported once. A block needs its whole 87-byte entry
// in the input and fsz >= 87; a used part cut short by the end of the
// input is copied as far as it goes. Bytes between two blocks that would
// put them 64 KB or more apart are dropped, as bsz cannot span them.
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
// Allocations may throw std::bad_alloc; nothing else fails.
RepairResult repair_screen_file(std::span<const std::uint8_t> input, const RepairSink& out);

}  // namespace zolt::panefix
