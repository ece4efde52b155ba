#include "commands/resource/connectorbuild/get.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <deque>
#include <sstream>

#include "fakes/control_plane.h"
#include "testutil/testutil.h"

namespace vyx::commands::resource::connectorbuild {
namespace {

using ::testing::HasSubstr;
using nlohmann::json;
using fakes::ControlPlane;

class GetConnectorBuildTest : public ::testing::Test {
 protected:
  void SetUp() override {
    cp_.Start();
    env_.emplace_back("HOME", home_.path());
    env_.emplace_back("TZ", "UTC");
    env_.emplace_back("ZORVIN_VYX_PAT", "PAT-1");
    env_.emplace_back("ZORVIN_VYX_CONTROL_PLANE_HOST", cp_.URL());
    env_.emplace_back("ZORVIN_VYX_ENABLE_TELEMETRY", "false");
    tzset();
    ec_ = pkg::context::ExecutionContext::New({"vyx"}, out_, err_, in_);
    ASSERT_EQ(ec_->Prepare(), nullptr);
    p_.ProjectName = "p";
    p_.Subgraph = "app";
  }
  void TearDown() override {
    ec_.reset();
    while (!env_.empty()) env_.pop_back();
    tzset();
  }
  static json Record(const std::string& name, json urls, json url) {
    return {{"id", ControlPlane::kDefaultUUID}, {"created_at", "2024-03-07T14:05:59Z"}, {"name", name},
            {"urls", urls}, {"url", url}, {"status", "deploy_success"},
            {"connector_version", {{"namespace", "acme"}, {"name", "pg"}, {"version", "v1.0.0"}}}};
  }
  std::string Run(const std::string& format) {
    out_.str("");
    ec_->OutPutFormat = format;
    Error err = RunGetConnectorBuild(*ec_, p_);
    EXPECT_EQ(err, nullptr) << common::TextOf(err);
    return out_.str();
  }

