#include "iterationcli/generate.h"

#include <gtest/gtest.h>

#include "iterationcli/edit.h"
#include "platform/yaml/reader.h"

namespace vyx::iterationcli {
namespace {

TEST(NamesTest, ConnectorNamesBecomeValidGraphQLNames) {
  struct Case {
    std::string in, type, field;
  } cases[] = {
      {"Album", "Album", "Album"},
      {"public_album", "PublicAlbum", "public_album"},
      {"album-id", "AlbumId", "album_id"},
      {"2fa codes", "_2faCodes", "_2fa_codes"},
      {"__typename", "Typename", "_typename"},
      {"", "_", "_"},
      {"café", "Caf", "caf__"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(TypeName(c.in), c.type) << c.in;
    EXPECT_EQ(FieldName(c.in), c.field) << c.in;
  }
  EXPECT_EQ(RootFieldName("AlbumTitles"), "albumTitles");
}

platform::yaml::NodePtr Parse(const std::string& text) {
  auto docs = platform::yaml::ReadAll(text);
  EXPECT_TRUE(docs.ok());
  return (*docs)[0];
}

TEST(SameDataTest, ComparesTagsAndStructureNotComments) {
  EXPECT_TRUE(SameData(Parse("a: 1 # x\n").get(), Parse("a: 1\n").get()));
  EXPECT_FALSE(SameData(Parse("a: 1\n").get(), Parse("a: '1'\n").get()));
  EXPECT_FALSE(SameData(Parse("a: [1]\n").get(), Parse("a: [1, 2]\n").get()));
  EXPECT_TRUE(SameData(Parse("a: ~\n").get(), Parse("a: null\n").get()));
}

}  // namespace
}  // namespace vyx::iterationcli
