/*
 * Runs CreateBuild against a fake control plane and checks what is sent, returned and logged.
 * Connector URLs come either from the ready table or from FakeBuilder, and both ways must give the
 * same payload. Dry runs are compared with golden files and must send nothing; real runs take the
 * fake's default answer or replies queued beforehand. Error cases check the text and often the
 * recorded operation too, because some failures are meant to pass through without one. The last
 * test covers the printed result table alone.
 */
#include "pkg/build/build.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <sstream>
#include <thread>

#include "common/interror/interror.h"
#include "common/metadata/sourcemap/sourcemap.h"
#include "pkg/build/fixture_test.h"
#include "pkg/metadata/entrypoint/loader.h"
#include "testutil/command_fixture.h"
#include "util/control_plane.h"

namespace vyx::pkg::build {
namespace {

using common::TextOf;
using nlohmann::json;
using testing::HasSubstr;
using testing::Not;
namespace md = common::metadata;

// Reads an expected text from the test data directory, whose root is fixed at build time by
// VYX_TEST_SRCDIR.
std::string Golden(const std::string& name) { return testutil::ReadFile(std::string(VYX_TEST_SRCDIR) + "/testdata/" + name); }

// Fills only the single form of the URL; the read/write form and the manifest reference stay
// unset.
md::DataConnectorURLV1 SingleURL(const std::string& url) {
  md::DataConnectorURLV1 u;
  u.SingleURL.emplace().Val.Value.Set(url);
  return u;
}

// The counterpart of SingleURL for a link with separate read and write addresses.
md::DataConnectorURLV1 ReadWriteURL(const std::string& read, const std::string& write) {
  md::DataConnectorURLV1 u;
  auto& rw = u.ReadWriteUrls.emplace().Val;
  rw.Read.Val.Value.Set(read);
  rw.Write.Val.Value.Set(write);
  return u;
}

// A connector builder that records its calls and answers from a table by manifest name.
struct FakeBuilder {
  struct Call {
    std::string manifest, subgraph;
    std::vector<std::string> envs;
  };
  // Calls in the order they were made, which lets a test check the order of the builds as well as
  // their arguments.
  std::vector<Call> calls;
  std::map<std::string, BuildOutcome> answers;

