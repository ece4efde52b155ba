#include "commands/resource/connectormanifest/build.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <deque>
#include <sstream>

#include "common/interror/interror.h"
#include "pkg/context/context.h"
#include "testutil/testutil.h"

namespace vyx::commands::resource::connectormanifest {
namespace {

using ::testing::HasSubstr;

TEST(RunBuild, BuildsWithTheSpinnerShownAndWrapsItsFailure) {
  std::ostringstream term;
  auto spinner = std::make_shared<platform::term::Spinner>(term);
  std::vector<std::string> seen;
  bool spinning = false;
  BuildOptions o;
  o.Op = "op";
  o.ConnectorManifestName = "db";
  o.SubgraphName = "app";
  o.Envs = {"A=1"};
  o.Spinner = spinner;
  o.Build = [&](const std::string& name, const std::string& subgraph, const std::vector<std::string>& envs) -> Error {
    seen = {name, subgraph, envs.at(0)};
    spinning = spinner->Active();
    return nullptr;
  };
  ASSERT_EQ(RunBuild(o), nullptr);
  EXPECT_EQ(seen, (std::vector<std::string>{"db", "app", "A=1"}));
  EXPECT_TRUE(spinning);
  EXPECT_FALSE(spinner->Active());

  o.Build = [](const std::string&, const std::string&, const std::vector<std::string>&) -> Error {
    return common::New("boom");
  };
  Error err = RunBuild(o);
  EXPECT_EQ(common::interror::Ops(err), std::vector<std::string>{"op"});
  EXPECT_EQ(common::TextOf(err), "boom");
  EXPECT_FALSE(spinner->Active());
}

// The command on a prepared context in a project whose subgraph "app" has endpoint manifests: an
// endpoints build needs no request, so the whole road runs here.
class NewBuildCmdTest : public ::testing::Test {
 protected:
  void Prepare(const std::string& subgraphs) {
    testutil::WriteFile(proj_.file("zorvin.yaml"),
                        "version: v1\nproject: p\nsubgraphs:\n" + subgraphs + "defaultSupergraphManifest: base\n");
    testutil::WriteFile(proj_.file("base.supergraph.zqm"),
                        "kind: SupergraphManifest\nversion: v1\ndefinition:\n  name: base\n  envfile: base.env.yaml\n");
    testutil::WriteFile(proj_.file("base.env.yaml"), "subgraphs:\n  app:\n    EP_URL: http://from-file\n");
    testutil::WriteFile(proj_.file("app/connector/ep.zqm"),
                        "kind: ConnectorManifest\ndefinition:\n  name: ep\n  type: endpoints\n  deployments:\n"
                        "    - endpoint:\n        valueFromEnv: EP_URL\n");
    env_.emplace_back("HOME", home_.path());
    env_.emplace_back("ZORVIN_VYX_CONTROL_PLANE_HOST", "http://127.0.0.1:9");
    ec_ = pkg::context::ExecutionContext::New({"vyx"}, out_, err_, in_);
    ec_->ProjectDir = proj_.path();
    ASSERT_EQ(ec_->Prepare(), nullptr);
  }
  // A fresh command each time: flag values stay in the command's record between executions.
  Error Execute(const std::vector<std::string>& words, std::function<Error(const BuildOptions&)> run = nullptr) {
    return NewBuildCmd(ec_.get(), std::move(run))->Execute(words);
  }

  testutil::TempDir home_, proj_;
  std::deque<testutil::ScopedEnv> env_;
  std::ostringstream out_, err_;
  std::istringstream in_;
  std::unique_ptr<pkg::context::ExecutionContext> ec_;
};

TEST_F(NewBuildCmdTest, BuildsTheManifestOfTheOnlySubgraph) {
  Prepare("  app:\n    path: ./app\n");
  ec_->OutPutFormat = "json";
  ASSERT_EQ(Execute({"ep"}), nullptr);
  EXPECT_EQ(out_.str(), "{\n  \"build_url\": {\n    \"singleUrl\": {\n      \"value\": \"http://from-file\"\n    }\n  }\n}\n");

  Error err = Execute({"nope"});
  EXPECT_EQ(common::interror::Ops(err), std::vector<std::string>{"command: connector-manifest.RunE"});
  EXPECT_THAT(common::TextOf(err), HasSubstr("Failed to read associated ConnectorManifest : "));
}

TEST_F(NewBuildCmdTest, PreRunChoosesTheSubgraphAndChecksTheName) {
  Prepare("  app:\n    path: ./app\n  web:\n    path: ./web\n");
  std::optional<BuildOptions> ran;
  auto keep = [&ran](const BuildOptions& o) {
    ran = o;
    return nullptr;
  };
  Error err = Execute({"ep"}, keep);
  EXPECT_EQ(common::interror::Ops(err), std::vector<std::string>{"command: connector-manifest.PreRunE"});
  EXPECT_EQ(common::TextOf(err), "Specify subgraph with --subgraph");
  // The name's own error comes back unwrapped.
  err = Execute({"1db", "-s", "app"}, keep);
  EXPECT_TRUE(common::interror::Ops(err).empty());
  EXPECT_EQ(common::TextOf(err),
            "ConnectorManifest name must start with an alphabet and must only contain alphanumeric characters and _");
  EXPECT_THAT(common::TextOf(Execute({}, keep)), HasSubstr("accepts 1 arg(s), received 0"));
  EXPECT_FALSE(ran.has_value());

  ASSERT_EQ(Execute({"ep", "--subgraph", "web"}, keep), nullptr);
  ASSERT_TRUE(ran.has_value());
  EXPECT_EQ(ran->Op, "command: connector-manifest.RunE");
  EXPECT_EQ(ran->ConnectorManifestName, "ep");
  EXPECT_EQ(ran->SubgraphName, "web");
  EXPECT_TRUE(ran->Envs.empty());
  EXPECT_EQ(ran->Spinner, ec_->Spinner);
}

}  // namespace
}  // namespace vyx::commands::resource::connectormanifest
