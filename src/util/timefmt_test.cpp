/*
 * Checks the time texts with TZ fixed, since zone names depend on the machine's local zone. One
 * test formats instants in the offset they were sent with; the other converts them to a zone with
 * summer time first.
 */
#include "util/timefmt.h"

#include <gtest/gtest.h>

#include <ctime>
#include <optional>

#include "testutil/testutil.h"

namespace vyx::util {
namespace {

// Sets TZ for the test and restores the zone afterwards.
struct Zone {
  explicit Zone(const char* tz) {
    env.emplace("TZ", tz);
    tzset();
  }
  ~Zone() {
    // The variable has to be restored before tzset runs. Left to the member's own destructor, that
    // would happen only after this body, and the C library would keep the test's zone.
    env.reset();
    tzset();
  }
  std::optional<testutil::ScopedEnv> env;
};

// Reports text that does not parse as a test failure and goes on with a default instant, so a bad
// sample is not dereferenced.
gql::Instant At(const char* text) {
  auto t = gql::Instant::Parse(text);
  EXPECT_TRUE(t.ok()) << text;
  return t.ok() ? *t : gql::Instant();
}

TEST(TimeFormats, InTheSentZone) {
  Zone z("UTC");
  struct Case {
    const char* in;
    const char* rfc1123;
    const char* day;
    const char* rfc822;
  };
  const Case cases[] = {
      {"2024-03-05T04:30:00Z", "Tue, 05 Mar 2024 04:30:00 UTC", "05 Mar 2024", "05 Mar 24 04:30 UTC"},
      {"2024-03-05T23:59:59.5+05:30", "Tue, 05 Mar 2024 23:59:59 +0530", "05 Mar 2024", "05 Mar 24 23:59 +0530"},
      {"2024-03-05T00:10:00-08:00", "Tue, 05 Mar 2024 00:10:00 -0800", "05 Mar 2024", "05 Mar 24 00:10 -0800"},
      {"2025-12-31T23:00:00.123456789Z", "Wed, 31 Dec 2025 23:00:00 UTC", "31 Dec 2025", "31 Dec 25 23:00 UTC"},
      {"2007-01-02T03:04:05Z", "Tue, 02 Jan 2007 03:04:05 UTC", "02 Jan 2007", "02 Jan 07 03:04 UTC"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(FormatRFC1123(At(c.in)), c.rfc1123) << c.in;
    EXPECT_EQ(FormatRFC822(At(c.in)), c.rfc822) << c.in;
    EXPECT_EQ(FormatDayMonthYear(At(c.in)), c.day) << c.in;
  }
}

TEST(TimeFormats, LocalZoneConversionKeepsTheInstantAndNamesTheZone) {
  // A POSIX rule, so no zone database is needed. The sign counts westwards: CET-1 is one hour east
  // of UTC, with CEST from the last Sunday of March to the last Sunday of October.
  Zone z("CET-1CEST,M3.5.0,M10.5.0/3");
  auto winter = InLocalZone(At("2024-01-10T23:30:00.25Z"));
  // 23:30 plus one hour passes midnight, so the date changes too.
  EXPECT_EQ(winter.String(), "2024-01-11T00:30:00.25+01:00");
  EXPECT_EQ(FormatRFC1123(winter), "Thu, 11 Jan 2024 00:30:00 CET");
  EXPECT_EQ(FormatRFC822(winter), "11 Jan 24 00:30 CET");
  auto summer = InLocalZone(At("2024-07-01T12:00:00Z"));
  EXPECT_EQ(summer.String(), "2024-07-01T14:00:00+02:00");
  EXPECT_EQ(FormatRFC1123(summer), "Mon, 01 Jul 2024 14:00:00 CEST");
  EXPECT_EQ(summer.UnixSeconds(), At("2024-07-01T12:00:00Z").UnixSeconds());
  // An offset the local zone does not have at that instant has no name.
  EXPECT_EQ(FormatRFC1123(At("2024-07-01T12:00:00+01:00")), "Mon, 01 Jul 2024 12:00:00 +0100");

  Zone utc("UTC");
  EXPECT_EQ(InLocalZone(At("2024-07-01T12:00:00+02:00")).String(), "2024-07-01T10:00:00Z");
}

}  // namespace
}  // namespace vyx::util