  ConnectorBuilder Fn() {
    // The function keeps a pointer to this object, so the FakeBuilder must stay alive and in place
    // for as long as a run may call it.
    return [this](const std::string& m, const std::string& s, const std::vector<std::string>& envs) {
      calls.push_back({m, s, envs});
      auto it = answers.find(m);
      // A name without an answer gives a default outcome, with neither URL nor error. The "build
      // without URL" case relies on this.
      return it == answers.end() ? BuildOutcome{} : it->second;
    };
  }
};

// Adds to the project fixture the ready URLs, a view of the loaded model and a count of sent
// builds. The view and the count serve to prove what a run left alone.
class RunTest : public BuildProjectTest {
 protected:
  // The table of ready URLs for both referring links.
  static ManifestRefTable Ready() {
    return ManifestRefTable{{{"app", "db"}, SingleURL("http://db.built")},
                            {{"sales", "orders"}, ReadWriteURL("http://orders.read", "http://orders.write")}};
  }
  // The loaded link "db" of subgraph app, as the loaded model holds it.
  const md::DataConnectorURLRef& LoadedDBURL() {
    // Goes to the context's loaded model and not to a payload, so a test can see whether a run
    // changed the model it started from.
    auto subgraphs = ec->SourceMappedSupergraphManifest.load()->Metadata()->Subgraphs();
    return subgraphs->at("app").DataConnectorLinks.at(0).Object.Definition.Val.URL->Val;
  }
  size_t Sent() const { return cp.Calls("CreateBuild").size(); }
};

TEST_F(RunTest, DryRunGivesThePayloadWithReadyURLsAndSendsNothing) {
  CreateBuild p;
  p.DryRun = true;
  p.ManifestRefReplacer = Ready();
  auto r = p.Run(ServicesOf(*ec));
  ASSERT_TRUE(r.ok()) << TextOf(r.error());
  // Compared as text, so the indentation and the order of keys are fixed along with the content.
  EXPECT_EQ(r->Metadata, Golden("dry_run_payload.json"));
  // Version and console URL come from the control plane's answer, so a dry run leaves them empty.
  EXPECT_EQ(r->BuildVersion, "");
  EXPECT_EQ(r->ConsoleUrl, "");
  EXPECT_EQ(Sent(), 0u);
  // The loaded model keeps the reference: only the payload's copy of the link changed.
  EXPECT_EQ(LoadedDBURL().FnManifestRef->Val, "db");
  EXPECT_FALSE(LoadedDBURL().SingleURL);
  EXPECT_THAT(LogTexts(), testing::Contains(R"({"level":"info","message":"Building SupergraphManifest \"base\"..."})"));
}

// Left for later, the dry run's text is the same, written by the result; the result holds no text.
TEST_F(RunTest, DryRunTextWrittenLaterIsTheSamePayload) {
  CreateBuild p;
  p.DryRun = true;
  p.DryRunTextLater = true;
  p.ManifestRefReplacer = Ready();
  auto r = p.Run(ServicesOf(*ec));
  ASSERT_TRUE(r.ok()) << TextOf(r.error());
  EXPECT_EQ(r->Metadata, "");
  // Without the text, the result must carry the payload that WriteMetadata turns into text below.
  ASSERT_NE(r->Payload, nullptr);
  std::ostringstream out;
  r->WriteMetadata(out);
  EXPECT_EQ(out.str(), Golden("dry_run_payload.json"));
  EXPECT_EQ(LoadedDBURL().FnManifestRef->Val, "db");
  EXPECT_EQ(Sent(), 0u);
}

// Follows one real run from its flags through the request's variables to the assembled result.
TEST_F(RunTest, SendsTheBuildAndAssemblesTheResult) {
  CreateBuild p;
  p.Description = "first <build> & more";
  p.ManifestRefReplacer = Ready();
  // The entries differ in shape: "ghost.K=a=b" has a second "=" and gives the value "a=b",
  // "supergraph.EMPTY=" has an empty value, and "app.A.B=c" has a second point before the "=".
  p.Envs = {"supergraph.JWT=flag-jwt", "app.DB=flag-db", "ghost.K=a=b", "supergraph.EMPTY=", "app.A.B=c"};
  auto r = p.Run(ServicesOf(*ec));
  ASSERT_TRUE(r.ok()) << TextOf(r.error());
  auto calls = cp.Calls("CreateBuild");
  ASSERT_EQ(calls.size(), 1u);
  json vars = calls[0].Variables();
  // The payload goes compact; the dry run's text is the same payload indented.
  CreateBuild dry = p;
  // The same settings run again as a dry run give an independent text to hold the sent payload
  // against.
  dry.DryRun = true;
  auto d = dry.Run(ServicesOf(*ec));
  ASSERT_TRUE(d.ok()) << TextOf(d.error());
  // Both sides are parsed first, because they differ in layout and only the content must agree.
  EXPECT_EQ(json::parse(vars["metadataJson"].get<std::string>()), json::parse(d->Metadata));
  // JSON escapes a line break inside a string, so a raw one could only come from indentation.
  EXPECT_EQ(vars["metadataJson"].get<std::string>().find('\n'), std::string::npos);
  // The payload has been checked above; without it the remaining variables are small enough for
  // one golden file.
  vars.erase("metadataJson");
  // File values under overrides: a later entry wins, scopes other than "supergraph" name a
  // subgraph (made when missing), the value runs past further "=".
  EXPECT_EQ(vars, json::parse(Golden("send_variables.json")));

  // Goes through the result's own JSON form, which fixes the key names too. The description is
  // empty although one was sent, so it is not filled in from the request.
  json result = json::parse(*types::ToJSON(*r));
  EXPECT_EQ(result, json::parse(R"({"build_version":"v1","build_id":"5a0c3c1e-8d1f-4f0a-9b7e-2f6d1c9e4a10",
      "build_url":"https://api.fake/graphql","project_id":"5a0c3c1e-8d1f-4f0a-9b7e-2f6d1c9e4a10","project_name":"p",
      "console_url":"https://console.fake/project/p/environment/default/build/v1/graphql","fqdn":"p.fake",
      "environment":"default","description":""})"));
  EXPECT_EQ(r->Metadata, "");
  // Env values never reach the log.
  for (const char* secret : {"file-jwt", "flag-jwt", "file-db", "flag-db", "a=b"}) {
    EXPECT_THAT(err.str(), Not(HasSubstr(secret)));
  }
}

TEST_F(RunTest, ResultWithoutBuildObjectOrWithoutAnswer) {
  // Two replies are queued and used in turn: the first has no build object, the second no answer
  // at all.
  cp.EnqueueData("CreateBuild", {{"vyxCreateBuild",
                                  {{"build_id", "b1"}, {"build_version", "v9"}, {"graphql_api_endpoint", "https://x"},
                                   {"metadata", "ignored"}, {"build", nullptr}}}});
  cp.EnqueueData("CreateBuild", {{"vyxCreateBuild", nullptr}});
  CreateBuild p;
  p.ManifestRefReplacer = Ready();
  auto r = p.Run(ServicesOf(*ec));
  ASSERT_TRUE(r.ok()) << TextOf(r.error());
  EXPECT_EQ(r->BuildVersion, "v9");
  EXPECT_EQ(r->BuildId, "b1");
  EXPECT_EQ(r->BuildUrl, "https://x");
  // Project name, project id and console URL depend on the build object and stay empty when it is
  // null. Version, id and build URL are read from the level above it.
  EXPECT_EQ(r->ProjectId, "");
  EXPECT_EQ(r->ProjectName, "");
  EXPECT_EQ(r->ConsoleUrl, "");
  // The answer's "metadata" field is not copied into the result.
  EXPECT_EQ(r->Metadata, "");
  // The same CreateBuild runs a second time and meets the second reply.
  auto empty = p.Run(ServicesOf(*ec));
  ASSERT_FALSE(empty.ok());
  EXPECT_EQ(TextOf(empty.error()), "Empty SupergraphBuild response.");
  // This failure is recorded under the run's operation, unlike the bad flags and the recognised
  // rejection tested below.
  EXPECT_EQ(common::interror::Ops(empty.error()), std::vector<std::string>{"commands.build.create.run"});
}

TEST_F(RunTest, ConnectorBuildsResolveReferencesInPayloadOrder) {
  FakeBuilder b;
  // This outcome has a URL but no build id or time, while the one for "orders" has all three. Both
  // must be usable, since only the URL goes into the link.
  b.answers["db"] = BuildOutcome{{std::nullopt, SingleURL("http://db.built"), std::nullopt}, nullptr};
  b.answers["orders"] = BuildOutcome{{*gql::UUID::Parse(fakes::ControlPlane::kDefaultUUID),
                                      ReadWriteURL("http://orders.read", "http://orders.write"), gql::Instant()},
                                     nullptr};
  CreateBuild p;
  p.DryRun = true;
  // One entry for each subgraph, to show that a connector build gets only those of its own
  // subgraph, with the scope cut off: "app.DB=flag-db" reaches the build of "db" as "DB=flag-db".
  p.Envs = {"app.DB=flag-db", "sales.S=1"};
  p.BuildConnector = b.Fn();
  auto r = p.Run(ServicesOf(*ec));
  ASSERT_TRUE(r.ok()) << TextOf(r.error());
  // The same payload as with the table of ready URLs.
  EXPECT_EQ(r->Metadata, Golden("dry_run_payload.json"));
  // Asserted first because both entries are read below. The order expected is app before sales.
  ASSERT_EQ(b.calls.size(), 2u);
  EXPECT_EQ(b.calls[0].manifest, "db");
  EXPECT_EQ(b.calls[0].subgraph, "app");
  EXPECT_EQ(b.calls[0].envs, (std::vector<std::string>{"DB=flag-db"}));
  EXPECT_EQ(b.calls[1].manifest, "orders");
  EXPECT_EQ(b.calls[1].subgraph, "sales");
  EXPECT_EQ(b.calls[1].envs, (std::vector<std::string>{"S=1"}));
  std::vector<std::string> info;
  // Lines of other levels are left out, so the list holds just the progress messages. Each
  // connector's start and success must come together before the next one starts.
  for (const auto& j : LogLines()) {
    if (j["level"] == "info") info.push_back(j["message"]);
  }
  EXPECT_EQ(info, (std::vector<std::string>{
                      "Building SupergraphManifest \"base\"...",
                      "Building the ConnectorManifests that SupergraphManifest \"base\" depends on...",
                      "Building ConnectorManifest \"db\"...",
                      "ConnectorBuild \"db\" successful. Using the URL in DataConnectorLink \"db\"",
                      "Building ConnectorManifest \"orders\"...",
                      "ConnectorBuild \"orders\" successful. Using the URL in DataConnectorLink \"orders\"",
                  }));
  EXPECT_EQ(Sent(), 0u);
  // As with the ready table, resolving the reference must not change the loaded link.
  EXPECT_EQ(LoadedDBURL().FnManifestRef->Val, "db");
}

// Each case breaks the resolution of a manifest reference at another point: a ready table that
// lacks the link, a connector build that fails, or one that succeeds without a URL. In the second
// case "db" resolves, so the error must name "orders".
TEST_F(RunTest, ResolutionFailuresSendNothing) {
  struct Case {
    const char* name;
    // Receives both objects, because some cases set a table and others install the builder.
    std::function<void(CreateBuild&, FakeBuilder&)> setup;
    const char* want;
  } cases[] = {
      {"empty table", [](CreateBuild& p, FakeBuilder&) { p.ManifestRefReplacer.emplace(); },
       "Invalid ConnectorBuild URL provided for DataConnectorLink \"db\" in Subgraph \"app\""},
      {"table without the second link",
       [](CreateBuild& p, FakeBuilder&) { p.ManifestRefReplacer = ManifestRefTable{{{"app", "db"}, SingleURL("u")}}; },
       "Invalid ConnectorBuild URL provided for DataConnectorLink \"orders\" in Subgraph \"sales\""},
      {"build failure",
       [](CreateBuild& p, FakeBuilder& b) {
         // Indexing the map creates a default outcome for "db", of which just the error is set.
         b.answers["db"].Err = common::New("deployment failed");
         p.BuildConnector = b.Fn();
       },
       "ConnectorBuild error: deployment failed"},
      {"build without URL",
       [](CreateBuild& p, FakeBuilder& b) { p.BuildConnector = b.Fn(); },
       "Invalid ConnectorBuild URL for ConnectorManifest \"db\""},
  };
  for (const auto& c : cases) {
    CreateBuild p;
    // A fresh builder for each case keeps the answers of one from leaking into the next. It lives
    // until the end of the loop body, past the run that calls it.
    FakeBuilder b;
    c.setup(p, b);
    auto r = p.Run(ServicesOf(*ec));
    ASSERT_FALSE(r.ok()) << c.name;
    EXPECT_EQ(TextOf(r.error()), c.want) << c.name;
    EXPECT_EQ(common::interror::Ops(r.error()), std::vector<std::string>{"commands.build.create.run"}) << c.name;
  }
  // One check after the loop covers all the cases, since the fake control plane keeps its record
  // of calls across them.
  EXPECT_EQ(Sent(), 0u);
}

// A connector build's refused token stays the invalid-session error under the build's wording.
TEST_F(RunTest, AConnectorBuildsRefusedTokenKeepsItsSentinel) {
  CreateBuild p;
  FakeBuilder b;
  b.answers["db"].Err = util::ErrInvalidSession;
  p.BuildConnector = b.Fn();
  auto r = p.Run(ServicesOf(*ec));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(TextOf(r.error()), std::string("ConnectorBuild error: ") + testutil::kInvalidSession);
  // The text alone would not show this: callers recognise the error by identity, so wrapping it
  // must keep the original within reach.
  EXPECT_TRUE(common::Is(r.error(), util::ErrInvalidSession));
  EXPECT_EQ(Sent(), 0u);
}

// Covers links that cannot be resolved because of how they are written: no URL, an empty URL, an
// empty reference, and a reference in a link without a name. The ready table is set, so the errors
// do not come from missing URLs.
TEST_F(RunTest, MalformedLinksEndInAClearError) {
  struct Case {
    const char* doc;
    // FILE stands for the document's path, known only once the temporary directory exists.
    const char* want;
  } cases[] = {
      {"kind: DataConnectorLink\nversion: v1\ndefinition:\n  name: nourl\n",
       "DataConnectorLink \"nourl\" in Subgraph \"app\" has no url (file \"FILE\")"},
      {"kind: DataConnectorLink\nversion: v1\ndefinition:\n  name: emptyurl\n  url: {}\n",
       "DataConnectorLink \"emptyurl\" in Subgraph \"app\" has no url (file \"FILE\")"},
      {"kind: DataConnectorLink\nversion: v1\ndefinition:\n  name: emptyref\n  url:\n    Fn::ManifestRef: ''\n",
       "DataConnectorLink \"emptyref\" in Subgraph \"app\" has no url (file \"FILE\")"},
      {"kind: DataConnectorLink\nversion: v1\ndefinition:\n  url:\n    Fn::ManifestRef: db\n",
       "DataConnectorLink in Subgraph \"app\" names ConnectorManifest \"db\" but has no name (file \"FILE\")"},
  };
  for (const auto& c : cases) {
    // The cases share one file name, so each overwrites the last and one bad link is present at a
    // time.
    testutil::WriteFile(dir.file("app/bad.zqm"), c.doc);
    // The context still holds the model loaded earlier; without this refresh the run would not see
    // the new file.
    ASSERT_TRUE(metadata::entrypoint::RefreshSourceMappedSubgraphMetadata(*ec).ok());
    CreateBuild p;
    p.DryRun = true;
    p.ManifestRefReplacer = Ready();
    auto r = p.Run(ServicesOf(*ec));
    ASSERT_FALSE(r.ok()) << c.doc;
    std::string want = c.want;
    // Replaces the four letters of FILE with the full path. Every expected text contains them,
    // which replace needs, as a position of npos would throw.
    want.replace(want.find("FILE"), 4, dir.file("app/bad.zqm"));
    EXPECT_EQ(TextOf(r.error()), want);
  }
}

TEST_F(RunTest, BadEnvEntriesAndEnvFilesFailFirstAndUnchanged) {
  // Each entry breaks the form in its own way: the point comes only after the "=", there is no
  // point, the scope is empty, the key is empty, or there is no "=".
  for (const char* entry : {"a=b.c", "supergraph=x", ".K=v", "app.=v", "novalue"}) {
    CreateBuild p;
    // The valid entry in front shows that one bad entry is enough to fail the run.
    p.Envs = {"app.OK=1", entry};
    auto r = p.Run(ServicesOf(*ec));
    ASSERT_FALSE(r.ok()) << entry;
    EXPECT_THAT(TextOf(r.error()), HasSubstr(" is invalid. should be of the form "
                                             "<supergraph|subgraph-name>.<env-var-key>=<env-var-value>"));
    // Bad entries come back as plain errors, without the run's operation around them.
    EXPECT_TRUE(common::interror::Ops(r.error()).empty()) << entry;
  }
  // An opened list that is not closed cannot be parsed as YAML.
  testutil::WriteFile(dir.file("base.env.yaml"), "supergraph: [1\n");
  CreateBuild p;
  p.ManifestRefReplacer = Ready();
  auto r = p.Run(ServicesOf(*ec));
  ASSERT_FALSE(r.ok());
  EXPECT_THAT(TextOf(r.error()), HasSubstr("error parsing env file base.env.yaml: "));
  EXPECT_EQ(Sent(), 0u);
}

TEST_F(RunTest, MutationFailures) {
  // The text has no "input: " in front. The expected errors below show that it is added on the way
  // back, which completes the marker that the report looks for.
  const std::string rejected = "building metadata failed: " +
                               json{{"message", "unknown type"},
                                    {"path", "$.subgraphs[0].objects[1].definition.name"},
                                    {"code", "E1"}}
                                   .dump();
  struct Case {
    json message;
    const char* want;
    // True when the failure must be recognised as a build-error record, which changes the error's
    // text, its operation and the log.
    bool report;
  } cases[] = {
      {"Authentication hook unauthorized this request", "Invalid user session. Login with `vyx login` to continue.",
       false},
      {rejected, "SupergraphBuild failed.", true},
      {"building metadata failed: not a record", "SupergraphBuild failed: input: building metadata failed: not a record\n.",
       false},
      {"internal error", "SupergraphBuild failed: input: internal error\n.", false},
  };
  for (const auto& c : cases) {
    // Cleared so that the checks on log lines do not see the report of an earlier case.
    err.str("");
    cp.EnqueueErrors("CreateBuild", json::array({{{"message", c.message}}}));
    CreateBuild p;
    p.ManifestRefReplacer = Ready();
    auto r = p.Run(ServicesOf(*ec));
    ASSERT_FALSE(r.ok()) << c.message;
    EXPECT_EQ(TextOf(r.error()), c.want);
    // Only the case whose expected text is the invalid-session message may match the sentinel.
    EXPECT_EQ(common::Is(r.error(), util::ErrInvalidSession), c.want == std::string(testutil::kInvalidSession))
        << c.message;
    // The recognised rejection is the plain error, without an operation.
    EXPECT_EQ(common::interror::Ops(r.error()).empty(), c.report) << c.message;
    if (c.report) {
      auto texts = LogTexts();
      // Guards the index below: with fewer than two lines, `size() - 2` would wrap around or miss
      // the list. The report's lines are looked for at the end because the run logs its progress
      // before them.
      ASSERT_GE(texts.size(), 2u);
      EXPECT_EQ(texts[texts.size() - 2], R"({"Column":9,"File":")" + dir.file("app/models.zqm") +
                                             R"(","Line":4,"level":"error","message":"Invalid metadata"})");
      EXPECT_EQ(texts.back(),
                R"({"Code":"E1","Message":"unknown type","Path":"$.subgraphs[0].objects[1].definition.name","level":"error"})");
    } else {
      // A marked text whose record does not decode must not produce a position line either.
      EXPECT_THAT(err.str(), Not(HasSubstr("Invalid metadata")));
    }
  }
}

