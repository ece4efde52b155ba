#include "util/duration.h"

#include <gtest/gtest.h>

namespace vyx::util {
namespace {

TEST(DurationString, Table) {
  using std::chrono::nanoseconds;
  const std::pair<int64_t, const char*> cases[] = {
      {0, "0s"},
      {1, "1ns"},
      {1100, "1.1µs"},
      {152300000, "152.3ms"},
      {2200000, "2.2ms"},
      {1000000000, "1s"},
      {62500000000, "1m2.5s"},
      {3600000000000, "1h0m0s"},
      {-1500000000, "-1.5s"},
      {INT64_MIN, "-2562047h47m16.854775808s"},
      {INT64_MAX, "2562047h47m16.854775807s"},
  };
  for (const auto& [ns, want] : cases) EXPECT_EQ(DurationString(nanoseconds(ns)), want) << ns;
}

}  // namespace
}  // namespace vyx::util
