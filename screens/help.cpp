#include "screens/help.hpp"

#include <memory>

#include "runtime/runtime.hpp"
#include "screens/display.hpp"
#include "screens/screen_system.hpp"

namespace zolt::screens {

void scr_show_help(ScreenSystem& sys) {
  runtime::Runtime& rt = sys.rt;
  if (sys.help_screen_name.empty() || sys.in_help || !sys.help_enabled) return;
  if (rt.listing.screens().find_name(sys.help_screen_name) == nullptr) return;
  common::Video& video = rt.m.video;
  auto help_table = std::make_unique<common::FieldTable>();
  // The covered screen's table, target and blink mode come back however
  // this ends (the program may end inside the key wait).
  struct Restore {
    ScreenSystem& sys;
    common::FieldTable* covered;
    std::uint8_t* target;
    bool blink;
    ~Restore() {
      common::Video& v = sys.rt.m.video;
      scr_free_fields(*sys.table_);
      sys.table_ = covered;
      if (v.blink_state() != blink) v.set_blink(blink);
      v.set_output(target);
      sys.in_help = false;
    }
  } restore{sys, sys.table_, video.output(), video.blink_state()};
  sys.in_help = true;
  sys.table_ = help_table.get();

  video.set_output(video.back_buffer());
  common::Video::copy_page(video.back_buffer(), video.video_buffer());
  sys.load(sys.help_screen_name, -1, -1);
  scr_display_fields(sys, -1, false);
  // The help screen becomes visible; the BackBuffer keeps the covered one.
  common::Video::mem_swap(video.video_buffer(), video.back_buffer(), common::kPageSize);

  video.cursor_push();
  video.set_cursor_shape(host::kCursorHidden);
  video.set_output(video.video_buffer());
  scr_get_key(rt);  // any key; Esc and F1 give 0 here
  rt.screen_key = 0;
  video.cursor_pop();
  common::Video::mem_swap(video.video_buffer(), video.back_buffer(), common::kPageSize);
}

}  // namespace zolt::screens
