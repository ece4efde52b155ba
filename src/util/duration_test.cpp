/*
 * Pins both conversions with tables of text and nanosecond counts, including the extremes of the
 * range when formatting and malformed input when parsing.
 */
#include "util/duration.h"

#include <gtest/gtest.h>

namespace vyx::util {
namespace {

TEST(DurationString, Table) {
  using std::chrono::nanoseconds;
  // The INT64_MIN row ends in 808 and the INT64_MAX row in 807, so a magnitude taken in signed
  // arithmetic would show up here.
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

TEST(ParseDuration, Table) {
  using namespace std::chrono;
  const std::pair<const char*, int64_t> ok[] = {
      {"0", 0}, {"5m", 300000000000}, {"90s", 90000000000}, {"1h30m", 5400000000000}, {"1.5h", 5400000000000},
      {"-2m", -120000000000}, {"+3s", 3000000000}, {"300ms", 300000000}, {"2us", 2000}, {"2µs", 2000},
      {"0.1s", 100000000}, {".5s", 500000000}, {"1ns", 1},
  };
  for (const auto& [text, ns] : ok) {
    auto d = ParseDuration(text);
    // Stops the test before `d` is dereferenced without a value.
    ASSERT_TRUE(d.ok()) << text;
    EXPECT_EQ(d->count(), ns) << text;
  }
  // The long hour count trips the overflow guard, while "5" and "1." have digits but no unit.
  for (const char* bad : {"", "5", "m", "1x", "1.", "-", "abc", "99999999999999999999h", "1h-2m"}) {
    EXPECT_FALSE(ParseDuration(bad).ok()) << bad;
  }
}

}  // namespace
}  // namespace vyx::util
