// PaneList's walk through a screen file (layout in common/screen_file.hpp
// and common/screen_loader.hpp): block after block from offset 0, each with
// its sizes, image corners and fields, stopping at the first inconsistency.
#pragma once

#include <cstdint>
#include <functional>
#include <string_view>

#include "format/byte_source.hpp"

namespace zolt::panelist {

// Where the screen file's bytes come from.
// Receives the listing as it is made. Texts from the file (names,
// literals, options) are written as the UTF-8 glyphs of their code page 437
// characters, control characters included, so nothing from the file can
// steer the terminal.
using ListingSink = std::function<void(std::string_view)>;

// Lists the whole file; returns the program's exit status: 1 after the last
// block or a reported inconsistency, 0 for an empty file, and the number of
// bytes of a ScreenEntry cut short by the end of the file. Sizes are checked
// before they move the walk (a used block needs fsz >= 103 and bsz >= fsz,
// an unused one bsz >= 87), a used block of more than 128 fields is
// refused, and nothing is read beyond a block's fsz - 103 data bytes.
int list_screen_file(format::ByteSource& in, const ListingSink& out);

}  // namespace zolt::panelist
