// A compiled program inside the runtime: the PostfixImage turned into the
// runtime's own structures, so that ZoltRT's rule engine, screens and
// built-ins run it unchanged. Rules and their lines live here, the
// variables in the runtime's listing, the screens in its screen file (held
// in memory, laid out as a screen file with postfix code in the fields),
// and the postfix machine is installed as the runtime's code form. Its
// rules run in an engine of its own (compiler/stub/compiled_engine.hpp).
#pragma once

#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "common/listing.hpp"
#include "compiler/image_reader.hpp"
#include "compiler/stub/compiled_engine.hpp"
#include "compiler/stub/postfix_machine.hpp"

namespace zolt::runtime {
class Runtime;
}

namespace zolt::compiler {

class CompiledProgram {
 public:
  // Installs `image` into `rt` (replacing its listing's variables and
  // screens); ok() is false, with error() saying why, when its screens
  // cannot be laid out.
  CompiledProgram(runtime::Runtime& rt, PostfixImage image);
  ~CompiledProgram();
  CompiledProgram(const CompiledProgram&) = delete;
  CompiledProgram& operator=(const CompiledProgram&) = delete;

  bool ok() const { return error_.empty(); }
  const std::string& error() const { return error_; }
  const common::Rule& entry_rule() const { return rules_[image_.entry_rule]; }
  const std::deque<common::Rule>& rules() const { return rules_; }

  // Runs the program as ZoltRT runs a listing. LOAD chains to a listing,
  // which then runs as ZoltRT would run it, with the editor's code form.
  void run();
  // What runs the program's rules (the run cycle hands it the first line).
  runtime::RulesRunner& rules() { return *engine_; }

 private:
  runtime::Runtime& rt_;
  PostfixImage image_;
  PostfixMachine machine_;
  std::deque<common::Rule> rules_;
  std::vector<common::RuleLine> lines_;
  std::optional<CompiledEngine> engine_;
  std::string error_;
};

// The image at the end of the executable at `host_path`; none with `error`.
std::optional<PostfixImage> load_own_image(const std::string& host_path, std::string& error);

}  // namespace zolt::compiler
