// Numbers and names as the database engine writes and reads them: decimal
// integers and doubles from field text (no locale), integers into
// fixed-width fields, key values shown in messages, and the completion of
// data and index file names with their default extension.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace zolt::db {

// The decimal integer `text` begins with (at most 127 characters are looked
// at): white space, an optional sign, digits; 0 without digits. Values past
// the 32-bit range saturate.
std::int32_t text_to_long(std::string_view text);
// The decimal number `text` begins with (at most 49 characters are looked
// at), as read_decimal reads it; 0 without a number.
double text_to_double(std::string_view text);
// Writes `value` into exactly |width| characters of `target` (no
// terminator): right-aligned with blanks for a positive width, with zeros
// for a negative one; a value that does not fit gives |width| asterisks.
void long_to_text(std::int32_t value, char* target, int width);

// value_to_text: a key value as a message shows it. A character key gives
// its text (at most 64 characters, up to a NUL); a date key (type 'D') its
// YYYYMMDD text; a numeric key (type 'N' or 'F') its digits without
// trailing zeros or leading blanks ("12.5", "12.").
std::string value_to_text(std::string_view characters);
std::string value_to_text(double value, char type);

// name_complete: the name up to its first NUL, without trailing blanks, in
// capitals, with "." and `extension` appended when its last component has
// no point. The whole name is kept, however long.
std::string name_complete(std::string_view name, std::string_view extension);

}  // namespace zolt::db
