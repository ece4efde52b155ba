// Black-box tests of `vyx build supergraph-manifest`: the built vyx on a small project against the
// fake control plane.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>

#include "e2e/vyx_runner.h"
#include "fakes/control_plane.h"

namespace vyx::e2e {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using nlohmann::json;

// Gives a test a fresh project p with one subgraph, app, that holds a model and a connector link.
// SetUp starts the fake control plane, points the sandbox's environment at it and writes the
// project files; a test then overwrites files, queues replies or moves the working directory
// before it calls Run, which puts the subcommand in front of the flags. Outcomes are read from the
// process result, from the requests the fake recorded and from the telemetry posts. The fake's
// records add up over the runs within one test, so a call count also covers the earlier runs.
class SupergraphBuild : public ::testing::Test {
 protected:
  void SetUp() override {
    // The fake starts before its URL is read into the settings the runs get.
    cp_.Start();
    sb_.env["ZORVIN_VYX_CONTROL_PLANE_HOST"] = cp_.URL();
    sb_.env["ZORVIN_VYX_CONSOLE_HOST"] = "https://console.fake";
    sb_.env["ZORVIN_VYX_PAT"] = "TOKEN";
    dir_ = sb_.home.path() + "/proj";
    testutil::WriteFile(dir_ + "/zorvin.yaml",
                        "version: v1\nproject: p\nsubgraphs:\n  app:\n    path: ./app\n"
                        "defaultSupergraphManifest: base\n");
    // The manifest names its env file relative to the project directory. That file gives JWT at
    // supergraph level and DB for the subgraph app, so a test can see both levels arrive
    // separately in the request.
    testutil::WriteFile(dir_ + "/base.supergraph.zqm",
                        "kind: SupergraphManifest\nversion: v1\ndefinition:\n  name: base\n  envfile: base.env.yaml\n");
    testutil::WriteFile(dir_ + "/base.env.yaml", "supergraph:\n  JWT: file-secret\nsubgraphs:\n  app:\n    DB: db-secret\n");
    testutil::WriteFile(dir_ + "/app/models.zqm",
                        "kind: Model\nversion: v1\ndefinition:\n  name: Users\n  objectType: User\n");
    testutil::WriteFile(dir_ + "/app/db.zqm",
                        "kind: DataConnectorLink\nversion: v1\ndefinition:\n  name: db\n  url:\n    singleUrl:\n"
                        "      value: http://db:8080\n");
    // Runs start in the project directory unless a test points workdir elsewhere, as the metadata
    // file tests do.
    sb_.workdir = dir_;
  }

  // Takes the arguments by value because it inserts the two subcommand words before them:
  // {"--dry-run"} runs as build supergraph-manifest --dry-run.
  VyxResult Run(std::vector<std::string> args) {
    args.insert(args.begin(), {"build", "supergraph-manifest"});
    return sb_.Run(args);
  }