// Covers the form that takes its payload from a file in place of the loaded project. One
// CreateBuild is reused for success, dry run and failures, so its flags and the context are
// changed step by step and the order matters.
TEST_F(RunTest, MetadataFileForm) {
  const std::string file = dir.file("metadata.json");
  // The closing brace is left out on purpose: the text must be sent as it is, and a run that
  // parsed it would fail.
  testutil::WriteFile(file, "{\"not\": \"validated\"");
  CreateBuild p;
  p.MetadataFromFile = file;
  p.Envs = {"app.K=v"};
  auto r = p.Run(ServicesOf(*ec));
  ASSERT_TRUE(r.ok()) << TextOf(r.error());
  EXPECT_EQ(r->BuildVersion, "v1");
  auto calls = cp.Calls("CreateBuild");
  ASSERT_EQ(calls.size(), 1u);
  // Compared as text, so it also fixes the order of the keys and that unset values are sent as
  // null and not left out.
  EXPECT_EQ(calls[0].Variables().dump(),
            R"({"projectName":"p","environment":"default","description":null,"metadataJson":"{\"not\": \"validated\"",)"
            R"("patchOnBuild":null,"patchOnEnv":null,"dryRun":false,"envVars":{"subgraph_environment_variables":)"
            R"([{"environment_variables":{"K":"v"},"subgraph":"app"}],"supergraph_environment_variables":{}}})");

  // A dry run sends nothing and gives the file's text.
  p.DryRun = true;
  auto dry = p.Run(ServicesOf(*ec));
  ASSERT_TRUE(dry.ok()) << TextOf(dry.error());
  EXPECT_EQ(dry->Metadata, "{\"not\": \"validated\"");
  // Still the one call of the first run, so the dry run added none.
  EXPECT_EQ(cp.Calls("CreateBuild").size(), 1u);
  // Back to real runs, as the failures below have to reach the control plane.
  p.DryRun = false;

  // Failures of this form: no build-error report, texts without a final period.
  err.str("");
  // The record has a path that the other form would try to trace, which makes the empty log below
  // a real check.
  cp.EnqueueErrors("CreateBuild", json::array({{{"message", "building metadata failed: {\"path\":\"$.x.y\"}"}}}));
  auto failed = p.Run(ServicesOf(*ec));
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(TextOf(failed.error()),
            "SupergraphBuild without SupergraphManifest failed: input: building metadata failed: {\"path\":\"$.x.y\"}\n");
  EXPECT_EQ(err.str(), "");
  cp.EnqueueData("CreateBuild", {{"vyxCreateBuild", nullptr}});
  auto empty = p.Run(ServicesOf(*ec));
  ASSERT_FALSE(empty.ok());
  EXPECT_EQ(TextOf(empty.error()), "Empty SupergraphBuild response");

  // A separate CreateBuild, so that `p` keeps its readable file for the last case.
  CreateBuild missing;
  missing.MetadataFromFile = dir.file("nope.json");
  auto m = missing.Run(ServicesOf(*ec));
  ASSERT_FALSE(m.ok());
  EXPECT_THAT(TextOf(m.error()), testing::StartsWith("Error reading metadata JSON file: "));
  // Emptied last, because the runs above need a project. The file of `p` is still readable, so the
  // missing project is what fails.
  ec->ProjectName = "";
  auto noproject = p.Run(ServicesOf(*ec));
  ASSERT_FALSE(noproject.ok());
  EXPECT_EQ(TextOf(noproject.error()), "Required flag --project not provided");
}

