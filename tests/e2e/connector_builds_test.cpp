// Black-box tests of the connector build commands: `build connector-manifest` (an endpoints build
// without any network, a cloud build against the fake control plane and its upload target),
// `logs connector-build` and `get connector-build`, in the UTC zone.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <nlohmann/json.hpp>

#include "e2e/vyx_runner.h"
#include "fakes/control_plane.h"
#include "pkg/tarutil/tarutil.h"

namespace vyx::e2e {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using nlohmann::json;
namespace stdfs = std::filesystem;

// The fake control plane's default id: the tests pass it as the build id and expect it back in the
// output.
const std::string kID = fakes::ControlPlane::kDefaultUUID;

// A project with one subgraph "app": a cloud manifest "db" built from its own directory, whose
// hub package (pre-seeded in HOME's cache) ignores *.log, and an endpoints manifest "ep" whose URL
// comes from the env file.
class ConnectorBuilds : public ::testing::Test {
 protected:
  // The fake server is started first because Run needs its URL. The time zone is fixed so that
  // printed creation times do not depend on the machine running the test.
  void SetUp() override {
    cp_.Start();
    sb_.env["ZORVIN_VYX_PAT"] = "TOKEN";
    sb_.env["TZ"] = "UTC";
    const std::string dir = sb_.home.path() + "/proj";
    testutil::WriteFile(dir + "/zorvin.yaml",
                        "version: v1\nproject: p\nsubgraphs:\n  app:\n    path: ./app\ndefaultSupergraphManifest: base\n");
    testutil::WriteFile(dir + "/base.supergraph.zqm",
                        "kind: SupergraphManifest\nversion: v1\ndefinition:\n  name: base\n  envfile: base.env.yaml\n");
    // Both values belong to the subgraph as a whole: EP_URL feeds the endpoints manifest, and the
    // cloud build is expected to send both of them along.
    testutil::WriteFile(dir + "/base.env.yaml", "subgraphs:\n  app:\n    EP_URL: http://ep.internal:8080\n    DB: pg\n");
    testutil::WriteFile(dir + "/app/connector/db/db.build.zqm",
                        "kind: ConnectorManifest\nversion: v1\nspec:\n  supergraphManifests: [base]\ndefinition:\n"
                        "  name: db\n  type: cloud\n  connector:\n    type: hub\n    name: acme/pg:v1.0.0\n"
                        "  deployments:\n    - context: .\n");
    testutil::WriteFile(dir + "/app/connector/db/main.go", "package main\n");
    // This file exists to be left out: it matches the *.log pattern of the package's ignore file,
    // so the upload must not contain it.
    testutil::WriteFile(dir + "/app/connector/db/debug.log", "noise\n");
    testutil::WriteFile(dir + "/app/connector/ep.zqm",
                        "kind: ConnectorManifest\ndefinition:\n  name: ep\n  type: endpoints\n  deployments:\n"
                        "    - endpoint:\n        valueFromEnv: EP_URL\n");
    testutil::WriteFile(sb_.home.path() + "/.vyx/hub-connectors/acme/pg/v1.0.0/.zorvin-connector/.dockerignore",
                        "*.log\n");
    sb_.workdir = dir;
  }
  // Runs against the fake control plane.
  VyxResult Run(const std::vector<std::string>& args) {
    // The address is passed per run and not stored in sb_.env, so a test that calls sb_.Run
    // directly does not reach the fake.
    return sb_.Run(args, {{"ZORVIN_VYX_CONTROL_PLANE_HOST", cp_.URL()}});
  }

