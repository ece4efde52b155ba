// The test project of the supergraph build tests: two subgraphs (app with a link to connector
// manifest "db", a model and an object type; sales with a link of each URL form, the last naming
// connector manifest "orders"), a supergraph manifest with one configuration document and an env
// file, and an execution
// context on it whose control-plane client talks to the loopback fake, and the log lines it wrote.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "common/httpc.h"
#include "fakes/control_plane.h"
#include "gql/http_client.h"
#include "pkg/context/context.h"
#include "pkg/metadata/project.h"
#include "testutil/testutil.h"

namespace vyx::pkg::build {

class BuildProjectTest : public ::testing::Test {
 protected:
  void SetUp() override {
    using testutil::WriteFile;
    WriteFile(dir.file("zorvin.yaml"),
              "version: v1\nproject: p\nsubgraphs:\n  app:\n    path: ./app\n  sales:\n    path: ./sales\n"
              "defaultSupergraphManifest: base\n");
    WriteFile(dir.file("base.supergraph.zqm"),
              "kind: SupergraphManifest\nversion: v1\ndefinition:\n  name: base\n  envfile: base.env.yaml\n---\n"
              "kind: GraphqlConfig\nversion: v1\ndefinition:\n  query:\n    rootOperationTypeName: Query\n");
    WriteFile(dir.file("base.env.yaml"), "supergraph:\n  JWT: file-jwt\n  A: '1'\nsubgraphs:\n  app:\n    DB: file-db\n");
    WriteFile(dir.file("app/models.zqm"),
              "kind: Model\nversion: v1\ndefinition:\n  name: Users\n  objectType: User\n  arguments:\n"
              "    - name: limit\n      type: Int\n---\n"
              "kind: ObjectType\nversion: v1\ndefinition:\n  typeName: User\n  type: weird\n");
    WriteFile(dir.file("app/db.zqm"),
              "kind: DataConnectorLink\nversion: v1\ndefinition:\n  name: db\n  url:\n    Fn::ManifestRef: db\n"
              "  headers:\n    X-Key:\n      value: secret\n");
    WriteFile(dir.file("sales/links.zqm"),
              "kind: DataConnectorLink\nversion: v1\ndefinition:\n  name: single\n  url:\n    singleUrl:\n"
              "      value: http://single:8080\n---\n"
              "kind: DataConnectorLink\nversion: v1\ndefinition:\n  name: fromenv\n  url:\n    singleUrl:\n"
              "      valueFromEnv: SALES_URL\n---\n"
              "kind: DataConnectorLink\nversion: v1\ndefinition:\n  name: rw\n  url:\n    readWriteUrls:\n"
              "      read:\n        value: http://read\n      write:\n        valueFromEnv: WRITE_URL\n---\n"
              "kind: DataConnectorLink\nversion: v1\ndefinition:\n  name: orders\n  url:\n"
              "    Fn::ManifestRef: orders\n");
    ASSERT_GT(cp.Start(), 0);
    ec = context::ExecutionContext::New({"vyx"}, out, err, in);
    ec->Logger = common::Logger(err, common::Logger::Format::Json);
    auto http = common::PrepareQuarnHttpClient("tok-1", "", false, 30);
    ASSERT_TRUE(http.ok()) << common::TextOf(http.error());
    ec->QuarnClient = gql::NewClient(cp.GraphQLURL(), "POST", *http);
    ec->GlobalConfig.emplace();
    ec->GlobalConfig->ConsoleHost = "https://console.fake";
    LoadProjectFile();
  }

  void LoadProjectFile() {
    auto cfg = metadata::ParseProjectConfig(testutil::ReadFile(dir.file("zorvin.yaml")));
    ASSERT_TRUE(cfg.ok()) << common::TextOf(cfg.error());
    ec->ZorvinProjectConfig = *cfg;
    ec->ActualProjectDirPath = dir.path();
    ec->ProjectName = "p";
  }

  // The JSON log lines written so far (other text on standard error, such as a stack trace, is
  // skipped).
  std::vector<nlohmann::json> LogLines() const {
    std::vector<nlohmann::json> lines;
    std::istringstream s(err.str());
    for (std::string line; std::getline(s, line);) {
      if (line.empty() || line[0] != '{') continue;
      auto j = nlohmann::json::parse(line, nullptr, false);
      if (!j.is_discarded()) lines.push_back(j);
    }
    return lines;
  }
  // The log lines without their "time" member.
  std::vector<std::string> LogTexts() const {
    std::vector<std::string> out;
    for (auto j : LogLines()) {
      j.erase("time");
      out.push_back(j.dump());
    }
    return out;
  }

  testutil::TempDir dir;
  fakes::ControlPlane cp;
  std::ostringstream out, err;
  std::istringstream in;
  std::unique_ptr<context::ExecutionContext> ec;
};

}  // namespace vyx::pkg::build
