// PaneView's work: finding a block by its number along the chain of bsz
// sizes (layout in common/screen_file.hpp), drawing its ScreenImage into
// the text page without fields, and the view itself with the display
// given back afterwards.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "format/byte_source.hpp"

namespace zolt::common {
class Machine;
}

namespace zolt::paneview {
}

namespace zolt::paneview {

// Where the screen file's bytes come from.
struct ViewBlock {
  int x = 0, y = 0, width = 1, height = 1;
  bool blink = false;
  std::vector<std::uint8_t> data;  // the block after its header, as far as the file holds it
};

// Exit statuses.
inline constexpr int kShown = 0, kUsage = 1, kBadNumber = 3, kReadError = 4, kNoScreen = 5, kNoMemory = 6,
                     kDrawError = 7, kLeftDrawn = 8, kIllegalOption = 9;

// Finds block `number` (from 1, unused blocks counted). kShown with `block`
// filled; kReadError for a read error or a chain that cannot go on (a
// block's bsz below 87, or the wanted block's below 103); kNoScreen when the
// file has fewer blocks, or the block is unused, has no whole header or is
// of another version than 1.
int find_screen_block(format::ByteSource& in, std::uint64_t number, ViewBlock& block);

// Draws the character and then the attribute plane into `page` (4000
// bytes) at the header's place, dropping cells beyond column 79 and row 24;
// false when a run passes its row's end or the data.
bool draw_screen_image(const ViewBlock& block, std::uint8_t* page);

// How the view ends: after a key, at once leaving the picture (-s), or at
// once giving the display back (an illegal option).
enum class ViewEnd { AfterKey, Silent, Illegal };

// Shows `block` on the machine's console: the page and the cursor shape
// saved, the cursor hidden, attribute bit 7 blinking or bright as the
// screen's flag says. Every way out puts the cursor shape back and leaves
// bit 7 blinking, and puts the page back unless the view is Silent. The exit
// status: kShown, kDrawError, kLeftDrawn, kIllegalOption; 66 when the key
// script ran out, 128 + n after signal n. The final frame is dumped and the
// console restored.
int view_screen(common::Machine& m, const ViewBlock& block, ViewEnd end);

// Whether the scrno argument is a positive decimal number; its value
// (saturated) in `number`.
bool parse_screen_number(const std::string& text, std::uint64_t& number);

}  // namespace zolt::paneview
