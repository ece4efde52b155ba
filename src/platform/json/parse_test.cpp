/*
 * Checks that Parse refuses text nested past a given bound and otherwise agrees with the JSON
 * library. The library's own parse is the yardstick: accepted text must give an equal tree, and
 * text that is not JSON must fail with the same message. The inputs are short handwritten texts,
 * generated deep nests and one object of 60000 members.
 */
#include "platform/json/parse.h"

#include <gtest/gtest.h>

#include <string>

namespace vyx::platform::json {
namespace {

// Opens arrays at even levels and objects at odd ones, then closes in reverse by the same parity
// so that brackets pair up: depth 3 gives [{"k":[1]}].
std::string Nested(size_t depth, std::string_view inner = "1") {
  std::string s;
  for (size_t i = 0; i < depth; ++i) s += i % 2 == 0 ? "[" : "{\"k\":";
  s += inner;
  for (size_t i = depth; i > 0; --i) s += (i - 1) % 2 == 0 ? "]" : "}";
  return s;
}

TEST(JSONParseTest, DepthIsBoundedByOpenContainers) {
  struct Case {
    std::string text;
    size_t max_depth;
    bool too_deep;
  };
  const Case cases[] = {
      {"1", 0, false},
      {"\"[[[\"", 0, false},
      {"[]", 0, true},
      {"{}", 0, true},
      {"[]", 1, false},
      {"[[]]", 1, true},
      {"[1,[2],3]", 1, true},
      {"[1,2,3]", 1, false},
      {"{\"a\":[1],\"b\":{}}", 2, false},
      {"{\"a\":[1],\"b\":{\"c\":[]}}", 2, true},
      {Nested(1000), 1000, false},
      {Nested(1000, "null"), 1000, false},
      {Nested(1001), 1000, true},
      {Nested(5000, "1"), 1000, true},
      // Brackets inside strings and keys are text, escaped quotes do not end a string.
      {"[\"[[[[[[\", \"]]]]\", \"{{{{\"]", 1, false},
      {"{\"[[[[\":\"}}}}\",\"x\\\"[[[\":[\"\\\\\",\"\\\"]\"]}", 2, false},
      {"[\"\\\"[\", [\"\\\\\"], \"\\u005b\\u005b\"]", 2, false},
      {"[\"\\\"[\", [\"\\\\\"], \"\\u005b\\u005b\"]", 1, true},
      // Containers that follow one another do not add up.
      {"[[],[],[],{},{\"a\":[]},[[]]]", 3, false},
      {"[[],[],[],{},{\"a\":[]},[[]]]", 2, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text.substr(0, 60) + " max " + std::to_string(c.max_depth));
    auto got = Parse(c.text, c.max_depth);
    if (c.too_deep) {
      ASSERT_FALSE(got.ok());
      // The sentinel must be found through the wrapping error, while the text is the wrapper's
      // alone.
      EXPECT_TRUE(common::Is(got.error(), ErrTooDeep));
      EXPECT_EQ(common::TextOf(got.error()), "json: nesting deeper than " + std::to_string(c.max_depth));
    } else {
      ASSERT_TRUE(got.ok()) << common::TextOf(got.error());
      EXPECT_EQ(*got, nlohmann::json::parse(c.text));
    }
  }
}

TEST(JSONParseTest, TextThatIsNotJSONFailsWithTheLibraryMessage) {
  const char* cases[] = {"", "[1,", "{\"a\" 1}", "[1] x", "\"\\q\"", "[\"a\"]]", "{\"a\":1}}", "nul", "[1,]"};
  for (const char* text : cases) {
    SCOPED_TRACE(text);
    // These texts open at most one container at a time, so with a bound of 10 only the syntax can
    // fail.
    auto got = Parse(text, 10);
    ASSERT_FALSE(got.ok());
    EXPECT_FALSE(common::Is(got.error(), ErrTooDeep));
    std::string want;
    try {
      nlohmann::json ignored = nlohmann::json::parse(text);
    } catch (const nlohmann::json::exception& e) {
      want = e.what();
    }
    EXPECT_EQ(common::TextOf(got.error()), want);
  }
}

TEST(JSONParseTest, GivesTheLibraryTreeOfALargeObject) {
  // Members whose values are objects, arrays and scalars of every kind; a repeated key keeps its
  // last value, as the library's own parse does.
  std::string text = "{";
  for (int i = 0; i < 60000; ++i) {
    if (i > 0) text += ',';
    // 7919 shares no factor with 60000, so the remainders take each number from 0 to 59999 once:
    // distinct keys, out of order.
    std::string key = "\"t" + std::to_string((i * 7919) % 60000) + "\"";
    switch (i % 5) {
      case 0: text += key + ":{\"fields\":{\"id\":{\"type\":{\"name\":\"Int\"}}},\"n\":" + std::to_string(i) + "}"; break;
      case 1: text += key + ":[1,-2,3.5,18446744073709551615,true,false,null]"; break;
      case 2: text += key + ":\"a\\u00e9\\\"[{\""; break;
      case 3: text += key + ":{}"; break;
      default: text += key + ":[]"; break;
    }
  }
  // Replaces the empty array that t1 held, so the size stays at 60000.
  text += ",\"t1\":\"last\"}";
  // The bound is met exactly: the outer object, a member's value, fields, id and type are open
  // together.
  auto got = Parse(text, 5);
  ASSERT_TRUE(got.ok()) << common::TextOf(got.error());
  nlohmann::json want = nlohmann::json::parse(text);
  EXPECT_EQ(got->size(), 60000u);
  EXPECT_EQ((*got)["t1"], "last");
  EXPECT_EQ(*got, want);
  EXPECT_TRUE((*got)["t0"]["n"].is_number_integer());
  // Element 3 is 2^64 - 1, too large for a signed 64-bit integer.
  EXPECT_TRUE((*got)["t7919"][3].is_number_unsigned());
  // The library's equality takes 1 and 1.0 as the same, so the printed text is compared too, which
  // shows a number stored as the wrong kind.
  EXPECT_EQ(got->dump(), want.dump());
}

}  // namespace
}  // namespace vyx::platform::json
