/*
 * Turns a loaded postfix image into the rules, lines, variables and screens the runtime works on,
 * runs it, and finds such an image at the end of an executable. The constructor does all the
 * linking, so that running needs no lookups by number. Lines point into the image's code bytes,
 * the rules and the screen entries, so these must stay in place as long as the program runs.
 * Loading works backwards through the file, from the tail to the image and then to the optional
 * names before it.
 */
#include "compiler/stub/compiled_program.hpp"

#include "compiler/debug_names.hpp"
#include "compiler/postfix.hpp"
#include "compiler/postfix_tree.hpp"
#include "host/file_system.hpp"
#include "runtime/run_cycle.hpp"
#include "runtime/runtime.hpp"
#include "runtime/trace.hpp"

namespace zolt::compiler {
CompiledProgram::CompiledProgram(runtime::Runtime& rt, PostfixImage image) : rt_(rt), image_(std::move(image)), machine_(rt) {
  std::vector<common::Variable>& vars = rt_.listing.variables();
  vars.assign(image_.variables.size(), common::Variable{});
  for (const ImageVariable& iv : image_.variables) {
    // The image's slot, not its order in the list, picks the place, so each slot must be below the
    // number of variables.
    common::Variable& v = vars[iv.slot];
    v.kind = iv.kind;
    v.dim = iv.dim;
    v.carried = iv.carried;
    v.slot = iv.slot;
  }
  // Names kept beside the image, for the trace.
  const bool named = image_.rule_names.size() == image_.rules.size() && image_.variable_names.size() == vars.size();
  if (named) {
    for (std::size_t i = 0; i < vars.size(); ++i) vars[i].name = image_.variable_names[i];
  }
  common::ScreenFile& screens = rt_.listing.screens();
  if (!image_.screens.empty() && screens.open_bytes(screen_file_bytes(image_)) != common::ScreenFileStatus::Ok) {
    // Construction still goes on after this; the caller learns of it from ok().
    error_ = "the screens cannot be laid out";
  }

  // A rule without lines counts as one, for the line added to it below: rules of 3, 0 and 2 lines
  // reserve 6.
  std::size_t line_count = 0;
  for (const ImageRule& r : image_.rules) line_count += r.lines.empty() ? 1 : r.lines.size();
  lines_.reserve(line_count);  // lines never move: rules hold spans of them
  // All rules are made before any line, since a call may name a later rule; a deque keeps their
  // addresses as it grows.
  for (std::size_t i = 0; i < image_.rules.size(); ++i) {
    common::Rule& rule = rules_.emplace_back();
    rule.name = image_.rules[i].name.empty() && named ? image_.rule_names[i] : image_.rules[i].name;
    rule.number = static_cast<std::uint16_t>(i);
    rule.attributes = image_.rules[i].attributes;
  }
  const std::vector<format::ScreenEntry>& entries = screens.entries();
  for (std::size_t i = 0; i < image_.rules.size(); ++i) {
    common::Rule& rule = rules_[i];
    const std::size_t first = lines_.size();
    for (const ImageLine& il : image_.rules[i].lines) {
      common::RuleLine& l = lines_.emplace_back();
      l.type = il.type;
      l.rule = &rule;
      switch (il.kind()) {
        // A reference past the last entry gets the null screen instead of an out-of-range address.
        case format::LineKind::Screen: l.screen = il.ref < entries.size() ? &entries[il.ref] : &common::null_screen(); break;
        case format::LineKind::Call: l.callee = &rules_[il.ref]; break;
        case format::LineKind::Expression:
          // Points into image_, not a copy.
          l.operand = il.code.data();
          l.operand_length = static_cast<std::uint16_t>(il.code.size());
          break;
        default: break;
      }
    }
    if (lines_.size() == first) lines_.push_back(common::RuleLine{0, &rule});  // an open question
    rule.set_lines(std::span<common::RuleLine>(lines_.data() + first, lines_.size() - first));
  }
  // The engine expects lines the machine has already prepared, so this comes first.
  machine_.prepare(lines_);
  engine_.emplace(rt_, machine_, lines_);
  rt_.eval.form = &machine_;
  if (rt_.trace) rt_.trace->compiled_lines = &build_postfix_line;
}

CompiledProgram::~CompiledProgram() {
  // Another form may have been installed since, and that one is left alone.
  if (rt_.eval.form == &machine_) rt_.eval.form = nullptr;
}

void CompiledProgram::run() {
  const std::uint16_t start_pos = rt_.m.video.cursor_pos();
  try {
    run_once(rt_, entry_rule(), &*engine_);
  } catch (const runtime::RunRestart&) {
    // LOAD has reset the application and loaded a listing in the editor's form.
    rt_.eval.form = nullptr;
    run_loaded(rt_);
  }
  // Reached after a normal end and after a chained listing alike.
  rt_.m.video.set_cursor_pos(start_pos);
}

std::optional<PostfixImage> load_own_image(const std::string& host_path, std::string& error) {
  host::File f;
  if (!f.open(host_path, host::File::Mode::Read)) {
    error = "cannot open " + host_path;
    return std::nullopt;
  }
  std::optional<std::uint64_t> size = f.size();
  std::uint8_t last8[kTailSize];
  // The size is tested first, so the subtraction cannot wrap on a file shorter than the tail.
  if (!size || *size < kTailSize || f.read_at(*size - kTailSize, last8, kTailSize) != static_cast<long>(kTailSize)) {
    error = "no image tail";
    return std::nullopt;
  }
  std::optional<ImageTail> tail = read_tail(last8, *size);
  if (!tail) {
    error = "no image tail";
    return std::nullopt;
  }
  // The image is what lies between the header and the tail.
  std::vector<std::uint8_t> bytes(*size - kTailSize - tail->header_offset);
  if (f.read_at(tail->header_offset, bytes.data(), bytes.size()) != static_cast<long>(bytes.size())) {
    error = "the image cannot be read";
    return std::nullopt;
  }
  std::optional<PostfixImage> image = read_image(bytes, *tail, error);
  // The names before the header, when ZoltPC wrote them; an image without
  // them runs the same and traces its names as "?".
  std::uint8_t trailer[kNamesTrailerSize];
  // From here on a failure only leaves the names out; the image is still returned.
  if (image && tail->header_offset >= kNamesTrailerSize &&
      f.read_at(tail->header_offset - kNamesTrailerSize, trailer, kNamesTrailerSize) ==
          static_cast<long>(kNamesTrailerSize)) {
    // Low byte first: 0x10, 0x27, 0, 0 gives 10000. The cast keeps the top byte's shift unsigned.
    const std::uint32_t length = trailer[4] | (trailer[5] << 8) | (trailer[6] << 16) | (std::uint32_t{trailer[7]} << 24);
    // The first test keeps the block's start from falling before the file's; the second caps the
    // allocation at 16 MiB.
    if (length <= tail->header_offset - kNamesTrailerSize && length <= 0x1000000) {
      std::vector<std::uint8_t> block(length + kNamesTrailerSize);
      // The block read again includes its trailer and ends where the header begins.
      if (f.read_at(tail->header_offset - block.size(), block.data(), block.size()) == static_cast<long>(block.size())) {
        if (std::optional<DebugNames> names = read_names_block(block)) {
          image->rule_names = std::move(names->rules);
          image->variable_names = std::move(names->variables);
        }
      }
    }
  }
  return image;
}

}  // namespace zolt::compiler
