#include "programs/program_context.hpp"

#include <gtest/gtest.h>

#include "runtime/program_exit.hpp"

namespace zolt {
namespace {

TEST(ProgramContext, InstallsItsServicesAndEndsARunThroughTheExitRoutine) {
  ProgramContext context(Machine::headless(""));
  Runtime& rt = context.runtime();
  EXPECT_NE(rt.screens, nullptr);
  EXPECT_NE(rt.database, nullptr);
  EXPECT_EQ(context.run([](Runtime&) { return 3; }, "banner"), 3);
  EXPECT_EQ(context.run(
                [](Runtime&) -> int {
                  end_program(42);
                },
                "banner"),
            42);
}

}  // namespace
}  // namespace zolt
