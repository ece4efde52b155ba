#include "common/maybe.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace vyx::common {
namespace {

using nlohmann::json;

struct Rec {
  std::string a;
  int b = 0;
};
void to_json(json& j, const Rec& r) { j = json{{"a", r.a}, {"b", r.b}}; }
void from_json(const json& j, Rec& r) {
  if (auto it = j.find("a"); it != j.end()) it->get_to(r.a);
  if (auto it = j.find("b"); it != j.end()) it->get_to(r.b);
}

TEST(Maybe, DefaultIsAbsentWithZeroValue) {
  Maybe<std::string> m;
  EXPECT_FALSE(m.HasValue());
  auto [v, ok] = m.Unwrap();
  EXPECT_EQ(v, "");
  EXPECT_FALSE(ok);
  EXPECT_EQ(m.OrElse("def"), "def");
  EXPECT_EQ(*m.MarshalJSON(), "null");
}

TEST(Maybe, Constructors) {
  EXPECT_TRUE(Some(std::string()).HasValue());
  EXPECT_EQ(*Some(std::string()).MarshalJSON(), "\"\"");
  EXPECT_FALSE(SomeOrNone(std::string()).HasValue());
  EXPECT_EQ(*SomeOrNone(std::string()).MarshalJSON(), "null");
  EXPECT_EQ(SomeOrNone(std::string("x")).OrElse("y"), "x");
  EXPECT_FALSE(SomeOrNone(0).HasValue());
  EXPECT_TRUE(Some(false).HasValue());

  const int* none = nullptr;
  EXPECT_FALSE(SomeOrNonePtr(none).HasValue());
  int zero = 0;
  auto p = SomeOrNonePtr(&zero);
  EXPECT_TRUE(p.HasValue());
  EXPECT_EQ(*p.MarshalJSON(), "0");
}

TEST(Maybe, OrElseAndExpect) {
  Maybe<int> absent;
  auto zero = Some(0);
  EXPECT_EQ(absent.OrElse(0), 0);
  EXPECT_EQ(zero.OrElse(7), 0);
  EXPECT_NE(absent.HasValue(), zero.HasValue());

  auto [v1, e1] = Maybe<std::string>().Expect("Invalid SupergraphBuild response");
  EXPECT_EQ(v1, "");
  ASSERT_NE(e1, nullptr);
  EXPECT_EQ(TextOf(e1), "Invalid SupergraphBuild response");
  auto [v2, e2] = Some(std::string("b1")).Expect("Invalid SupergraphBuild response");
  EXPECT_EQ(v2, "b1");
  EXPECT_EQ(e2, nullptr);
}

TEST(Maybe, JsonReadsNullAndMissingAsAbsent) {
  struct Case {
    const char* text;
    bool present;
    std::string value;
  };
  for (const Case& c : std::vector<Case>{{"null", false, ""}, {"\"\"", true, ""}, {"\"x\"", true, "x"}}) {
    Maybe<std::string> m = Some(std::string("old"));
    ASSERT_EQ(m.UnmarshalJSON(c.text), nullptr) << c.text;
    auto [v, ok] = m.Unwrap();
    EXPECT_EQ(ok, c.present) << c.text;
    EXPECT_EQ(v, c.value) << c.text;  // reading null clears the old value too
  }
  Maybe<bool> f;
  ASSERT_EQ(f.UnmarshalJSON("false"), nullptr);
  EXPECT_TRUE(f.HasValue());
  EXPECT_FALSE(f.OrElse(true));

  Maybe<std::map<std::string, int>> obj;
  ASSERT_EQ(obj.UnmarshalJSON("{}"), nullptr);
  EXPECT_TRUE(obj.HasValue());
}

TEST(Maybe, JsonReadReplacesRecordWhole) {
  Maybe<Rec> m = Some(Rec{"kept?", 5});
  ASSERT_EQ(m.UnmarshalJSON(R"({"b": 7})"), nullptr);
  auto [v, ok] = m.Unwrap();
  EXPECT_TRUE(ok);
  EXPECT_EQ(v.a, "");
  EXPECT_EQ(v.b, 7);
}

TEST(Maybe, JsonTypeErrorLeavesMaybeUnchanged) {
  Maybe<std::string> m = Some(std::string("keep"));
  EXPECT_NE(m.UnmarshalJSON("42"), nullptr);
  EXPECT_EQ(m.OrElse(""), "keep");
  EXPECT_NE(m.UnmarshalJSON("{not json"), nullptr);
  EXPECT_EQ(m.OrElse(""), "keep");

  // Inside a larger document the failure fails the whole read.
  json doc = json::parse(R"({"x": 1})");
  Maybe<std::string> field;
  EXPECT_THROW(doc.at("x").get_to(field), json::type_error);
  EXPECT_FALSE(field.HasValue());
}

TEST(Maybe, JsonInRecordsAndLists) {
  // Absent members are written as null, never left out; list elements keep their places.
  json j = {{"url", Maybe<std::string>()}, {"read", Some(std::string("https://r"))}};
  EXPECT_EQ(j.dump(), R"({"read":"https://r","url":null})");

  auto list = json::parse(R"([{"a":"x"}, null, {"b":1}])").get<std::vector<Maybe<Rec>>>();
  ASSERT_EQ(list.size(), 3u);
  EXPECT_TRUE(list[0].HasValue());
  EXPECT_FALSE(list[1].HasValue());
  EXPECT_EQ(list[2].OrElse(Rec{}).b, 1);
  EXPECT_EQ(json(list).dump(), R"([{"a":"x","b":0},null,{"a":"","b":1}])");

  // A present JSON value that is itself null writes null.
  EXPECT_EQ(*Some(json()).MarshalJSON(), "null");
  EXPECT_EQ(*Some(json::object()).MarshalJSON(), "{}");
}

TEST(Maybe, MarshalReplacesInvalidUtf8) {
  auto out = Some(std::string("a\xff")).MarshalJSON();
  ASSERT_TRUE(out.ok());
  EXPECT_EQ(*out, "\"a\xEF\xBF\xBD\"");
}

}  // namespace
}  // namespace vyx::common
