// Numbered messages: the MessageTable (system 173-203, runtime 500-514,
// device 30-42, math 21-26), their display on the bottom line with a key to
// acknowledge, the error-watch state the ER functions read, the status-line
// stack of prompts, and the device-error and printer-fault indications.
// Every recorded message also goes to ZOLT_LOG when that is set.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "common/end_request.hpp"

namespace zolt::common {

class Video;
class Keyboard;

inline constexpr std::uint8_t kAttrError = 0x4F;        // system, runtime, math, database
inline constexpr std::uint8_t kAttrLineError = 0x4E;    // unsupported line type
inline constexpr std::uint8_t kAttrDeviceError = 0x1B;  // device errors
inline constexpr std::uint8_t kAttrStatus = 0x1E;       // status-line prompts

enum class MathError { Domain = 1, Singularity = 2, Overflow = 3, Underflow = 4, TotalLoss = 5, PartialLoss = 6 };

// The runtime errors, numbered as the message table has them.
enum class RuntimeError : int {
  ArrayBounds = 500, CannotSetBreakpoint = 501, CannotOpenPrinter = 502, CannotWritePrint = 503,
  CannotClosePrint = 504, EditorNotFound = 505, DivideByZero = 506, StringNumericCollision = 507,
  RadioGotText = 508, StackUnderflow = 509, StackOverflow = 510, OutOfRange = 511, RuleStackOverflow = 512,
  InvalidHandle = 513, RuleStackAllocation = 514,
};
[[nodiscard]] constexpr int number(RuntimeError e) { return static_cast<int>(e); }

// The text of a system, runtime or device message; none when not in the table.
[[nodiscard]] std::optional<std::string_view> message_text(int number);

class Messages {
 public:
  // `end` is where a failure that must end the program is asked for.
  Messages(Video& video, Keyboard& keyboard, std::string log_path, EndRequest& end);

  // show_message: records text (cut to 80) and number; when the display is
  // on, shows the text on row 24 in `attr` (left-aligned or centred) and
  // waits for a key, then restores the line.
  void show_message(std::string_view text, std::uint8_t attr, bool left, int number);
  // Looks n up in the tables and shows it centred in 0x4F; an unknown n
  // shows "Unknown error number : n" under n.
  void raise_system_message(int n);
  void raise_runtime_error(RuntimeError e) { raise_system_message(number(e)); }
  // "Math error : ..." under 20 + type; `function` is the name in capitals.
  void math_error(MathError type, std::string_view function);
  // A failed host file operation: sets the device-error indication and
  // shows the device message nearest to errno (30 write protect, 32 not
  // ready, 40 write fault, 41 read fault, 42 general failure).
  void device_error(int errno_value, bool writing);

  void push_status(std::string_view text, bool dots);
  void pop_status();

  // Error-watch state (ERclear, ERok, ERnum, ERmsg$, ERwatch).
  std::string last_text;
  int last_number = 0;  // signed; ERnum reads it as unsigned 16-bit
  bool display = true;  // ErrorWatch
  void clear() {
    last_text.clear();
    last_number = 0;
  }

  // Indications read by screen printing and OScopy.
  bool device_error_flag = false;
  bool printer_fault = false;

  // Reads the acknowledging key; the screens install their key reader (F1
  // help) here. Defaults to the plain keyboard wait, which asks for the end
  // when the input has ended.
  std::function<void()> wait_for_key;

  // Told of every recorded message (number and text as recorded) before it
  // is shown; the trace of rule lines listens here.
  std::function<void(int, std::string_view)> observer;

  // A failure below the runtime that must end the program (a fatal engine
  // message, an allocation of nothing) asks for the end here; the caller
  // fails its operation and returns, and the runtime ends the program.
  EndRequest& end;

 private:
  void log(int number, std::string_view text);

  Video& video_;
  Keyboard& keyboard_;
  std::string log_path_;
  struct Saved {
    std::array<std::uint8_t, 160> line;
  };
  std::array<Saved, 5> status_{};
  int status_depth_ = 0;
  int status_ignored_ = 0;  // pushes refused while five were saved
};

}  // namespace zolt::common
