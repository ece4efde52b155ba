/*
 * Tests the connector-build command at three levels. GetConnectorBuild calls RunGet against a fake
 * control plane with queued replies and compares the printed output, the log and the variables
 * sent. GetURLs checks the choice of URLs alone, with no fixture. NewGetCmdTest executes the real
 * command on a temporary project, with the run replaced by a recorder, so it covers the flags, the
 * order of the hooks and the options they produce.
 */
#include "commands/resource/connectorbuild/get.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <ctime>
#include <deque>
#include <sstream>

#include "common/interror/interror.h"
#include "pkg/context/context.h"
#include "testutil/command_fixture.h"
#include "testutil/testutil.h"

namespace vyx::commands::resource::connectorbuild {
namespace {

using ::testing::HasSubstr;
using fakes::ControlPlane;
using nlohmann::json;

// The fake's default identifiers share this value, which is why project, subgraph and environment
// ids all compare equal to it below.
const std::string kID = ControlPlane::kDefaultUUID;

// Creation times print in the local zone; the tests run in UTC.
class GetConnectorBuild : public testutil::CommandFixture {
 protected:
  void SetUp() override {
    CommandFixture::SetUp();
    // The C library keeps its zone until tzset is called. tz_ is a member and has set TZ before
    // SetUp runs, so this call makes UTC take effect.
    tzset();
  }
  void TearDown() override {
    // The variable must be restored before tzset, or the process would keep UTC for the tests that
    // follow.
    tz_.reset();
    tzset();
  }
  // Environment is not set here, so it keeps the struct's own default, which the list test then
  // sees in the request.
  getConnectorBuildParams Options(std::string format) {
    return getConnectorBuildParams{.Op = "op",
                      .Subgraph = "app",
                      .ProjectName = "p",
                      .Out = Printer(std::move(format)),
                      .API = API()};
  }
  // A build as the platform returns it. The creation time has an offset of one hour, so
  // 14:05:59+01:00 must print as 13:05 UTC, without the seconds.
  static json Record(const std::string& name, json urls, json url) {
    return {{"id", kID},
            {"created_at", "2024-03-07T14:05:59+01:00"},
            {"name", name},
            {"urls", urls},
            {"url", url},
            {"status", "deploy_success"},
            {"connector_version", {{"namespace", "acme"}, {"name", "pg"}, {"version", "v1.0.0"}}}};
  }
  std::string Run(const getConnectorBuildParams& o) {
    // Empties the stream so that the result holds this run's output and not that of earlier ones.
    out.str("");
    Error err = RunGet(o);
    EXPECT_EQ(err, nullptr) << common::TextOf(err);
    return out.str();
  }

