/*
 * Checks the time stamp code in both directions against fixed second counts, and gives the parser
 * texts it has to refuse.
 */
#include "update/check_time.h"

#include <gtest/gtest.h>

namespace vyx::update {
namespace {

Clock::time_point At(int64_t secs) { return Clock::time_point(std::chrono::seconds(secs)); }

TEST(CheckTime, FormatsRfc1123InUtc) {
  struct Case {
    int64_t secs;
    const char* text;
  } cases[] = {
      {0, "Thu, 01 Jan 1970 00:00:00 UTC"},
      {1797311805, "Tue, 15 Dec 2026 05:16:45 UTC"},
      {951782400, "Tue, 29 Feb 2000 00:00:00 UTC"},
      {4102444799, "Thu, 31 Dec 2099 23:59:59 UTC"},
  };
  // Each case runs both ways, so the two date conversions are held against known text and not just
  // against each other. 951782400 is day 11016, the leap day of 2000; 4102444799 is the last
  // second of its year.
  for (const auto& c : cases) {
    EXPECT_EQ(FormatCheckTime(At(c.secs)), c.text) << c.secs;
    auto back = ParseCheckTime(c.text);
    ASSERT_TRUE(back.has_value()) << c.text;
    EXPECT_EQ(*back, At(c.secs));
  }
}

TEST(CheckTime, DropsFractionsOfASecond) {
  // The fraction is floored; rounding would show second 46.
  EXPECT_EQ(FormatCheckTime(At(1797311805) + std::chrono::milliseconds(999)), "Tue, 15 Dec 2026 05:16:45 UTC");
}

TEST(CheckTime, AnyZoneAbbreviationCountsAsUtc) {
  EXPECT_EQ(ParseCheckTime("Tue, 15 Dec 2026 05:16:45 GMT"), At(1797311805));
  EXPECT_EQ(ParseCheckTime("Tue, 15 Dec 2026 05:16:45 CEST"), At(1797311805));
}

TEST(CheckTime, RejectsAnythingElse) {
  // The near misses differ from valid text in one place: a line end counts as trailing text,
  // lower-case utc gives a zone of length 0, and "5 Dec" lacks its second digit.
  const char* bad[] = {
      "",
      "Tue, 15 Dec 2026 05:16:45 UTC\n",
      "Tue, 15 Dec 2026 05:16:45",
      "Tue, 15 Dec 2026 05:16:45 utc",
      "Tue, 15 Dec 2026 05:16:45 U",
      "Tue, 15 Dec 2026 05:16:45 +0000",
      "Tue, 5 Dec 2026 05:16:45 UTC",
      "Xyz, 15 Dec 2026 05:16:45 UTC",
      "Tue, 15 Foo 2026 05:16:45 UTC",
      "Tue, 31 Nov 2026 05:16:45 UTC",
      "Thu, 29 Feb 2001 00:00:00 UTC",
      "Tue, 15 Dec 2026 24:00:00 UTC",
      "Tue, 15 Dec 2026 05:60:00 UTC",
      "Tue, 15 Dec 2026 05:16:60 UTC",
      "2026-12-15T05:16:45Z",
      "garbage",
  };
  for (const char* text : bad) EXPECT_FALSE(ParseCheckTime(text).has_value()) << text;
}

}  // namespace
}  // namespace vyx::update
