// Fuzzes the disassembler with arbitrary listing and screen-file bytes (the
// first two bytes give the listing's length). Whatever has a source form
// must assemble back to the very same bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "tools/zsrc/assembler.hpp"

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
    return 0;
  }
  zolt::zsrc::AssembleOutcome again = zolt::zsrc::assemble(dis.text);
  if (!again.files || again.files->listing != listing || again.files->screens != screens) std::abort();
  return 0;
}
