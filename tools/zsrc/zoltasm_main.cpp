// ZoltAsm app.zsrc [-o base]: assembles the source form of an application
// into base.zlt and base.scr (base defaults to the source path without its
// extension). Errors go to standard error as file:line:column: message,
// and so do the warnings of a sound source, which change no exit status.
#include <cstdio>
#include <string>

#include "common/standard_options.hpp"
#include "host/file_system.hpp"
#include "tools/zsrc/assembler.hpp"

namespace {

constexpr std::string_view kUsage =
    "Usage: ZoltAsm app.zsrc [-o base]\n"
    "Writes base.zlt and base.scr; base is the source path without its extension.\n";

int usage() {
  std::fwrite(kUsage.data(), 1, kUsage.size(), stderr);
  return 2;
}

// Only a dot in the last path component counts: "dir.d/app" keeps its name, and so do "src/.app"
// and ".app". Without a slash, slash is npos and slash + 1 wraps to 0, so the same test catches a
// dot at index 0.
std::string without_extension(const std::string& path) {
  std::size_t slash = path.find_last_of('/');
  std::size_t dot = path.find_last_of('.');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash) || dot == slash + 1) return path;
  return path.substr(0, dot);
}

}  // namespace

int main(int argc, char** argv) {
  if (auto status = zolt::common::answer_standard_option(argc, argv, "ZoltAsm", kUsage)) return *status;
  std::string source_path, base;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "-o" && i + 1 < argc) {
      base = argv[++i];
    } else if (arg == "-h" || arg == "-?" || !source_path.empty() || arg.empty() || arg[0] == '-') {
      return usage();
    } else {
      source_path = arg;
    }
  }
  if (source_path.empty()) return usage();
  if (base.empty()) base = without_extension(source_path);
  if (base.size() > 4 && (base.ends_with(".zlt") || base.ends_with(".scr"))) base.resize(base.size() - 4);

  auto text = zolt::host::read_whole_file(source_path);
  if (!text) {
    std::fprintf(stderr, "ZoltAsm: cannot read %s\n", source_path.c_str());
    return 1;
  }
  std::string source(text->begin(), text->end());
  zolt::zsrc::AssembleOutcome result = zolt::zsrc::assemble(source);
  if (!result.files) {
    for (const auto& e : result.errors) std::fprintf(stderr, "%s\n", zolt::zsrc::format_error(source_path, e).c_str());
    std::fprintf(stderr, "ZoltAsm: %zu error%s; nothing written\n", result.errors.size(),
                 result.errors.size() == 1 ? "" : "s");
    return 1;
  }
  for (const auto& w : result.warnings) std::fprintf(stderr, "%s\n", zolt::zsrc::format_error(source_path, w).c_str());
  std::string message;
  if (!zolt::zsrc::write_outputs(base, *result.files, message)) {
    std::fprintf(stderr, "ZoltAsm: %s\n", message.c_str());
    return 1;
  }
  return 0;
}
