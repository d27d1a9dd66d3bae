// Opening the engine's files: an existing file for reading and writing,
// a new file that must not exist yet, or a file created over an old one.
// Failures are reported as the engine's messages 700 and 701 with the name.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "host/file_system.hpp"

namespace zolt::common {
class Messages;
}

namespace zolt::db {

enum class OpenMode { Existing = 0, CreateNew = 1, CreateOver = 2 };

// file_open: the open file, or none after 701 "opening file" (Existing) or
// 700 "creating file" (the others) naming `shown_name`. CreateNew leaves an
// existing file untouched; CreateOver removes it first and keeps its
// permission bits and group.
std::optional<host::File> file_open(common::Messages& messages, const std::string& host_path, const std::string& shown_name,
                                    OpenMode mode);

}  // namespace zolt::db

namespace zolt::db {

// engine_alloc: n zeroed bytes; when memory cannot be had, 733 "Out of
// memory" and the program ends. A request of 0 is the allocator's: message
// 181 and the end (callers never ask for 0 from file or argument data).
std::unique_ptr<std::uint8_t[]> engine_alloc(common::Messages& messages, std::size_t n);

}  // namespace zolt::db
