// The cost of showing a screen: a full 80 x 25 screen with 40 fields of
// every kind, read from its screen file, decoded onto the BackBuffer, its
// fields evaluated and drawn, and the page made visible.
#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <fstream>

#include "builtins/builtins.hpp"
#include "common/expr_builder.hpp"
#include "format/listing_writer.hpp"
#include "format/screen_file_writer.hpp"
#include "screens/display.hpp"
#include "screens/screen_system.hpp"

namespace {

using namespace zolt;

// The stream is a temporary, destroyed at the end of the statement, so the file is flushed and
// closed before anything reads it.
void write(const std::filesystem::path& p, const std::vector<std::uint8_t>& b) {
  std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
}

// Characters and attributes are stored row by row, so the cell at (x, y) has index y * 80 + x and
// both arrays need 2000 entries.
zolt::format::ScreenBlock full_screen() {
  zolt::format::ScreenBlock b;
  b.name = "Full";
  b.image.width = 80;
  b.image.height = 25;
  b.image.chars.assign(80 * 25, ' ');
  b.image.attrs.assign(80 * 25, 0x17);
  // A double frame, a title bar and label text on every row.
  for (int x = 0; x < 80; ++x) {
    b.image.chars[static_cast<std::size_t>(x)] = 0xCD;
    b.image.chars[static_cast<std::size_t>(24 * 80 + x)] = 0xCD;
    // Index 80 + x is row 1, the title bar below the upper frame line.
    b.image.attrs[static_cast<std::size_t>(80 + x)] = 0x4F;
  }
  for (int y = 1; y < 24; ++y) {
    b.image.chars[static_cast<std::size_t>(y * 80)] = 0xBA;
    b.image.chars[static_cast<std::size_t>(y * 80 + 79)] = 0xBA;
    const std::string label = "Label number " + std::to_string(y) + ":";
    // Labels start at column 2. The longest, "Label number 10:" and its like, has 16 characters
    // and ends at column 17, before the fields at column 20.
    for (std::size_t i = 0; i < label.size(); ++i) b.image.chars[static_cast<std::size_t>(y * 80 + 2) + i] = label[i];
  }
  for (int i = 0; i < 40; ++i) {
    zolt::format::ScreenFieldRecord f;
    // Two columns of twenty fields on rows 2 to 21: fields 0 and 20 share row 2. At 12 columns
    // each they cover 20 to 31 and 50 to 61 and do not overlap.
    f.x = static_cast<std::uint8_t>(i < 20 ? 20 : 50);
    f.y = static_cast<std::uint8_t>(2 + i % 20);
    f.width_m1 = 11;
    f.selected_attr = 0x70;
    f.normal_attr = 0x1F;
    const auto slot = static_cast<std::uint16_t>(i);
    // The remainder picks the kind, so 40 fields give five of each case. Cases 1, 3 and 5 read
    // text variables and must agree with the types the Fixture gives to the same slots.
    switch (i % 8) {
      case 0: f.kind = zolt::format::ScreenFieldRecord::kOutput; f.expression = zolt::common::ExprBuilder().num_var(slot).op(format::Tok::Multiply).number(2).finish(); f.decimals = 2; break;
      case 1: f.kind = zolt::format::ScreenFieldRecord::kInput; f.expression = zolt::common::ExprBuilder().text_var(slot).finish(); break;
      case 2: f.kind = zolt::format::ScreenFieldRecord::kInput; f.expression = zolt::common::ExprBuilder().num_var(slot).finish(); f.decimals = 2; f.flags = zolt::format::ScreenFieldRecord::kRightAlign; break;
      case 3: f.kind = zolt::format::ScreenFieldRecord::kToggle; f.expression = zolt::common::ExprBuilder().text_var(slot).finish(); f.options = {"Red", "Green", "Blue"}; break;
      case 4: f.kind = zolt::format::ScreenFieldRecord::kCheck; f.expression = zolt::common::ExprBuilder().num_var(slot).finish(); break;
      case 5: f.kind = zolt::format::ScreenFieldRecord::kOutput; f.expression = zolt::common::ExprBuilder().text_var(slot).op(format::Tok::Plus).text("!").finish(); break;
      case 6: f.kind = zolt::format::ScreenFieldRecord::kRadio; f.expression = zolt::common::ExprBuilder().num_var(slot).finish(); f.width_m1 = 2; break;
      default: f.kind = zolt::format::ScreenFieldRecord::kMArea; break;
    }
    b.fields.push_back(f);
  }
  return b;
}

// Holds a complete runtime: it writes a screen file and a listing to a new temporary directory,
// loads the listing, fills the variables and installs a ScreenSystem. Each benchmark builds one
// before its timed loop, so none of this is measured.
struct Fixture {
  Fixture() : machine(zolt::common::Machine::headless("")), rt(*machine, zolt::builtins::builtin_handlers()) {
    // The clock reading in the name keeps the directories of different runs apart.
    dir = std::filesystem::temp_directory_path() /
          ("zolt_bench_" + std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()));
    std::filesystem::create_directories(dir);
    zolt::format::ListingDescription d;
    for (int i = 0; i < 40; ++i) {
      // Slots with remainder 1, 3 or 5 are text, as full_screen expects; a mismatch would hand a
      // field the wrong type of value.
      const bool text = i % 8 == 1 || i % 8 == 3 || i % 8 == 5;
      d.variables.push_back({"V" + std::to_string(i) + (text ? "$" : ""), static_cast<std::uint8_t>(text ? 1 : 2), {}, 0,
                             static_cast<std::uint16_t>(i)});
    }
    d.rules = {{"Main Program", 0, 0, {}}};
    // Both files must exist before load_listing. Only the listing's path is passed on, so the
    // screen file stands beside it under the same stem.
    write(dir / "app.scr", zolt::format::write_screen_file({{full_screen()}}));
    write(dir / "app.zlt", write_listing(d));
    load_listing(rt.listing, (dir / "app.zlt").string(), rt.messages);
    // Storage has to be allocated before the loop below stores values through the variables.
    rt.vars.allocate(rt.listing);
    for (common::Variable& v : rt.listing.variables()) {
      // "green" matches a toggle option except for its case, and 1234.5 doubled by an output field
      // still fits into 12 columns as 2469.00.
      if (v.is_text()) rt.vars.store_text(v, "green");
      if (v.is_number()) *v.numbers = 1234.5;
    }
    system = std::make_unique<screens::ScreenSystem>(rt);
    system->install();
  }
  ~Fixture() {
    // The ScreenSystem's destructor writes to rt, so it is released while rt still exists.
    system.reset();
    std::filesystem::remove_all(dir);
  }

