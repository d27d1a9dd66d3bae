// Printing a screen: the loaded screen with its field values, drawn on the
// BackBuffer, is appended to a device or file as plain characters, one
// line per row up to the last row that holds anything, each line without
// its trailing blanks and ended by "\r\n". Attributes are not printed.
#pragma once

#include <string_view>

namespace zolt::screens {

class ScreenSystem;

// scr_print: prints the loaded screen to `device` (OutputDevice). Raises
// 502 when the device cannot be opened, 503 when a write fails (the rest
// is not written) and 504 when closing it fails. The visible page is not
// touched.
void scr_print(ScreenSystem& sys, std::string_view device);

}  // namespace zolt::screens
