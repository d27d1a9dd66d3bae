/*
 * Records numbered messages and draws them, or status prompts, over the bottom row of the screen.
 * The error methods each pick a text and a number and end in show_message, which logs, tells the
 * observer and, with the display on, waits for a key before putting the row back. Status prompts
 * stay up instead: push_status saves the row it covers and pop_status restores it, last in, first
 * out. Both draw straight into the video buffer and then give the video its former output target
 * back.
 */
#include "common/messages.hpp"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "common/keyboard.hpp"
#include "common/video.hpp"

namespace zolt::common {
namespace {

struct Entry {
  int number;
  std::string_view text;
};

// Searched from the top by message_text. The math errors 21 to 26 are not here, since math_error
// builds their texts itself.
constexpr Entry kMessages[] = {
    {30, "Write protect error"},
    {31, "Unknown unit"},
    {32, "Drive not ready"},
    {33, "Unknown command"},
    {34, "CRC error"},
    {35, "Bad request structure length"},
    {36, "Seek error"},
    {37, "Unknown media type"},
    {38, "Sector not found"},
    {39, "Printer out of paper"},
    {40, "Write fault"},
    {41, "Read fault"},
    {42, "General Failure"},
    {173, "Bad help file format"},
    {174, "Cannot locate system"},
    {175, "Cannot open print file"},
    {176, "Couldn't open file"},
    {177, "Macros nested too deep (20=max)"},
    {178, "Help file index is not loaded"},
    {179, "Macro recursion not allowed"},
    {180, "Error loading configuration file"},
    {181, "Zero memory allocation request!"},
    {182, "Not enough memory to perform selected operation"},
    {183, "This window is not movable"},
    {184, "No directories available"},
    {185, "No files in directory"},
    {186, "Unable to locate help file"},
    {187, "No macros defined"},
    {188, "--- Out of memory ---"},
    {189, "No screens defined"},
    {190, "Not enough memory to load system"},
    {191, "No unused rules available"},
    {192, "No unused screens available"},
    {193, "No variables defined"},
    {194, "Rule is not used in current listing"},
    {195, "Error saving configuration file"},
    {196, "Screen is not used in current listing"},
    {197, "Screen file is corrupt"},
    {198, "Too many files open"},
    {199, "Too many keys in macro (500=max)"},
    {200, "Variable is not used in current listing"},
    {201, "Wrong source file format"},
    {202, "Wrong screen file format"},
    {203, "Error opening screen file"},
    {500, "Array bounds overflow"},
    {501, "Can't set a breakpoint here"},
    {502, "Cannot open printer for output"},
    {503, "Cannot write to print device"},
    {504, "Cannot close print device"},
    {505, "Cannot find editor"},
    {506, "Divide by zero"},
    {507, "String-numeric collision"},
    {508, "Can't have string for radio button parameter"},
    {509, "Stack underflow"},
    {510, "Stack overflow"},
    {511, "Numeric value out of range"},
    {512, "Rule stack overflow"},
    {513, "Invalid database file handle"},
    {514, "Unable to allocate rule stack"},
};

// One row of 80 cells, two bytes each: character and attribute.
constexpr std::size_t kLineBytes = 160;
constexpr int kBottomRow = 24;

}  // namespace

std::optional<std::string_view> message_text(int number) {
  for (const Entry& e : kMessages) {
    if (e.number == number) return e.text;
  }
  return std::nullopt;
}

// The default wait_for_key captures this, so the object has to stay where it was built.
Messages::Messages(Video& video, Keyboard& keyboard, std::string log_path, EndRequest& end_request)
    : end(end_request), video_(video), keyboard_(keyboard), log_path_(std::move(log_path)) {
  // An ended input has already asked for the end: the message just returns.
  wait_for_key = [this] { (void)keyboard_.wait(); };
}

// Opens and closes the file for each message, so a line is written out even if the program ends
// right after. A file that cannot be opened is passed over silently. The precision in the format
// is needed because a string_view has no terminator.
void Messages::log(int number, std::string_view text) {
  if (log_path_.empty()) return;
  std::FILE* f = std::fopen(log_path_.c_str(), "abe");
  if (f == nullptr) return;
  std::fprintf(f, "%d %.*s\n", number, static_cast<int>(text.size()), text.data());
  std::fclose(f);
}

void Messages::show_message(std::string_view text, std::uint8_t attr, bool left, int number) {
  last_text.assign(text.substr(0, 80));
  last_number = number;
  log(number, last_text);
  if (observer) observer(number, last_text);
  // Recording, log and observer come before this test, so a program that turned the display off
  // can still read the number and text.
  if (!display) return;
  // Field and line errors carry -1: they have no number of their own.
  keyboard_.console().report(number == -1 ? std::nullopt : std::optional<int>(number), last_text);
  std::uint8_t* saved_target = video_.output();
  // The current output target may be another buffer; the message has to go to the screen itself,
  // so the target is switched here and put back at the end.
  video_.set_output(video_.video_buffer());
  std::uint16_t saved_shape = video_.cursor_shape();
  video_.set_cursor_shape(host::kCursorHidden);
  std::uint8_t* row = video_.video_buffer() + kBottomRow * kLineBytes;
  // Local to the call, so a message raised while this one waits for its key saves and restores its
  // own copy of the row.
  std::array<std::uint8_t, kLineBytes> saved{};
  std::memcpy(saved.data(), row, kLineBytes);
  for (int x = 0; x < kColumns; ++x) video_.put_cell(x, kBottomRow, attr, ' ');
  std::string_view shown = text.substr(0, 80);
  // Centres on column 40: "Seek error" has 10 characters and starts at 40 - 5 = 35. A full 80
  // characters start at 0.
  int col = left ? 0 : 40 - static_cast<int>(shown.size()) / 2;
  video_.put_text(col, kBottomRow, attr, shown);
  wait_for_key();
  std::memcpy(row, saved.data(), kLineBytes);
  video_.set_cursor_shape(saved_shape);
  video_.set_output(saved_target);
}

void Messages::raise_system_message(int n) {
  if (auto t = message_text(n)) {
    show_message(*t, kAttrError, false, n);
  } else {
    show_message("Unknown error number : " + std::to_string(n), kAttrError, false, n);
  }
}

// Only the domain and singularity texts name the function. The two loss cases share a text but
// keep separate numbers, 25 and 26.
void Messages::math_error(MathError type, std::string_view function) {
  std::string text = "Math error : ";
  switch (type) {
    case MathError::Domain:
      text += "Parameter out of range in function ";
      text += function;
      break;
    case MathError::Singularity:
      text += "Parameter singularity in function ";
      text += function;
      break;
    case MathError::Overflow: text += "numeric overflow"; break;
    case MathError::Underflow: text += "numeric underflow"; break;
    case MathError::TotalLoss:
    case MathError::PartialLoss: text += "precision loss"; break;
  }
  show_message(text, kAttrError, false, 20 + static_cast<int>(type));
}

// code is an offset from message 30, with 12 (general failure, 42) for whatever no branch matches.
// The direction matters: EACCES gives 30 on a write but 42 on a read, and EIO gives 41 on a read
// but 42 on a write.
void Messages::device_error(int errno_value, bool writing) {
  int code = 12;
  if (writing && (errno_value == EROFS || errno_value == EACCES)) {
    code = 0;
  } else if (errno_value == ENXIO || errno_value == ENODEV) {
    code = 2;
  } else if (errno_value == ENOSPC) {
    code = 10;
  } else if (errno_value == EIO && !writing) {
    code = 11;
  }
  device_error_flag = true;
  // The optional is read without a check, which holds because 30, 32, 40, 41 and 42 are all in the
  // table; a new code needs an entry there too. The flag set above is not reset by this class.
  show_message(*message_text(30 + code), kAttrDeviceError, false, 30 + code);
}

void Messages::push_status(std::string_view text, bool dots) {
  // With five rows saved, a further prompt is neither drawn nor saved, just counted, so that its
  // own pop can be matched to it.
  if (status_depth_ == 5) {
    ++status_ignored_;
    return;
  }
  std::uint8_t* row = video_.video_buffer() + kBottomRow * kLineBytes;
  std::memcpy(status_[static_cast<std::size_t>(status_depth_++)].line.data(), row, kLineBytes);
  std::uint8_t* saved_target = video_.output();
  video_.set_output(video_.video_buffer());
  for (int x = 0; x < kColumns; ++x) video_.put_cell(x, kBottomRow, kAttrStatus, ' ');
  std::string_view shown = text.substr(0, 79);
  keyboard_.console().report(std::nullopt, dots ? std::string(shown) + " . . ." : std::string(shown));
  video_.put_chars(1, kBottomRow, shown);
  if (dots) {
    // Text starts in column 1, so 10 characters fill columns 1 to 10 and the dots begin at 13,
    // after two blanks. Dots that would pass the right edge are cut or left out.
    int col = 1 + static_cast<int>(shown.size()) + 2;
    if (col < kColumns) video_.put_chars(col, kBottomRow, std::string_view(". . .").substr(0, static_cast<std::size_t>(kColumns - col)));
  }
  video_.set_output(saved_target);
}

void Messages::pop_status() {
  // Refused pushes are the newest, so they are undone first. After seven pushes, two pops only
  // count down and the third restores the row saved by the fifth push. A pop with nothing saved
  // does nothing.
  if (status_ignored_ > 0) {
    --status_ignored_;
    return;
  }
  if (status_depth_ == 0) return;
  std::uint8_t* row = video_.video_buffer() + kBottomRow * kLineBytes;
  std::memcpy(row, status_[static_cast<std::size_t>(--status_depth_)].line.data(), kLineBytes);
}

}  // namespace zolt::common
