// Feeds arbitrary bytes to PaneView as a screen file: every block the
// input holds is looked for by number and drawn into a page of exactly
// 4000 bytes, which the drawing must never leave.
#include <cstddef>
#include <cstdint>
#include <memory>

#include "tools/paneview/screen_viewer.hpp"

namespace {

struct Bytes : zolt::paneview::BlockSource {
  const std::uint8_t* data;
  std::size_t size;
  Bytes(const std::uint8_t* d, std::size_t n) : data(d), size(n) {}
  long read_at(std::uint64_t offset, std::uint8_t* buf, std::size_t n) override {
    if (offset >= size) return 0;
    const std::size_t got = n < size - offset ? n : size - offset;
    for (std::size_t i = 0; i < got; ++i) buf[i] = data[offset + i];
    return static_cast<long>(got);
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Bytes src(data, size);
  auto page = std::make_unique<std::uint8_t[]>(4000);  // heap, so a stray write is seen
  for (std::uint64_t n = 1; n <= size / 87 + 1; ++n) {
    zolt::paneview::ViewBlock block;
    const int status = zolt::paneview::find_screen_block(src, n, block);
    if (status == zolt::paneview::kShown) zolt::paneview::draw_screen_image(block, page.get());
  }
  return 0;
}
