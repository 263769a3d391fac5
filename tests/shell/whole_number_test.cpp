#include "core/whole_number.h"

#include <gtest/gtest.h>

#include <climits>
#include <limits>
#include <optional>
#include <utility>
#include <vector>

namespace brindlo {
namespace {

// One reading wherever a whole number may come as a number or as text.
TEST(WholeNumber, NumbersAndNumericTextAreReadOneWay) {
  const std::vector<std::pair<Json, std::optional<long long>>> cases = {
      {7, 7},
      {-3, -3},
      {Json(LLONG_MAX), LLONG_MAX},
      {Json(LLONG_MIN), LLONG_MIN},
      {7.9, 7},
      {-7.9, -7},
      {"7", 7},
      {" 7 ", 7},
      {"\t12\n", 12},
      {"+8", 8},
      {"-2", -2},
      {"9223372036854775807", LLONG_MAX},
      {"-9223372036854775808", LLONG_MIN},
      // No whole number at all.
      {"7.5", std::nullopt},
      {"+-7", std::nullopt},
      {"+", std::nullopt},
      {"", std::nullopt},
      {"   ", std::nullopt},
      {"0x10", std::nullopt},
      {"1e3", std::nullopt},
      {"7 7", std::nullopt},
      {"9223372036854775808", std::nullopt},
      {true, std::nullopt},
      {nullptr, std::nullopt},
      {Json::array({7}), std::nullopt},
      {Json::object({{"n", 7}}), std::nullopt},
      // Past the signed range, which a cast would make undefined.
      {Json(9223372036854775808ULL), std::nullopt},
      {1e300, std::nullopt},
      {-1e300, std::nullopt},
      {9223372036854775808.0, std::nullopt},
      {-9223372036854777856.0, std::nullopt},
      {-9223372036854775808.0, LLONG_MIN},
      {9223372036854774784.0, 9223372036854774784LL},  // the largest double below 2^63
      {std::numeric_limits<double>::infinity(), std::nullopt},
      {std::numeric_limits<double>::quiet_NaN(), std::nullopt},
  };
  for (const auto& [value, expected] : cases) EXPECT_EQ(whole_number(value), expected) << value.dump();
}

}  // namespace
}  // namespace brindlo