  // GoogleTest builds a new fixture for each test, so replies queued on this object and calls it
  // recorded do not carry over to the next test.
  fakes::ControlPlane cp_;
  Sandbox sb_;
};

TEST_F(ConnectorBuilds, EndpointsBuildNeedsNoNetwork) {
  // The control plane is a closed port: nothing may be asked.
  auto r = sb_.Run({"build", "connector-manifest", "ep"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_THAT(r.out, HasSubstr("ConnectorBuild URL"));
  EXPECT_THAT(r.out, HasSubstr("http://ep.internal:8080"));
  EXPECT_THAT(r.out, Not(HasSubstr("ConnectorBuild Id")));

  // Also covers the short command name and an output format given in upper case. The YAML text is
  // followed by one extra empty line.
  r = sb_.Run({"build", "cm", "ep", "--out", "YAML"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, "build_url:\n  singleUrl:\n    value: http://ep.internal:8080\n\n");

  // Two different failures: "1ep" breaks the naming rule, while "nope" is a well-formed name that
  // the project does not have.
  r = sb_.Run({"build", "connector-manifest", "1ep"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(FinalError(r.err),
            "ConnectorManifest name must start with an alphabet and must only contain alphanumeric characters and _");
  r = sb_.Run({"build", "connector-manifest", "nope"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_THAT(FinalError(r.err), HasSubstr("Failed to read associated ConnectorManifest : "));
}

TEST_F(ConnectorBuilds, CloudBuildUploadsDeploysAndPrintsTheLogPageAndResult) {
  // Queues the reply that reports the finished deployment. Its read URL contains an ampersand so
  // that the JSON escaping of the result can be checked below.
  cp_.EnqueueData("GetConnectorDeployment",
                  {{"connector_deployment_by_pk",
                    {{"id", kID}, {"created_at", "2025-01-02T03:04:05Z"}, {"schema", nullptr},
                     {"urls", {{"read", "https://r?a=1&b=2"}, {"write", "https://w"}}}, {"url", nullptr},
                     {"status", "deploy_success"}, {"message", nullptr}}}});
  auto r = Run({"build", "connector-manifest", "db", "--out", "json"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  // The build log's page (oldest first), then the result.
  EXPECT_EQ(r.out, std::string(fakes::ControlPlane::kDefaultTime) +
                       ":\t\"line\"\n"
                       "{\n"
                       "  \"build_id\": \"" + kID + "\",\n"
                       "  \"build_url\": {\n"
                       "    \"readWriteUrls\": {\n"
                       "      \"read\": {\n"
                       "        \"value\": \"https://r?a=1\\u0026b=2\"\n"
                       "      },\n"
                       "      \"write\": {\n"
                       "        \"value\": \"https://w\"\n"
                       "      }\n"
                       "    }\n"
                       "  }\n"
                       "}\n");
  // The upload is unpacked to see what was really sent. The exact list shows the manifest and the
  // source file going out under paths relative to the build context, with debug.log left out.
  auto uploads = cp_.Uploads();
  ASSERT_EQ(uploads.size(), 1u);
  auto files = pkg::tarutil::Unpack(uploads[0].body);
  ASSERT_TRUE(files.ok()) << common::TextOf(files.error());
  std::vector<std::string> names;
  for (const auto& f : *files) names.push_back(f.Path);
  EXPECT_EQ(names, (std::vector<std::string>{"db.build.zqm", "main.go"}));
  auto deploys = cp_.Calls("DeployConnector");
  ASSERT_EQ(deploys.size(), 1u);
  // Parsing the dumped text again gives a json object with sorted keys, so the comparison does not
  // depend on the order in which the variables were sent.
  EXPECT_EQ(json::parse(deploys[0].Variables()["environment_variables"].dump()), (json{{"DB", "pg"}, {"EP_URL", "http://ep.internal:8080"}}));
  EXPECT_EQ(deploys[0].Variables()["subgraph_name"], "app");
  // The log query starts at the created_at time of the deployment queued above, so the page covers
  // the build from its beginning.
  EXPECT_EQ(cp_.Calls("GetBuildLogs")[0].Variables()["start_time"], "2025-01-02T03:04:05Z");
}

TEST_F(ConnectorBuilds, FailedDeploymentPrintsItsLogPageBeforeTheError) {
  // A failed status comes with null URLs and a message; that message must end up at the tail of
  // the final error, while standard output holds the log page alone.
  cp_.EnqueueData("GetConnectorDeployment",
                  {{"connector_deployment_by_pk",
                    {{"id", kID}, {"created_at", "2025-01-02T03:04:05Z"}, {"schema", nullptr}, {"urls", nullptr},
                     {"url", nullptr}, {"status", "deploy_failed"}, {"message", "disk full"}}}});
  auto r = Run({"build", "connector-manifest", "db"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.out, std::string(fakes::ControlPlane::kDefaultTime) + ":\t\"line\"\n");
  EXPECT_EQ(FinalError(r.err), "ConnectorBuild with ID \"" + kID + "\" failed : disk full");
}

TEST_F(ConnectorBuilds, LogsOfABuildAndOfTheRunningDeployment) {
  // The first page lists its newest entry first and names a following page through its token; the
  // second page has an empty token, which ends the paging after two calls.
  cp_.EnqueueData("GetBuildLogs",
                  {{"connector_buildLogs",
                    {{"entries", json::array({json{{"timestamp", "t2"}, {"payload", {{"b", 1}, {"a", "<x>"}}}},
                                              json{{"timestamp", "t1"}, {"payload", "start"}}})},
                     {"page_token", "2"}}}});
  cp_.EnqueueData("GetBuildLogs",
                  {{"connector_buildLogs",
                    {{"entries", json::array({json{{"timestamp", "t3"}, {"payload", 3}}})}, {"page_token", ""}}}});
  auto r = Run({"logs", "connector-build", kID, "--build"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  // Entries are printed oldest first although the page had t2 before t1. Payloads appear as
  // compact JSON: a string keeps its quotes, a number stays bare, and an object has its keys
  // sorted and its angle brackets escaped.
  EXPECT_EQ(r.out, "t1:\t\"start\"\nt2:\t{\"a\":\"\\u003cx\\u003e\",\"b\":1}\nt3:\t3\n");
  auto calls = cp_.Calls("GetBuildLogs");
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].Variables()["start_time"], fakes::ControlPlane::kDefaultTime);
  EXPECT_EQ(calls[1].Variables()["page_token"], "2");

  // Without --build the same command asks for the logs of the running deployment, which is a
  // different query; five minutes lies within the ten-minute limit checked below.
  r = Run({"logs", "cb", kID, "--since", "5m"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, std::string(fakes::ControlPlane::kDefaultTime) + ":\t\"line\"\n");
  ASSERT_EQ(cp_.Calls("GetDeployLogs").size(), 1u);

  struct Case {
    std::vector<std::string> args;
    std::string error;
  };
  const std::vector<Case> cases = {
      {{"logs", "connector-build"}, "provide a valid build ID"},
      {{"logs", "connector-build", kID, "--since", "11m"}, "cannot query for logs older than 10 minutes for deploy logs"},
      {{"logs", "connector-build", kID, "--since", "soon"}, "invalid input format: soon"},
      {{"logs", "connector-build", kID, "--build", "--since", "5m"}, "can not use --since with --build"},
  };
  // The number of requests so far is the baseline: each bad call below must be refused from its
  // arguments alone, so the total has to be unchanged after the loop.
  const size_t before = cp_.Calls().size();
  for (const Case& c : cases) {
    r = Run(c.args);
    EXPECT_EQ(r.exit_code, 1) << ::testing::PrintToString(c.args);
    EXPECT_EQ(FinalError(r.err), c.error) << ::testing::PrintToString(c.args);
    EXPECT_EQ(r.out, "");
  }
  EXPECT_EQ(cp_.Calls().size(), before);
}

TEST_F(ConnectorBuilds, FollowingLogsEndsOnAnInterrupt) {
  // Following does not end by itself, so the tool is started as a child that the test can signal,
  // and the control plane address that Run would add is given by hand.
  auto child = platform::proc::Start(sb_.Spec({"logs", "connector-build", kID, "--follow"},
                                              {{"ZORVIN_VYX_CONTROL_PLANE_HOST", cp_.URL()}}));
  ASSERT_TRUE(child.ok()) << child.error();
  // The first round has printed its page once the second round has asked (the fake having the first
  // request only says the answer is on its way: an interrupt then may cut it short, unprinted).
  ASSERT_TRUE(cp_.WaitForRequests(2, std::chrono::seconds(60)));
  child->Signal(SIGINT);
  auto st = child->Wait();
  ASSERT_TRUE(st.ok()) << st.error();
  // An interrupted follow ends with status 1, not with success.
  EXPECT_EQ(st->exit_code, 1) << st->err;
  // The default page has one entry; however many rounds ran, it printed once.
  EXPECT_EQ(st->out, std::string(fakes::ControlPlane::kDefaultTime) + ":\t\"line\"\n");
}

TEST_F(ConnectorBuilds, BuildDetailsAsTableJSONAndYAML) {
  // No reply is queued for this test's successful runs, so the rows come from the fake's default
  // data; changing those defaults changes the expected texts here.
  auto r = Run({"get", "connector-build"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  // The rule line appears three times: above the header, below it and after the last row. Its
  // column widths fit the default row, so a longer value there would need a new rule.
  const std::string sep =
      "+---------------------+--------------------------------------+-------------------+-----------+-----------+"
      "----------------+--------------+\n";
  EXPECT_EQ(r.out, sep +
                       "|    CREATION TIME    |          CONNECTORBUILD ID           | CONNECTORMANIFEST | READ URL  |"
                       " WRITE URL |     STATUS     |  CONNECTOR   |\n" +
                       sep + "| 02 Jan 25 03:04 UTC | " + kID +
                       " | c                 | https://r | https://w | deploy_success | zorvin/pg:v1 |\n" + sep);

  // Asking for one id gives a single JSON object, whereas the query by manifest further down gives
  // a list, even with one build in it.
  r = Run({"get", "cb", kID, "--out", "json"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, "{\n"
                   "  \"creationTime\": \"02 Jan 25 03:04 UTC\",\n"
                   "  \"connectorBuildID\": \"" + kID + "\",\n"
                   "  \"connectorManifest\": \"c\",\n"
                   "  \"readURL\": \"https://r\",\n"
                   "  \"writeURL\": \"https://w\",\n"
                   "  \"status\": \"deploy_success\",\n"
                   "  \"connector\": \"zorvin/pg:v1\"\n"
                   "}\n");

  r = Run({"get", "connector-build", "--connector-manifest", "c", "--out", "yaml"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, "- creationTime: \"02 Jan 25 03:04 UTC\"\n"
                   "  connectorBuildID: \"" + kID + "\"\n"
                   "  connectorManifest: c\n"
                   "  readURL: https://r\n"
                   "  writeURL: https://w\n"
                   "  status: deploy_success\n"
                   "  connector: zorvin/pg:v1\n\n");
  // The manifest name given on the command line has to reach the server as the query's
  // connectorName variable.
  EXPECT_EQ(cp_.Calls("GetConnectorBuildDetailsByConnectorManifest")[0].Variables()["connectorName"], "c");

  // With --schema the command prints the schema in place of the build's details, here an empty
  // object.
  r = Run({"get", "connector-build", kID, "--schema"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, "{}\n");

  r = Run({"get", "connector-build", "abc"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_THAT(FinalError(r.err), ::testing::StartsWith("Invalid ID: "));
  // Queued only now, after the successful runs, because it makes the next id lookup fail. The
  // server's wording is not shown to the user: it is replaced by the advice to log in, and
  // standard output stays empty.
  cp_.EnqueueErrors("GetResourceIds", {{{"message", "Authentication hook unauthorized this request"}}});
  r = Run({"get", "connector-build"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(FinalError(r.err), "Invalid user session. Login with `vyx login` to continue.");
  EXPECT_EQ(r.out, "");
}

}  // namespace
}  // namespace vyx::e2e
