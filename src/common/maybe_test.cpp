/*
 * Exercises Maybe by itself: the ways to build one, the accessors, and reading and writing through
 * JSON and YAML. Many reading tests start from a Maybe that already holds a value, since only then
 * can clearing, replacing and keeping be told apart. The YAML test supplies its own small read and
 * write functions, because Maybe leaves the handling of the value to its caller.
 */
#include "common/maybe.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "platform/yaml/emitter.h"
#include "platform/yaml/reader.h"

namespace vyx::common {
namespace {

using nlohmann::json;

// A two-member record for the replace and list tests; the zero values of its members show which
// ones a document left out.
struct Rec {
  std::string a;
  int b = 0;
};
void to_json(json& j, const Rec& r) { j = json{{"a", r.a}, {"b", r.b}}; }
// Sets only the members it finds and leaves the others alone. Reading into an old record would
// therefore merge the two, which is what makes the whole-replacement test meaningful.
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

// Some keeps even a zero value as present, whereas SomeOrNone turns it into absent: an empty text
// is written as "" by the first and as null by the second.
TEST(Maybe, Constructors) {
  EXPECT_TRUE(Some(std::string()).HasValue());
  EXPECT_EQ(*Some(std::string()).MarshalJSON(), "\"\"");
  EXPECT_FALSE(SomeOrNone(std::string()).HasValue());
  EXPECT_EQ(*SomeOrNone(std::string()).MarshalJSON(), "null");
  EXPECT_EQ(SomeOrNone(std::string("x")).OrElse("y"), "x");
  EXPECT_FALSE(SomeOrNone(0).HasValue());
  EXPECT_TRUE(Some(false).HasValue());

  // Typed as a pointer to int because the template cannot work out its value type from a bare
  // nullptr.
  const int* none = nullptr;
  EXPECT_FALSE(SomeOrNonePtr(none).HasValue());
  int zero = 0;
  auto p = SomeOrNonePtr(&zero);
  EXPECT_TRUE(p.HasValue());
  EXPECT_EQ(*p.MarshalJSON(), "0");
}

// Absent and a present 0 give the same result from OrElse(0), so only HasValue or another default,
// such as 7, tells them apart.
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

// Zero-like values such as "", false and {} are present; only null reads as absent.
TEST(Maybe, JsonReadsNullAndMissingAsAbsent) {
  struct Case {
    const char* text;
    bool present;
    std::string value;
  };
  for (const Case& c : std::vector<Case>{{"null", false, ""}, {"\"\"", true, ""}, {"\"x\"", true, "x"}}) {
    // Starts as present so that a null which cleared the flag but kept the old text would be
    // caught.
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

// The text holds only b, so a must return to "" instead of keeping "kept?": the read goes into a
// fresh Rec that then replaces the old one.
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
  // 42 is well-formed JSON of the wrong type and fails while the value is read; the broken text
  // further down already fails in parsing. Both leave the old value.
  EXPECT_NE(m.UnmarshalJSON("42"), nullptr);
  EXPECT_EQ(m.OrElse(""), "keep");
  EXPECT_NE(m.UnmarshalJSON("{not json"), nullptr);
  EXPECT_EQ(m.OrElse(""), "keep");

  // Inside a larger document the failure fails the whole read.
  json doc = json::parse(R"({"x": 1})");
  Maybe<std::string> field;
  // Here nlohmann's exception passes straight through the Maybe hook to the caller. UnmarshalJSON
  // is the layer that turns it into an error value.
  EXPECT_THROW(doc.at("x").get_to(field), json::type_error);
  EXPECT_FALSE(field.HasValue());
}

TEST(Maybe, JsonInRecordsAndLists) {
  // Absent members are written as null, never left out; list elements keep their places.
  json j = {{"url", Maybe<std::string>()}, {"read", Some(std::string("https://r"))}};
  // nlohmann's default object sorts its keys, so "read" is printed before "url" although it was
  // added second.
  EXPECT_EQ(j.dump(), R"({"read":"https://r","url":null})");

  auto list = json::parse(R"([{"a":"x"}, null, {"b":1}])").get<std::vector<Maybe<Rec>>>();
  ASSERT_EQ(list.size(), 3u);
  EXPECT_TRUE(list[0].HasValue());
  EXPECT_FALSE(list[1].HasValue());
  EXPECT_EQ(list[2].OrElse(Rec{}).b, 1);
  // Writing back fills in the members that the input left out, as b = 0 and a = "", because
  // to_json writes both members of a present Rec.
  EXPECT_EQ(json(list).dump(), R"([{"a":"x","b":0},null,{"a":"","b":1}])");

  // A present JSON value that is itself null writes null.
  EXPECT_EQ(*Some(json()).MarshalJSON(), "null");
  EXPECT_EQ(*Some(json::object()).MarshalJSON(), "{}");
}

// The byte 0xff cannot occur in UTF-8. It comes out as the three bytes EF BF BD, the encoding of
// U+FFFD, rather than as an error.
TEST(Maybe, MarshalReplacesInvalidUtf8) {
  auto out = Some(std::string("a\xff")).MarshalJSON();
  ASSERT_TRUE(out.ok());
  EXPECT_EQ(*out, "\"a\xEF\xBF\xBD\"");
}

// A record printed as YAML shows an optional field as its value, or as null when absent; null, "~"
// and an empty value read back as absent.
TEST(Maybe, YamlNullInBothDirections) {
  namespace yaml = platform::yaml;
  auto writeText = [](const std::string& v) -> Result<yaml::NodePtr> { return yaml::NewScalar(v); };
  // Builds a mapping whose content list alternates key and value nodes, then returns its printed
  // text.
  auto print = [&](const Maybe<std::string>& read, const Maybe<std::string>& write) {
    auto root = yaml::NewMapping();
    for (auto [key, m] : {std::pair{"readURL", &read}, std::pair{"writeURL", &write}}) {
      auto node = m->MarshalYAML(writeText);
      EXPECT_TRUE(node.ok());
      root->content.push_back(yaml::NewScalar(key));
      root->content.push_back(*node);
    }
    return *yaml::Emit(*root);
  };
  EXPECT_EQ(print(Some(std::string("https://r")), Maybe<std::string>()), "readURL: https://r\nwriteURL: null\n");
  // A present empty text is printed in quotes; without them it would read back as null, that is,
  // as absent.
  EXPECT_EQ(print(Some(std::string("")), SomeOrNone(std::string(""))), "readURL: \"\"\nwriteURL: null\n");

  auto readText = [](const yaml::Node& n, std::string& out) -> Error {
    // The check on the kind makes the list at the end of this test fail; UnmarshalYAML deals with
    // null nodes before this function is called.
    if (n.kind != yaml::Kind::Scalar) return New("expected a text");
    out = n.value;
    return nullptr;
  };
  struct Case {
    const char* doc;
    bool present;
    std::string value;
  };
  // Covers the spellings of null, including the !!null tag on a non-empty text, against present
  // values. In the last row w is an alias of v, and it must be resolved to "y" before it is read.
  for (const Case& c : std::vector<Case>{{"v: null", false, ""},
                                         {"v: ~", false, ""},
                                         {"v:", false, ""},
                                         {"v: !!null x", false, ""},
                                         {"v: ''", true, ""},
                                         {"v: x", true, "x"},
                                         {"v: &a y\nw: *a", true, "y"}}) {
    auto docs = yaml::ReadAll(c.doc);
    ASSERT_TRUE(docs.ok()) << c.doc;
    auto root = (*docs)[0];
    // Picks w in the one document that has it, so that the alias is read and not the anchored
    // value.
    auto node = yaml::MappingValue(*root, std::string(c.doc).find("w:") != std::string::npos ? "w" : "v");
    ASSERT_NE(node, nullptr) << c.doc;
    Maybe<std::string> m = Some(std::string("old"));
    ASSERT_EQ(m.UnmarshalYAML(*node, readText), nullptr) << c.doc;
    auto [v, ok] = m.Unwrap();
    EXPECT_EQ(ok, c.present) << c.doc;
    EXPECT_EQ(v, c.value) << c.doc;
  }

  // A failure of the value's reading leaves the Maybe as it was.
  auto docs = yaml::ReadAll("v: [1, 2]");
  ASSERT_TRUE(docs.ok());
  // Holds a value beforehand, so the failed read has something it could wrongly clear.
  Maybe<std::string> m = Some(std::string("keep"));
  EXPECT_NE(m.UnmarshalYAML(*yaml::MappingValue(*(*docs)[0], "v"), readText), nullptr);
  EXPECT_EQ(m.OrElse(""), "keep");
}

}  // namespace
}  // namespace vyx::common
