/*
 * Checks that the accepted spellings parse to one canonical text, that malformed ones give the
 * exact error, and that generated UUIDs are version 4.
 */
#include "platform/uuid/uuid.h"

#include <gtest/gtest.h>

namespace vyx::platform::uuid {
namespace {

TEST(UUIDTest, ParsesEveryAcceptedForm) {
  const std::string canon = "6ba7b810-9dad-11d1-80b4-00c04fd430c8";
  for (const char* text : {"6ba7b810-9dad-11d1-80b4-00c04fd430c8", "6BA7B810-9DAD-11D1-80B4-00C04FD430C8",
                           "{6ba7b810-9dad-11d1-80b4-00c04fd430c8}", "urn:uuid:6ba7b810-9dad-11d1-80b4-00c04fd430c8",
                           "URN:UUID:6ba7b810-9dad-11d1-80b4-00c04fd430c8", "6ba7b8109dad11d180b400c04fd430c8"}) {
    auto u = UUID::Parse(text);
    ASSERT_TRUE(u.ok()) << text << ": " << u.error();
    // Comparing the printed form shows that case, braces, prefix and missing hyphens leave no
    // trace in the value.
    EXPECT_EQ(u->String(), canon) << text;
  }
}

TEST(UUIDTest, RefusesMalformedText) {
  struct Case {
    const char* text;
    const char* err;
  };
  // The first two fail on length. The others have an accepted length and fail later: a
  // non-hexadecimal digit, a wrong character at offset 8, square brackets for braces, a misspelt
  // prefix.
  for (const Case& c : std::vector<Case>{{"", "invalid UUID length: 0"},
                                         {"not-a-uuid", "invalid UUID length: 10"},
                                         {"6ba7b810-9dad-11d1-80b4-00c04fd430cx", "invalid UUID format"},
                                         {"6ba7b810x9dad-11d1-80b4-00c04fd430c8", "invalid UUID format"},
                                         {"[6ba7b810-9dad-11d1-80b4-00c04fd430c8]", "invalid UUID format"},
                                         {"urn:uuix:6ba7b810-9dad-11d1-80b4-00c04fd430c8", "invalid UUID format"}}) {
    auto u = UUID::Parse(c.text);
    ASSERT_FALSE(u.ok()) << c.text;
    EXPECT_EQ(common::TextOf(u.error()), c.err) << c.text;
  }
}

TEST(UUIDTest, RandomIsVersion4AndDistinct) {
  UUID a = UUID::NewRandom(), b = UUID::NewRandom();
  EXPECT_NE(a, b);
  EXPECT_FALSE(a.IsNil());
  // Offset 14 opens the third group and holds the version digit.
  EXPECT_EQ(a.String()[14], '4');
  // Offset 19 opens the fourth group; its top two bits are 10, which leaves only 8, 9, a or b.
  EXPECT_TRUE(std::string("89ab").find(a.String()[19]) != std::string::npos);
  EXPECT_TRUE(UUID().IsNil());
  EXPECT_EQ(UUID().String(), "00000000-0000-0000-0000-000000000000");
}

}  // namespace
}  // namespace vyx::platform::uuid
