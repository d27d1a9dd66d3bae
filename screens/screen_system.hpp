// The screen runtime of one program: the FieldTable of the screen being
// shown, the help screen's name and switch, the device screens are printed
// to and the line editors. It executes the screen lines of rules in their
// five modes and pops up the help screen on F1; the screen built-ins reach
// it through ScreenSystem::of. install() puts it into the runtime
// (rt.screens, and the key reader for acknowledging messages); destroying it
// takes it out again.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "common/screen_loader.hpp"
#include "runtime/runtime.hpp"
#include "screens/line_editor.hpp"

namespace zolt::screens {

class ScreenSystem final : public runtime::ScreenService {
 public:
  explicit ScreenSystem(runtime::Runtime& rt);
  ~ScreenSystem() override;
  // Becomes the runtime's screen service and its message key reader.
  void install();
  ScreenSystem(const ScreenSystem&) = delete;
  ScreenSystem& operator=(const ScreenSystem&) = delete;

  // The screen system installed in `rt`, or null.
  [[nodiscard]] static ScreenSystem* of(runtime::Runtime& rt);

  // scr_show_line: loads the screen named by `entry` over the visible page
  // and runs it in `mode` (a subtype without a name does nothing). The
  // screen stays on display after a dialog, a menu and a show.
  void show_line(const format::ScreenEntry& entry, format::ScreenMode mode) override;
  // scr_show_help: pops up the help screen until a key is pressed and then
  // restores the covered screen exactly. Does nothing without a help
  // screen, inside the help screen or with help switched off.
  void show_help() override;
  bool showing_help() const override { return in_help; }

  // LOADSCR: runs screen `name` as a dialog with its image (and its fields)
  // moved to (x, y); -1 keeps the stored column or row. False when there is
  // no screen of that name.
  [[nodiscard]] bool run_screen_at(std::string_view name, int x, int y);
  // What another listing starts with: no help screen, printing to PRN.
  void reset_for_new_listing();

  // The field table in use (the help screen brings its own).
  common::FieldTable& fields() { return *table_; }
  const common::FieldTable& fields() const { return *table_; }
  // Loads a screen into the current table (scr_load over the listing's file).
  const format::ScreenEntry* load(std::string_view name, int x, int y, format::ScreenHeader* header = nullptr);

  runtime::Runtime& rt;
  LineEditor editor;
  std::string help_screen_name;  // HelpScreenName: empty, no help screen
  bool help_enabled = true;      // HelpEnabled
  bool in_help = false;          // the help screen is showing
  std::string output_device = "PRN";  // OutputDevice

 private:
  friend void scr_show_help(ScreenSystem& sys);

  common::FieldTable main_table_;
  common::FieldTable* table_ = &main_table_;
  std::function<void()> saved_message_wait_;
};

}  // namespace zolt::screens
