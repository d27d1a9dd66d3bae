// File names and the file search: forcing an extension, and finding a file
// in the current directory and then along the directories of an environment
// variable (ZOLT split at ';' or ':', PATH at ':').
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace zolt::common {

class Machine;

// force_extension: the path with its extension replaced by `ext` (".zlt");
// a name without an extension gets it. Directories' dots do not count.
std::string force_extension(std::string_view path, std::string_view ext);

// The name with `ext` (".scr") added when its last component has none.
std::string default_extension(std::string_view path, std::string_view ext);

// The entries of a search variable's value. ZOLT separates at ';' or ':'
// (a ':' right after a single drive letter belongs to the drive); PATH at ':'.
std::vector<std::string> search_entries(std::string_view value, bool colon_only);

// locate_file: the name (upper-cased, on a copy) in the current directory,
// then in each entry of the variable `env_var`; the first regular file found
// (host path), or "". With `trusted_only`, candidates that are not owned by
// the user or root or are writable by group or others are skipped, and so
// are those in a directory that others may write (host::is_trusted_in_place).
std::string locate_file(Machine& m, std::string_view name, const std::string& env_var, bool trusted_only = false);
// The same search, giving the DOS name of the file found ("" when none), so
// that files beside it can be named on its drive too.
std::string locate_name(Machine& m, std::string_view name, const std::string& env_var, bool trusted_only = false);

}  // namespace zolt::common
