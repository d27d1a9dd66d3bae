// Fuzzes the disassembler with arbitrary listing and screen-file bytes (the
// first two bytes give the listing's length). Whatever has a source form
// must assemble back to the very same bytes, and whatever ZoltRT would run
// (its loader takes the listing and the screen file's directory) must have
// a source form.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "common/listing.hpp"
#include "common/machine.hpp"
#include "common/screen_file.hpp"
#include "tools/zsrc/assembler.hpp"

namespace {

bool runtime_takes(const std::vector<std::uint8_t>& listing, const std::vector<std::uint8_t>& screens) {
  static auto machine = [] {
    auto m = zolt::common::Machine::headless("");
    m->messages.display = false;
    return m;
  }();
  zolt::common::ScreenFile directory;
  if (directory.parse_directory(screens.data(), screens.size()) != zolt::common::ScreenFileStatus::Ok) return false;
  zolt::common::Listing l;
  return zolt::common::load_listing_bytes(l, listing.data(), listing.size(), machine->messages) == zolt::common::LoadResult::Ok;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  std::size_t split = data[0] | (data[1] << 8);
  data += 2;
  size -= 2;
  if (split > size) split = size;
  std::vector<std::uint8_t> listing(data, data + split);
  std::vector<std::uint8_t> screens(data + split, data + size);
  zolt::zsrc::DisassembleOutcome dis =
      zolt::zsrc::disassemble(listing, std::span<const std::uint8_t>(screens), "fuzz");
  if (!dis.error.empty()) {
    if (dis.error.find("internal fault") != std::string::npos) std::abort();
    if (runtime_takes(listing, screens)) std::abort();
    return 0;
  }
  zolt::zsrc::AssembleOutcome again = zolt::zsrc::assemble(dis.text);
  if (!again.files || again.files->listing != listing || again.files->screens != screens) std::abort();
  return 0;
}
