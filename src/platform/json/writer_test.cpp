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

}  // namespace
}  // namespace vyx::platform::json
