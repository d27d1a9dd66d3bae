// One field's value between its stored form and the outside formats.
// Outward: C and M fields as their text without trailing blanks (UTF-8),
// numbers as written (without the blanks around them), dates as
// YYYY-MM-DD, logicals as true and false; a blank number, date or logical
// is empty. Inward, the same forms are stored as the engine stores them
// (numbers right-aligned with the field's decimals), and a value that
// cannot be stored exactly is refused with the reason.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "database/field_ref.hpp"

namespace zolt::zoltdb {

// What a stored field shows as.
enum class Shown { Empty, Text, Number, Date, True, False };

// The outside form of the `f.width` bytes at `bytes`, its text in `text`
// (for Text, Number and Date). A number or date that is neither blank nor
// well-formed shows as Text, exactly as stored, so nothing is hidden.
Shown field_text(const db::FieldDescriptor& f, const std::uint8_t* bytes, std::string& text);

// Stores `utf8` into the `f.width` bytes at `target`: true, or false with
// `problem` saying why the value does not fit the field (the bytes are
// then undefined). `scratch` is working space.
bool store_field(const db::FieldDescriptor& f, std::string_view utf8, std::uint8_t* target, std::string& problem,
                 std::string& scratch);

// format_number's text of a number written as [-+]digits[.digits], made
// from the digits themselves (the fast way for imports): false, with
// nothing written, when the text is not that plain, would be rounded, has
// more digits than pass through a double exactly, or does not fit.
bool format_plain_number(std::string_view text, int width, int decimals, std::uint8_t* out);

// The JSON spelling of a number as written: "0.5" for ".5", "5" for "5.".
std::string_view json_number(std::string_view written, std::string& scratch);

}  // namespace zolt::zoltdb