  fakes::ControlPlane cp_;
  Sandbox sb_;
  std::string dir_;
};

// The metadata expected for the files SetUp writes. Adjacent raw strings join into one JSON text.
// The link from db.zqm comes before the model from models.zqm although SetUp writes them the other
// way round, so the model is objects[1], the index the rejected metadata test uses in its path.
constexpr const char kPayload[] =
    R"({"version":"v1","supergraph":{"objects":[]},"subgraphs":[{"name":"app","objects":[)"
    R"({"kind":"DataConnectorLink","version":"v1","definition":{"name":"db","url":{"singleUrl":{"value":"http://db:8080"}}}},)"
    R"({"kind":"Model","version":"v1","definition":{"name":"Users","objectType":"User"}}]}]})";

TEST_F(SupergraphBuild, SendsTheProjectAndPrintsTheBuild) {
  // The flag covers both ways of combining with the env file: supergraph.JWT replaces file-secret,
  // while app.NEW joins the DB value that the file gives to app.
  auto r = Run({"-d", "first", "-e", "supergraph.JWT=flag-secret,app.NEW=1"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  // The Description cell is blank even though the run passes -d first. The text given by the flag
  // is checked in the request variables below.
  EXPECT_EQ(r.out,
            "+---------------+---------------------------------------------------------------------+\n"
            "| Build Version | v1                                                                  |\n"
            "+---------------+---------------------------------------------------------------------+\n"
            "| API URL       | https://api.fake/graphql                                            |\n"
            "+---------------+---------------------------------------------------------------------+\n"
            "| Console URL   | https://console.fake/project/p/environment/default/build/v1/graphql |\n"
            "+---------------+---------------------------------------------------------------------+\n"
            "| Project Name  | p                                                                   |\n"
            "+---------------+---------------------------------------------------------------------+\n"
            "| Description   |                                                                     |\n"
            "+---------------+---------------------------------------------------------------------+\n");
  auto calls = cp_.Calls("CreateBuild");
  ASSERT_EQ(calls.size(), 1u);
  json vars = calls[0].Variables();
  // Both sides are parsed, so key order and spacing do not count here; the dry run test is the one
  // that pins the exact text.
  EXPECT_EQ(json::parse(vars["metadataJson"].get<std::string>()), json::parse(kPayload));
  // The metadata is a JSON string inside the variables and has been compared already. Removing it
  // lets the remaining variables be compared as a whole, so an extra or absent variable fails the
  // test too.
  vars.erase("metadataJson");
  EXPECT_EQ(vars, json::parse(R"({"projectName":"p","environment":"default","description":"first",
      "patchOnBuild":null,"patchOnEnv":null,"dryRun":false,"envVars":{"subgraph_environment_variables":
      [{"subgraph":"app","environment_variables":{"DB":"db-secret","NEW":"1"}}],
      "supergraph_environment_variables":{"JWT":"flag-secret"}}})"));
  EXPECT_TRUE(Logged(r.err, "info", "Building SupergraphManifest \"base\"..."));
  // No value from the env file or the flag may reach standard error, including file-secret, which
  // the flag overrides and which is not sent.
  for (const char* secret : {"file-secret", "flag-secret", "db-secret"}) EXPECT_THAT(r.err, Not(HasSubstr(secret)));
  // The build version goes out with the run's telemetry.
  auto posts = sb_.TelemetryPosts();
  ASSERT_EQ(posts.size(), 1u);
  EXPECT_THAT(posts[0].dump(), HasSubstr(R"("build_version":"v1")"));
}

TEST_F(SupergraphBuild, DryRunPrintsThePayloadWhateverTheOutputFormat) {
  auto r = Run({"--dry-run", "--out", "yaml"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  // The payload keeps the loader's key order.
  EXPECT_EQ(r.out, nlohmann::ordered_json::parse(kPayload).dump(2) + "\n");
  EXPECT_TRUE(cp_.Calls("CreateBuild").empty());
  // A dry run still posts its telemetry once, but has no build version to put in it.
  auto posts = sb_.TelemetryPosts();
  ASSERT_EQ(posts.size(), 1u);
  EXPECT_THAT(posts[0].dump(), Not(HasSubstr("build_version")));
}

TEST_F(SupergraphBuild, ResultAsJSONOrYAMLAndUnknownFormats) {
  // Upper case on purpose: the format name is matched without regard to case.
  auto r = Run({"--out", "JSON"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out,
            "{\n  \"build_version\": \"v1\",\n  \"build_id\": \"5a0c3c1e-8d1f-4f0a-9b7e-2f6d1c9e4a10\",\n"
            "  \"build_url\": \"https://api.fake/graphql\",\n  \"project_id\": \"5a0c3c1e-8d1f-4f0a-9b7e-2f6d1c9e4a10\",\n"
            "  \"project_name\": \"p\",\n"
            "  \"console_url\": \"https://console.fake/project/p/environment/default/build/v1/graphql\",\n"
            "  \"fqdn\": \"p.fake\",\n  \"environment\": \"default\",\n  \"description\": \"\"\n}\n");
  r = Run({"--out", "yaml"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_THAT(r.out, HasSubstr("build_version: v1\nbuild_id: \"5a0c3c1e-8d1f-4f0a-9b7e-2f6d1c9e4a10\"\n"));
  // An unknown format is logged as an error but does not fail the run: the build goes ahead, the
  // table is printed and the status stays 0.
  r = Run({"--out", "xml"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_TRUE(Logged(r.err, "error", "Invalid output format, defaulting to table."));
  EXPECT_THAT(r.out, HasSubstr("| Build Version | v1"));
}

TEST_F(SupergraphBuild, RejectedMetadataIsReportedAtItsPosition) {
  // The fake's error message is a fixed prefix followed by a JSON object as text. vyx has to take
  // that object out of the message to find the path and then map the path back to a source file.
  cp_.EnqueueErrors("CreateBuild",
                    json::array({{{"message", "building metadata failed: " +
                                                  json{{"message", "unknown object type User"},
                                                       {"path", "$.subgraphs[0].objects[1].definition.objectType"},
                                                       {"code", "E42"}}
                                                      .dump()}}}));
  auto r = Run({});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(FinalError(r.err), "SupergraphBuild failed.");
  // Both stay null unless a matching log line turns up. value() throws on a null json, so an
  // absent line fails the test rather than passing on a default.
  json position, record;
  ForEachStderrLine(r.err, [&](const std::string&, const json& j) {
    if (!IsLogLine(j)) return;
    if (j.value("message", "") == "Invalid metadata") position = j;
    if (j.contains("Code")) record = j;
  });
  EXPECT_EQ(position.value("File", ""), dir_ + "/app/models.zqm");
  // The path leads to objects[1], the Users model. In models.zqm objectType is on the fifth line,
  // and its value follows two spaces, the eleven characters of "objectType:" and one more space,
  // so it starts at column 15, counted from 1.
  EXPECT_EQ(position.value("Line", 0), 5);
  EXPECT_EQ(position.value("Column", 0), 15);
  EXPECT_EQ(record.value("Message", ""), "unknown object type User");
  EXPECT_EQ(record.value("Path", ""), "$.subgraphs[0].objects[1].definition.objectType");
  // The details are logged under capitalised keys only; the lower-case key of the server's object
  // must not show up beside them.
  EXPECT_FALSE(record.contains("message"));
}

TEST_F(SupergraphBuild, BadInputIsRefusedBeforeAnythingIsSent) {
  // Without a dot there is no env var key, so the argument is refused. The error repeats just the
  // part before the equals sign, as the rest may be a secret.
  auto r = Run({"-e", "supergraph=hidden-value"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(FinalError(r.err), "env var supergraph is invalid. should be of the form "
                               "<supergraph|subgraph-name>.<env-var-key>=<env-var-value>");
  EXPECT_THAT(r.err, Not(HasSubstr("hidden-value")));
  // Overwrites the link with one that has no url. A dry run must refuse it as well, naming the
  // link, its subgraph and the full path of the file.
  testutil::WriteFile(dir_ + "/app/db.zqm", "kind: DataConnectorLink\nversion: v1\ndefinition:\n  name: db\n");
  r = Run({"--dry-run"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(FinalError(r.err), "DataConnectorLink \"db\" in Subgraph \"app\" has no url (file \"" + dir_ +
                                   "/app/db.zqm\")");
  // Covers both runs, the first of which was not a dry run and would have sent a build had its
  // argument been accepted.
  EXPECT_TRUE(cp_.Calls("CreateBuild").empty());
}

// Links that name a connector manifest get the URL of that connector's build: an endpoint connector
// without any request, a cloud connector through the control plane's upload, deploy and status poll.
TEST_F(SupergraphBuild, ConnectorReferencesAreBuiltAndResolved) {
  // One file holds two links, split by the YAML document marker. Each refers to a connector
  // manifest by name, and those manifests lie at different depths under app/connector.
  testutil::WriteFile(dir_ + "/app/db.zqm",
                      "kind: DataConnectorLink\nversion: v1\ndefinition:\n  name: db\n  url:\n"
                      "    Fn::ManifestRef: db\n---\n"
                      "kind: DataConnectorLink\nversion: v1\ndefinition:\n  name: ep\n  url:\n"
                      "    Fn::ManifestRef: ep\n");
  testutil::WriteFile(dir_ + "/app/connector/db/db.build.zqm",
                      "kind: ConnectorManifest\nversion: v1\ndefinition:\n  name: db\n  type: cloud\n"
                      "  connector:\n    type: hub\n    name: acme/pg:v1.0.0\n  deployments:\n    - context: .\n");
  // The hub package is in the cache already: its ignore file leaves out the logs.
  testutil::WriteFile(sb_.home.path() + "/.vyx/hub-connectors/acme/pg/v1.0.0/.zorvin-connector/.dockerignore", "*.log\n");
  testutil::WriteFile(dir_ + "/app/connector/db/trace.log", "noise\n");
  testutil::WriteFile(dir_ + "/app/connector/db/main.go", "package main\n");
  testutil::WriteFile(dir_ + "/app/connector/ep.zqm",
                      "kind: ConnectorManifest\nversion: v1\ndefinition:\n  name: ep\n  type: endpoints\n"
                      "  deployments:\n    - endpoint:\n        value: http://ep:9000\n");

  // A failed connector build sends nothing.
  cp_.EnqueueData("GetFileUploadURL", {{"connector_getFileUploadURL", nullptr}});
  auto r = Run({"--dry-run"});
  ASSERT_EQ(r.exit_code, 1);
  EXPECT_THAT(FinalError(r.err), HasSubstr("ConnectorBuild error: "));
  EXPECT_TRUE(cp_.Calls("CreateBuild").empty());
  EXPECT_TRUE(cp_.Uploads().empty());

  // The upload URL leads back to the fake, so the file sent there is counted by Uploads().
  const std::string upload = cp_.URL() + "/upload/" + fakes::ControlPlane::kDefaultUUID;
  cp_.EnqueueData("GetFileUploadURL", {{"connector_getFileUploadURL",
                                        {{"file_id", fakes::ControlPlane::kDefaultUUID}, {"upload_url", upload}}}});
  cp_.EnqueueData("GetConnectorDeployment",
                  {{"connector_deployment_by_pk",
                    {{"id", fakes::ControlPlane::kDefaultUUID}, {"created_at", fakes::ControlPlane::kDefaultTime},
                     {"schema", nullptr}, {"urls", {{"read", "https://r.fake"}, {"write", "https://w.fake"}}},
                     {"url", "https://u.fake"}, {"status", "deploy_success"}, {"message", nullptr}}}});
  r = Run({});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  // One upload and one deployment for two connectors: they belong to db, as ep already has its
  // endpoint.
  ASSERT_EQ(cp_.Uploads().size(), 1u);
  ASSERT_EQ(cp_.Calls("DeployConnector").size(), 1u);
  auto calls = cp_.Calls("CreateBuild");
  ASSERT_EQ(calls.size(), 1u);
  json payload = json::parse(calls[0].Variables()["metadataJson"].get<std::string>());
  // Keeps just the links, in payload order, so the Users model does not enter the comparison.
  json links = json::array();
  for (const auto& o : payload["subgraphs"][0]["objects"]) {
    if (o["kind"] == "DataConnectorLink") links.push_back(o["definition"]);
  }
  // The reference is replaced by a form that depends on the connector: db gets readWriteUrls from
  // the deployment, ep gets singleUrl from the endpoint in its manifest.
  EXPECT_EQ(links, json::parse(R"([{"name":"db","url":{"readWriteUrls":{"read":{"value":"https://r.fake"},
      "write":{"value":"https://w.fake"}}}},{"name":"ep","url":{"singleUrl":{"value":"http://ep:9000"}}}])"));
  EXPECT_TRUE(Logged(r.err, "info", "Building the ConnectorManifests that SupergraphManifest \"base\" depends on..."));
  EXPECT_TRUE(Logged(r.err, "info", "ConnectorBuild \"ep\" successful. Using the URL in DataConnectorLink \"ep\""));
}

TEST_F(SupergraphBuild, MetadataFileOutsideAProject) {
  const std::string outside = sb_.home.path() + "/elsewhere";
  std::filesystem::create_directories(outside);
  testutil::WriteFile(outside + "/metadata.json", "{\"raw\": true}");
  // This directory is beside the project, not inside it, so the project name has to come from -p.
  sb_.workdir = outside;
  auto r = Run({"--metadata-from-file", "metadata.json", "-p", "p", "--out", "json"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  auto calls = cp_.Calls("CreateBuild");
  ASSERT_EQ(calls.size(), 1u);
  // Compared as text, not as parsed JSON: the space after the colon would be lost if vyx parsed
  // the file and wrote it out again.
  EXPECT_EQ(calls[0].Variables()["metadataJson"], "{\"raw\": true}");
  r = Run({"--metadata-from-file", "metadata.json", "-p", "p", "--dry-run"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, "{\"raw\": true}\n");
  // Still the one call from the first run; the dry run added none.
  EXPECT_EQ(cp_.Calls("CreateBuild").size(), 1u);
  r = Run({"--metadata-from-file", "metadata.json"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(FinalError(r.err), "Required flag --project not provided");
}

// A build from a metadata file needs no project: a project file above that cannot be used (invalid,
// not YAML) does not stop it, while the build of the project still names why that file cannot be used.
TEST_F(SupergraphBuild, MetadataFileBelowAProjectFileThatCannotBeUsed) {
  struct Case {
    const char* project_file;
    const char* reason;
  };
  const Case cases[] = {
      {"version: v2\nproject: p\n", "zorvin.yaml version is unsupported, only \"v1\" is supported"},
      {"version: [v1\n", "error parsing zorvin.yaml"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.project_file);
    // c refers to an element of cases, so the pointer difference is its index: the directories are
    // bad-0 and bad-1. Iterating by value would break this.
    const std::string root = sb_.home.path() + "/bad-" + std::to_string(&c - cases);
    const std::string below = root + "/below";
    std::filesystem::create_directories(below);
    testutil::WriteFile(root + "/zorvin.yaml", c.project_file);
    testutil::WriteFile(below + "/metadata.json", "{\"raw\": true}");
    // Starting one level below the unusable zorvin.yaml makes vyx meet it when it looks upwards
    // for a project.
    sb_.workdir = below;
    // The fake lives through both cases, so the count is taken relative to this value: the first
    // case goes from 0 to 1, the second from 1 to 2.
    const size_t sent = cp_.Calls("CreateBuild").size();
    auto r = Run({"--metadata-from-file", "metadata.json", "-p", "p", "--dry-run"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, "{\"raw\": true}\n");
    r = Run({"--metadata-from-file", "metadata.json", "-p", "p", "--out", "json"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    ASSERT_EQ(cp_.Calls("CreateBuild").size(), sent + 1);
    EXPECT_EQ(cp_.Calls("CreateBuild").back().Variables()["metadataJson"], "{\"raw\": true}");
    // The same directory without the metadata file: now the project is needed, and -p does not
    // stand in for its file.
    r = Run({"-p", "p", "--dry-run"});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_THAT(FinalError(r.err), HasSubstr(c.reason));
    EXPECT_EQ(r.out, "");
  }
}

}  // namespace
}  // namespace vyx::e2e
