// For test binaries: every listing (and screen file) that a test builds as
// its fixture must come back byte for byte through the source form
// (disassemble, then assemble).
#pragma once

#include <gtest/gtest.h>

#include <optional>
#include <span>
#include <vector>

#include "tools/zsrc/assembler.hpp"

namespace zolt::testing {

inline void expect_source_round_trip(const std::vector<std::uint8_t>& listing,
                                     const std::vector<std::uint8_t>* screens = nullptr) {
  std::optional<std::span<const std::uint8_t>> scr;
  if (screens != nullptr) scr = std::span<const std::uint8_t>(*screens);
  zsrc::DisassembleOutcome dis = zsrc::disassemble(listing, scr, "fixture");
  ASSERT_TRUE(dis.error.empty()) << "the fixture has no source form: " << dis.error;
  zsrc::AssembleOutcome again = zsrc::assemble(dis.text);
  ASSERT_TRUE(again.files.has_value()) << dis.text;
  EXPECT_EQ(again.files->listing, listing) << dis.text;
  if (screens != nullptr && !screens->empty()) {
    EXPECT_EQ(again.files->screens, *screens) << dis.text;
  }
}

}  // namespace zolt::testing
