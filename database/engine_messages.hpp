// The database engine's own numbered messages (700-736) and the one line
// that reports them: "Error", a colon for messages that start in capitals,
// the message, then extra texts (a file name, a key, a tag) while the line
// stays within 79 characters. The line goes through the runtime's message
// display, so it is recorded for ERnum/ERmsg$ and written to ZOLT_LOG.
#pragma once

#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

namespace zolt::common {
class Messages;
}

namespace zolt::db {

// Messages that end the program after they are shown.
inline constexpr int kEngineOutOfMemory = 733, kEngineAllocation = 734, kEngineInternal = 735;

// The text of engine message n; none outside 700-736.
std::optional<std::string_view> engine_message_text(int number);

// The line engine_report shows for `number` and `extras` (at most 79
// characters; an extra that would pass that is dropped with all after it).
std::string engine_line(int number, std::initializer_list<std::string_view> extras);

// engine_report: shows the line centred on the error line (and waits for
// the acknowledging key when messages are displayed). 733, 734 and 735 then
// ask for the end of the program with status 1 (messages.end), which the
// runtime carries out when the engine call returns. Every number returns,
// and the caller fails its operation.
void engine_report(common::Messages& messages, int number, std::initializer_list<std::string_view> extras = {});

}  // namespace zolt::db
