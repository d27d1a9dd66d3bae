/*
 * Opens files and allocates buffers for the engine, turning each failure into an engine message
 * plus an empty result. The caller therefore tests the optional or the pointer and does not report
 * again.
 */
#include "database/engine_file.hpp"

#include "database/engine_messages.hpp"

namespace zolt::db {

std::optional<host::File> file_open(common::Messages& messages, const std::string& host_path, const std::string& shown_name,
                                    OpenMode mode) {
  host::File f;
  host::File::Mode how = mode == OpenMode::Existing    ? host::File::Mode::ReadWrite
                         : mode == OpenMode::CreateNew ? host::File::Mode::CreateNew
                                                       : host::File::Mode::CreateOver;
  if (!f.open(host_path, how)) {
    // Only shown_name reaches the message; host_path is used for the open alone.
    engine_report(messages, mode == OpenMode::Existing ? 701 : 700, {shown_name});
    return std::nullopt;
  }
  return f;
}

}  // namespace zolt::db

#include <new>

#include "common/pool.hpp"

namespace zolt::db {

std::unique_ptr<std::uint8_t[]> engine_alloc(common::Messages& messages, std::size_t n) {
  try {
    return zalloc(n, messages);
  } catch (const std::bad_alloc&) {
    // engine_report returns even for 733, so callers must still handle the null pointer.
    engine_report(messages, kEngineOutOfMemory, {});
    return nullptr;  // 733 has asked for the end
  }
}

}  // namespace zolt::db
