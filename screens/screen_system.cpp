#include "screens/screen_system.hpp"

#include "screens/dialog.hpp"
#include "screens/display.hpp"
#include "screens/help.hpp"
#include "screens/menu.hpp"
#include "screens/print.hpp"

namespace zolt::screens {
namespace {

constexpr std::size_t kNameMax = 80;

// Keys typed before a screen comes up go through the key reader's hooks
// (Esc, F1, Alt-D) and are otherwise dropped.
void consume_typed_ahead(runtime::Runtime& rt) {
  rt.m.console->poll();
  while (rt.m.keyboard.ready() != 0) scr_get_key(rt);
}

}  // namespace

ScreenSystem::ScreenSystem(runtime::Runtime& r) : rt(r), editor(r.m, r.screen_key) {}

void ScreenSystem::install() {
  if (rt.screens == this) return;
  rt.screens = this;
  saved_message_wait_ = rt.messages.wait_for_key;
  // A message is acknowledged through the key reader, so F1 shows help there too.
  rt.messages.wait_for_key = [this] { scr_get_key(rt); };
}

ScreenSystem::~ScreenSystem() {
  if (rt.screens != this) return;
  rt.screens = nullptr;
  rt.messages.wait_for_key = saved_message_wait_;
}

ScreenSystem* ScreenSystem::of(runtime::Runtime& rt) { return dynamic_cast<ScreenSystem*>(rt.screens); }

const format::ScreenEntry* ScreenSystem::load(std::string_view name, int x, int y, format::ScreenHeader* header) {
  return scr_load(rt.listing.screens(), name, x, y, rt.m.video, *table_, rt.messages, nullptr, header);
}

void ScreenSystem::show_line(const format::ScreenEntry& entry, format::ScreenMode mode) {
  common::Video& video = rt.m.video;
  const bool blink = video.blink_state();
  video.set_output(video.back_buffer());
  common::Video::copy_page(video.back_buffer(), video.video_buffer());
  table_->clear();
  // A help line only names the help screen: loading it would change the
  // blink mode of what is on display.
  if (entry.present && mode != format::ScreenMode::Help) load(entry.name, -1, -1);
  video.set_output(video.video_buffer());
  consume_typed_ahead(rt);
  switch (mode) {
    case format::ScreenMode::Dialog:
      video.set_output(video.back_buffer());
      scr_run_dialog(*this);
      break;
    case format::ScreenMode::Menu: scr_run_menu(*this); break;
    case format::ScreenMode::Print:
      scr_print(*this, output_device);
      // Nothing was shown, so the page keeps its look.
      if (video.blink_state() != blink) video.set_blink(blink);
      break;
    case format::ScreenMode::Help: help_screen_name = entry.name.substr(0, kNameMax); break;
    case format::ScreenMode::Show:
      common::Video::copy_page(video.video_buffer(), video.back_buffer());
      scr_display_fields(*this, -1, false);
      scr_get_key(rt);
      break;
    default: break;
  }
  scr_free_fields(*table_);
}

void ScreenSystem::show_help() { scr_show_help(*this); }

bool ScreenSystem::run_screen_at(std::string_view name, int x, int y) {
  if (rt.listing.screens().find_name(name) == nullptr) return false;
  common::Video& video = rt.m.video;
  video.set_output(video.back_buffer());
  common::Video::copy_page(video.back_buffer(), video.video_buffer());
  format::ScreenHeader header;
  const format::ScreenEntry* e = load(name, x, y, &header);
  video.set_output(video.video_buffer());
  consume_typed_ahead(rt);
  video.set_output(video.back_buffer());
  if (e != nullptr) {
    // The fields move with the image (8-bit places, as they are stored).
    const int dx = x == -1 ? 0 : x - header.x;
    const int dy = y == -1 ? 0 : y - header.y;
    common::FieldTable& t = *table_;
    for (int i = 0; i < t.count; ++i) {
      t[i].x = static_cast<std::uint8_t>(t[i].x + dx);
      t[i].y = static_cast<std::uint8_t>(t[i].y + dy);
    }
  }
  scr_run_dialog(*this);
  scr_free_fields(*table_);
  return true;
}

void ScreenSystem::reset_for_new_listing() {
  help_screen_name.clear();
  output_device = "PRN";
}

}  // namespace zolt::screens
