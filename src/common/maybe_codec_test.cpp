/*
 * Checks that Maybe fields work inside records written and read by the record engine, in YAML and
 * JSON alike. One record type serves both directions, holding Maybe values as direct fields and as
 * list elements.
 */
#include "common/maybe_codec.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pkg/yaml/yaml.h"

namespace vyx::common {
namespace {

// A printed record with optional URLs, as the connector build listing has.
struct Urls {
  std::string name;
  Maybe<std::string> readURL;
  Maybe<std::string> writeURL;
  std::vector<Maybe<int64_t>> counts;
  // The names given here are the document keys, and their order is the order of the printed text.
  static constexpr auto Fields() {
    return std::tuple{pkg::types::Field{"name", &Urls::name}, pkg::types::Field{"readURL", &Urls::readURL},
                      pkg::types::Field{"writeURL", &Urls::writeURL}, pkg::types::Field{"counts", &Urls::counts}};
  }
};

TEST(MaybeCodec, WritesValueOrNullInYamlAndJson) {
  Urls u{"c", Some(std::string("https://r")), Maybe<std::string>(), {Some<int64_t>(1), Maybe<int64_t>()}};
  auto y = pkg::yaml::Marshal(u);
  ASSERT_TRUE(y.ok()) << TextOf(y.error());
  EXPECT_EQ(*y, "name: c\nreadURL: https://r\nwriteURL: null\ncounts:\n  - 1\n  - null\n");
  auto j = pkg::types::ToJSON(u);
  ASSERT_TRUE(j.ok());
  EXPECT_EQ(*j, R"({"name":"c","readURL":"https://r","writeURL":null,"counts":[1,null]})");
}

TEST(MaybeCodec, ReadsNullAsAbsentAndKeepsStateOnTypeError) {
  Urls y;
  // Quoted '' is a present empty text while ~ is absent. The document has no name key, and that is
  // no error.
  ASSERT_EQ(pkg::yaml::Unmarshal("readURL: ''\nwriteURL: ~\ncounts: [null, 2]\n", y), nullptr);
  EXPECT_FALSE(y.writeURL.HasValue());
  EXPECT_TRUE(y.readURL.HasValue());
  EXPECT_EQ(y.readURL.OrElse("x"), "");
  ASSERT_EQ(y.counts.size(), 2u);
  EXPECT_FALSE(y.counts[0].HasValue());
  EXPECT_EQ(y.counts[1].OrElse(0), 2);

  Urls j;
  j.writeURL = Some(std::string("old"));
  ASSERT_EQ(pkg::types::FromJSON(R"({"readURL":"r","writeURL":null})", j), nullptr);
  EXPECT_EQ(j.readURL.OrElse(""), "r");
  EXPECT_FALSE(j.writeURL.HasValue());

  // Both readers get a value of the wrong kind, a list in YAML and a number in JSON; each must
  // report an error and leave "keep" in place.
  Urls bad;
  bad.readURL = Some(std::string("keep"));
  EXPECT_NE(pkg::yaml::Unmarshal("readURL: [1]\n", bad), nullptr);
  EXPECT_EQ(bad.readURL.OrElse(""), "keep");
  EXPECT_NE(pkg::types::FromJSON(R"({"readURL":5})", bad), nullptr);
  EXPECT_EQ(bad.readURL.OrElse(""), "keep");
}

}  // namespace
}  // namespace vyx::common
