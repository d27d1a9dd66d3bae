// Feeds arbitrary bytes as a screen file: reads its directory, then loads
// every block from memory as the screen loader would, at the stored place
// and at a place chosen by the input, and checks the field table it built.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>

#include "common/machine.hpp"
#include "common/screen_loader.hpp"

namespace {

zolt::common::Machine& machine() {
  static std::unique_ptr<zolt::common::Machine> m = zolt::common::Machine::headless("");
  return *m;
}

void check_table(const zolt::common::FieldTable& t) {
  if (t.count < 0 || t.count > static_cast<int>(zolt::common::kFieldSlots)) std::abort();
  for (int i = 0; i < t.count; ++i) {
    const zolt::common::ScreenField& f = t[i];
    auto tokens = f.tokens();
    auto rest = f.after_tokens();
    if (f.has_expression() && 2 + tokens.size() + rest.size() != f.expr.size()) std::abort();
    if (f.is(zolt::format::FieldKind::Toggle) && (rest.empty() || rest.back() != 0)) std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  zolt::common::ScreenFile file;
  if (file.parse_directory(data, size) != zolt::common::ScreenFileStatus::Ok) return 0;
  zolt::common::Video& video = machine().video;
  video.set_output(video.back_buffer());
  zolt::common::FieldTable table;
  const int x = size > 0 ? data[0] % 82 - 1 : -1;
  const int y = size > 1 ? data[1] % 27 - 1 : -1;
  for (const zolt::format::ScreenEntry& e : file.entries()) {
    if (e.fsz < zolt::format::kScreenEntrySize || e.ofs >= size) continue;
    const std::size_t start = std::size_t{e.ofs} + zolt::format::kScreenEntrySize;
    const std::size_t want = e.fsz - zolt::format::kScreenEntrySize;
    if (start > size || size - start < want) continue;  // a short read: the loader refuses it
    for (int pass = 0; pass < 2; ++pass) {
      zolt::common::decode_screen_block(data + start, want, pass == 0 ? -1 : x, pass == 0 ? -1 : y, video, table);
      check_table(table);
    }
    if (!e.name.empty() && file.find_name(e.name) == nullptr) std::abort();
  }
  return 0;
}
