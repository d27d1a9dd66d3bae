/*
 * Checks on a headless machine that a context has its screens and database in place, and that run
 * hands back the status whether the program returns it or calls end_program.
 */
#include "programs/program_context.hpp"

#include <gtest/gtest.h>

#include "runtime/program_exit.hpp"

namespace zolt::programs {
namespace {

TEST(ProgramContext, InstallsItsServicesAndEndsARunThroughTheExitRoutine) {
  ProgramContext context(common::Machine::headless(""));
  runtime::Runtime& rt = context.runtime();
  EXPECT_NE(rt.screens, nullptr);
  EXPECT_NE(rt.database, nullptr);
  EXPECT_EQ(context.run([](runtime::Runtime&) { return 3; }, "banner"), 3);
  EXPECT_EQ(context.run(
                [](runtime::Runtime&) -> int {
                  runtime::end_program(42);
                },
                "banner"),
            42);
}

}  // namespace
}  // namespace zolt::programs
