// Feeds arbitrary bytes to PaneList as a screen file, and as the token
// bytes of one expression: the listing must end with a status the program
// can give, and a rendered expression must stay within its capacity.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "tools/panelist/expression_text.hpp"
#include "tools/panelist/screen_lister.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  zolt::format::MemorySource src({data, size});
  std::size_t printed = 0;
  const int status = zolt::panelist::list_screen_file(src, [&](std::string_view s) { printed += s.size(); });
  if (status < 0 || status > 86 || (status == 0 && (size != 0 || printed != 0))) std::abort();

  const std::string text = zolt::panelist::render_expression({data, size});
  if (text.size() > zolt::panelist::kRenderedCapacity) std::abort();
  return 0;
}
