// What ZoltAsm and ZoltDis do, as functions: the source to the bytes of a
// listing and a screen file, those bytes back to source text that assembles
// to the same bytes, and writing outputs without leaving half-written files.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "tools/zsrc/line_cursor.hpp"

namespace zolt::zsrc {

struct AssembledFiles {
  std::vector<std::uint8_t> listing;
  std::vector<std::uint8_t> screens;  // empty when the application has no screens
};

struct AssembleOutcome {
  std::optional<AssembledFiles> files;  // none when there are errors
  std::vector<SourceError> errors;
  std::vector<SourceError> warnings;  // with the files: what is called, declared or drawn in vain
};

AssembleOutcome assemble(std::string_view source);

// "file:line:column: message"
std::string format_error(const std::string& file, const SourceError& e);

struct DisassembleOutcome {
  std::string text;   // the source; empty on failure
  std::string error;  // why there is no source form
  bool screen_file_at_fault = false;  // the error is the screen file's, not the listing's
};

// The source of a listing and its screen file (none: no screen file). The
// text is checked: assembling it gives both files back byte for byte.
DisassembleOutcome disassemble(std::span<const std::uint8_t> listing,
                               std::optional<std::span<const std::uint8_t>> screens, const std::string& title);

// Writes `base`.zlt and `base`.scr through temporary files renamed into
// place, creating the directory when needed; false with a message when it
// fails (no half-written file is left under either name).
bool write_outputs(const std::string& base, const AssembledFiles& files, std::string& message);

}  // namespace zolt::zsrc
