/*
 * Tests the env file path from text to maps, the two merges and the override methods. The
 * supergraph merge runs from a table of entry lists, each with either its expected maps or its
 * expected message. Much of the checking concerns the difference between a map that is absent and
 * one that is present but empty, and the rule that an invalid entry's value stays out of the
 * message.
 */
#include "common/metadata/cli_manifest/env.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace vyx::common::metadata::cli_manifest {
namespace {

TEST(EnvFile, ValuesKeepTheirWrittenText) {
  auto vars = ParseEnvFile(
      "supergraph:\n  PORT: 0800\n  RATE: 1.50\n  FLAG: yes\n  EMPTY:\n  NULL_V: ~\n"
      "subgraphs:\n  app:\n    URL: http://x\n  empty:\n  other: {}\nunknown: 1\n");
  ASSERT_TRUE(vars.ok()) << TextOf(vars.error());
  // Read as a number or a boolean, 0800, 1.50 and yes could lose their spelling; the bare key and
  // the tilde are both nulls and give the empty text.
  EXPECT_EQ(*vars->Supergraph,
            (SubgraphEnv{{"PORT", "0800"}, {"RATE", "1.50"}, {"FLAG", "yes"}, {"EMPTY", ""}, {"NULL_V", ""}}));
  ASSERT_TRUE(vars->Subgraphs);
  EXPECT_EQ(*vars->Subgraphs->at("app"), (SubgraphEnv{{"URL", "http://x"}}));
  // The null after "empty:" keeps the name but leaves its map absent, while "other: {}" gives a
  // map that is present and has no entries.
  EXPECT_FALSE(vars->Subgraphs->at("empty").has_value());
  EXPECT_TRUE(vars->Subgraphs->at("other")->empty());

  auto nested = ParseEnvFile("supergraph:\n  A:\n    - 1\n");
  ASSERT_FALSE(nested.ok());
  // The list item stands on the third line of the text, and the message must point there.
  EXPECT_THAT(nested.error()->Text(), testing::HasSubstr("line 3"));
  auto empty = ParseEnvFile("");
  ASSERT_FALSE(empty.ok());
  EXPECT_EQ(empty.error()->Text(), "EOF");
}

TEST(EnvMerge, SupergraphEntries) {
  struct Case {
    std::vector<std::string> entries;
    SubgraphEnv supergraph;                     // expected supergraph map
    std::map<std::string, SubgraphEnv> subgraphs;  // expected subgraph maps
    // Null means the merge must succeed. Otherwise this is only the start of the message; the loop
    // adds the ending that the cases share.
    const char* error;                          // or the message
  } cases[] = {
      {{"supergraph.KEY=1"}, {{"KEY", "1"}}, {}, nullptr},
      {{"app.URL=a=b", "app.KEY=", "app.A.B=1"}, {}, {{"app", {{"URL", "a=b"}, {"KEY", ""}, {"A.B", "1"}}}}, nullptr},
      {{"supergraph.K=1", "supergraph.K=2"}, {{"K", "2"}}, {}, nullptr},
      {{"KEY=value"}, {}, {}, "env var KEY is invalid."},
      {{".KEY=v"}, {}, {}, "env var .KEY is invalid."},
      {{"app.=secret"}, {}, {}, "env var app. is invalid."},
      {{"app.KEY"}, {}, {}, "env var app.KEY is invalid."},
      {{"app."}, {}, {}, "env var app. is invalid."},
  };
  for (const auto& c : cases) {
    // FROM_FILE stands for a variable read earlier and must outlive each successful merge.
    // Subgraphs start absent, so only an entry with a subgraph scope may create them.
    auto r = MergeSupergraphEnvVars(SubgraphEnv{{"FROM_FILE", "f"}}, std::nullopt, c.entries);
    if (c.error) {
      ASSERT_FALSE(r.ok()) << c.entries[0];
      EXPECT_EQ(r.error()->Text(), std::string(c.error) +
                                       " should be of the form <supergraph|subgraph-name>.<env-var-key>=<env-var-value>");
      // This bites for "app.=secret", where the message must stop at "app.".
      EXPECT_THAT(r.error()->Text(), testing::Not(testing::HasSubstr("secret")));
      continue;
    }
    ASSERT_TRUE(r.ok()) << TextOf(r.error());
    SubgraphEnv want = c.supergraph;
    want["FROM_FILE"] = "f";
    EXPECT_EQ(*r->Supergraph, want);
    if (c.subgraphs.empty()) {
      EXPECT_FALSE(r->Subgraphs.has_value());
    } else {
      for (const auto& [name, env] : c.subgraphs) EXPECT_EQ(*r->Subgraphs->at(name), env);
    }
  }
  auto none = MergeSupergraphEnvVars(std::nullopt, std::nullopt, {});
  ASSERT_TRUE(none.ok());
  EXPECT_FALSE(none->Supergraph.has_value());
  EXPECT_FALSE(none->Subgraphs.has_value());
}

TEST(EnvMerge, SubgraphEntriesAndConversion) {
  // Points have no special meaning in this merge, so "supergraph.X" is an ordinary key, and only
  // the first equals sign splits "A=b=c".
  auto r = MergeSubgraphEnvVars(std::nullopt, {"supergraph.X=1", "A=b=c", "E="});
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(*r, (SubgraphEnv{{"supergraph.X", "1"}, {"A", "b=c"}, {"E", ""}}));
  auto empty = MergeSubgraphEnvVars(std::nullopt, {});
  ASSERT_TRUE(empty.ok());
  EXPECT_TRUE(empty->empty());
  // One entry has no key before the sign, the other has no sign at all.
  for (const char* bad : {"=v", "novalue"}) {
    auto e = MergeSubgraphEnvVars(SubgraphEnv{}, {bad});
    ASSERT_FALSE(e.ok()) << bad;
    EXPECT_THAT(e.error()->Text(), testing::EndsWith(" is invalid. <env-var-key>=<env-var-value>"));
  }
  EXPECT_EQ(ConvertToEnvInput(SubgraphEnv{{"A", "1"}}), std::vector<std::string>{"A=1"});
  EXPECT_TRUE(ConvertToEnvInput(std::nullopt).empty());
}

TEST(EnvOverrides, CreateWhatTheyNeed) {
  EnvironmentVariables v;
  EXPECT_TRUE(v.GetSubgraphEnv("app").empty());
  // The read has created the outer map, yet the next check shows that it added no entry for "app".
  EXPECT_TRUE(v.Subgraphs.has_value());
  EXPECT_EQ(v.Subgraphs->count("app"), 0u);
  v.OverrideSupergraphEnv("K", "1");
  v.OverrideSubgraphEnv("app", "A", "1");
  // "app" already has a map, so A is replaced and B added; "new" has none and takes the given map
  // whole.
  v.OverrideSubgraphEnvs("app", {{"A", "2"}, {"B", "3"}});
  v.OverrideSubgraphEnvs("new", {{"C", "4"}});
  EXPECT_EQ(*v.Supergraph, (SubgraphEnv{{"K", "1"}}));
  EXPECT_EQ(v.GetSubgraphEnv("app"), (SubgraphEnv{{"A", "2"}, {"B", "3"}}));
  EXPECT_EQ(v.GetSubgraphEnv("new"), (SubgraphEnv{{"C", "4"}}));
}

}  // namespace
}  // namespace vyx::common::metadata::cli_manifest
