/*
 * Pins how instants are read, held and written, and how the numbers of a JSON value are normalized
 * before printing. One table takes each input through parsing, the UTC conversion, the accessors
 * and the writer together.
 */
#include "gql/values.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

namespace vyx::gql {
namespace {

TEST(Instant, ParsesAndWritesRfc3339KeepingOffsetAndNanoseconds) {
  struct Case {
    const char* in;
    const char* out;  // String()
    const char* utc;  // UTC().String()
    int64_t unix_seconds;
    int32_t nanos;
  };
  // Unix seconds count in UTC, so the offset is subtracted: 03:04:05+05:30 gives 1735787045 -
  // 19800 = 1735767245, on the day before. A tenth fraction digit is dropped, and a lower-case "t"
  // is read but written as "T".
  const std::vector<Case> cases = {
      {"2025-01-02T03:04:05Z", "2025-01-02T03:04:05Z", "2025-01-02T03:04:05Z", 1735787045, 0},
      {"2025-01-02T03:04:05.123Z", "2025-01-02T03:04:05.123Z", "2025-01-02T03:04:05.123Z", 1735787045, 123000000},
      {"2025-01-02T03:04:05.123400000Z", "2025-01-02T03:04:05.1234Z", "2025-01-02T03:04:05.1234Z", 1735787045,
       123400000},
      {"2025-01-02T03:04:05.000000001+05:30", "2025-01-02T03:04:05.000000001+05:30", "2025-01-01T21:34:05.000000001Z",
       1735767245, 1},
      {"2025-01-02T03:04:05.1234567891-01:00", "2025-01-02T03:04:05.123456789-01:00", "2025-01-02T04:04:05.123456789Z",
       1735790645, 123456789},
      {"2024-02-29t23:59:59.5+00:00", "2024-02-29T23:59:59.5Z", "2024-02-29T23:59:59.5Z", 1709251199, 500000000},
      {"0001-01-01T00:00:00Z", "0001-01-01T00:00:00Z", "0001-01-01T00:00:00Z", Instant::kZeroUnixSeconds, 0},
  };
  for (const Case& c : cases) {
    auto t = Instant::Parse(c.in);
    ASSERT_TRUE(t.ok()) << c.in << ": " << common::TextOf(t.error());
    EXPECT_EQ(t->String(), c.out) << c.in;
    EXPECT_EQ(t->UTC().String(), c.utc) << c.in;
    EXPECT_EQ(t->UnixSeconds(), c.unix_seconds) << c.in;
    EXPECT_EQ(t->Nanoseconds(), c.nanos) << c.in;
  }
  EXPECT_TRUE(Instant().IsZero());
  EXPECT_EQ(Instant().String(), "0001-01-01T00:00:00Z");
  EXPECT_TRUE(Instant::Parse("0001-01-01T00:00:00Z")->IsZero());
}

TEST(Instant, RefusesMalformedText) {
  for (const char* bad :
       {"", "2025-01-02", "2025-01-02T03:04:05", "2025-01-02 03:04:05Z", "2025-13-02T03:04:05Z", "2025-02-29T03:04:05Z",
        "2025-01-02T24:00:00Z", "2025-01-02T03:60:05Z", "2025-01-02T03:04:60Z", "2025-01-02T03:04:05.Z",
        "2025-01-02T03:04:05+0530", "2025-01-02T03:04:05+24:00", "2025-01-02T03:04:05Zjunk", "2025-1-02T03:04:05Z"}) {
    EXPECT_FALSE(Instant::Parse(bad).ok()) << bad;
  }
}

TEST(Instant, FromTimePointIsUtc) {
  auto tp = std::chrono::system_clock::time_point(std::chrono::nanoseconds(1735787045123400000LL));
  EXPECT_EQ(Instant::FromTimePoint(tp).String(), "2025-01-02T03:04:05.1234Z");
  // One nanosecond before 1970 has to round down to second -1 with 999999999 nanoseconds. Division
  // that truncates toward zero would give second 0 and -1 nanoseconds, outside the range an
  // instant keeps.
  auto before = std::chrono::system_clock::time_point(std::chrono::nanoseconds(-1));
  EXPECT_EQ(Instant::FromTimePoint(before).String(), "1969-12-31T23:59:59.999999999Z");
}

TEST(JSONObject, NumbersPrintAsDoublesDo) {
  // "d" is an integer beyond 2^53, so it becomes a double and prints with an exponent. 1e300 is
  // integral too, but lies outside ±2^53 and stays a double.
  JSONObject j = JSONObject::parse(R"({"a":1.0,"b":[2.50,{"c":-3.0}],"d":12345678901234567890,"e":7,"f":1e300})");
  NormalizeNumbers(j);
  EXPECT_EQ(j.dump(), R"({"a":1,"b":[2.5,{"c":-3}],"d":1.2345678901234567e+19,"e":7,"f":1e+300})");
}

}  // namespace
}  // namespace vyx::gql
