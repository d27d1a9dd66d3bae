// Feeds arbitrary bytes to PaneFix's repair: the output must always chain
// from offset 0 to its end as the directory reader demands, hold as many
// blocks as were located, each marked in byte 84, and come back unchanged
// when repaired again.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "common/screen_file.hpp"
#include "tools/panefix/screen_repair.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto quiet = [](std::string_view) {};
  zolt::panefix::RepairResult r = zolt::panefix::repair_screen_file({data, size}, quiet);
  if (r.output.empty()) {
    if (r.located != 0) std::abort();
    return 0;
  }
  zolt::common::ScreenFile sf;
  if (sf.parse_directory(r.output.data(), r.output.size()) != zolt::common::ScreenFileStatus::Ok) std::abort();
  if (static_cast<int>(sf.entries().size()) != r.located) std::abort();
  std::size_t at = 0;
  for (const zolt::format::ScreenEntry& e : sf.entries()) {
    if (e.ofs != at || e.raw[84] != 1 || e.fsz > e.bsz) std::abort();
    at += e.bsz;
  }
  if (at != r.output.size()) std::abort();
  if (zolt::panefix::repair_screen_file(r.output, quiet).output != r.output) std::abort();
  return 0;
}
