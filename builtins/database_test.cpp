// The numbers the DB functions give rules for what the engine answers.
#include <gtest/gtest.h>

#include <utility>

#include "builtins/database.hpp"

namespace zolt::builtins {
namespace {

TEST(DatabaseFunctions, EngineResultsBecomeTheNumbersRulesSee) {
  // A status is 1 only when the operation was done: an end condition, a
  // failure and a refused lock all give 0.
  const std::pair<db::DbResult, double> statuses[] = {
      {db::DbResult::Done, 1.0},   {db::DbResult::OutOfRange, 0.0}, {db::DbResult::PastEnd, 0.0},
      {db::DbResult::Failed, 0.0}, {db::DbResult::Refused, 0.0},
  };
  for (auto [result, number] : statuses) EXPECT_EQ(language_number(result), number) << static_cast<int>(result);
  // DBseek and DBrseek: 1 exact, 2 a longer key, 0 not found or failed.
  const std::pair<db::SeekResult, double> seeks[] = {{db::SeekResult::Exact, 1.0},
                                                     {db::SeekResult::Longer, 2.0},
                                                     {db::SeekResult::NotFound, 0.0},
                                                     {db::SeekResult::Failed, 0.0}};
  for (auto [result, number] : seeks) EXPECT_EQ(language_number(result), number) << static_cast<int>(result);
}

}  // namespace
}  // namespace zolt::builtins
