/*
 * Checks how plain text resolves to a tag, how scalar and null queries see through aliases, and
 * how mapping edits keep entry order, using small trees built in memory without the parser.
 */
#include "platform/yaml/node.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vyx::platform::yaml {
namespace {

// Letter case and completeness both count: "FALSE" is a boolean but "tRUE" a string, and "0x" or
// "1e", lacking digits after the marker, stay strings.
TEST(ResolvePlain, CoreSchemaTags) {
  struct Case {
    std::string text;
    std::string_view tag;
  };
  const std::vector<Case> cases = {
      {"", kNullTag},       {"~", kNullTag},       {"null", kNullTag},    {"Null", kNullTag},
      {"true", kBoolTag},   {"FALSE", kBoolTag},   {"yes", kStrTag},      {"tRUE", kStrTag},
      {"0", kIntTag},       {"-12", kIntTag},      {"0o17", kIntTag},     {"0x1F", kIntTag},
      {"1_000", kStrTag},   {"0x", kStrTag},       {"1.5", kFloatTag},    {"-.5e3", kFloatTag},
      {".inf", kFloatTag},  {"-.Inf", kFloatTag},  {".nan", kFloatTag},   {"1e", kStrTag},
      {"2024-01-01", kStrTag}, {"app", kStrTag},
  };
  // The text is streamed because all rows share this line, so a failure names its row.
  for (const auto& c : cases) EXPECT_EQ(ResolvePlain(c.text), c.tag) << c.text;
}

TEST(Nodes, ScalarTagAndNullFollowAliases) {
  // The tag is cleared below so that the type has to come from the value.
  NodePtr untagged = MakeNode();
  untagged->value = "42";
  untagged->tag.clear();
  EXPECT_EQ(ScalarTag(*untagged), kIntTag);
  EXPECT_EQ(ScalarTag(*NewScalar("42")), kStrTag);  // a tag of its own wins

  NodePtr alias = MakeNode();
  alias->kind = Kind::Alias;
  // The temporary is the only other handle, so the alias must keep its target alive for the checks
  // below.
  alias->set_alias(NewNull());
  EXPECT_TRUE(IsNull(alias.get()));
  EXPECT_EQ(Resolve(alias.get()), alias->alias().get());
  EXPECT_FALSE(IsNull(NewScalar("x").get()));
  EXPECT_EQ(Resolve(nullptr), nullptr);
}

std::vector<std::string> keys(const Node& m) {
  std::vector<std::string> out;
  // Keys sit at even indexes and their values at odd ones.
  for (size_t i = 0; i < m.content.size(); i += 2) out.push_back(m.content[i]->value);
  return out;
}

TEST(Nodes, SetMappingValueReplacesAppendsOrInsertsBefore) {
  NodePtr m = NewMapping();
  SetMappingValue(*m, "version", NewScalar("v1"));
  SetMappingValue(*m, "subgraphs", NewSequence());
  // Set on the key node, this shows that replacing a value keeps the existing key.
  m->content[0]->extra().head_comment = "# kept";
  SetMappingValue(*m, "version", NewScalar("v2"));
  EXPECT_EQ(keys(*m), (std::vector<std::string>{"version", "subgraphs"}));
  EXPECT_EQ(m->content[0]->head_comment(), "# kept");
  EXPECT_EQ(MappingValue(*m, "version")->value, "v2");

  SetMappingValue(*m, "project", NewScalar("p"), "subgraphs");
  // An anchor key that is not found means appending at the end.
  SetMappingValue(*m, "tail", NewScalar("t"), "absent");
  EXPECT_EQ(keys(*m), (std::vector<std::string>{"version", "project", "subgraphs", "tail"}));
  EXPECT_EQ(MappingValue(*m, "missing"), nullptr);

  // A repeated key: the last entry is the one read.
  m->content.push_back(NewScalar("project"));
  // Pushed directly, since SetMappingValue would replace "p" at index 3; "q" lands at index 9.
  m->content.push_back(NewScalar("q"));
  EXPECT_EQ(MappingValue(*m, "project")->value, "q");
}

}  // namespace
}  // namespace vyx::platform::yaml
