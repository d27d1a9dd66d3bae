// The drawing built-ins' own state for one run: the TextCursor that DISPLAY
// writes at and the ScreenStack of pages PUSHSCR saved. The runtime only
// owns it, as a BuiltinState (Runtime::drawing); the built-ins make it on
// first use.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "common/video.hpp"
#include "runtime/runtime.hpp"

namespace zolt::builtins {

struct DrawingState : runtime::BuiltinState {
  // TextCursor: where DISPLAY writes next. It starts where the hardware
  // cursor stood when the run began and is set again by CLS, GOTOXY, DISPLAY
  // and OScmd; field editing and screens do not move it.
  int text_col = 0;
  int text_row = 0;
  // ScreenStack: pages saved by PUSHSCR, last in first out, at most 10.
  // LOAD keeps it.
  std::vector<std::array<std::uint8_t, common::kPageSize>> screen_stack;
};

// The drawing state of `rt`, made on first use.
DrawingState& drawing_state(runtime::Runtime& rt);

}  // namespace zolt::builtins
