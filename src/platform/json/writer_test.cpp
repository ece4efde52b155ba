#include "platform/json/writer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <sstream>

namespace vyx::platform::json {
namespace {

TEST(JSONWriterTest, NumbersPrintAsADouble) {
  struct Case {
    double v;
    const char* want;
  };
  Case cases[] = {{1.0, "1"},          {60, "60"},          {-0.5, "-0.5"},    {0.1, "0.1"},
                  {1e20, "100000000000000000000"},          {1e21, "1e+21"},   {1e-6, "0.000001"},
                  {1e-7, "1e-7"},      {1.5e-10, "1.5e-10"}, {123.456, "123.456"}, {0, "0"},
                  {2.5e300, "2.5e+300"}};
  for (const auto& c : cases) {
    auto s = FormatNumber(c.v);
    ASSERT_TRUE(s.ok());
    EXPECT_EQ(*s, c.want);
  }
  EXPECT_EQ(TextOf(FormatNumber(std::numeric_limits<double>::infinity()).error()), "json: unsupported value: +Inf");
  EXPECT_EQ(TextOf(FormatNumber(std::nan("")).error()), "json: unsupported value: NaN");
}

TEST(JSONWriterTest, CompactAndIndentedLayouts) {
  auto v = nlohmann::json::parse(R"({"b":[1,{"x":null}],"a":"<&>","c":{},"d":[],"B":true})");
  Writer compact;
  ASSERT_EQ(compact.Value(v), nullptr);
  EXPECT_EQ(compact.str(), R"({"B":true,"a":"\u003c\u0026\u003e","b":[1,{"x":null}],"c":{},"d":[]})");
  Writer pretty(2);
  ASSERT_EQ(pretty.Value(v), nullptr);
  EXPECT_EQ(pretty.str(),
            "{\n  \"B\": true,\n  \"a\": \"\\u003c\\u0026\\u003e\",\n  \"b\": [\n    1,\n    {\n      \"x\": null\n"
            "    }\n  ],\n  \"c\": {},\n  \"d\": []\n}");
  Writer bad;
  EXPECT_NE(bad.Value(nlohmann::json::array({1.0, std::nan("")})), nullptr);
}

// A writer on a sink gives the same text as one that keeps it, in pieces (the document here is
// several times the piece size); a check-only writer writes nothing and fails where writing fails.
TEST(JSONWriterTest, SinkAndCheckOnlyWriters) {
  nlohmann::json big = nlohmann::json::array();
  for (int i = 0; i < 4000; ++i) big.push_back({{"name", "field <" + std::to_string(i) + ">"}, {"n", i}, {"e", {}}});
  for (int indent : {0, 2}) {
    Writer kept(indent);
    ASSERT_EQ(kept.Value(big), nullptr);
    ASSERT_GT(kept.str().size(), 3u * 64 * 1024);
    std::ostringstream out;
    Writer streamed(out, indent);
    ASSERT_EQ(streamed.Value(big), nullptr);
    EXPECT_LT(out.str().size(), kept.str().size());  // the last piece waits for Finish
    streamed.Finish();
    EXPECT_EQ(out.str(), kept.str()) << "indent " << indent;
    EXPECT_EQ(streamed.str(), "");
  }
  Writer check(Writer::kCheckOnly);
  EXPECT_EQ(check.Value(big), nullptr);
  EXPECT_EQ(check.str(), "");
  big.push_back({{"deep", {1.0, std::numeric_limits<double>::infinity()}}});
  Writer check_bad(Writer::kCheckOnly);
  EXPECT_EQ(TextOf(check_bad.Value(big)), "json: unsupported value: +Inf");
  EXPECT_EQ(check_bad.str(), "");
}

// A long array made on several threads reads the same as one made element by element, at every
// depth and after earlier elements; the first failing element in order ends it with its error.
TEST(JSONWriterTest, ElementsMadeOnSeveralThreads) {
  std::vector<nlohmann::json> items;
  for (int i = 0; i < 1000; ++i) items.push_back({{"name", "<" + std::to_string(i) + ">"}, {"list", {i, 2.5}}});
  auto element = [&](Writer& w, size_t i) { return w.Value(items[i]); };
  for (int indent : {0, 2}) {
    for (size_t n : {size_t{0}, size_t{3}, size_t{1000}}) {
      auto write = [&](Writer& w) {
        w.BeginObject();
        w.Key("before");
        w.BeginArray();
        w.Int(7);  // an element before the made ones
        EXPECT_EQ(w.Elements(n, element), nullptr);
        w.EndArray();
        w.EndObject();
      };
      Writer kept(indent);
      write(kept);
      std::ostringstream out;
      Writer streamed(out, indent);
      write(streamed);
      streamed.Finish();
      EXPECT_EQ(out.str(), kept.str()) << "indent " << indent << ", " << n << " elements";
    }
  }
  items[700]["list"].push_back(std::numeric_limits<double>::infinity());
  items[900]["list"].push_back(std::nan(""));
  std::ostringstream out;
  Writer streamed(out, 2);
  streamed.BeginArray();
  EXPECT_EQ(TextOf(streamed.Elements(items.size(), element)), "json: unsupported value: +Inf");
  streamed.Finish();
  EXPECT_NE(out.str().find("\\u003c699\\u003e"), std::string::npos);
  EXPECT_EQ(out.str().find("\\u003c701\\u003e"), std::string::npos);
  Writer check(Writer::kCheckOnly);
  check.BeginArray();
  EXPECT_EQ(TextOf(check.Elements(items.size(), element)), "json: unsupported value: +Inf");
  EXPECT_EQ(check.str(), "");
}

}  // namespace
}  // namespace vyx::platform::json
