// ZoltDis app[.zlt]: prints the source form of a listing and of the screen
// file beside it (same name, extension .scr) on standard output. The text
// assembles with ZoltAsm back to both files byte for byte.
#include <cstdio>
#include <string>

#include "common/standard_options.hpp"
#include "host/file_system.hpp"
#include "tools/zsrc/assembler.hpp"

namespace {

constexpr std::string_view kUsage =
    "Usage: ZoltDis app[.zlt]\n"
    "Prints the source of app.zlt and app.scr on standard output.\n";

// Swaps the extension of the last path component, so out/demo.zlt with .scr gives out/demo.scr. A
// dot before the last slash belongs to a directory and a dot that begins the name is no extension:
// a.b/app becomes a.b/app.zlt. Without a slash, npos + 1 wraps to 0, so the last test still
// catches a leading dot.
std::string with_extension(const std::string& path, const std::string& ext) {
  std::size_t slash = path.find_last_of('/');
  std::size_t dot = path.find_last_of('.');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash) || dot == slash + 1) return path + ext;
  return path.substr(0, dot) + ext;
}

std::string file_name(const std::string& path) {
  std::size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

int main(int argc, char** argv) {
  if (auto status = zolt::common::answer_standard_option(argc, argv, "ZoltDis", kUsage)) return *status;
  if (argc != 2 || argv[1][0] == '-') {
    std::fwrite(kUsage.data(), 1, kUsage.size(), stderr);
    return 2;
  }
  // Both paths come from the one argument, so app, app.zlt and app.scr all select the same pair.
  std::string listing_path = with_extension(argv[1], ".zlt");
  std::string screen_path = with_extension(argv[1], ".scr");
  auto listing = zolt::host::read_whole_file(listing_path);
  if (!listing) {
    std::fprintf(stderr, "ZoltDis: cannot read %s\n", listing_path.c_str());
    return 1;
  }
  // A screen file that cannot be read is no error: screen_bytes stays empty and the title leaves
  // it out. The span points into *screens, which has to outlive the call of disassemble.
  auto screens = zolt::host::read_whole_file(screen_path);
  std::optional<std::span<const std::uint8_t>> screen_bytes;
  if (screens) screen_bytes = std::span<const std::uint8_t>(*screens);
  std::string title = "ZoltDis: " + file_name(listing_path) + (screens ? " and " + file_name(screen_path) : "");
  zolt::zsrc::DisassembleOutcome result = zolt::zsrc::disassemble(*listing, screen_bytes, title);
  if (!result.error.empty()) {
    const std::string& at_fault = result.screen_file_at_fault ? screen_path : listing_path;
    std::fprintf(stderr, "ZoltDis: %s: %s\n", at_fault.c_str(), result.error.c_str());
    return 1;
  }
  std::fwrite(result.text.data(), 1, result.text.size(), stdout);
  // Standard output is buffered, so a write error may show only at the flush.
  return std::fflush(stdout) == 0 ? 0 : 1;
}
