/*
 * Pins down the parsing, ordering and constraint rules with tables of texts and expected outcomes.
 * Most checks loop over a table and put the failing text in the message, so a new rule is usually
 * one more row. Ordering is tested on a single ascending list, where the position of an entry is
 * its expected rank.
 */
#include "platform/semver/semver.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace vyx::platform::semver {
namespace {

// The last row is the largest 64-bit value, the upper edge of the overflow check; the refusal test
// holds the number one above it.
TEST(SemverParse, AcceptsLenientForms) {
  struct Case {
    const char* in;
    const char* canonical;
    uint64_t major, minor, patch;
  } cases[] = {
      {"1.2.3", "1.2.3", 1, 2, 3},
      {"v1.2.3", "1.2.3", 1, 2, 3},
      {"V2", "2.0.0", 2, 0, 0},
      {"v1.0", "1.0.0", 1, 0, 0},
      {"1.10", "1.10.0", 1, 10, 0},
      {"01.002.3", "1.2.3", 1, 2, 3},
      {"1.0.0-rc.1+b5", "1.0.0-rc.1+b5", 1, 0, 0},
      {"1-alpha", "1.0.0-alpha", 1, 0, 0},
      {"1.2.3-rc-1", "1.2.3-rc-1", 1, 2, 3},
      {"1.2.3+build.007", "1.2.3+build.007", 1, 2, 3},
      {"18446744073709551615.0.0", "18446744073709551615.0.0", UINT64_MAX, 0, 0},
  };
  for (const auto& c : cases) {
    auto v = Parse(c.in);
    // An assertion, not an expectation, because the lines below read through `v`, which has no
    // version after a failed parse.
    ASSERT_TRUE(v.ok()) << c.in << ": " << common::TextOf(v.error());
    EXPECT_EQ(v->String(), c.canonical) << c.in;
    EXPECT_EQ(v->Original(), c.in);
    EXPECT_EQ(v->Major(), c.major) << c.in;
    EXPECT_EQ(v->Minor(), c.minor) << c.in;
    EXPECT_EQ(v->Patch(), c.patch) << c.in;
  }
}

// Rows fail at different steps: "v" has no number left after its prefix, "-1.2" is read as the
// pre-release "1.2" with nothing before it, and "1.2.3+a+b" fails on the second "+" inside the
// metadata.
TEST(SemverParse, RefusesMalformedText) {
  const char* bad[] = {"",       "v",        "latest", "1.2.3.4", "1..2",      "1.2.",    "1.x",
                       " 1.2.3", "1.2.3 ",   "1.2.3-", "1.2.3+",  "1.2.3-a..b", "1.0.0-01", "1.2.3-é",
                       "-1.2",   "18446744073709551616", "1.2.3+a+b"};
  for (const char* s : bad) {
    EXPECT_FALSE(Parse(s).ok()) << "accepted " << s;
  }
  auto err = Parse("1.x").error();
  EXPECT_EQ(common::TextOf(err), "invalid semantic version \"1.x\": minor is not a number");
}

// Places where plain text order would go wrong are in the list: "2" before "10" in pre-releases,
// "beta.2" before "beta.11", and 1.2.0 before 1.10.0.
TEST(SemverOrder, FollowsSemver2) {
  // Ascending; each entry is strictly above the one before.
  const char* ordered[] = {"0.0.0-dev",      "0.0.0",       "0.9.9",      "1.0.0-0",
                           "1.0.0-2",        "1.0.0-10",    "1.0.0-alpha", "1.0.0-alpha.1",
                           "1.0.0-alpha.beta", "1.0.0-beta", "1.0.0-beta.2", "1.0.0-beta.11",
                           "1.0.0-rc.1",     "1.0.0",       "1.0.1",      "1.2.0",
                           "1.10.0",         "2.0.0",       "10.0.0"};
  std::vector<Version> vs;
  for (const char* s : ordered) vs.push_back(*Parse(s));
  // Each neighbouring pair is compared both ways, so a comparison that gives the same sign for
  // swapped operands fails.
  for (size_t i = 0; i + 1 < vs.size(); ++i) {
    EXPECT_LT(vs[i].Compare(vs[i + 1]), 0) << ordered[i] << " < " << ordered[i + 1];
    EXPECT_GT(vs[i + 1].Compare(vs[i]), 0) << ordered[i + 1] << " > " << ordered[i];
  }
  // Starts from the reverse order, so the sort has to move entries. No two of them compare equal,
  // which leaves one correct result to check against.
  std::vector<Version> shuffled(vs.rbegin(), vs.rend());
  std::sort(shuffled.begin(), shuffled.end(), [](const Version& a, const Version& b) { return a.LessThan(b); });
  for (size_t i = 0; i < vs.size(); ++i) EXPECT_EQ(shuffled[i].String(), vs[i].String());
}

TEST(SemverOrder, EqualityIgnoresMetadataAndSpelling) {
  EXPECT_EQ(Parse("v1.0")->Compare(*Parse("1.0.0")), 0);
  EXPECT_EQ(Parse("1.0.0+a")->Compare(*Parse("1.0.0+b")), 0);
  EXPECT_NE(Parse("1.0.0+a")->String(), Parse("1.0.0+b")->String());
  EXPECT_EQ(Parse("v1.0")->String(), Parse("1.0.0")->String());
}

// The version side is dereferenced unchecked, so each version text in the table must be one that
// Parse accepts.
TEST(SemverConstraint, WildcardsAndExactMatches) {
  struct Case {
    const char* constraint;
    const char* version;
    bool match;
  } cases[] = {
      {"x.x.x", "0.0.1", true},       {"x.x.x", "9.9.9", true},        {"x.x.x", "1.0.0-beta", false},
      {"1.x.x", "1.0.0", true},       {"1.x.x", "1.99.3", true},       {"1.x.x", "2.0.0", false},
      {"1.x.x", "0.9.0", false},      {"1.x.x", "1.3.0-beta", false},  {"1.2.x", "1.2.7", true},
      {"1.2.x", "1.3.0", false},      {"1.2.3", "1.2.3", true},        {"1.2.3", "1.2.3+b1", true},
      {"1.2.3", "1.2.4", false},      {"1.2.3", "1.2.3-rc.1", false},  {"v1.2.X", "1.2.0", true},
      {"1.*", "1.5.2", true},         {"1", "1.4.0", true},            {"", "3.0.0", true},
      {" =1.2.x ", "1.2.1", true},    {"1.2.3-rc.1", "1.2.3-rc.1", true}, {"1.2.3-rc.1", "1.2.3", false},
      {"1.2.3-rc.1", "1.2.3-rc.2", false},
  };
  for (const auto& c : cases) {
    auto con = ParseConstraint(c.constraint);
    ASSERT_TRUE(con.ok()) << c.constraint << ": " << common::TextOf(con.error());
    EXPECT_EQ(con->Check(*Parse(c.version)), c.match) << c.constraint << " vs " << c.version;
  }
}

// Covers numbers after a wildcard, pre-releases without three plain numbers, and an empty part.
// ">=1.2" fails because "=" is dropped only at the very front, which leaves ">=1" as the major
// part.
TEST(SemverConstraint, RefusesMalformed) {
  for (const char* s : {"1.x.3", "x.1", "1.2.3.4", "a.b.c", "1.x-rc.1", "1.2-rc", "1..x", ">=1.2"}) {
    EXPECT_FALSE(ParseConstraint(s).ok()) << "accepted " << s;
  }
}

}  // namespace
}  // namespace vyx::platform::semver
