// The names ZoltPC keeps before the image for the trace: read back from the
// bytes before the header, refused when damaged, and a program compiled
// without them still runs and traces its rules by number.
#include <gtest/gtest.h>

#include <filesystem>

#include "common/listing.hpp"
#include "compiler/debug_names.hpp"
#include "compiler/image_reader.hpp"
#include "compiler/image_writer.hpp"
#include "common/machine.hpp"
#include "testing/test_process.hpp"
#include "tools/zsrc/assembler.hpp"

namespace zolt::compiler {
namespace {

TEST(DebugNames, ReadBackFromTheBytesBeforeTheHeaderAndRefusedWhenDamaged) {
  const DebugNames names{{"Alpha", "Main Program", ""}, {"n", "a b", "t$"}};
  std::vector<std::uint8_t> file = {'M', 'Z', 0, 0};  // stub bytes before the block
  const std::vector<std::uint8_t> block = names_block(names);
  file.insert(file.end(), block.begin(), block.end());
  std::optional<DebugNames> back = read_names_block(file);
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(back->rules, names.rules);
  EXPECT_EQ(back->variables, names.variables);

  // A stub's own last bytes, a cut block, a wrong count or a broken mark: no names.
  EXPECT_FALSE(read_names_block(std::vector<std::uint8_t>(file.begin(), file.begin() + 4)));
  EXPECT_FALSE(read_names_block(std::vector<std::uint8_t>(block.begin() + 3, block.end())));
  for (std::size_t at : {block.size() - 16, block.size() - 14, block.size() - 1}) {
    std::vector<std::uint8_t> bad = block;
    bad[at] ^= 1;
    EXPECT_FALSE(read_names_block(bad)) << at;
  }
}

TEST(DebugNames, AProgramCompiledWithoutThemRunsAndTracesRulesByNumber) {
  testing::TempDir dir;
  zsrc::AssembleOutcome out = zsrc::assemble(R"(number n

rule Main Program
  call Step
end
rule Step
  n := n + 1
end
)");
  ASSERT_TRUE(out.files.has_value());
  std::string message;
  ASSERT_TRUE(zsrc::write_outputs(dir / "app", *out.files, message)) << message;
  std::unique_ptr<common::Machine> m = common::Machine::headless("");
  common::Listing listing;
  ASSERT_EQ(load_listing(listing, dir / "app.zlt", m->messages, dir / "app.scr"), common::LoadResult::Ok);
  std::string stub = testing::read_file(std::string(ZOLT_BIN_DIR) + "/ZOLTSTUB.COD");
  ASSERT_FALSE(stub.empty());
  // The image as a compiler that keeps no names writes it.
  ImageWriter writer(listing, m->messages, static_cast<std::uint32_t>(stub.size()));
  ASSERT_TRUE(writer.prepare_image());
  writer.write_header();
  ASSERT_TRUE(writer.convert_rules());
  ASSERT_TRUE(writer.convert_screens(m->video));
  writer.write_tail();
  stub.append(writer.bytes().begin(), writer.bytes().end());
  testing::write_file(dir / "old.exe", stub);
  std::filesystem::permissions(dir / "old.exe", std::filesystem::perms::owner_exec, std::filesystem::perm_options::add);
  testing::ProcessResult r =
      testing::run_process({dir / "old.exe"}, {{"ZOLT_KEYS", "x"}, {"ZOLT_TRACE", dir / "trace"}}, dir.path);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(testing::read_file(dir / "trace"),
            "CALL 0 #0\n"
            "LINE 1 call #1\n"
            "CALL 1 #1\n"
            "LINE 1 ? := ? + 1 -> true stored 1\n"
            "EXIT 1 #1\n"
            "EXIT 0 #0\n");
}

}  // namespace
}  // namespace zolt::compiler
