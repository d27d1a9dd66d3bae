// The numbers the DB functions give rules for what the engine answers.
#include <gtest/gtest.h>

#include <utility>

#include "builtins/database.hpp"

namespace zolt {
namespace {

TEST(DatabaseFunctions, EngineResultsBecomeTheNumbersRulesSee) {
  // A status is 1 only when the operation was done: an end condition, a
  // failure and a refused lock all give 0.
  const std::pair<DbResult, double> statuses[] = {
      {DbResult::Done, 1.0},   {DbResult::OutOfRange, 0.0}, {DbResult::PastEnd, 0.0},
      {DbResult::Failed, 0.0}, {DbResult::Refused, 0.0},
  };
  for (auto [result, number] : statuses) EXPECT_EQ(language_number(result), number) << static_cast<int>(result);
  // DBseek and DBrseek: 1 exact, 2 a longer key, 0 not found or failed.
  const std::pair<SeekResult, double> seeks[] = {
      {SeekResult::Exact, 1.0}, {SeekResult::Longer, 2.0}, {SeekResult::NotFound, 0.0}, {SeekResult::Failed, 0.0}};
  for (auto [result, number] : seeks) EXPECT_EQ(language_number(result), number) << static_cast<int>(result);
}

}  // namespace
}  // namespace zolt
