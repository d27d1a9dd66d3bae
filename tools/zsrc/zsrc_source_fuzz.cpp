// Fuzzes the source parser with arbitrary text. Whatever assembles must
// disassemble and assemble again to the very same bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "tools/zsrc/assembler.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  zolt::zsrc::AssembleOutcome first = zolt::zsrc::assemble(text);
  if (!first.files) return 0;
  const auto& files = *first.files;
  zolt::zsrc::DisassembleOutcome dis = zolt::zsrc::disassemble(
      files.listing, std::span<const std::uint8_t>(files.screens), "fuzz");
  if (!dis.error.empty()) std::abort();
  zolt::zsrc::AssembleOutcome again = zolt::zsrc::assemble(dis.text);
  if (!again.files || again.files->listing != files.listing || again.files->screens != files.screens) std::abort();
  return 0;
}
