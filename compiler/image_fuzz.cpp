// Feeds arbitrary bytes as a compiled program's executable: reads the image
// through its tail, then lays its screens out as the stub does and loads
// every one of them, and walks every piece of code instruction by
// instruction.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>

#include "common/machine.hpp"
#include "common/screen_loader.hpp"
#include "compiler/image_reader.hpp"
#include "compiler/postfix.hpp"

namespace {

zolt::common::Machine& machine() {
  static std::unique_ptr<zolt::common::Machine> m = [] {
    auto mm = zolt::common::Machine::headless("");
    mm->messages.display = false;
    return mm;
  }();
  return *m;
}

void walk(const std::vector<std::uint8_t>& code) {
  std::span<const std::uint8_t> rest(code);
  while (!rest.empty()) {
    std::optional<std::size_t> n = zolt::compiler::instruction_length(rest);
    if (!n || *n > rest.size()) std::abort();  // the reader let damaged code through
    rest = rest.subspan(*n);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string error;
  std::optional<zolt::compiler::PostfixImage> image = zolt::compiler::read_image_file({data, size}, error);
  if (!image) {
    if (error.empty()) std::abort();
    return 0;
  }
  if (image->entry_rule >= image->rules.size()) std::abort();
  for (const zolt::compiler::ImageRule& r : image->rules) {
    for (const zolt::compiler::ImageLine& l : r.lines) {
      walk(l.code);
      if (l.kind() == zolt::format::LineKind::Call && l.ref >= image->rules.size()) std::abort();
    }
  }
  zolt::common::ScreenFile file;
  if (file.open_bytes(zolt::compiler::screen_file_bytes(*image)) != zolt::common::ScreenFileStatus::Ok) std::abort();
  if (file.entries().size() != image->screens.size()) std::abort();
  zolt::common::Video& video = machine().video;
  video.set_output(video.back_buffer());
  zolt::common::FieldTable table;
  for (const zolt::compiler::ImageScreen& s : image->screens) {
    for (const zolt::compiler::ImageField& f : s.fields) walk(f.code);
  }
  for (const zolt::format::ScreenEntry& e : file.entries()) {
    zolt::common::scr_load(file, e.name, 0, 0, video, table, machine().messages);
    for (int i = 0; i < table.count; ++i) walk(std::vector<std::uint8_t>(table[i].tokens().begin(), table[i].tokens().end()));
  }
  return 0;
}
