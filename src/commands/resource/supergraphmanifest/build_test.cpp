#include "commands/resource/supergraphmanifest/build.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "pkg/context/context.h"
#include "testutil/command_fixture.h"

namespace vyx::commands::resource::supergraphmanifest {
namespace {

using common::TextOf;
using testing::HasSubstr;

class BuildSupergraph : public testutil::CommandFixture {
 protected:
  BuildOptions Options(std::string format) {
    BuildOptions o;
    o.Op = "op";
    o.Out = Printer(std::move(format));
    o.Telemetry = event;
    o.Build = [this](const pkg::build::CreateBuild& p) -> Result<pkg::build::CreateBuildResp> {
      seen.push_back(p);
      if (fail) return fail;
      return answer;
    };
    return o;
  }
  std::vector<pkg::build::CreateBuild> seen;
  Error fail;
  pkg::build::CreateBuildResp answer = [] {
    pkg::build::CreateBuildResp r;
    r.BuildVersion = "v7";
    r.BuildId = "id";
    r.BuildUrl = "https://api";
    r.ProjectName = "p";
    r.ConsoleUrl = "https://console/b";
    r.Description = "<d>";
    return r;
  }();
};

TEST_F(BuildSupergraph, PrintsTheResultByOutputFormatAndRecordsItsVersion) {
  struct Case {
    const char* format;
    std::string out;
    bool fallback_logged;
  } cases[] = {
      {"JSON",
       "{\n  \"build_version\": \"v7\",\n  \"build_id\": \"id\",\n  \"build_url\": \"https://api\",\n"
       "  \"project_id\": \"\",\n  \"project_name\": \"p\",\n  \"console_url\": \"https://console/b\",\n"
       "  \"fqdn\": \"\",\n  \"environment\": \"\",\n  \"description\": \"\\u003cd\\u003e\"\n}\n",
       false},
      {"yaml",
       "build_version: v7\nbuild_id: id\nbuild_url: https://api\nproject_id: \"\"\nproject_name: p\n"
       "console_url: https://console/b\nfqdn: \"\"\nenvironment: \"\"\ndescription: <d>\n\n",
       false},
      {"table",
       "+---------------+-------------------+\n| Build Version | v7                |\n"
       "+---------------+-------------------+\n| API URL       | https://api       |\n"
       "+---------------+-------------------+\n| Console URL   | https://console/b |\n"
       "+---------------+-------------------+\n| Project Name  | p                 |\n"
       "+---------------+-------------------+\n| Description   | <d>               |\n"
       "+---------------+-------------------+\n",
       false},
      {"xml", "", true},
  };
  for (const auto& c : cases) {
    out.str("");
    log_out.str("");
    ASSERT_EQ(RunBuild(Options(c.format)), nullptr) << c.format;
    if (c.fallback_logged) {
      EXPECT_THAT(log_out.str(), HasSubstr(R"("level":"error","message":"Invalid output format, defaulting to table.")"));
      EXPECT_THAT(out.str(), HasSubstr("| Build Version | v7"));
    } else {
      EXPECT_EQ(out.str(), c.out) << c.format;
      EXPECT_EQ(log_out.str(), "") << c.format;
    }
    EXPECT_EQ(Recorded("build_version"), "v7");
  }
}

TEST_F(BuildSupergraph, DryRunPrintsThePayloadAndRecordsNothing) {
  answer = pkg::build::CreateBuildResp{};
  answer.Metadata = "{\n  \"version\": \"v1\"\n}";
  BuildOptions o = Options("json");
  o.Params.DryRun = true;
  ASSERT_EQ(RunBuild(o), nullptr);
  EXPECT_EQ(out.str(), "{\n  \"version\": \"v1\"\n}\n");
  EXPECT_TRUE(Recorded("build_version").is_null());
}

TEST_F(BuildSupergraph, FailuresCarryTheRunOperation) {
  fail = common::New("SupergraphBuild failed.");
  Error err = RunBuild(Options("table"));
  EXPECT_EQ(TextOf(err), "SupergraphBuild failed.");
  EXPECT_EQ(common::interror::Ops(err), std::vector<std::string>{"op"});
  EXPECT_EQ(out.str(), "");
  EXPECT_TRUE(Recorded("build_version").is_null());
}

TEST_F(BuildSupergraph, FlagsFillTheBuildParameters) {
  std::ostringstream o, e;
  std::istringstream i;
  auto ec = pkg::context::ExecutionContext::New({"vyx"}, o, e, i);
  BuildOptions got;
  auto cmd = NewBuildCmd(ec.get(), [&](const BuildOptions& opts) {
    got = opts;
    return nullptr;
  });
  EXPECT_EQ(cmd->Aliases, (std::vector<std::string>{"sm", "SupergraphManifest"}));
  EXPECT_TRUE(cmd->Flags().Lookup("metadata-from-file")->Dirname);
  ASSERT_EQ(cmd->Execute({"ignored", "-d", "desc", "--dry-run", "-e", "supergraph.A=1,\"app.B=x,y\"", "--env",
                          "app.C=2", "--metadata-from-file", "m.json"}),
            nullptr);
  EXPECT_EQ(got.Op, "command: supergraph-manifest.RunE");
  EXPECT_EQ(got.Params.Description, "desc");
  EXPECT_TRUE(got.Params.DryRun);
  EXPECT_EQ(got.Params.MetadataFromFile, "m.json");
  EXPECT_EQ(got.Params.Envs, (std::vector<std::string>{"supergraph.A=1", "app.B=x,y", "app.C=2"}));
  EXPECT_FALSE(got.Params.ManifestRefReplacer);
  ASSERT_TRUE(got.Build);
}

TEST_F(BuildSupergraph, PreRunValidatesTheProjectFileWhenThereIsOne) {
  std::ostringstream o, e;
  std::istringstream i;
  auto ec = pkg::context::ExecutionContext::New({"vyx"}, o, e, i);
  int runs = 0;
  auto cmd = NewBuildCmd(ec.get(), [&](const BuildOptions&) {
    ++runs;
    return nullptr;
  });
  ASSERT_EQ(cmd->Execute({}), nullptr);
  EXPECT_THAT(e.str(), HasSubstr("Project directory/zorvin.yaml not found"));
  ec->ZorvinProjectConfig.emplace();
  ec->ZorvinProjectConfig->Version.Val = "v2";
  Error err = cmd->Execute({});
  EXPECT_EQ(TextOf(err), "zorvin.yaml version is unsupported, only \"v1\" is supported");
  EXPECT_EQ(common::interror::Ops(err), std::vector<std::string>{"command: supergraph-manifest.PreRunE"});
  EXPECT_EQ(runs, 1);
}

}  // namespace
}  // namespace vyx::commands::resource::supergraphmanifest
