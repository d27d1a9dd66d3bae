// Fuzzes the listing loader with arbitrary file bytes.
#include <cstddef>
#include <cstdint>

#include "common/listing.hpp"
#include "common/machine.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static auto machine = [] {
    auto m = zolt::common::Machine::headless("");
    m->messages.display = false;
    return m;
  }();
  zolt::common::Listing listing;
  zolt::common::load_listing_bytes(listing, data, size, machine->messages);
  // Walk what was loaded the way the engine and the compiler do.
  std::size_t lines = 0;
  for (zolt::common::Rule* rule : listing.rules_in_order()) {
    for (const zolt::common::RuleLine& l : rule->lines()) {
      lines += l.operand_length;
      if (l.kind() == zolt::format::LineKind::Call) lines += l.callee->lines().size();
      if (l.kind() == zolt::format::LineKind::Screen) lines += l.screen->name.size();
    }
  }
  for (zolt::common::Variable& v : listing.variables()) lines += v.element_count();
  return lines == 0xFFFFFFFF ? 1 : 0;
}
