// PaneFix: rebuilds a damaged screen file, in place (keeping the old one
// as a ".bks" backup) or into a file of its own.
#include <cstdio>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "common/file_search.hpp"
#include "common/standard_options.hpp"
#include "host/environment.hpp"
#include "host/file_system.hpp"
#include "host/os_files.hpp"
#include "tools/panefix/screen_repair.hpp"

namespace {

using namespace zolt;

constexpr std::string_view kBanner = "PaneFix Version 2.11";
constexpr std::string_view kUsage = "Fixes a corrupted Zolt screen file\nSyntax :\n\tPaneFix infile[.scr] [outfile]";
constexpr std::string_view kCompiledLine = "Last compiled on 16:11:43, Aug 04 1992";

// Input and memory failures share status 1, so only the printed message tells them apart; a failed
// rename prints nothing and shows only as 255.
constexpr int kStatusInput = 1, kStatusMemory = 1, kStatusOutput = 2, kStatusWrite = 3, kStatusRename = 255;

// Takes the length from the view, so the text needs no terminating NUL. It also serves as the
// repair's progress callback, and the flush shows each piece at once.
void print(std::string_view s) {
  std::fwrite(s.data(), 1, s.size(), stdout);
  std::fflush(stdout);
}

void banner() { std::fprintf(stderr, "%.*s\n", static_cast<int>(kBanner.size()), kBanner.data()); }

// The bytes gathered so far give the next offset, so short reads are harmless: a 70,000-byte file
// can arrive as 65,536 bytes at offset 0, then 4,464 at 65,536, and a read of 0 ends the loop.
bool read_all(host::File& f, std::vector<std::uint8_t>& data) {
  std::uint8_t buf[65536];
  for (;;) {
    const long n = f.read_at(data.size(), buf, sizeof buf);
    if (n < 0) return false;
    if (n == 0) return true;
    data.insert(data.end(), buf, buf + n);
  }
}

// Messages quote the DOS-style names held here, while file calls use the host paths resolved from
// them. An empty out_name_ selects in-place repair.
class PaneFix {
 public:
  PaneFix(std::string in_name, std::string out_name)
      : fs_(host::Environment::from_process()), in_name_(std::move(in_name)), out_name_(std::move(out_name)) {}

  int run() {
    const bool in_place = out_name_.empty();
    const std::string in_path = host_path(in_name_);
    host::File in;
    std::vector<std::uint8_t> data;
    if (in_path.empty() || !in.open(in_path, host::File::Mode::Read) || !read_all(in, data)) {
      print("Cannot open input file \"" + in_name_ + "\"");
      return kStatusInput;
    }
    // In place, the repair goes to infile.$$$ first; that name is never
    // followed through a link, and neither it nor a named outfile may be
    // the input itself under another name.
    const std::string out_name = in_place ? zolt::common::force_extension(in_name_, ".$$$") : out_name_;
    const std::string out_path = in_place ? fs_.argument_entry_path(out_name) : host_path(out_name);
    host::File out;
    // The order matters: the output is compared with the still open input before truncate(0), so
    // an outfile that is a hard link to the input is refused with its data intact.
    if (out_path.empty() || !out.open_output(out_path, in_place) || out.same_file_as(in) || !out.truncate(0)) {
      print("Unable to open temporary file \"" + out_name + "\"");
      return kStatusOutput;
    }
    in.close();

    panefix::RepairResult result;
    try {
      result = panefix::repair_screen_file(data, print);
    } catch (const std::bad_alloc&) {
      print("Out of memory!");
      return kStatusMemory;
    }
    data = {};
    const bool written = out.write_at(0, result.output.data(), result.output.size());
    // close() comes first in the test so that it runs even after a failed write, and its own
    // failure counts as a write error too.
    if (!out.close() || !written) {
      // A short repair must never take the place of anything.
      host::delete_file(out_path);
      print("\nError writing file \"" + out_name + "\"");
      return kStatusWrite;
    }
    if (!in_place) return 0;

    const std::string backup_path = host_path(zolt::common::force_extension(in_name_, ".bks"));
    // An existing .bks stops the run here: the input keeps its name and the finished repair stays
    // under .$$$.
    if (!host::rename_no_replace(in_path, backup_path).ok) return kStatusRename;
    // At this point nothing bears the input's name, so a failure has to undo the first rename.
    if (!host::rename_no_replace(out_path, in_path).ok) {
      host::rename_no_replace(backup_path, in_path);  // put the input back where it was
      return kStatusRename;
    }
    return 0;
  }

 private:
  std::string host_path(const std::string& name) const { return fs_.argument_path(name); }

  host::FileSystem fs_;
  std::string in_name_;
  std::string out_name_;
};

}  // namespace

int main(int argc, char** argv) {
  if (auto status = zolt::common::answer_standard_option(argc, argv, "PaneFix", kUsage)) return *status;
  const std::string_view first = argc >= 2 ? argv[1] : "";
  if (argc < 2 || argc > 3 || first == "-?" || first == "/?") {
    banner();
    print(kUsage);
    return 0;
  }
  if (first == "-#" || first == "/#") {
    banner();
    print(kCompiledLine);
    return 0;
  }
  // Names without an extension gain .scr, so "app" opens app.scr; a missing second argument stays
  // empty and so means in place.
  return PaneFix(zolt::common::default_extension(first, ".scr"), argc == 3 ? zolt::common::default_extension(argv[2], ".scr") : "").run();
}
