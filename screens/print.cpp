/*
 * Draws the loaded screen on the back buffer and writes its characters row by row to a
 * PrintDevice. The two message flags carry device failures from step to step: they are cleared
 * before opening, tested after opening and each write, and cleared again before closing. The
 * caller's output target is put back at the end, on failure too.
 */
#include "screens/print.hpp"

#include <string>

#include "host/printer.hpp"
#include "runtime/runtime.hpp"
#include "screens/display.hpp"
#include "screens/screen_system.hpp"

namespace zolt::screens {
namespace {

// A zero cell counts as blank when the last row and the end of a line are sought.
bool printable(std::uint8_t ch) { return ch != ' ' && ch != 0; }

}  // namespace

void scr_print(ScreenSystem& sys, std::string_view device) {
  runtime::Runtime& rt = sys.rt;
  common::Video& video = rt.m.video;
  common::Messages& messages = rt.messages;
  std::uint8_t* saved_target = video.output();
  video.set_output(video.back_buffer());
  messages.device_error_flag = false;
  messages.printer_fault = false;
  auto failed = [&] { return messages.device_error_flag || messages.printer_fault; };

  host::PrintDevice out;
  if (!out.open(device, rt.m.fs, rt.m.env) || failed()) {
    rt.messages.raise_runtime_error(common::RuntimeError::CannotOpenPrinter);
    out.close();
  } else {
    scr_display_fields(sys, -1, false);
    const std::uint8_t* page = video.back_buffer();
    int last = -1;
    for (int cell = 0; cell < common::kColumns * common::kRows; ++cell) {
      if (printable(page[cell * 2])) last = cell;
    }
    // If the last filled cell is 805, 805 / 80 gives row 10 and eleven lines are written; a blank
    // page leaves `last` at -1 and writes none.
    for (int row = 0; last >= 0 && row <= last / common::kColumns; ++row) {
      std::string line;
      int end = common::kColumns - 1;
      while (end >= 0 && !printable(page[(row * common::kColumns + end) * 2])) --end;
      for (int c = 0; c <= end; ++c) line += static_cast<char>(page[(row * common::kColumns + c) * 2]);
      line += "\r\n";
      if (!out.write(line)) messages.device_error(out.last_error(), true);
      if (failed()) {
        rt.messages.raise_runtime_error(common::RuntimeError::CannotWritePrint);
        break;
      }
    }
    // Cleared so that a failed write is not reported a second time as a failed close.
    messages.device_error_flag = false;
    messages.printer_fault = false;
    if (!out.close()) messages.device_error_flag = true;
    if (failed()) rt.messages.raise_runtime_error(common::RuntimeError::CannotClosePrint);
  }
  video.set_output(saved_target);
  messages.device_error_flag = false;
  messages.printer_fault = false;
}

}  // namespace zolt::screens
