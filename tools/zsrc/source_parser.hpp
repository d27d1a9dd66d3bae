// The source form of an application (.zsrc) to its listing and screen file
// descriptions: variable declarations, the string section, rules with their
// lines, screens with image, colours and fields, unused and raw blocks.
// docs/source-format.md describes the language; every mistake is reported
// as line:column: message, and parsing goes on to report the others.
#pragma once

#include <string_view>
#include <vector>

#include "format/listing_writer.hpp"
#include "format/screen_file_writer.hpp"
#include "tools/zsrc/line_cursor.hpp"

namespace zolt::zsrc {

struct Application {
  format::ListingDescription listing;
  format::ScreenFileDescription screens;
};

struct ParseResult {
  Application app;
  std::vector<SourceError> errors;  // in line order; empty when the source is sound
  // For a sound source: rules only called, variables never used, screens
  // never shown, each message starting "warning: " (source_warnings.hpp).
  std::vector<SourceError> warnings;
  bool ok() const { return errors.empty(); }
};

ParseResult parse_source(std::string_view text);

// The keywords that open a rule line; an expression line that would begin
// with one of them followed by a blank is written after '?'.
bool is_line_keyword(std::string_view word);

}  // namespace zolt::zsrc
