/*
 * Runs connector builds end to end against a loopback control plane and checks both what is sent
 * and what is returned, logged and printed. Each test queues replies for chosen operations, calls
 * Build, BuildAndPrintOutput or PrintBuildOutput, then inspects the recorded calls and the
 * captured output streams. An operation with no queued reply gets the fake's default one, and with
 * defaults alone a cloud build succeeds. Recorded calls accumulate over a test, so the counts
 * depend on what ran earlier in it.
 */
#include "commands/resource/connectormanifest/connector_build.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <deque>
#include <sstream>
#include <thread>

#include "commands/cmdutil/cmdutil.h"
#include "commands/resource/connectormanifest/build_logs.h"
#include "pkg/context/context.h"
#include "fakes/control_plane.h"
#include "pkg/tarutil/tarutil.h"
#include "testutil/testutil.h"

namespace vyx::commands::resource::connectormanifest {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using nlohmann::json;
using fakes::ControlPlane;
using pkg::build::BuildResult;

// A project with one subgraph "app": a cloud manifest "db" whose hub package (in the cache of a
// temporary HOME) ignores *.log, endpoint manifests, an env file; a prepared context whose
// control plane is the loopback fake.
class ConnectorBuildTest : public ::testing::Test {
 protected:
  // The order matters. The server must be running before its URL goes into the environment, and
  // the variables must be set before the context is made and prepared.
  void SetUp() override {
    cp_.Start();
    testutil::WriteFile(proj_.file("zorvin.yaml"),
                        "version: v1\nproject: p\nsubgraphs:\n  app:\n    path: ./app\ndefaultSupergraphManifest: base\n");
    testutil::WriteFile(proj_.file("base.supergraph.zqm"),
                        "kind: SupergraphManifest\nversion: v1\ndefinition:\n  name: base\n  envfile: base.env.yaml\n");
    // These values are the lower layer of the variables: a test passes "KEY=value" strings to
    // replace DB_URL or EP_URL, or leaves them to show that the file's value is used.
    testutil::WriteFile(proj_.file("base.env.yaml"),
                        "subgraphs:\n  app:\n    DB_URL: postgres://file\n    EP_URL: http://from-file\n");
    // The build context "." is the manifest's own directory, so the manifest file, main.go and
    // trace.log next to it are all candidates for the archive.
    testutil::WriteFile(proj_.file("app/connector/db/db.build.zqm"),
                        "kind: ConnectorManifest\nversion: v1\nspec:\n  supergraphManifests: [base]\ndefinition:\n"
                        "  name: db\n  type: cloud\n  connector:\n    type: hub\n    name: acme/pg:v1.0.0\n"
                        "  deployments:\n    - context: .\n");
    testutil::WriteFile(proj_.file("app/connector/db/main.go"), "package main\n");
    testutil::WriteFile(proj_.file("app/connector/db/trace.log"), "noise\n");
    // One file holds six manifests as separate YAML documents, so they can only be told apart by
    // name. "Big" sits among the endpoint manifests but has the type "Cloud" with a capital
    // letter, which makes it the invalid-type case.
    testutil::WriteFile(proj_.file("app/connector/ep.zqm"),
                        "kind: ConnectorManifest\ndefinition:\n  name: ep\n  type: endpoints\n  deployments:\n"
                        "    - endpoint:\n        value: http://ep?a=1&b=<2>\n---\n"
                        "kind: ConnectorManifest\ndefinition:\n  name: empty\n  type: endpoints\n  deployments:\n"
                        "    - endpoint:\n        value: \"\"\n---\n"
                        "kind: ConnectorManifest\ndefinition:\n  name: fromenv\n  type: endpoints\n  deployments:\n"
                        "    - endpoint:\n        valueFromEnv: EP_URL\n---\n"
                        "kind: ConnectorManifest\ndefinition:\n  name: noenv\n  type: endpoints\n  deployments:\n"
                        "    - endpoint:\n        valueFromEnv: NOPE\n---\n"
                        "kind: ConnectorManifest\ndefinition:\n  name: two\n  type: endpoints\n  deployments:\n"
                        "    - endpoint:\n        value: a\n    - endpoint:\n        value: b\n---\n"
                        "kind: ConnectorManifest\ndefinition:\n  name: Big\n  type: Cloud\n  deployments:\n"
                        "    - context: .\n");
    env_.emplace_back("HOME", home_.path());
    env_.emplace_back("ZORVIN_VYX_PAT", "PAT-1");
    env_.emplace_back("ZORVIN_VYX_CONTROL_PLANE_HOST", cp_.URL());
    env_.emplace_back("ZORVIN_VYX_ENABLE_TELEMETRY", "false");
    ec_ = pkg::context::ExecutionContext::New({"vyx"}, out_, err_, in_);
    // Several tests look for log lines in err_, so the level is lowered to debug before the
    // context is prepared.
    ec_->LogLevel = "debug";
    ec_->ProjectDir = proj_.path();
    ASSERT_EQ(ec_->Prepare(), nullptr);
    // This is written after Prepare because the path starts from the context's GlobalConfigDir.
    // The package reference acme/pg:v1.0.0 becomes the directories acme/pg/v1.0.0, so a change to
    // the connector name in the manifest above needs the same change here.
    testutil::WriteFile(ec_->GlobalConfigDir + "/hub-connectors/acme/pg/v1.0.0/.zorvin-connector/.dockerignore",
                        "*.log\n");
  }
  // The context goes first, while its environment is still in place. The variables are then
  // dropped one by one from the back, in the reverse of the order they were set, which clearing
  // the deque in one call would not promise.
  void TearDown() override {
    ec_.reset();
    while (!env_.empty()) env_.pop_back();
  }
  // The context's services, polling every `poll`.
  BuildServices Services(std::chrono::milliseconds poll = std::chrono::milliseconds(1)) {
    // The services are taken anew for each build, since they are a snapshot of the context. The
    // short default wait keeps a build with several status requests from taking seconds.
    BuildServices s = BuildServicesOf(*ec_);
    s.PollInterval = poll;
    return s;
  }
  util::Printer Out() { return cmdutil::PrinterOf(*ec_); }
  // Makes the reply to one status request. The nullable fields start as null, and the keys in
  // `extra` replace them, so a test spells out only what matters to it, such as {"message", "disk
  // full"}.
  static json Deployment(const std::string& status, json extra = json::object()) {
    json d = {{"id", ControlPlane::kDefaultUUID}, {"created_at", ControlPlane::kDefaultTime}, {"schema", nullptr},
              {"urls", nullptr}, {"url", nullptr}, {"status", status}, {"message", nullptr}};
    d.update(extra);
    return {{"connector_deployment_by_pk", d}};
  }