  std::optional<testutil::ScopedEnv> tz_{std::in_place, "TZ", "UTC"};
};

TEST_F(GetConnectorBuild, ListAsTableJSONAndYAML) {
  // The first build has a urls object with just a read entry, so its write URL is absent. The
  // second has no urls, so its single url must appear in both places.
  json list = json::array({Record("db", {{"read", "https://r?a=1&b=2"}}, nullptr), Record("ep", nullptr, "https://u")});
  // Each reply serves one request, and the test runs the command once for each of three formats.
  for (int i = 0; i < 3; i++) cp.EnqueueData("GetConnectorBuildsDetailsByProject", {{"connector_deployment", list}});
  const std::string sep =
      "+---------------------+--------------------------------------+-------------------+-------------------+"
      "-----------+----------------+----------------+\n";
  // The absent write URL is an empty cell in the table, but null in the JSON and YAML below.
  EXPECT_EQ(Run(Options("table")),
            sep +
                "|    CREATION TIME    |          CONNECTORBUILD ID           | CONNECTORMANIFEST |     READ URL      |"
                " WRITE URL |     STATUS     |   CONNECTOR    |\n" +
                sep + "| 07 Mar 24 13:05 UTC | " + kID +
                " | db                | https://r?a=1&b=2 |           | deploy_success | acme/pg:v1.0.0 |\n" + sep +
                "| 07 Mar 24 13:05 UTC | " + kID +
                " | ep                | https://u         | https://u | deploy_success | acme/pg:v1.0.0 |\n" + sep);
  EXPECT_EQ(Run(Options("JSON")),
            "[\n"
            "  {\n"
            "    \"creationTime\": \"07 Mar 24 13:05 UTC\",\n"
            "    \"connectorBuildID\": \"" + kID + "\",\n"
            "    \"connectorManifest\": \"db\",\n"
            "    \"readURL\": \"https://r?a=1\\u0026b=2\",\n"
            "    \"writeURL\": null,\n"
            "    \"status\": \"deploy_success\",\n"
            "    \"connector\": \"acme/pg:v1.0.0\"\n"
            "  },\n"
            "  {\n"
            "    \"creationTime\": \"07 Mar 24 13:05 UTC\",\n"
            "    \"connectorBuildID\": \"" + kID + "\",\n"
            "    \"connectorManifest\": \"ep\",\n"
            "    \"readURL\": \"https://u\",\n"
            "    \"writeURL\": \"https://u\",\n"
            "    \"status\": \"deploy_success\",\n"
            "    \"connector\": \"acme/pg:v1.0.0\"\n"
            "  }\n"
            "]\n");
  EXPECT_EQ(Run(Options("yaml")),
            "- creationTime: \"07 Mar 24 13:05 UTC\"\n"
            "  connectorBuildID: \"" + kID + "\"\n"
            "  connectorManifest: db\n"
            "  readURL: https://r?a=1&b=2\n"
            "  writeURL: null\n"
            "  status: deploy_success\n"
            "  connector: acme/pg:v1.0.0\n"
            "- creationTime: \"07 Mar 24 13:05 UTC\"\n"
            "  connectorBuildID: \"" + kID + "\"\n"
            "  connectorManifest: ep\n"
            "  readURL: https://u\n"
            "  writeURL: https://u\n"
            "  status: deploy_success\n"
            "  connector: acme/pg:v1.0.0\n"
            "\n");
  // None of the three formats is unknown, so the warning about falling back to a table must not
  // appear.
  EXPECT_EQ(log_out.str(), "");
  // No reply was queued for this query, so the fake answered with its default; three runs mean
  // three lookups.
  auto ids = cp.Calls("GetResourceIds");
  ASSERT_EQ(ids.size(), 3u);
  EXPECT_EQ(json::parse(ids[0].Variables().dump()), (json{{"projectName", "p"}, {"subgraphName", "app"}, {"envName", "default"}}));
  auto q = cp.Calls("GetConnectorBuildsDetailsByProject");
  ASSERT_EQ(q.size(), 3u);
  // The ids resolved by the first query must be the ones passed to the second.
  EXPECT_EQ(json::parse(q[0].Variables().dump()), (json{{"projectId", kID}, {"subgraphId", kID}, {"environmentId", kID}}));
}

TEST_F(GetConnectorBuild, OneBuildAndItsSchema) {
  // An unknown format has to fall back to the table and leave an error in the log, which is
  // checked after the output.
  getConnectorBuildParams o = Options("xml");
  o.ConnectorBuildID = *platform::uuid::UUID::Parse(kID);
  // The urls object lacks a read entry, yet the single url must not stand in for it: the Read URL
  // row stays empty.
  json rec = Record("db", {{"write", "https://w"}}, "https://ignored");
  // Empty parts still keep their separators, so the connector prints as "/:".
  rec["connector_version"] = {{"namespace", ""}, {"name", ""}, {"version", ""}};
  // The keys are out of order and one value holds a "<", so that the schema output below shows
  // sorting at both levels and escaping.
  rec["schema"] = {{"b", 1}, {"a", {{"d", "x<y"}, {"c", json::array({1, 2})}}}};
  cp.EnqueueData("GetConnectorBuildDetailsByBuildId", {{"connector_deployment_by_pk", rec}});
  const std::string sep = "+-------------------+--------------------------------------+\n";
  EXPECT_EQ(Run(o), sep + "| Creation Time     | 07 Mar 24 13:05 UTC                  |\n" + sep +
                        "| ConnectorBuild ID | " + kID + " |\n" + sep +
                        "| ConnectorManifest | db                                   |\n" + sep +
                        "| Read URL          |                                      |\n" + sep +
                        "| Write URL         | https://w                            |\n" + sep +
                        "| Status            | deploy_success                       |\n" + sep +
                        "| Connector         | /:                                   |\n" + sep);
  EXPECT_THAT(log_out.str(), HasSubstr("\"message\":\"Invalid output format, defaulting to table\""));
  EXPECT_THAT(log_out.str(), HasSubstr("\"level\":\"error\""));
  EXPECT_EQ(json::parse(cp.Calls("GetConnectorBuildDetailsByBuildId")[0].Variables().dump()), (json{{"buildId", kID}}));

  // Options returns a fresh value, so the id has to be set again.
  o = Options("yaml");
  o.ConnectorBuildID = *platform::uuid::UUID::Parse(kID);
  cp.EnqueueData("GetConnectorBuildDetailsByBuildId", {{"connector_deployment_by_pk", rec}});
  EXPECT_THAT(Run(o), HasSubstr("readURL: null\nwriteURL: https://w\n"));

  // The format is still yaml at this point; the schema must come out as JSON regardless.
  o.ShowSchema = true;
  cp.EnqueueData("GetConnectorBuildDetailsByBuildId", {{"connector_deployment_by_pk", rec}});
  EXPECT_EQ(Run(o), "{\n \"a\": {\n  \"c\": [\n   1,\n   2\n  ],\n  \"d\": \"x\\u003cy\"\n },\n \"b\": 1\n}\n");
  rec["schema"] = nullptr;
  cp.EnqueueData("GetConnectorBuildDetailsByBuildId", {{"connector_deployment_by_pk", rec}});
  EXPECT_EQ(Run(o), "null\n");
}

// Every case must fail with its own text, carry the run's operation exactly once and leave the
// output empty. Cases that queue nothing for GetResourceIds get the fake's default answer and so
// reach the build query.
TEST_F(GetConnectorBuild, FailuresPrintNothing) {
  struct Case {
    std::string name;
    // Queues the replies of the case and adjusts its options before the run.
    std::function<void(getConnectorBuildParams&)> script;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"unknown id",
       [&](getConnectorBuildParams& o) {
         o.ConnectorBuildID = *platform::uuid::UUID::Parse(kID);
         cp.EnqueueData("GetConnectorBuildDetailsByBuildId", {{"connector_deployment_by_pk", nullptr}});
       },
       "No ConnectorBuilds found with specified parameters."},
      {"no builds of the manifest",
       [&](getConnectorBuildParams& o) {
         o.ConnectorName = "db";
         cp.EnqueueData("GetConnectorBuildDetailsByConnectorManifest", {{"connector_deployment", json::array()}});
       },
       "No ConnectorBuilds found with specified parameters."},
      {"subgraph unknown to the platform",
       [&](getConnectorBuildParams&) {
         // Starts from the default answer and empties just the subgraphs, so the project and its
         // environment are still found and the missing subgraph alone causes the failure.
         json d = ControlPlane::DefaultData("GetResourceIds", cp.URL());
         d["vyx_projects_aggregate"]["nodes"][0]["subgraphs"] = json::array();
         cp.EnqueueData("GetResourceIds", d);
       },
       "unable to fetch resources with given identifiers"},
      {"no project", [&](getConnectorBuildParams&) {
         cp.EnqueueData("GetResourceIds", {{"vyx_projects_aggregate", {{"nodes", json::array()}}}});
       },
       "unable to fetch resources with given identifiers"},
      {"identifiers refused", [&](getConnectorBuildParams&) { cp.EnqueueErrors("GetResourceIds", {{{"message", "boom"}}}); },
       "unable to fetch identifiers input: boom"},
      {"list query refused",
       [&](getConnectorBuildParams& o) {
         o.ConnectorName = "db";
         // The expected text has a line break before its period: the platform's error ends with
         // one, and query_failure adds the period after it.
         cp.EnqueueErrors("GetConnectorBuildDetailsByConnectorManifest", {{{"message", "boom"}}});
       },
       "Unable to fetch ConnectorBuild details: input: boom\n."},
      {"query by id refused",
       [&](getConnectorBuildParams& o) {
         o.ConnectorBuildID = *platform::uuid::UUID::Parse(kID);
         cp.EnqueueErrors("GetConnectorBuildDetailsByBuildId", {{{"message", "boom"}}});
       },
       "could not fetch connector deployment build details: input: boom"},
      {"invalid token", [&](getConnectorBuildParams&) { RefuseToken("GetResourceIds"); }, testutil::kInvalidSession},
      {"invalid token on the list",
       [&](getConnectorBuildParams&) { RefuseToken("GetConnectorBuildsDetailsByProject"); }, testutil::kInvalidSession},
  };
  for (const Case& c : cases) {
    getConnectorBuildParams o = Options("json");
    c.script(o);
    out.str("");
    Error err = RunGet(o);
    // An assertion rather than an expectation, because the checks below use the error.
    ASSERT_NE(err, nullptr) << c.name;
    // Exactly one operation shows that RunGet wraps the error and the helpers beneath it do not.
    EXPECT_EQ(common::interror::Ops(err), std::vector<std::string>{"op"}) << c.name;
    EXPECT_THAT(common::TextOf(err), HasSubstr(c.error)) << c.name;
    EXPECT_EQ(out.str(), "") << c.name;
  }
  // The first such call comes from the case without builds, and must have carried the manifest
  // name.
  EXPECT_EQ(cp.Calls("GetConnectorBuildDetailsByConnectorManifest")[0].Variables()["connectorName"], "db");
}

TEST(GetURLs, ReadAndWriteFromURLsElseTheOneURL) {
  using M = common::Maybe<std::string>;
  struct Case {
    common::Maybe<json> urls;
    M url;
    M read, write;
  };
  // The first case has a url that both entries override. In the third the read entry is a number
  // and so counts as absent. The last two have no urls and repeat the url, be it set or null.
  const std::vector<Case> cases = {
      {common::Some(json{{"read", "r"}, {"write", "w"}}), common::Some(std::string("u")), common::Some(std::string("r")),
       common::Some(std::string("w"))},
      {common::Some(json{{"read", "r"}}), M(), common::Some(std::string("r")), M()},
      {common::Some(json{{"read", 1}, {"write", "w"}}), M(), M(), common::Some(std::string("w"))},
      {common::Maybe<json>(), common::Some(std::string("u")), common::Some(std::string("u")),
       common::Some(std::string("u"))},
      {common::Maybe<json>(), M(), M(), M()},
  };
  // The index is printed with a failure, as the cases have no names.
  for (size_t i = 0; i < cases.size(); i++) {
    auto [read, write] = getSingleOrReadWriteURL(cases[i].urls, cases[i].url);
    EXPECT_EQ(read, cases[i].read) << i;
    EXPECT_EQ(write, cases[i].write) << i;
  }
}

// The hooks, in a project with two subgraphs (so none is chosen without --subgraph) or one.
class NewGetCmdTest : public ::testing::Test {
 protected:
  // Writes the project file and sets the environment before the context is prepared. The argument
  // is pasted in as YAML, so it needs its own indentation and a final line break.
  void Prepare(const std::string& subgraphs) {
    testutil::WriteFile(proj_.file("zorvin.yaml"), "version: v1\nproject: p\nsubgraphs:\n" + subgraphs +
                                                       "defaultSupergraphManifest: base\n");
    // HOME points to a temporary directory, which keeps the user's own files there out of the
    // test.
    env_.emplace_back("HOME", home_.path());
    env_.emplace_back("ZORVIN_VYX_PAT", std::nullopt);  // no login check
    ec_ = pkg::context::ExecutionContext::New({"vyx"}, out_, err_, in_);
    ec_->ProjectDir = proj_.path();
    ASSERT_EQ(ec_->Prepare(), nullptr);
  }
  // Executes a fresh command (flag values stay in the command's record between executions).
  Error Execute(const std::vector<std::string>& words) {
    auto cmd = GetCmd(
        ec_.get(),
        [this](platform::cli::Command&, const platform::cli::ArgList&) -> Error {
          // Counts the calls, so a test can tell that the root hook ran even when a later check
          // failed.
          ++root_runs_;
          return nullptr;
        },
        [this](const getConnectorBuildParams& o) {
          // Records the options in place of running, so these tests need no control plane.
          ran_ = o;
          return nullptr;
        });
    return cmd->Execute(words);
  }

