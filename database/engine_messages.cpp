/*
 * Builds and shows the engine's one-line error messages. A number selects a fixed text from the
 * table, engine_line puts "Error" before it and as many extras after it as fit, and engine_report
 * passes the finished line and its number to the runtime's display. For the three fatal numbers it
 * then also requests the end of the program.
 */
#include "database/engine_messages.hpp"

#include "common/messages.hpp"

namespace zolt::db {
namespace {

// The position in this table is the message number less 700, so an entry inserted or removed in
// the middle renumbers all that follow. The first character matters too: a lowercase letter
// suppresses the colon after "Error".
constexpr std::string_view kTexts[] = {
    "creating file",                                         // 700
    "opening file",                                          // 701
    "reading from file",                                     // 702
    "writing to file",                                       // 703
    "closing file",                                          // 704
    "File is not a database:",                               // 705
    "No open database",                                      // 706
    "Record length is too large",                            // 707
    "changing database size",                                // 708
    "building index file",                                   // 709
    "closing index file",                                    // 710
    "File is not an index file",                             // 711
    "index file is missing a key",                           // 712
    "index file record does not exist",                      // 713
    "Key is not unique",                                     // 714
    "Key evaluates to logical result",                       // 715
    "Key length or type has changed",                        // 716
    "Key length over 100 characters",                        // 717
    "Seek on database with no index file",                   // 718
    "locking a file",                                        // 719
    "unlocking a file",                                      // 720
    "Database not located while evaluating expression",      // 721
    "executing null expression",                             // 722
    "Illegal date",                                          // 723
    "Expecting \",\" or \")\" while evaluating expression",  // 724
    "Expression is not complete",                            // 725
    "Overflow while evaluating expression",                  // 726
    "Parameter or operator has the wrong type",              // 727
    ": '(' missing in expression",                           // 728
    "Unrecognized function in expression",                   // 729
    "Unrecognized operator in expression",                   // 730
    "Unrecognized value in expression",                      // 731
    "Unterminated string in expression",                     // 732
    "Out of memory",                                         // 733
    "Memory allocation error",                               // 734
    "Internal error",                                        // 735
    "Unknown field name :",                                  // 736
};

constexpr int kFirst = 700;
// Counts the whole line, including "Error" and the blanks between the parts.
constexpr std::size_t kLineMax = 79;

}  // namespace

std::optional<std::string_view> engine_message_text(int number) {
  // The upper bound follows the table's size: 37 entries admit 700 to 736. The test must come
  // before the subtraction, which would otherwise index outside the table.
  if (number < kFirst || number >= kFirst + static_cast<int>(std::size(kTexts))) return std::nullopt;
  return kTexts[number - kFirst];
}

std::string engine_line(int number, std::initializer_list<std::string_view> extras) {
  std::string line = "Error";
  // A number without a text is no error here: the line is then "Error" followed by the extras, as
  // in "Error [2]".
  if (auto text = engine_message_text(number)) {
    char c = text->empty() ? ' ' : text->front();
    // Anything but a to z gets the colon, punctuation included, so 728, whose text starts with a
    // colon itself, reads "Error: : '(' missing in expression".
    if (!(c >= 'a' && c <= 'z')) line += ':';
    line += ' ';
    line += *text;
  }
  for (std::string_view extra : extras) {
    // The 1 is the blank before the extra. "Error writing to file" has 21 characters, so an extra
    // of 57 fills the line to exactly 79 and one of 58 is left out whole. Stopping here, not
    // skipping, keeps a later short extra from standing where the missing one belonged.
    if (line.size() + extra.size() + 1 > kLineMax) break;
    line += ' ';
    line += extra;
  }
  // Extras cannot take the line past the limit, so this cuts only a table text that is too long by
  // itself.
  if (line.size() > kLineMax) line.resize(kLineMax);
  return line;
}

void engine_report(common::Messages& messages, int number, std::initializer_list<std::string_view> extras) {
  // The message goes out before the end is requested, so a fatal error is shown and recorded
  // first.
  messages.show_message(engine_line(number, extras), common::kAttrError, false, number);
  if (number == kEngineOutOfMemory || number == kEngineAllocation || number == kEngineInternal) messages.end.request(1);
}

}  // namespace zolt::db