  // Declared before rt because members are built in this order and rt is constructed from
  // *machine; destruction runs the other way round.
  std::unique_ptr<zolt::common::Machine> machine;
  zolt::runtime::Runtime rt;
  std::unique_ptr<screens::ScreenSystem> system;
  std::filesystem::path dir;
};

// Everything a screen line does before it waits: load, decode, draw, show.
void BM_ShowFullScreen(benchmark::State& state) {
  Fixture fx;
  common::Video& video = fx.machine->video;
  for (auto _ : state) {
    // The same order as in ScreenSystem::show_line: copy the visible page back, load over it,
    // draw, and then show the finished page.
    video.set_output(video.back_buffer());
    common::Video::copy_page(video.back_buffer(), video.video_buffer());
    const zolt::format::ScreenEntry* e = fx.system->load("Full", -1, -1);
    screens::scr_display_fields(*fx.system, -1, false);
    common::Video::copy_page(video.video_buffer(), video.back_buffer());
    video.set_output(video.video_buffer());
    benchmark::DoNotOptimize(e);
  }
  // Without this check a load that failed would pass as a very fast result.
  if (fx.system->fields().count != 40) state.SkipWithError("the screen did not load");
}
BENCHMARK(BM_ShowFullScreen)->Unit(benchmark::kMicrosecond);

// Redrawing the 40 fields alone, as every key of a dialog does.
void BM_RedrawFields(benchmark::State& state) {
  Fixture fx;
  common::Video& video = fx.machine->video;
  video.set_output(video.back_buffer());
  fx.system->load("Full", -1, -1);
  // Field 3, the first toggle, is the current one. Output stays on the back buffer, so no page
  // copy is timed.
  for (auto _ : state) screens::scr_display_fields(*fx.system, 3, true);
}
BENCHMARK(BM_RedrawFields)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