  testutil::TempDir home_, proj_;
  // A deque adds elements without moving the existing ones. It is declared after the directories,
  // so the variables are restored before the directories go.
  std::deque<testutil::ScopedEnv> env_;
  std::ostringstream out_, err_;
  std::istringstream in_;
  // Declared after the streams handed to it, so it is destroyed before them.
  std::unique_ptr<pkg::context::ExecutionContext> ec_;
  int root_runs_ = 0;
  std::optional<getConnectorBuildParams> ran_;
};

// With two subgraphs none can be chosen automatically. Each case breaks a rule of the pre-run, and
// where it breaks two, the expected text shows which is checked first.
TEST_F(NewGetCmdTest, PreRunChecksInOrder) {
  Prepare("  app:\n    path: ./app\n  web:\n    path: ./web\n");
  struct Case {
    std::vector<std::string> words;
    std::string error;
  };
  const std::vector<Case> cases = {
      {{"abc"}, "Invalid ID: "},
      {{"--schema"}, "Specify ConnectorBuild ID to get the schema for"},
      // The subgraph is asked for before the id and the manifest conflict.
      {{kID, "--connector-manifest", "db"}, "Specify subgraph with --subgraph"},
      {{kID, "--connector-manifest", "db", "-s", "app"},
       "Either use ConnectorBuild ID or ConnectorManifest to get the ConnectorBuild information"},
  };
  for (const Case& c : cases) {
    Error e = Execute(c.words);
    ASSERT_NE(e, nullptr) << ::testing::PrintToString(c.words);
    // The operation names the hook, which proves that the failure came from the pre-run and not
    // from the root hook or the run.
    EXPECT_EQ(common::interror::Ops(e), std::vector<std::string>{"command: connector-build.PreRunE"});
    EXPECT_THAT(common::TextOf(e), ::testing::StartsWith(c.error));
  }
  EXPECT_FALSE(ran_.has_value());
  // The root hook must have run once for each case, ahead of the check that failed.
  EXPECT_EQ(root_runs_, static_cast<int>(cases.size()));
  // The limit on arguments is enforced as well; "a" is not a valid id either, but the count is
  // what gets reported.
  EXPECT_THAT(common::TextOf(Execute({"a", "b"})), HasSubstr("accepts at most 1 arg(s), received 2"));

  // An id, --schema and an explicit subgraph together satisfy the pre-run, so the recorder is
  // reached and its options can be compared.
  ASSERT_EQ(Execute({kID, "--schema", "--subgraph", "web"}), nullptr);
  ASSERT_TRUE(ran_.has_value());
  EXPECT_EQ(ran_->Op, "command: connector-build.RunE");
  EXPECT_EQ(ran_->ProjectName, "p");
  EXPECT_EQ(ran_->Subgraph, "web");
  EXPECT_EQ(ran_->Environment, "default");
  EXPECT_EQ(ran_->ConnectorBuildID->String(), kID);
  EXPECT_TRUE(ran_->ShowSchema);
}

// With one subgraph in the project the flag may be left out. The second half removes the project
// name and expects the persistent pre-run to stop the command.
TEST_F(NewGetCmdTest, TheOnlySubgraphAndTheProjectName) {
  Prepare("  app:\n    path: ./app\n");
  ASSERT_EQ(Execute({"--connector-manifest", "db"}), nullptr);
  ASSERT_TRUE(ran_.has_value());
  EXPECT_EQ(ran_->Subgraph, "app");
  EXPECT_EQ(ran_->ConnectorName, "db");
  EXPECT_FALSE(ran_->ConnectorBuildID.has_value());

  // The successful run above filled ran_, so it is cleared to make the final check meaningful.
  ran_.reset();
  ec_->ProjectName.clear();
  Error e = Execute({});
  // The failure is reported by the persistent pre-run, so the pre-run and the run are not reached.
  EXPECT_EQ(common::interror::Ops(e), std::vector<std::string>{"command: connector-build.PersistentPreRunE"});
  EXPECT_EQ(common::TextOf(e),
            "Project name needs to be specified in the zorvin.yaml (path to be set via --dir flag) or via flag "
            "--project");
  EXPECT_FALSE(ran_.has_value());
}

}  // namespace
}  // namespace vyx::commands::resource::connectorbuild
