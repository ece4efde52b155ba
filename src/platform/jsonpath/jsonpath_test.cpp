/*
 * Checks path parsing and integer reading through tables of inputs and expected texts. Show
 * flattens a fragment list into one string, so a single comparison covers the kinds, the texts and
 * their order. Refused paths are matched on part of the error message, integer errors on the whole
 * of it.
 */
#include "platform/jsonpath/jsonpath.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <limits>

namespace vyx::platform::jsonpath {
namespace {

using common::TextOf;

// Ends every fragment with a space, the last one too, which is why the expected strings have a
// trailing space.
std::string Show(const std::vector<Fragment>& fs) {
  std::string out;
  for (const auto& f : fs) out += std::string(KindName(f.kind)) + "<" + f.text + "> ";
  return out;
}

TEST(JSONPathParse, ReadsEveryForm) {
  struct Case {
    const char* in;
    const char* want;
  } cases[] = {
      {"$", "root<$> "},
      {"$.subgraphs[0].objects[12].definition.name",
       "root<$> name<subgraphs> index<0> name<objects> index<12> name<definition> name<name> "},
      {"$['a b'][\"c.d\"]['it\\'s']", "root<$> name<a b> name<c.d> name<it's> "},
      {"$.url.Fn::ManifestRef", "root<$> name<url> name<Fn::ManifestRef> "},
      {"$.a[-1][007]", "root<$> name<a> index<-1> index<007> "},
      {"$.a.*[*]", "root<$> name<a> wildcard<*> wildcard<[*]> "},
      {"$..name", "root<$> recursive<..> name<name> "},
      {"$..[0]", "root<$> recursive<..> index<0> "},
      {"$.a[?(@.b == ']')]", "root<$> name<a> filter<[?(@.b == ']')]> "},
      {"$.a[1:2][:3][::-1]", "root<$> name<a> slice<[1:2]> slice<[:3]> slice<[::-1]> "},
  };
  for (const auto& c : cases) {
    auto r = Parse(c.in);
    // Stops the test here on an error, before *r is read below.
    ASSERT_TRUE(r.ok()) << c.in << ": " << TextOf(r.error());
    EXPECT_EQ(Show(*r), c.want) << c.in;
  }
}

TEST(JSONPathParse, RefusesMalformedPaths) {
  struct Case {
    const char* in;
    const char* want;
  } cases[] = {
      {"", "a path starts with \"$\" at offset 0"},
      {"a.b", "a path starts with \"$\""},
      {"$.", "empty name at offset 2"},
      {"$..", "empty name at offset 3"},
      {"$a", "unexpected character 'a' at offset 1"},
      {"$.a]", "unexpected character ']' at offset 3"},
      {"$[", "unexpected end at offset 2"},
      {"$[0", "unclosed '[' at offset 1"},
      {"$['a]", "unclosed quote at offset 2"},
      {"$['a'", "unexpected end at offset 5"},
      {"$[abc]", "invalid subscript \"abc\""},
      {"$[1,2]", "invalid subscript \"1,2\""},
      {"$[1:2:3:4]", "invalid subscript"},
      {"$[?(@.a]", "unclosed filter"},
      {"$[?@.a]", "unexpected character '@'"},
      {"$[*", "unexpected end"},
  };
  for (const auto& c : cases) {
    auto r = Parse(c.in);
    ASSERT_FALSE(r.ok()) << c.in << " gave " << Show(*r);
    // A substring is enough because the message begins with the quoted path; rows without an
    // offset leave it unchecked.
    EXPECT_THAT(TextOf(r.error()), testing::HasSubstr(c.want)) << c.in;
  }
}

TEST(JSONPathParseInt, ReadsDecimalIntegersWithinRange) {
  EXPECT_EQ(*ParseInt("0"), 0);
  EXPECT_EQ(*ParseInt("-12"), -12);
  EXPECT_EQ(*ParseInt("007"), 7);
  // The largest value that fits; the next line goes one higher and must give the range error, not
  // the syntax one.
  EXPECT_EQ(*ParseInt("9223372036854775807"), std::numeric_limits<int64_t>::max());
  EXPECT_EQ(TextOf(ParseInt("9223372036854775808").error()), "integer \"9223372036854775808\" is out of range");
  // Each breaks the digit rule in its own way: no digits, a plus sign, a letter, a leading space
  // or a fraction.
  for (const char* bad : {"", "-", "+1", "1a", "a", " 1", "1.0"}) {
    EXPECT_FALSE(ParseInt(bad).ok()) << bad;
  }
  EXPECT_EQ(TextOf(ParseInt("objects").error()), "invalid integer \"objects\"");
}

}  // namespace
}  // namespace vyx::platform::jsonpath
