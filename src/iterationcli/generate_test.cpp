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

TEST(MergeTest, KeepsOldNodesWhereTheDataIsTheSame) {
  auto old = Parse("- name: a # first\n  type: Int!\n- name: b\n  type: String\n- name: gone\n  type: Int\n");
  auto fresh = Parse("- name: b\n  type: String!\n- name: a\n  type: Int!\n- name: c\n  type: Int\n");
  auto merged = Merge(old, fresh);
  ASSERT_EQ(merged->content.size(), 3u);
  EXPECT_EQ(merged->content[1], old->content[0]);  // "a" unchanged: its node, with its comment
  EXPECT_TRUE(SameData(merged.get(), fresh.get()));
  EXPECT_EQ(Merge(old, Parse("- {name: a, type: Int!}\n- {name: b, type: String}\n- {name: gone, type: Int}\n")),
            old);

  auto roles = Parse("- role: guest\n  output: {allowedFields: [a]}\n- role: admin\n  output: {allowedFields: [a]}\n");
  auto admin = Parse("- role: admin\n  output:\n    allowedFields: [a, b]\n");
  auto kept = Merge(roles, admin, /*keep_other_items=*/true);
  ASSERT_EQ(kept->content.size(), 2u);
  EXPECT_EQ(kept->content[0], roles->content[0]);  // another role's entry stays, in its place
  EXPECT_TRUE(SameData(kept->content[1].get(), admin->content[0].get()));
  EXPECT_EQ(Merge(kept, admin, true), kept);
}

TEST(SameDataTest, ComparesTagsAndStructureNotComments) {
  EXPECT_TRUE(SameData(Parse("a: 1 # x\n").get(), Parse("a: 1\n").get()));
  EXPECT_FALSE(SameData(Parse("a: 1\n").get(), Parse("a: '1'\n").get()));
  EXPECT_FALSE(SameData(Parse("a: [1]\n").get(), Parse("a: [1, 2]\n").get()));
  EXPECT_TRUE(SameData(Parse("a: ~\n").get(), Parse("a: null\n").get()));
}

}  // namespace
}  // namespace vyx::iterationcli
