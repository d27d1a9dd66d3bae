#include "compiler/driver.hpp"

#include <cstdio>
#include <filesystem>
#include <random>

#include "common/file_search.hpp"
#include "common/listing.hpp"
#include "common/machine.hpp"
#include "runtime/program_exit.hpp"
#include "compiler/image_writer.hpp"
#include "host/file_system.hpp"
#include "host/signals.hpp"

namespace zolt::compiler {
namespace {

// Flushed at once because progress texts often end without a newline; compile() also hands this
// function to ImageWriter for its progress.
void out(std::string_view s) {
  std::fwrite(s.data(), 1, s.size(), stdout);
  std::fflush(stdout);
}

void err(std::string_view s) {
  std::fwrite(s.data(), 1, s.size(), stderr);
  std::fflush(stderr);
}

void banner() {
  err(kCompilerBanner);
  err("\n");
}

// The progress lines: on a terminal each "\r" starts the line again in
// place; in a file or a pipe every progress line is a line of its own and
// the last one ends with a line feed too.
class ProgressOutput {
 public:
  explicit ProgressOutput(bool terminal) : terminal_(terminal) {}
  void operator()(std::string_view s) {
    if (terminal_) {
      out(s);
      return;
    }
    std::string text;
    for (char c : s) {
      if (c == '\r') {
        if (at_line_start_) continue;
        c = '\n';
      }
      text += c;
      at_line_start_ = c == '\n';
    }
    out(text);
  }
  void finish() {
    if (!terminal_ && !at_line_start_) out("\n");
    at_line_start_ = true;
  }

 private:
  bool terminal_;
  bool at_line_start_ = true;
};

// Just prints: the caller still has to return its failure status.
void fatal(const std::string& text) { err("\n\rFatal error: " + text + "\n"); }

// The output while it is being written: a temporary file beside the
// output, removed unless commit() renamed it into place.
class PendingOutput {
 public:
  // Lets compile() return early at any point without cleaning up by hand.
  ~PendingOutput() { discard(); }

  bool create(const std::string& target) {
    target_ = target;
    const std::filesystem::path p(target);
    // Staying in the target's directory keeps the later rename within one directory. "a/b.exe"
    // gives "a/.b.exe.<number>.tmp"; a bare name gives an empty prefix.
    const std::string dir = p.has_parent_path() ? p.parent_path().string() + "/" : std::string();
    std::random_device rd;
    for (int attempt = 0; attempt < 16; ++attempt) {
      std::string temp = dir + "." + p.filename().string() + "." + std::to_string(rd()) + ".tmp";
      if (file_.open(temp, host::File::Mode::CreateNew)) {
        // Recorded after the open succeeded, so discard() cannot remove a file that this object
        // did not create.
        temp_ = temp;
        return true;
      }
    }
    return false;
  }

  // Appends at offset_, which moves on success alone; a second call therefore lands right behind
  // the first, as the image does behind the stub.
  bool write(const std::vector<std::uint8_t>& bytes) {
    if (!file_.write_at(offset_, bytes.data(), bytes.size())) return false;
    offset_ += bytes.size();
    return true;
  }

  // Closes the file, makes it executable wherever it is readable and puts
  // it in place of any old output.
  bool commit() {
    // A failed close counts as a failed write. temp_ is still set on each failing return here, so
    // the destructor removes the file and the old output stays.
    if (!file_.close()) return false;
    namespace fs = std::filesystem;
    std::error_code ec;
    const fs::perms p = fs::status(temp_, ec).permissions();
    if (ec) return false;
    fs::perms exec = fs::perms::none;
    if ((p & fs::perms::owner_read) != fs::perms::none) exec |= fs::perms::owner_exec;
    if ((p & fs::perms::group_read) != fs::perms::none) exec |= fs::perms::group_exec;
    if ((p & fs::perms::others_read) != fs::perms::none) exec |= fs::perms::others_exec;
    // Adds bits without dropping others: 0644 becomes 0755 and 0600 becomes 0700.
    fs::permissions(temp_, exec, fs::perm_options::add, ec);
    if (ec) return false;
    fs::rename(temp_, target_, ec);
    if (ec) return false;
    temp_.clear();
    return true;
  }

  // May run again after commit() or an earlier discard(); the empty temp_ then ends it. The
  // error_code form of remove keeps exceptions out of the destructor.
  void discard() {
    file_.close();
    if (temp_.empty()) return;
    std::error_code ec;
    std::filesystem::remove(temp_, ec);
    temp_.clear();
  }

