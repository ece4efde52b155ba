/*
 * Checks the parsing and ordering of calendar versions with tables of texts. Accepted and refused
 * inputs pin down the grammar and the exact error text, and pairs of versions pin down when an
 * update is offered, including dates that carry over and numbers at the ends of the 64-bit range.
 */
#include "version/calver.h"

#include <gtest/gtest.h>

#include "version/settings.h"

namespace vyx::version {
namespace {

TEST(ParseCalVer, Accepted) {
  struct Case {
    const char* text;
    int64_t y, m, d;
    std::optional<int64_t> patch;
  };
  // Month 13, day 0 and patch -1 are kept as written, since parsing applies no calendar rule;
  // leading zeros are plain decimal, so 007 is 7.
  const Case cases[] = {
      {"2024.05.23", 2024, 5, 23, std::nullopt},
      {"2024.05.23.1", 2024, 5, 23, 1},
      {"2024.5.23", 2024, 5, 23, std::nullopt},
      {"+2024.05.23", 2024, 5, 23, std::nullopt},
      {"2024.13.0.-1", 2024, 13, 0, -1},
      {"9223372036854775807.-9223372036854775808.0.007", INT64_MAX, INT64_MIN, 0, 7},
  };
  for (const auto& c : cases) {
    auto v = ParseCalVer(c.text);
    ASSERT_TRUE(v.ok()) << c.text;
    EXPECT_EQ(v->CalVer, c.text);
    EXPECT_EQ(v->GetCLIVersion(), c.text);
    EXPECT_EQ(v->year, c.y) << c.text;
    EXPECT_EQ(v->month, c.m) << c.text;
    EXPECT_EQ(v->date, c.d) << c.text;
    EXPECT_EQ(v->patch, c.patch) << c.text;
  }
}

TEST(ParseCalVer, Refused) {
  // Some texts fail on the number of parts ("dev", "2024.05", the empty text); others have three
  // or four parts and fail on one of them, such as a lone sign or 9223372036854775808, one more
  // than INT64_MAX.
  for (const char* text : {"dev", "2024.05", "2024.05.23.1.2", "v2024.05.23", "2024.05.23.", "2024..23", "",
                           "2024.05.2 3", "2024.05.2_3", "2024.+.23", "9223372036854775808.1.1", "2024.0x5.23"}) {
    auto v = ParseCalVer(text);
    ASSERT_FALSE(v.ok()) << text;
    EXPECT_EQ(v.error()->Text(), fmt::format("unable to parse version {}. should be of the form year.month.day or "
                                             "year.month.day.patch. ex. 2023.11.20 or 2023.11.20.1",
                                             text));
  }
}

TEST(CalVer, DevVersionNeverUpdates) {
  Version dev = FromText("dev");
  EXPECT_EQ(dev.CalVer, "dev");
  EXPECT_EQ(dev.year, 0);
  EXPECT_FALSE(dev.patch.has_value());
  // The zero year alone decides this: by day count 2099 would be far newer than the zeroed date.
  EXPECT_FALSE(dev.ShouldUpdate(*ParseCalVer("2099.01.01")));
  EXPECT_EQ(New().CalVer, BuildVersion());
}

TEST(CalVer, ShouldUpdate) {
  struct Case {
    const char* running;
    const char* latest;
    bool want;
  };
  // The row with three maximal numbers would overflow 64-bit day arithmetic, and the row from year
  // -5 to -4 needs division that rounds down for negative years.
  const Case cases[] = {
      {"2024.05.23", "2024.05.23.1", true},
      {"2024.05.23.2", "2024.05.23", false},
      {"2024.05.23.1", "2024.05.23.1", false},
      {"2024.05.23", "2024.05.23", false},
      {"2024.06.01", "2024.05.30.9", false},
      {"2024.05.30", "2024.06.01", true},
      {"2024.12.31", "2024.13.01", true},
      {"2025.01.01", "2024.13.01", false},
      {"2024.03.01", "2024.03.00", false},  // day 0 is the last of February
      {"2024.02.29", "2024.03.00", false},
      {"2024.02.28", "2024.03.00", true},
      {"2024.01.01", "2024.-11.01", false},  // month -11 is January of 2023
      {"2022.12.31", "2024.-11.01", true},
      {"2024.01.01", "9223372036854775807.12.31", true},
      {"9223372036854775807.9223372036854775807.9223372036854775807", "-9223372036854775808.1.1", false},
      {"-5.1.1", "-4.12.31", true},
  };
  for (const auto& c : cases) {
    // The result is dereferenced unchecked, so every row must hold two texts that parse.
    Version running = *ParseCalVer(c.running);
    Version latest = *ParseCalVer(c.latest);
    EXPECT_EQ(running.ShouldUpdate(latest), c.want) << c.running << " vs " << c.latest;
  }
}

}  // namespace
}  // namespace vyx::version
