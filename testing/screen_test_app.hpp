// For tests: an application of a listing and a screen file written to a
// temporary directory, run headless with a key script by the runtime with
// the screen system installed; frames (<Snap>) are read back from
// ZOLT_SCREEN and the variables are kept for inspection.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "common/expr_builder.hpp"
#include "format/screen_file_writer.hpp"
#include "testing/fixture_round_trip.hpp"
#include "testing/test_app.hpp"
#include "screens/screen_system.hpp"

namespace zolt::testing {

using Bytes = std::vector<std::uint8_t>;

// A screen whose image is `rows` (padded to w × h with blanks) in `attr`.
inline format::ScreenBlock screen(std::string name, int x, int y, int w, int h, std::vector<std::string> rows = {},
                          std::uint8_t attr = 0x17) {
  // Rows beyond h and characters beyond w are dropped without notice, so a fixture with a text too
  // long for its block is cut, not rejected.
  format::ScreenBlock b;
  b.name = std::move(name);
  b.x = static_cast<std::uint8_t>(x);
  b.y = static_cast<std::uint8_t>(y);
  b.image.width = w;
  b.image.height = h;
  // Characters and attributes are parallel arrays stored row by row: in a block 60 wide, column 10
  // of row 1 is at index 70 in both.
  b.image.chars.assign(static_cast<std::size_t>(w * h), ' ');
  b.image.attrs.assign(static_cast<std::size_t>(w * h), attr);
  for (std::size_t r = 0; r < rows.size() && static_cast<int>(r) < h; ++r) {
    for (std::size_t c = 0; c < rows[r].size() && static_cast<int>(c) < w; ++c) {
      b.image.chars[r * static_cast<std::size_t>(w) + c] = static_cast<std::uint8_t>(rows[r][c]);
    }
  }
  return b;
}

// w must be at least 1, because the width is stored less one: 8 becomes 7, while 0 would wrap
// round to 255.
inline format::ScreenFieldRecord field(std::uint8_t kind, int x, int y, int w, Bytes expr = {}, std::uint16_t flags = 0) {
  format::ScreenFieldRecord f;
  f.kind = kind;
  f.x = static_cast<std::uint8_t>(x);
  f.y = static_cast<std::uint8_t>(y);
  f.width_m1 = static_cast<std::uint8_t>(w - 1);
  f.flags = flags;
  f.selected_attr = 0x70;
  f.normal_attr = 0x1F;
  // An expression passed for a kind that has none is dropped silently.
  if (format::field_has_expression(kind)) f.expression = std::move(expr);
  return f;
}

inline Bytes num_var(std::uint16_t slot) { return common::ExprBuilder().num_var(slot).finish(); }
inline Bytes text_var(std::uint16_t slot) { return common::ExprBuilder().text_var(slot).finish(); }

// The builder calls follow the order of the stored assignment: target, assign, value.
inline format::ListingLine set_number(std::uint16_t slot, double v) {
  return format::assignment_line(common::ExprBuilder().num_var(slot).assign().number(v).finish());
}
inline format::ListingLine set_text(std::uint16_t slot, std::string_view s) {
  return format::assignment_line(common::ExprBuilder().text_var(slot).assign().text(s).finish());
}

// One frame: 25 rows of UTF-8 text.
using Frame = std::vector<std::string>;

// Owns a temporary directory, the runtime and the screen system for one test. Call load, then run,
// and inspect the results while the object lives, since its destructor deletes the files.
class ScreenApp {
 public:
  explicit ScreenApp(std::string_view keys, host::Environment env = {}) {
    // The counter keeps two directories apart when both objects are made within one clock tick.
    dir_ = std::filesystem::temp_directory_path() /
           ("zolt_screens_" + std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()) + "_" +
            std::to_string(counter()++));
    std::filesystem::create_directories(dir_);
    // Both paths go into the environment before it is moved into TestApp.
    env.set("ZOLT_SCREEN", frames_path());
    env.set("ZOLT_LOG", log_path());
    app = std::make_unique<TestApp>(keys, std::move(env));
    // The screen system is built on the runtime inside app, so app has to exist first.
    system = std::make_unique<screens::ScreenSystem>(app->rt);
    system->install();
  }
  ~ScreenApp() {
    // The body of a destructor runs before the members are destroyed, so without these resets the
    // directory would be removed while the runtime still existed. The system goes first because it
    // was built on the runtime.
    system.reset();
    app.reset();
    std::filesystem::remove_all(dir_);
  }

  // Writes app.zlt and app.scr and loads them.
  void load(format::ListingDescription listing, const format::ScreenFileDescription& screens) {
    // listing is a copy, so the classes set here do not reach the caller's description.
    for (format::ListingRule& r : listing.rules) assign_block_classes(r.lines);
    std::vector<std::uint8_t> scr = write_screen_file(screens), zlt = write_listing(listing);
    expect_source_round_trip(zlt, &scr);
    write(dir_ / "app.scr", scr);
    write(dir_ / "app.zlt", zlt);
    // A failed ASSERT leaves only load; the calling test continues unless it checks for a fatal
    // failure itself.
    ASSERT_EQ(load_listing(app->rt.listing, (dir_ / "app.zlt").string(), app->rt.messages), common::LoadResult::Ok);
  }
  int run() { return app->run_rules(); }

  std::string path(const std::string& name) const { return (dir_ / name).string(); }
  std::string frames_path() const { return path("frames.txt"); }
  std::string log_path() const { return path("log.txt"); }

  std::vector<Frame> frames() const {
    std::vector<Frame> out;
    std::ifstream in(frames_path());
    std::string line;
    Frame f;
    while (std::getline(in, line)) {
      // A frame is stored only when the line after its 25 rows is read, so a frame cut short at
      // the end of the file is left out. A missing file gives no frames.
      if (f.size() == 25) {
        out.push_back(f);
        f.clear();
        continue;  // the empty line after each frame
      }
      f.push_back(line);
    }
    return out;
  }
  std::string file_text(const std::string& name) const {
    // A file that cannot be opened gives an empty string, not an error.
    std::ifstream in(path(name), std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  // Characters and attributes of the visible page.
  std::string row(int y, int x = 0, int n = 80) const {
    std::string s;
    // A cell is two bytes, character then attribute, on a page 80 wide: column 5 of row 2 is at (2
    // * 80 + 5) * 2 = 330, its attribute at 331. The bytes are returned as stored, not as the
    // UTF-8 of the frames, and a count past column 79 runs on into the next row.
    for (int i = 0; i < n; ++i) s += static_cast<char>(page()[(y * 80 + x + i) * 2]);
    return s;
  }
  std::uint8_t attr(int x, int y) const { return page()[(y * 80 + x) * 2 + 1]; }
  const std::uint8_t* page() const { return app->machine->video.video_buffer(); }

  double number(std::string_view name) { return app->number(name); }
  std::string text(std::string_view name) { return app->text(name); }

  std::unique_ptr<TestApp> app;
  std::unique_ptr<screens::ScreenSystem> system;

 private:
  static int& counter() {
    static int n = 0;
    return n;
  }
  static void write(const std::filesystem::path& p, const Bytes& b) {
    // The stream is a temporary, closed at the end of this statement, so the file is complete
    // before load reads it back.
    std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
  }
  std::filesystem::path dir_;
};

}  // namespace zolt::testing
