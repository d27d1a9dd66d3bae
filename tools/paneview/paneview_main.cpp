// PaneView: shows one screen of a screen file and gives the display back,
// or with -s leaves it drawn for the batch file that runs it.
#include <cstdio>
#include <memory>
#include <new>
#include <string>
#include <string_view>

#include "common/machine.hpp"
#include "common/file_search.hpp"
#include "common/standard_options.hpp"
#include "host/environment.hpp"
#include "host/file_system.hpp"
#include "host/normal_screen.hpp"
#include "host/signals.hpp"
#include "tools/paneview/screen_viewer.hpp"

namespace {

using namespace zolt;
using namespace zolt::paneview;

constexpr std::string_view kBanner = "PaneView Version 2.11";
constexpr std::string_view kUsageText =
    "Views a single screen from a Zolt screen file\nSyntax :\n\tPaneView filename[.scr] scrno [-s]\nOptions:\n\t-s\t: "
    "Silent view (exit immediately)";
constexpr std::string_view kCompiledLine = "Last compiled on 16:11:54, Aug 04 1992";

void print(std::string_view s) {
  std::fwrite(s.data(), 1, s.size(), stdout);
  std::fflush(stdout);
}

void banner() { std::fprintf(stderr, "%.*s\n", static_cast<int>(kBanner.size()), kBanner.data()); }

// "-s" or "/s" in either case; only the first two characters count.
bool is_silent_option(std::string_view arg) {
  return arg.size() >= 2 && (arg[0] == '-' || arg[0] == '/') && (arg[1] == 's' || arg[1] == 'S');
}

}  // namespace

int main(int argc, char** argv) {
  if (auto status = zolt::common::answer_standard_option(argc, argv, "PaneView", kUsageText)) return *status;
  const std::string_view first = argc >= 2 ? argv[1] : "";
  if (first == "-#" || first == "/#") {
    banner();
    print(kCompiledLine);
    return kUsage;
  }
  if (argc != 3 && argc != 4) {
    banner();
    print(kUsageText);
    return kUsage;
  }
  const std::string name = zolt::common::default_extension(first, ".scr");
  host::Environment env = host::Environment::from_process();
  host::File file;
  {
    const host::FileSystem fs(env);
    const std::string path = fs.argument_path(name);
    // Read-only: the viewer never writes, and shared files may be read-only.
    if (path.empty() || !file.open(path, host::File::Mode::Read)) {
      print("Cannot open " + name);
      return kUsage;
    }
  }
  std::uint64_t number = 0;
  if (!parse_screen_number(argv[2], number)) {
    print("Whaddya mean screen no '" + std::string(argv[2]) + "' ?");
    return kBadNumber;
  }
  ViewBlock block;
  host::FileSource source(file);
  int found = kShown;
  try {
    found = find_screen_block(source, number, block);
  } catch (const std::bad_alloc&) {
    print("Whoops no. 3: Could not allocate any memory for buffer");
    return kNoMemory;
  }
  if (found == kReadError) print("Whoops no. 1: Error in screen file");
  if (found == kNoScreen) print("Whoops no. 2: Couldn't find that screen");
  if (found != kShown) return found;
  file.close();

  const ViewEnd end = argc == 3 ? ViewEnd::AfterKey : is_silent_option(argv[3]) ? ViewEnd::Silent : ViewEnd::Illegal;
  host::install_signal_handlers();
  const bool scripted = env.get("ZOLT_KEYS").has_value();
  std::unique_ptr<zolt::common::Machine> machine;
  if (end == ViewEnd::Silent) {
    // Nothing to read from the keyboard: the picture is composed in the
    // page and, on a terminal, drawn on its normal screen at the end.
    machine = zolt::common::Machine::headless("", env);
  } else {
    std::string error;
    machine = zolt::common::Machine::from_environment(env, error);
    if (!machine) {
      std::fprintf(stderr, "PaneView: %s\n", error.c_str());
      return kUsage;
    }
  }
  const int status = view_screen(*machine, block, end);
  if (status == kIllegalOption) print("Whoops no 4: Illegal command-line option \"" + std::string(argv[3]) + "\"");
  if (status == kLeftDrawn && !scripted) {
    std::fflush(stdout);
    host::draw_on_normal_screen(machine->video.video_buffer(), block.x, block.y, block.width, block.height,
                                machine->video.blink_state());
  }
  return status;
}