  testutil::TempDir home_, proj_;
  // A deque builds its elements in place and does not move them when it grows, so the scoped
  // variables need not be movable.
  std::deque<testutil::ScopedEnv> env_;
  ControlPlane cp_;
  std::ostringstream out_, err_;
  std::istringstream in_;
  // Declared after the streams it was given, so that it is destroyed before them even if TearDown
  // does not run.
  std::unique_ptr<pkg::context::ExecutionContext> ec_;
};

// Follows one build through all its requests: upload address, upload, deployment, then three
// status requests.
TEST_F(ConnectorBuildTest, CloudBuildUploadsDeploysAndPollsUntilSuccess) {
  const std::string upload = cp_.URL() + "/upload/" + ControlPlane::kDefaultUUID;
  // The query string is a marker: it has to reach the upload server, and it must not show up in
  // the log.
  cp_.EnqueueData("GetFileUploadURL", {{"connector_getFileUploadURL",
                                        {{"file_id", ControlPlane::kDefaultUUID}, {"upload_url", upload + "?sig=SECRET"}}}});
  cp_.EnqueueData("GetConnectorDeployment", Deployment("pending"));
  cp_.EnqueueData("GetConnectorDeployment", Deployment("building"));
  cp_.EnqueueData("GetConnectorDeployment",
                  Deployment("deploy_success", {{"urls", {{"read", "https://r"}, {"write", "https://w"}}}, {"url", "https://u"}}));

  // The three variables cover the three outcomes of the overlay: EXTRA is added, DB_URL replaces
  // the file's value, and EP_URL is kept from the file.
  auto [result, err] = Build(Services(), "db", "app", {"EXTRA=1", "DB_URL=postgres://override"});
  ASSERT_EQ(err, nullptr) << common::TextOf(err);
  ASSERT_TRUE(result.BuildID.has_value());
  EXPECT_EQ(result.BuildID->String(), ControlPlane::kDefaultUUID);
  ASSERT_TRUE(result.BuildURL.has_value());
  EXPECT_EQ(result.BuildURL->ReadWriteUrls->Val.Read.Val.Value->Val, "https://r");
  EXPECT_EQ(result.BuildURL->ReadWriteUrls->Val.Write.Val.Value->Val, "https://w");
  EXPECT_FALSE(result.BuildURL->SingleURL.has());
  ASSERT_TRUE(result.BuildCreationTime.has_value());
  EXPECT_EQ(result.BuildCreationTime->String(), ControlPlane::kDefaultTime);

  // The uploaded archive holds the build context without what the package ignores.
  auto uploads = cp_.Uploads();
  ASSERT_EQ(uploads.size(), 1u);
  EXPECT_EQ(uploads[0].query, "sig=SECRET");
  EXPECT_FALSE(uploads[0].HasHeader("Expect"));
  // The upload address carries its own signature, so the user's token must not go along to it.
  EXPECT_FALSE(uploads[0].HasHeader("Authorization"));
  auto files = pkg::tarutil::Unpack(uploads[0].body);
  ASSERT_TRUE(files.ok()) << common::TextOf(files.error());
  std::vector<std::string> names;
  for (const auto& f : *files) names.push_back(f.Path);
  // trace.log is gone because of the package's *.log rule, not because of anything in the project.
  // The comparison also fixes the order of the entries.
  EXPECT_EQ(names, (std::vector<std::string>{"db.build.zqm", "main.go"}));

  auto deploys = cp_.Calls("DeployConnector");
  ASSERT_EQ(deploys.size(), 1u);
  const auto& v = deploys[0].Variables();
  EXPECT_EQ(v["project_name"], "p");
  EXPECT_EQ(v["environment_name"], "default");
  EXPECT_EQ(v["subgraph_name"], "app");
  EXPECT_EQ(v["build_context_file_id"], ControlPlane::kDefaultUUID);
  // Parsing the dump again gives a json object with sorted keys, so this comparison ignores the
  // order in which the variables were sent.
  EXPECT_EQ(json::parse(v["environment_variables"].dump()), (json{{"DB_URL", "postgres://override"}, {"EP_URL", "http://from-file"}, {"EXTRA", "1"}}));
  EXPECT_EQ(v["connector_manifest"]["kind"], "ConnectorManifest");
  EXPECT_EQ(v["connector_manifest"]["definition"]["name"], "db");
  // The manifest goes out in its record's field order, as the dry run's payload has it.
  std::vector<std::string> keys;
  // Here the order is the point, so the keys are read as sent. Sorted keys would put "definition"
  // ahead of "kind".
  for (const auto& item : v["connector_manifest"].items()) keys.push_back(item.key());
  ASSERT_GE(keys.size(), 3u);
  EXPECT_EQ(keys[0], "kind");
  EXPECT_EQ(keys[1], "version");
  EXPECT_EQ(keys.back(), "definition");
  std::vector<std::string> definition_keys;
  for (const auto& item : v["connector_manifest"]["definition"].items()) definition_keys.push_back(item.key());
  ASSERT_GE(definition_keys.size(), 2u);
  EXPECT_EQ(definition_keys[0], "name");
  // One request for each queued status: pending and building keep the poll going, and
  // deploy_success ends it.
  EXPECT_EQ(cp_.Calls("GetConnectorDeployment").size(), 3u);

  // The log names the upload address without its query and the variables without their values.
  EXPECT_THAT(err_.str(), HasSubstr("uploading tarball to: " + upload));
  EXPECT_THAT(err_.str(), Not(HasSubstr("SECRET")));
  EXPECT_THAT(err_.str(), Not(HasSubstr("postgres://override")));
  // The ID is in quotes inside the message, and the log output escapes them, hence the backslash
  // before the quote.
  EXPECT_THAT(err_.str(), HasSubstr("Creating ConnectorBuild with ID \\\"" + std::string(ControlPlane::kDefaultUUID)));
  // The status line is logged for the final status too and shows the interval from Services; the
  // count above shows that no further request follows.
  EXPECT_THAT(err_.str(), HasSubstr("ConnectorBuild status is deploy_success. checking again in 1ms."));
}

// Covers the build's error texts, first through BuildAndPrintOutput with its log page, then case
// by case through Build.
TEST_F(ConnectorBuildTest, CloudBuildFailuresAndTheirTexts) {
  const std::string id = ControlPlane::kDefaultUUID;
  // A failed deployment keeps its id and creation time; its log page prints before the error.
  cp_.EnqueueData("GetConnectorDeployment", Deployment("deploy_failed", {{"message", "disk full"}}));
  // The page mixes what the printer has to handle: newest entry first, a null entry, an object
  // payload with unsorted keys and HTML characters, and a whole number written as 1.0.
  cp_.EnqueueData("GetBuildLogs",
                  {{"connector_buildLogs",
                    {{"entries", json::array({json{{"timestamp", "T2"}, {"payload", {{"b", 2}, {"a", "x<y>&z"}}}},
                                              nullptr, json{{"timestamp", "T1"}, {"payload", 1.0}}})},
                     {"page_token", "next"}}}});
  Error err = BuildAndPrintOutput(Services(), Out(), ec_->Spinner.get(), "db", "app", {});
  ASSERT_NE(err, nullptr);
  EXPECT_EQ(common::TextOf(err), "ConnectorBuild with ID \"" + id + "\" failed : disk full");
  // The entries come out oldest first and the null one is skipped. The object has sorted keys and
  // escaped <, > and &, and 1.0 prints as 1. The exact match also shows that no result table is
  // printed after a failure.
  EXPECT_EQ(out_.str(), "T1:\t1\nT2:\t{\"a\":\"x\\u003cy\\u003e\\u0026z\",\"b\":2}\n");
  auto logCalls = cp_.Calls("GetBuildLogs");
  // The page answered with the token "next", yet just one request was made: a build prints the
  // first page only. The window starts at the creation time that the failed deployment still
  // returned.
  ASSERT_EQ(logCalls.size(), 1u);
  EXPECT_EQ(logCalls[0].Variables()["start_time"], ControlPlane::kDefaultTime);
  EXPECT_EQ(logCalls[0].Variables()["page_token"], "");

  struct Case {
    std::string name;
    std::function<void()> script;
    // Compared as a prefix, since some errors end in the text of the underlying failure, as
    // "deploy refused" does.
    std::string error;
  };
  // Each script queues a single reply, for the step that is to fail, and the other steps use the
  // defaults. The build must consume that reply, or it would be left over for the next case.
  const std::vector<Case> cases = {
      {"failed without message", [&] { cp_.EnqueueData("GetConnectorDeployment", Deployment("deploy_failed")); },
       "ConnectorBuild with ID \"" + id + "\" failed"},
      {"null record", [&] { cp_.EnqueueData("GetConnectorDeployment", {{"connector_deployment_by_pk", nullptr}}); },
       "No ConnectorBuild associated with ID " + id + "."},
      {"success without URL", [&] { cp_.EnqueueData("GetConnectorDeployment", Deployment("deploy_success")); },
       "ConnectorBuild did not return a Connector URL"},
      {"upload answered 201",
       [&] { cp_.server().Enqueue("PUT", "/upload/" + id, fakes::Reply{201, "", "text/plain"}); },
       "Failed to run ConnectorBuild : upload not successful- status: 201 Created."},
      {"invalid token at the upload slot",
       [&] {
         cp_.EnqueueErrors("GetFileUploadURL",
                           json::array({{{"message", "Authentication hook unauthorized this request"}}}));
       },
       "Invalid user session. Login with `vyx login` to continue."},
      {"deploy refused",
       [&] { cp_.EnqueueErrors("DeployConnector", json::array({{{"message", "quota"}}})); },
       "unable to do a ConnectorBuild: "},
  };
  for (const Case& c : cases) {
    size_t deploysBefore = cp_.Calls("DeployConnector").size();
    c.script();
    auto [result, e] = Build(Services(), "db", "app", {});
    ASSERT_NE(e, nullptr) << c.name;
    EXPECT_THAT(common::TextOf(e), ::testing::StartsWith(c.error)) << c.name;
    EXPECT_FALSE(result.BuildURL.has_value()) << c.name;
    // Although 201 is a success status in HTTP, the upload accepts it no more than an error, and
    // the build stops before it asks for a deployment. The count is compared with the one before
    // the case because earlier cases have deployed already.
    if (c.name == "upload answered 201") {
      EXPECT_EQ(cp_.Calls("DeployConnector").size(), deploysBefore);
    }
    // The creation time has to survive the failure, because the log page is requested from that
    // time on.
    if (c.name == "failed without message") {
      EXPECT_TRUE(result.BuildCreationTime.has_value());
    }
  }
  // Only a URL: the same for read and write.
  auto [only, e2] = Build(Services(), "db", "app", {});
  ASSERT_EQ(e2, nullptr) << common::TextOf(e2);
  EXPECT_EQ(only.BuildURL->ReadWriteUrls->Val.Read.Val.Value->Val, "https://c");
  EXPECT_EQ(only.BuildURL->ReadWriteUrls->Val.Write.Val.Value->Val, "https://c");

  // The type is matched with its exact case, so "Cloud" is not "cloud". The error names the file,
  // not the manifest.
  auto [bad, e3] = Build(Services(), "Big", "app", {});
  ASSERT_NE(e3, nullptr);
  EXPECT_EQ(common::TextOf(e3), "ConnectorManifest \"" + proj_.file("app/connector/ep.zqm") + "\" has invalid type \"Cloud\"");
  auto [none, e4] = Build(Services(), "nope", "app", {});
  ASSERT_NE(e4, nullptr);
  EXPECT_EQ(common::TextOf(e4), "Failed to read associated ConnectorManifest : connector manifest not found.");
}

// A refused token at any of the build's three requests is the invalid-session error itself, so
// that callers tell it apart by its sentinel.
TEST_F(ConnectorBuildTest, ARefusedTokenIsTheInvalidSessionError) {
  // The operations stand in the order a build makes them. Each is reached for the first time in
  // its own round, since the rounds before stop earlier, so the count of 1 below holds; in another
  // order, earlier builds would add to it. The count also shows that a refused request is not
  // repeated.
  for (const std::string op : {"GetFileUploadURL", "DeployConnector", "GetConnectorDeployment"}) {
    cp_.EnqueueErrors(op, json::array({{{"message", "Authentication hook unauthorized this request"}}}));
    auto [result, err] = Build(Services(), "db", "app", {});
    ASSERT_NE(err, nullptr) << op;
    EXPECT_TRUE(common::Is(err, util::ErrInvalidSession)) << op << ": " << common::TextOf(err);
    EXPECT_EQ(common::TextOf(err), "Invalid user session. Login with `vyx login` to continue.") << op;
    EXPECT_FALSE(result.BuildURL.has_value()) << op;
    EXPECT_EQ(cp_.Calls(op).size(), 1u) << op;
  }
}

TEST_F(ConnectorBuildTest, CancellingTheRunStopsThePollAtOnce) {
  // Without this reply the default one would end the build at the first request, and there would
  // be no wait to cancel.
  cp_.EnqueueData("GetConnectorDeployment", Deployment("pending"));
  // This thread ends only after a status request has arrived, so the build has to get that far for
  // the join below to return.
  std::thread canceller([&] {
    // Waits for the first status request, then interrupts.
    while (cp_.Calls("GetConnectorDeployment").empty()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ec_->Context->Cancel();
  });
  // With ten minutes between requests, a wait that ignored the cancellation would hang the test
  // instead of slipping through.
  auto [result, err] = Build(Services(std::chrono::minutes(10)), "db", "app", {});
  canceller.join();
  ASSERT_NE(err, nullptr);
  // The request in flight or the wait after it ends; either way with the interrupt's reason.
  EXPECT_THAT(common::TextOf(err), ::testing::StartsWith("Error checking ConnectorBuild status with ID " +
                                                         std::string(ControlPlane::kDefaultUUID) + ": "));
  EXPECT_THAT(common::TextOf(err), ::testing::EndsWith("context canceled."));
  EXPECT_EQ(cp_.Calls("GetConnectorDeployment").size(), 1u);
}

// The cases share one check at the end that no call reached the control plane, failed builds
// included.
TEST_F(ConnectorBuildTest, EndpointBuildsMakeNoRequest) {
  struct Case {
    std::string name;
    std::vector<std::string> envs;
    std::string url;  // or an error prefixed by "!"
  };
  // A variable passed to the build wins over the env file, as EP_URL shows with and without an
  // override. In the last case "=x" has an empty key, which leaves the two spaces in its error
  // text.
  const std::vector<Case> cases = {
      {"ep", {}, "http://ep?a=1&b=<2>"},
      {"empty", {}, ""},
      {"fromenv", {}, "http://from-file"},
      {"fromenv", {"EP_URL=http://override"}, "http://override"},
      {"noenv", {}, "!endpoint URL from Env NOPE not provided for connector manifest noenv"},
      {"two", {}, "!only one endpoint deployment supported for connector manifest two"},
      {"fromenv", {"=x"}, "!env var  is invalid. <env-var-key>=<env-var-value>"},
  };
  for (const Case& c : cases) {
    auto [result, err] = Build(Services(), c.name, "app", c.envs);
    // Indexing an empty string at 0 is defined and gives the null character, so the case with an
    // empty URL goes on to the success checks.
    if (c.url[0] == '!' ) {
      ASSERT_NE(err, nullptr) << c.name;
      EXPECT_EQ(common::TextOf(err), c.url.substr(1)) << c.name;
      continue;
    }
    ASSERT_EQ(err, nullptr) << c.name << ": " << common::TextOf(err);
    EXPECT_FALSE(result.BuildID.has_value());
    EXPECT_FALSE(result.BuildCreationTime.has_value());
    // An endpoint fills only the single URL, while a cloud build fills only the read/write pair;
    // the printed rows depend on which one is set.
    EXPECT_EQ(result.BuildURL->SingleURL->Val.Value->Val, c.url) << c.name;
    EXPECT_FALSE(result.BuildURL->ReadWriteUrls.has());
  }
  EXPECT_TRUE(cp_.Calls().empty());
}

// Feeds three results to the formats: two from real endpoint builds and one filled by hand, so
// that no cloud build is needed.
TEST_F(ConnectorBuildTest, PrintBuildOutputFormats) {
  auto [endpoint, e1] = Build(Services(), "ep", "app", {});
  ASSERT_EQ(e1, nullptr);
  auto [empty, e2] = Build(Services(), "empty", "app", {});
  ASSERT_EQ(e2, nullptr);
  BuildResult cloud;
  cloud.BuildID = *platform::uuid::UUID::Parse(ControlPlane::kDefaultUUID);
  // This refers into cloud.BuildURL, so the two Set calls fill the result itself.
  auto& rw = cloud.BuildURL.emplace().ReadWriteUrls.emplace().Val;
  rw.Read.Val.Value.Set("https://r");
  rw.Write.Val.Value.Set("https://w");
  // Set to show that the creation time stays out of the output: none of the expected texts below
  // contains it.
  cloud.BuildCreationTime = *gql::Instant::Parse(ControlPlane::kDefaultTime);

  struct Case {
    std::string format;
    const BuildResult* result;
    std::string want;
  };
  const std::string id = ControlPlane::kDefaultUUID;
  // "JSON" shows that the format's case is ignored, and its URL that & < > are escaped. An
  // endpoint result has no id, so its table is one row even when the URL is empty. "xml" is
  // unknown and falls back to the table, with a warning.
  const std::vector<Case> cases = {
      {"JSON", &endpoint,
       "{\n  \"build_url\": {\n    \"singleUrl\": {\n      \"value\": \"http://ep?a=1\\u0026b=\\u003c2\\u003e\"\n    }\n  }\n}\n"},
      {"json", &cloud,
       "{\n  \"build_id\": \"" + id + "\",\n  \"build_url\": {\n    \"readWriteUrls\": {\n      \"read\": {\n"
       "        \"value\": \"https://r\"\n      },\n      \"write\": {\n        \"value\": \"https://w\"\n      }\n"
       "    }\n  }\n}\n"},
      {"yaml", &cloud,
       "build_id: \"" + id + "\"\nbuild_url:\n  readWriteUrls:\n    read:\n      value: https://r\n    write:\n"
       "      value: https://w\n\n"},
      {"table", &empty, "+--------------------+--+\n| ConnectorBuild URL |  |\n+--------------------+--+\n"},
      {"xml", &cloud,
       "+--------------------------+--------------------------------------+\n"
       "| ConnectorBuild Id        | " + id + " |\n"
       "+--------------------------+--------------------------------------+\n"
       "| ConnectorBuild Read URL  | https://r                            |\n"
       "+--------------------------+--------------------------------------+\n"
       "| ConnectorBuild Write URL | https://w                            |\n"
       "+--------------------------+--------------------------------------+\n"},
  };
  for (const Case& c : cases) {
    out_.str("");
    err_.str("");
    // Set before Out() is called, so that the printer made from the context has this case's
    // format.
    ec_->OutPutFormat = c.format;
    ASSERT_EQ(PrintBuildOutput(Out(), ec_->Spinner.get(), *c.result), nullptr) << c.format;
    EXPECT_EQ(out_.str(), c.want) << c.format;
    if (c.format == "xml") {
      EXPECT_THAT(err_.str(), HasSubstr("Invalid output format, defaulting to table"));
    } else {
      EXPECT_THAT(err_.str(), Not(HasSubstr("Invalid output format")));
    }
  }
  // Printing starts the spinner again each time, so it is stopped here before the fixture is torn
  // down.
  ec_->Spinner->Stop();
}

// The build's log is an extra: whatever its request answers, the build returns no error and the
// result is still printed.
TEST_F(ConnectorBuildTest, BuildLogPageFailuresNeverFailTheBuild) {
  // A connector that can't serve logs is an expected answer, so it passes without the warning that
  // other failures get.
  cp_.EnqueueErrors("GetBuildLogs", json::array({{{"message", "fetching logs is not supported for this connector"}}}));
  ASSERT_EQ(BuildAndPrintOutput(Services(), Out(), ec_->Spinner.get(), "db", "app", {}), nullptr);
  EXPECT_THAT(err_.str(), Not(HasSubstr("Unable to fetch ConnectorBuild logs")));
  EXPECT_THAT(out_.str(), HasSubstr("ConnectorBuild Read URL"));

  cp_.EnqueueErrors("GetBuildLogs", json::array({{{"message", "boom"}}}));
  // The first build has already printed a read URL, so without this the last check would pass on
  // old output. err_ can stay as it is, because the warning was just shown to be absent from it.
  out_.str("");
  ASSERT_EQ(BuildAndPrintOutput(Services(), Out(), ec_->Spinner.get(), "db", "app", {}), nullptr);
  EXPECT_THAT(err_.str(), HasSubstr("Unable to fetch ConnectorBuild logs"));
  EXPECT_THAT(out_.str(), HasSubstr("ConnectorBuild Read URL"));
  ec_->Spinner->Stop();
}

}  // namespace
}  // namespace vyx::commands::resource::connectormanifest
