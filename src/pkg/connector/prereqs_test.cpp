/*
 * Runs the preparation against packages and plugins published by the fixture, then judges it by
 * the returned directory or error, the filled record, the log text and the files under the global
 * config directory. What a run should find is put in place with PutPackage and PublishPlugin
 * before it. Log text gathers in err_ across runs, so a test that judges a second run's log clears
 * it first.
 */
#include "pkg/connector/prereqs.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "testutil/connector_fixture.h"

namespace vyx::pkg::connector {
namespace {

namespace stdfs = std::filesystem;
using testing::HasSubstr;
using testing::Not;

class Prereqs : public testutil::ConnectorFixture {
 protected:
  // Runs the preparation for acme/pg:v1.0.0 and keeps the record it filled.
  Result<std::string> Run(const std::string& reference = "acme/pg:v1.0.0") {
    record = metadata::ConnectorMetadataDefinition{};
    record.Commands.Val.Update.Set("stale");  // must be replaced, whatever happens
    return PreparePreReqsAndReadConnectorMetadata(*ec_, reference, &record);
  }
  std::string Receipt(const std::string& name) const {
    return testutil::ReadFile(ec_->GlobalConfigDir + "/plugins/receipts/" + name + ".yaml");
  }
  metadata::ConnectorMetadataDefinition record;
};

// Declares commands as well as a plugin, so one document shows both parts of the record being
// filled.
constexpr const char* kWithPlugin =
    "packagingDefinition:\n  type: PrebuiltDockerImage\n  dockerImage: img:1\n"
    "commands:\n  update: tool-x update\n  watch: tool-x watch\n"
    "cliPlugin:\n  name: tool-x\n  version: v1.0.0\n";

TEST_F(Prereqs, WithoutPluginReadsTheMetadataAndLeavesTheIndexAlone) {
  PutPackage("acme", "pg", "v1.0.0", "commands:\n  update: sh update.sh\n");
  auto dir = Run();
  ASSERT_TRUE(dir.ok()) << common::TextOf(dir.error());
  EXPECT_EQ(*dir, ec_->GlobalConfigDir + "/hub-connectors/acme/pg/v1.0.0");
  ASSERT_TRUE(record.Commands.Val.Update.has());
  EXPECT_EQ(record.Commands.Val.Update->Val, "sh update.sh");
  EXPECT_FALSE(record.Commands.Val.Watch.has());
  EXPECT_FALSE(record.CliPlugin.has());
  EXPECT_THAT(err_.str(), HasSubstr("No plugin specified for connector acme/pg:v1.0.0"));
  // A missing .git shows that the index was never cloned: without a declared plugin the function
  // returns before the refresh.
  EXPECT_FALSE(stdfs::exists(ec_->GlobalConfigDir + "/plugins/index/.git"));
}

TEST_F(Prereqs, InstallsTheDeclaredPluginThenFindsItInstalled) {
  PublishPlugin("tool-x", "v1.0.0", "#!/bin/sh\necho tool\n");
  PutPackage("acme", "pg", "v1.0.0", kWithPlugin);
  ASSERT_TRUE(Run().ok()) << err_.str();
  EXPECT_EQ(record.CliPlugin->Val.Name.Val, "tool-x");
  EXPECT_EQ(record.Commands.Val.Watch->Val, "tool-x watch");
  EXPECT_TRUE(stdfs::exists(PluginDir("tool-x", "v1.0.0") + "/tool-x"));
  EXPECT_THAT(Receipt("tool-x"), HasSubstr("version: v1.0.0"));
  EXPECT_THAT(err_.str(), HasSubstr("plugin installation successful for connector acme/pg:v1.0.0"));
  EXPECT_THAT(err_.str(), Not(HasSubstr("plugin already installed")));

  // Second time: the index is updated (a new commit arrives), nothing is installed again.
  index_->Put("plugins/other/v1.yaml", "name: other\n");
  index_->CommitAndPush("another plugin");
  // With the installed file deleted but the receipt kept, a fresh install would bring the file
  // back; its continued absence proves that the receipt alone decided.
  stdfs::remove(PluginDir("tool-x", "v1.0.0") + "/tool-x");
  err_.str("");
  ASSERT_TRUE(Run().ok()) << err_.str();
  EXPECT_TRUE(stdfs::exists(ec_->GlobalConfigDir + "/plugins/index/plugins/other/v1.yaml"));
  EXPECT_FALSE(stdfs::exists(PluginDir("tool-x", "v1.0.0") + "/tool-x"));
  EXPECT_THAT(err_.str(), HasSubstr("plugin already installed for connector acme/pg:v1.0.0. proceeding to execution"));
  // This line is logged after an already-installed answer too, so it does not tell the two runs
  // apart; the line before does.
  EXPECT_THAT(err_.str(), HasSubstr("plugin installation successful for connector acme/pg:v1.0.0"));
}

// Both texts parse to the same version 1.0.0, yet the receipt holds "v1.0.0" and the second
// package asks for "1.0.0". The comparison is of text, so the second run does not count as
// installed.
TEST_F(Prereqs, SameVersionWrittenDifferentlyIsInstalledAgain) {
  PublishPlugin("tool-x", "v1.0.0", "#!/bin/sh\necho tool\n");
  PutPackage("acme", "pg", "v1.0.0", kWithPlugin);
  PutPackage("acme", "pg", "v2.0.0", "cliPlugin:\n  name: tool-x\n  version: 1.0.0\n");
  ASSERT_TRUE(Run().ok()) << err_.str();
  err_.str("");
  ASSERT_TRUE(Run("acme/pg:v2.0.0").ok()) << err_.str();
  EXPECT_THAT(err_.str(), Not(HasSubstr("plugin already installed")));
}

TEST_F(Prereqs, TheIndexIsUpdatedBeforeThePluginIsLookedUp) {
  PublishPlugin("tool-x", "v1.0.0", "#!/bin/sh\necho one\n");
  PutPackage("acme", "pg", "v1.0.0", kWithPlugin);
  ASSERT_TRUE(Run().ok()) << err_.str();
  // v2.0.0 reaches the index only after the local copy was made: it is found only when the copy
  // is brought up to date first, and then replaces the installed version.
  PublishPlugin("tool-x", "v2.0.0", "#!/bin/sh\necho two\n");
  PutPackage("acme", "pg", "v2.0.0", "cliPlugin:\n  name: tool-x\n  version: v2.0.0\n");
  err_.str("");
  ASSERT_TRUE(Run("acme/pg:v2.0.0").ok()) << err_.str();
  // There is one receipt per plugin name: installing v2.0.0 replaces the recorded v1.0.0.
  EXPECT_THAT(Receipt("tool-x"), HasSubstr("version: v2.0.0"));
  EXPECT_EQ(testutil::ReadFile(PluginDir("tool-x", "v2.0.0") + "/tool-x"), "#!/bin/sh\necho two\n");
  EXPECT_THAT(err_.str(), Not(HasSubstr("plugin already installed")));
}

TEST_F(Prereqs, AnUnreachableIndexOnlyWarns) {
  PublishPlugin("tool-x", "v1.0.0", "#!/bin/sh\necho tool\n");
  PutPackage("acme", "pg", "v1.0.0", kWithPlugin);
  ASSERT_TRUE(Run().ok()) << err_.str();
  // The first run made the local index copy. Pointing the repository elsewhere and deleting the
  // source makes the second refresh fail, while the lookup can still use that copy and the
  // receipt.
  ec_->PluginsConfig->Repo->URI = "file://" + work_.file("no-such-index.git");
  stdfs::remove_all(work_.file("index/index.git"));
  err_.str("");
  ASSERT_TRUE(Run().ok()) << err_.str();
  EXPECT_THAT(err_.str(), HasSubstr("error updating plugin index"));
  EXPECT_THAT(err_.str(), HasSubstr("plugin already installed for connector"));
}

TEST_F(Prereqs, FailuresAndTheRecordTheyLeave) {
  PublishPlugin("tool-x", "v1.0.0", "#!/bin/sh\necho tool\n");
  struct Case {
    std::string name, metadata, want_prefix;
    // True when parsing succeeded and a later step failed, so the plugin stays in the record;
    // false when parsing itself failed and the record was reset.
    bool record_has_plugin;
  };
  const std::vector<Case> cases = {
      {"empty file", "", "error parsing connector metadata definition: ", false},
      {"not the record's shape", "commands: [1, 2]\n", "error parsing connector metadata definition: ", false},
      {"bad version", "cliPlugin:\n  name: tool-x\n  version: one\n", "plugin version one is invalid:", true},
      {"version not in the index", "cliPlugin:\n  name: tool-x\n  version: v9.9.9\n", "fetching plugin failed: ",
       true},
      {"plugin not in the index", "cliPlugin:\n  name: nope\n  version: v1.0.0\n",
       "fetching plugin failed: plugin \"nope\" does not exist in the plugin index", true},
      {"name that is a path", "cliPlugin:\n  name: ../../evil\n  version: v1.0.0\n",
       "fetching plugin failed: plugin name \"../../evil\" not allowed", true},
  };
  int n = 0;
  for (const auto& c : cases) {
    // The counter gives v1.0.0 to v1.0.5 for the six cases. A version of its own keeps a case from
    // being served the package that an earlier one cached.
    std::string version = "v1.0." + std::to_string(n++);
    PutPackage("acme", "pg", version, c.metadata);
    auto dir = Run("acme/pg:" + version);
    ASSERT_FALSE(dir.ok()) << c.name;
    EXPECT_THAT(common::TextOf(dir.error()), testing::StartsWith(c.want_prefix)) << c.name;
    EXPECT_EQ(record.CliPlugin.has(), c.record_has_plugin) << c.name;
    // No case declares an update command, so a value here could only be the "stale" one set by
    // Run.
    EXPECT_FALSE(record.Commands.Val.Update.has()) << c.name;
  }
  EXPECT_FALSE(stdfs::exists(ec_->GlobalConfigDir + "/plugins/evil"));

  // No space after the colon: the parser's text follows at once.
  PutPackage("acme", "pg", "v2.0.0", "cliPlugin:\n  name: tool-x\n  version: one\n");
  auto bad = Run("acme/pg:v2.0.0");
  ASSERT_FALSE(bad.ok());
  EXPECT_THAT(common::TextOf(bad.error()), testing::MatchesRegex("plugin version one is invalid:[^ ].*"));

  // A package the store does not have: the package error, and an empty record.
  auto missing = Run("acme/none:v1.0.0");
  ASSERT_FALSE(missing.ok());
  EXPECT_THAT(common::TextOf(missing.error()), HasSubstr("unable to retrieve connector definition"));
  // Comparing with a default record also shows that the "stale" command is gone although no
  // metadata was read.
  EXPECT_EQ(record, metadata::ConnectorMetadataDefinition{});
}

}  // namespace
}  // namespace vyx::pkg::connector