 private:
  std::string target_, temp_;
  host::File file_;
  std::uint64_t offset_ = 0;
};

// The stub: the trusted copies along ZOLT (the current directory first),
// then PATH, then the one beside ZoltPC. Whoever may write ZoltPC's own
// directory could replace ZoltPC itself, so only the copy there is asked
// to be trusted, not its directory.
std::string find_stub(common::Machine& m, const std::string& own_directory) {
  std::string path = locate_file(m, kStubName, "ZOLT", true);
  if (path.empty()) path = locate_file(m, kStubName, "PATH", true);
  if (path.empty() && !own_directory.empty()) {
    std::string beside = own_directory + "/" + std::string(kStubName);
    if (host::is_trusted_file(beside)) path = beside;
  }
  return path;
}

struct Arguments {
  enum class Action { Compile, Usage, BuildLine, Unknown } action = Action::Compile;
  std::vector<std::string> files;
};

// Options and files may be mixed, and letters without a meaning are ignored. "/h" is an option
// group, while "/x/h" has a second slash and is a file.
Arguments parse(const std::vector<std::string>& args) {
  Arguments a;
  for (std::size_t i = 1; i < args.size(); ++i) {
    std::string_view arg = args[i];
    if (!arg.empty() && arg[0] == '?') {
      a.action = Arguments::Action::Usage;
      return a;
    }
    // '/' also begins absolute paths: an option group has no further '/'.
    const bool option = !arg.empty() && (arg[0] == '-' || (arg[0] == '/' && arg.find('/', 1) == std::string_view::npos));
    if (option) {
      // The first letter with a meaning decides: "-x#h" skips x and answers with the build line,
      // so h is not reached.
      for (char c : arg.substr(1)) {
        if (c == '#') {
          a.action = Arguments::Action::BuildLine;
          return a;
        }
        if (c == '?' || c == 'h' || c == 'H') {
          a.action = Arguments::Action::Usage;
          return a;
        }
      }
      continue;
    }
    a.files.emplace_back(arg);
    // A third file ends parsing at once, even if a help option follows. It is the last element,
    // which run_compiler names in its message.
    if (a.files.size() == 3) {
      a.action = Arguments::Action::Unknown;
      return a;
    }
  }
  return a;
}

int compile(common::Machine& m, const std::string& input, const std::string& output, const std::string& own_directory,
            ProgressOutput& out) {
  const std::string host_input = m.fs.argument_path(input);
  if (host_input.empty() || !host::path_exists(host_input)) {
    m.messages.raise_system_message(176);
    return 1;
  }
  common::Listing listing;
  if (load_listing(listing, host_input, m.messages, m.fs.argument_path(common::force_extension(input, ".scr"))) !=
      common::LoadResult::Ok) {
    return 1;
  }

  // The stub is found and read before anything is created.
  const std::string stub_path = find_stub(m, own_directory);
  if (stub_path.empty()) {
    fatal("Unable to locate stub file \"" + std::string(kStubName) + "\"");
    return 1;
  }
  std::optional<std::vector<std::uint8_t>> stub = host::read_whole_file(stub_path);
  if (!stub) {
    fatal("Unable to open stub file \"" + stub_path + "\"");
    return 1;
  }
  ImageWriter writer(listing, m.messages, static_cast<std::uint32_t>(stub->size()),
                     [&out](std::string_view s) { out(s); });
  if (!writer.prepare_image()) {
    fatal(writer.error());
    return 1;
  }

  // The new executable takes the output's name: a link there is replaced,
  // not written through.
  const std::string host_output = m.fs.argument_entry_path(output);
  PendingOutput file;
  if (host_output.empty() || !file.create(host_output)) {
    fatal("Unable to create output file \"" + output + "\"");
    return 1;
  }

  out("\n\rGenerating postfix header information");
  writer.write_names();
  writer.write_header();
  out("\n");
  if (!writer.convert_rules()) {
    fatal(writer.error());
    return 1;
  }
  out("\n");
  if (!writer.convert_screens(m.video)) {
    fatal(writer.error());
    return 1;
  }
  out("\n\rGenerating tail lookup table");
  writer.write_tail();
  // The tail's offsets are 32-bit positions in the executable.
  if (stub->size() + writer.bytes().size() > 0xFFFFFFFFu) {
    fatal("The program is larger than 4 GB");
    return 1;
  }
  // A request to end (SIGINT, SIGTERM, SIGHUP) keeps the old output.
  if (host::termination_requested()) return 128 + host::termination_signal();
  if (!file.write(*stub) || !file.write(writer.bytes()) || !file.commit()) {
    fatal("Unable to write output file \"" + output + "\"");
    return 1;
  }
  char summary[160];
  std::snprintf(summary, sizeof summary, "\n\rTranslated %d rules, %d lines, %d screens and %d variables\n",
                writer.rule_count(), writer.line_count(), writer.screen_count(), writer.variable_count());
  out(summary);
  out(output + " has been generated from " + input);
  return 0;
}

}  // namespace

int run_compiler(const std::vector<std::string>& args, host::Environment env, const std::string& own_directory) {
  Arguments a = parse(args);
  switch (a.action) {
    case Arguments::Action::Usage:
      banner();
      out(kCompilerUsage);
      return 1;
    case Arguments::Action::BuildLine:
      banner();
      out(kCompilerBuildLine);
      out("\n");
      return 1;
    case Arguments::Action::Unknown:
      out("Unknown argument \"" + a.files.back() + "\"");
      return 1;
    case Arguments::Action::Compile: break;
  }
  banner();
  if (a.files.size() < 2) {
    out(kCompilerUsage);
    return 1;
  }
  host::install_signal_handlers();
  std::string error;
  std::unique_ptr<common::Machine> m = common::Machine::from_environment(std::move(env), error);
  if (!m) {
    err("ZoltPC: " + error + "\n");
    return 1;
  }
  // The progress lines go to the normal screen; a message takes the console
  // over until its key is pressed.
  host::Console& console = *m->console;
  console.suspend();
  m->messages.wait_for_key = [&] {
    console.resume();
    runtime::key_or_end(m->keyboard.wait(), m->end);
    console.suspend();
  };
  int status = 1;
  ProgressOutput progress(m->env.stdout_is_terminal);
  try {
    status = compile(*m, common::force_extension(a.files[0], ".zlt"), common::force_extension(a.files[1], ".exe"), own_directory,
                     progress);
  } catch (const runtime::ProgramExit& e) {
    status = e.status;
  }
  progress.finish();
  console.dump_frame();
  console.restore();
  return status;
}

}  // namespace zolt::compiler
