// Listing and screen files back to the descriptions the writers take, so
// that writing the description gives the same bytes again. A listing whose
// layout the description cannot hold (names that do not match the counts,
// a file that ends early) is refused with a reason; a screen-file block that
// cannot be described field by field becomes a raw block.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "format/listing_writer.hpp"
#include "format/screen_file_writer.hpp"

namespace zolt::zsrc {

struct ListingDecode {
  format::ListingDescription listing;
  std::string error;  // empty when decoded
};
ListingDecode decode_listing(std::span<const std::uint8_t> bytes);

struct ScreenFileDecode {
  format::ScreenFileDescription screens;
  std::vector<std::uint32_t> offsets;  // where each block starts in the file
  std::string error;
};
ScreenFileDecode decode_screen_file(std::span<const std::uint8_t> bytes);

// The bytes of one block as it is written at `offset` of a file.
std::vector<std::uint8_t> block_bytes(const format::ScreenBlock& b, std::uint32_t offset);

}  // namespace zolt::zsrc
