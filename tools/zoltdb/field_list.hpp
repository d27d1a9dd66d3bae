// The field list of `import --create`: "NAME C 20, AMOUNT N 10 2, BORN D,
// OK L". Each item is a name, a type letter and, by type, a width and
// decimals: C and N/F need a width, N/F may add decimals, D, L and M have
// fixed widths (8, 1, 10) that may be given. Whatever the engine would
// quietly change (a long name, a width out of range, decimals that leave no
// room) is refused here, so the file made is the file asked for.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "database/data_file.hpp"

namespace zolt::zoltdb {

// The definitions, or none with `error` saying which item is wrong and why.
std::optional<std::vector<db::FieldDefinition>> parse_field_list(std::string_view fields, std::string& error);

}  // namespace zolt::zoltdb