TEST_F(RunTest, CancellingTheRunEndsTheRequest) {
  // The reply is held back for 60 seconds, which keeps the request open when the cancel comes.
  cp.Enqueue("CreateBuild", fakes::Reply(200, R"({"data":{}})").After(std::chrono::seconds(60)));
  CreateBuild p;
  p.ManifestRefReplacer = Ready();
  // Starts as an error so that the thread has something to assign to and a run that never finished
  // could not pass for success.
  Result<CreateBuildResp> r = common::New("not run");
  // Run blocks until the request ends, so it needs a thread of its own while this one cancels.
  std::thread t([&] { r = p.Run(ServicesOf(*ec)); });
  // Waits until the request has arrived; cancelling earlier could stop the run before it sent
  // anything and test another path.
  ASSERT_TRUE(cp.WaitForRequests(1, std::chrono::seconds(30)));
  ec->Context->Cancel();
  // The join must come before `r` is read, since the other thread writes it.
  t.join();
  ASSERT_FALSE(r.ok());
  EXPECT_THAT(TextOf(r.error()), testing::StartsWith("SupergraphBuild failed: "));
  // The exact wording is left open, as long as it mentions the cancel.
  EXPECT_THAT(TextOf(r.error()), HasSubstr("cancel"));
}

TEST_F(RunTest, RenderBuildCreateTablePrintsFiveLabelledRows) {
  CreateBuildResp r;
  r.BuildVersion = "v1";
  r.BuildUrl = "https://api";
  r.ConsoleUrl = "https://console";
  r.ProjectName = "p";
  r.Description = "d";
  std::ostringstream frames;
  // The spinner draws into its own stream, so `out` receives the table alone and can be compared
  // with the golden text.
  ec->Spinner = std::make_shared<platform::term::Spinner>(frames);
  ec->Spinner->Start();
  RenderBuildCreateTable(ec->Spinner.get(), *ec->Stdout, r);
  EXPECT_EQ(out.str(), Golden("build_table.txt"));
  // Printing the table must leave a running spinner running.
  EXPECT_TRUE(ec->Spinner->Active());
  // The spinner writes to `frames`, a local of this test, while the context outlives it. It is
  // stopped and dropped here so that nothing draws into a destroyed stream.
  ec->Spinner->Stop();
  ec->Spinner.reset();
}

}  // namespace
}  // namespace vyx::pkg::build
