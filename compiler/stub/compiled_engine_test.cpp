// The compiled program's engine where running the programs cannot reach:
// the handler table a run has decides whether a line runs as typed code,
// and the variables are bound to the storage of each run.
#include "compiler/stub/compiled_engine.hpp"

#include <gtest/gtest.h>

#include <optional>

#include "compiler/image_reader.hpp"
#include "compiler/image_writer.hpp"
#include "compiler/stub/compiled_program.hpp"
#include "format/builtin_table.hpp"
#include "testing/test_app.hpp"
#include "tools/zsrc/assembler.hpp"

namespace zolt::compiler {
namespace {

struct CompiledRun : ::testing::Test {
  // Assembles `source`, compiles it and installs the image into the runtime.
  void compile(std::string_view source) {
    zsrc::AssembleOutcome out = zsrc::assemble(source);
    ASSERT_TRUE(out.files.has_value());
    const std::vector<std::uint8_t>& bytes = out.files->listing;
    ASSERT_EQ(common::load_listing_bytes(app.rt.listing, bytes.data(), bytes.size(), app.rt.messages), common::LoadResult::Ok);
    ImageWriter writer(app.rt.listing, app.rt.messages, 0);
    ASSERT_TRUE(writer.prepare_image());
    writer.write_header();
    ASSERT_TRUE(writer.convert_rules());
    writer.write_tail();
    std::string error;
    std::optional<PostfixImage> image = read_image_file(writer.bytes(), error);
    ASSERT_TRUE(image.has_value()) << error;
    program.emplace(app.rt, std::move(*image));
  }
  // One run, with storage allocated afresh as the run cycle does.
  int run() {
    app.rt.vars.allocate(app.rt.listing);
    return program->rules().run(program->entry_rule().first_line());
  }

  testing::TestApp app;
  std::optional<CompiledProgram> program;
};

TEST_F(CompiledRun, ABuiltInWhoseHandlerWasReplacedRunsThatHandler) {
  compile("number n\ntext t\nrule Main Program\n  t := LEFT$('abcdef', 3)\n  n := LENGTH(t) * 10 + n\nend\n");
  ASSERT_EQ(run(), 1);
  EXPECT_EQ(app.text("t"), "abc");
  EXPECT_EQ(app.number("n"), 30);
  app.rt.handlers[*format::find_builtin("LENGTH")] = [](runtime::Runtime& rt) {
    rt.stack.pop_string();
    rt.stack.push_number(7);
  };
  // A second run on fresh storage: n starts at 0 again.
  ASSERT_EQ(run(), 1);
  EXPECT_EQ(app.number("n"), 70);
}

}  // namespace
}  // namespace zolt::compiler
