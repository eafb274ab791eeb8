#include "base/error.h"

#include <gtest/gtest.h>

#include <memory>
#include <ostream>
#include <string>

namespace orvane {
namespace {

// Counts how often it was copied on its way through TRY, so that a copy in place of a move shows.
struct CopyCounter {
  int copies = 0;
  CopyCounter() = default;
  CopyCounter(const CopyCounter& other) : copies(other.copies + 1) {}
  CopyCounter(CopyCounter&&) = default;
};

// Hands a result to TRY and counts the evaluations, so that every row also shows the expression ran once.
template <class T>
T counted(int& evaluations, T result) {
  ++evaluations;
  return result;
}

struct TryCase {
  const char* name;
  Result<std::string> (*run)(int& evaluations);
  Result<std::string> outcome;
  friend void PrintTo(const TryCase& row, std::ostream* out) { *out << row.name; }
};

const TryCase kCases[] = {
    {"value_moved_out",
     [](int& evaluations) -> Result<std::string> {
       auto counter = TRY(counted(evaluations, Result<CopyCounter>(CopyCounter{})));
       return std::to_string(counter.copies) + " copies";
     },
     "0 copies"},
    {"move_only_value",
     [](int& evaluations) -> Result<std::string> {
       auto owned = TRY(counted(
           evaluations, Result<std::unique_ptr<std::string>>(std::make_unique<std::string>("owned"))));
       return *owned;
     },
     "owned"},
    {"void_goes_on",
     [](int& evaluations) -> Result<std::string> {
       TRY(counted(evaluations, Result<void>()));
       return "went on";
     },
     "went on"},
    {"error_passed_through",
     [](int& evaluations) -> Result<std::string> {
       auto number = TRY(counted(evaluations, Result<int>(fail("Core is not running"))));
       return std::to_string(number);
     },
     std::unexpected(Error{"Core is not running"})},
    {"void_error_passed_through",
     [](int& evaluations) -> Result<std::string> {
       TRY(counted(evaluations, Result<void>(fail("Permission denied (os error 13)"))));
       return "went on";
     },
     std::unexpected(Error{"Permission denied (os error 13)"})},
};

class TryTest : public testing::TestWithParam<TryCase> {};

TEST_P(TryTest, YieldsTheValueOrReturnsTheError) {
  int evaluations = 0;
  const Result<std::string> outcome = GetParam().run(evaluations);
  EXPECT_EQ(evaluations, 1);
  ASSERT_EQ(outcome.has_value(), GetParam().outcome.has_value());
  if (outcome) {
    EXPECT_EQ(*outcome, *GetParam().outcome);
  } else {
    EXPECT_EQ(outcome.error().text, GetParam().outcome.error().text);
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, TryTest, testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Another error type passes through as long as it converts to the enclosing function's; the expression's
// commas need no extra parentheses.
TEST(TryTest, ConvertsTheErrorToTheEnclosingType) {
  const auto run = []() -> std::expected<int, std::string> {
    return TRY(std::expected<int, const char*>(std::unexpected("Bad share link"))) + 1;
  };
  const std::expected<int, std::string> outcome = run();
  ASSERT_FALSE(outcome.has_value());
  EXPECT_EQ(outcome.error(), "Bad share link");
}

}  // namespace
}  // namespace orvane
