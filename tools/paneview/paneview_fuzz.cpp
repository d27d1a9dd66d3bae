// Feeds arbitrary bytes to PaneView as a screen file: every block the
// input holds is looked for by number and drawn into a page of exactly
// 4000 bytes, which the drawing must never leave.
#include <cstddef>
#include <cstdint>
#include <memory>

#include "tools/paneview/screen_viewer.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  zolt::format::MemorySource src({data, size});
  auto page = std::make_unique<std::uint8_t[]>(4000);  // heap, so a stray write is seen
  for (std::uint64_t n = 1; n <= size / 87 + 1; ++n) {
    zolt::paneview::ViewBlock block;
    const int status = zolt::paneview::find_screen_block(src, n, block);
    if (status == zolt::paneview::kShown) zolt::paneview::draw_screen_image(block, page.get());
  }
  return 0;
}