  testutil::TempDir home_;
  std::deque<testutil::ScopedEnv> env_;
  ControlPlane cp_;
  std::ostringstream out_, err_;
  std::istringstream in_;
  std::unique_ptr<pkg::context::ExecutionContext> ec_;
  getConnectorBuildParams p_;
};

TEST_F(GetConnectorBuildTest, ListAsTableJSONAndYAML) {
  json list = json::array({Record("db", {{"read", "https://r"}}, nullptr), Record("ep", nullptr, "https://u")});
  for (int i = 0; i < 3; i++) cp_.EnqueueData("GetConnectorBuildsDetailsByProject", {{"connector_deployment", list}});
  const std::string id = ControlPlane::kDefaultUUID;
  EXPECT_EQ(Run("table"),
            "+-----------------+--------------------------------------+-------------------+-----------+-----------+"
            "----------------+------------------+\n"
            "|  CREATION TIME  |          CONNECTORBUILD ID           | CONNECTORMANIFEST | READ URL  | WRITE URL |"
            "     STATUS     |    CONNECTOR     |\n"
            "+-----------------+--------------------------------------+-------------------+-----------+-----------+"
            "----------------+------------------+\n"
            "| 07 Mar 24 14:05 UTC | " + id + " | db | https://r |  | deploy_success | acme/pg:v1.0.0 |\n");
  EXPECT_EQ(Run("JSON"),
            "[\n  {\n    \"creationTime\": \"07 Mar 24 14:05 UTC\",\n    \"connectorBuildID\": \"" + id +
                "\",\n    \"connectorManifest\": \"db\",\n    \"readURL\": \"https://r\",\n    \"writeURL\": null,\n"
                "    \"status\": \"deploy_success\",\n    \"connector\": \"acme/pg:v1.0.0\"\n  },\n  {\n"
                "    \"creationTime\": \"07 Mar 24 14:05 UTC\",\n    \"connectorBuildID\": \"" + id +
                "\",\n    \"connectorManifest\": \"ep\",\n    \"readURL\": \"https://u\",\n"
                "    \"writeURL\": \"https://u\",\n    \"status\": \"deploy_success\",\n"
                "    \"connector\": \"acme/pg:v1.0.0\"\n  }\n]\n");
  EXPECT_EQ(Run("yaml"),
            "- creationTime: 07 Mar 24 14:05 UTC\n  connectorBuildID: " + id + "\n  connectorManifest: db\n"
            "  readURL: https://r\n  writeURL: null\n  status: deploy_success\n  connector: acme/pg:v1.0.0\n"
            "- creationTime: 07 Mar 24 14:05 UTC\n  connectorBuildID: " + id + "\n  connectorManifest: ep\n"
            "  readURL: https://u\n  writeURL: https://u\n  status: deploy_success\n  connector: acme/pg:v1.0.0\n\n");
  auto ids = cp_.Calls("GetResourceIds");
  ASSERT_FALSE(ids.empty());
  EXPECT_EQ(ids[0].Variables(), (json{{"projectName", "p"}, {"subgraphName", "app"}, {"envName", "default"}}));
}

TEST_F(GetConnectorBuildTest, OneBuildAndItsSchema) {
  p_.ConnectorBuildID = *platform::uuid::UUID::Parse(ControlPlane::kDefaultUUID);
  json rec = Record("db", nullptr, nullptr);
  rec["connector_version"] = {{"namespace", ""}, {"name", ""}, {"version", ""}};
  rec["schema"] = {{"b", 1}, {"a", {{"d", "x<y"}, {"c", json::array({1, 2})}}}};
  cp_.EnqueueData("GetConnectorBuildDetailsByBuildId", {{"connector_deployment_by_pk", rec}});
  const std::string id = ControlPlane::kDefaultUUID;
  std::string table = Run("xml");
  EXPECT_THAT(table, HasSubstr("| Creation Time     | 07 Mar 24 14:05 UTC"));
  EXPECT_THAT(table, HasSubstr("| Connector         | /:"));
  EXPECT_THAT(err_.str(), HasSubstr("Invalid output format, defaulting to table"));

  p_.ShowSchema = true;
  cp_.EnqueueData("GetConnectorBuildDetailsByBuildId", {{"connector_deployment_by_pk", rec}});
  EXPECT_EQ(Run("table"), "{\n \"a\": {\n  \"c\": [\n   1,\n   2\n  ],\n  \"d\": \"x\\u003cy\"\n },\n \"b\": 1\n}\n");
  rec["schema"] = nullptr;
  cp_.EnqueueData("GetConnectorBuildDetailsByBuildId", {{"connector_deployment_by_pk", rec}});
  EXPECT_EQ(Run("table"), "null\n");
}

TEST_F(GetConnectorBuildTest, FailureTexts) {
  struct Case {
    std::string name;
    std::function<void()> script;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"unknown id",
       [&] {
         p_.ConnectorBuildID = *platform::uuid::UUID::Parse(ControlPlane::kDefaultUUID);
         cp_.EnqueueData("GetConnectorBuildDetailsByBuildId", {{"connector_deployment_by_pk", nullptr}});
       },
       "No ConnectorBuilds found with specified parameters."},
      {"no builds of the manifest",
       [&] {
         p_.ConnectorBuildID.reset();
         p_.ConnectorName = "db";
         cp_.EnqueueData("GetConnectorBuildDetailsByConnectorManifest", {{"connector_deployment", json::array()}});
       },
       "No ConnectorBuilds found with specified parameters."},
      {"subgraph unknown to the platform",
       [&] {
         cp_.EnqueueData("GetResourceIds",
                         {{"vyx_projects_aggregate",
                           {{"nodes", json::array({{{"id", ControlPlane::kDefaultUUID}, {"name", "p"},
                                                    {"environments", json::array({{{"id", ControlPlane::kDefaultUUID}, {"name", "default"}}})},
                                                    {"subgraphs", json::array()}}})}}}});
       },
       "unable to fetch resources with given identifiers"},
      {"list query refused",
       [&] { cp_.EnqueueErrors("GetConnectorBuildDetailsByConnectorManifest", json::array({{{"message", "boom"}}})); },
       "Unable to fetch ConnectorBuild details: "},
      {"invalid token", [&] {
         cp_.EnqueueErrors("GetResourceIds", json::array({{{"message", "Authentication hook unauthorized this request"}}}));
       },
       "Invalid user session. Login with `vyx login` to continue."},
  };
  for (const Case& c : cases) {
    c.script();
    out_.str("");
    Error err = RunGetConnectorBuild(*ec_, p_);
    ASSERT_NE(err, nullptr) << c.name;
    EXPECT_THAT(common::TextOf(err), ::testing::StartsWith(c.error)) << c.name;
    EXPECT_EQ(out_.str(), "") << c.name;
  }
  EXPECT_EQ(cp_.Calls("GetConnectorBuildDetailsByConnectorManifest")[0].Variables()["connectorName"], "db");
}

}  // namespace
}  // namespace vyx::commands::resource::connectorbuild
