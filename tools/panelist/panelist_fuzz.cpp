// Feeds arbitrary bytes to PaneList as a screen file, and as the token
// bytes of one expression: the listing must end with a status the program
// can give, and a rendered expression must stay within its capacity.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "tools/panelist/expression_text.hpp"
#include "tools/panelist/screen_lister.hpp"

namespace {

struct Bytes : zolt::panelist::ScreenSource {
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
  std::size_t printed = 0;
  const int status = zolt::panelist::list_screen_file(src, [&](std::string_view s) { printed += s.size(); });
  if (status < 0 || status > 86 || (status == 0 && (size != 0 || printed != 0))) std::abort();

  const std::string text = zolt::panelist::render_expression({data, size});
  if (text.size() > zolt::panelist::kRenderedCapacity) std::abort();
  return 0;
}
